"""Element access, slicing, element-wise choice, masks and shifting of the list functions."""

import math
import sys

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import list as lf

from comparisons import assert_array_cells
from list_checks import NAN, arr, obj


A = arr(1, 2, 3, 4, 5)
M = np.array([[0, 1, 2, 3, 4], [5, 6, 7, 8, 9]])


# ------------------------------------------------------------------ slice


@pytest.mark.parametrize(
    "bounds, expected",
    [
        ((2,), [3, 4, 5]),
        ((None, 2), [1, 2]),
        ((1, 4), [2, 3, 4]),
        ((3, 7), [4, 5]),
        ((1, -2), [2, 3]),
        ((-3,), [3, 4, 5]),
        ((-3, -1), [3, 4]),
        ((1.9,), [2, 3, 4, 5]),
        ((None, None, 2), [1, 3, 5]),
        ((None, None, -1), [5, 4, 3, 2, 1]),
        ((1, 3, 2), [2]),
        ((-3, None, -2), [3, 1]),
        ((-3, 0, -2), [3]),
        (("1", "3"), [2, 3]),
        ((True, " 3 "), [2, 3]),
        ((np.int64(1), np.float64(3.7)), [2, 3]),
        ((np.array(1), np.array(3)), [2, 3]),
        ((9,), []),
    ],
)
def test_slice_bounds(bounds, expected):
    assert_array_cells(lf.func_slice(A, *bounds), expected, "i")


@pytest.mark.parametrize("bounds", [(2,), (None, 2), (1, 4)])
def test_slice_of_empty_array(bounds):
    assert_array_cells(lf.func_slice(arr(), *bounds), [], "f")


@pytest.mark.parametrize(
    "bounds, error",
    [
        (("a",), ValueError),
        (("2.5",), ValueError),
        ((1, 3, 0), ValueError),
        ((NAN,), ValueError),
        ((math.inf,), OverflowError),
        ((arr(1, 2),), TypeError),
        ((None, [1]), TypeError),
    ],
)
def test_slice_refuses_bad_bounds(bounds, error):
    with pytest.raises(error):
        lf.func_slice(A, *bounds)


def test_slice_is_a_view_and_takes_texts_and_rows():
    base = arr(1, 2, 3)
    part = lf.func_slice(base, 0, 2)
    lf.func_map(part, arr(True, False), 9)
    assert_array_cells(base, [9, 2, 3])
    assert lf.func_slice("abcdef", 1, 3) == "bc"
    assert_array_cells(lf.func_slice(np.array([[1, 2], [3, 4], [5, 6]]), 1), [[3, 4], [5, 6]])
    with pytest.raises(TypeError):
        lf.func_slice(5, 1)


# ------------------------------------------------------------------ where_np


@pytest.mark.parametrize(
    "condition, x, y, expected, kind",
    [
        (arr(), arr(), arr(), [], "f"),
        (arr(True), arr(), arr(), [], "f"),
        (arr(True, False), arr(1), arr(2), [1, 2], "i"),
        (arr(True, False), arr(1, 1), arr(2, 2), [1, 2], "i"),
        (arr(True, False), 1, arr(2, 2), [1, 2], "i"),
        (arr(True, False), arr(1, 1), 2, [1, 2], "i"),
        (arr(True, False, True, False, True), A, arr(6, 7, 8, 9, 10), [1, 7, 3, 9, 5], "i"),
        (arr(True, False, True, False, True), arr(None, 2, 3, 4, 5), arr(6, 7, 8, 9, 10), [None, 7, 3, 9, 5], "O"),
        (True, 1, 2, [1], "i"),
        (False, 1, 2, [2], "i"),
        (arr(True), arr(None, 2, 3, 4, 5), arr(6, 7, 8, 9, 10), [None, 2, 3, 4, 5], "O"),
        (False, arr(None, 2, 3, 4, 5), arr(6, 7, 8, 9, 10), [6, 7, 8, 9, 10], "O"),
        (None, 1, 2, [], "i"),
        (arr(True, None, False), arr(1, 2, 3), arr(7, 8, 9), [1, 8, 9], "i"),
        (np.array([[True, False], [False, True]]), arr(1, 2), 0, [[1, 0], [0, 2]], "i"),
        ([True, False], [1.5], [2], [1.5, 2.0], "f"),
    ],
)
def test_where_np(condition, x, y, expected, kind):
    assert_array_cells(lf.func_where_np(condition, x, y), expected, kind)


@pytest.mark.parametrize(
    "condition, x, y",
    [
        (arr(True, False), arr(), arr()),
        (arr(True, False), arr(1), arr()),
        ([True, False], 1, arr(6, 7, 8, 9, 10)),
        ([True, False], arr(6, 7, 8, 9, 10), 1),
        (None, arr(1, 2), 3),
    ],
)
def test_where_np_shapes_that_do_not_broadcast(condition, x, y):
    with pytest.raises(ValueError, match="^operands could not be broadcast together with shapes"):
        lf.func_where_np(condition, x, y)


# ------------------------------------------------------------------ map and filter


@pytest.mark.parametrize(
    "target, pairs, expected, kind",
    [
        (A, (), [1, 2, 3, 4, 5], "i"),
        (arr(1, None, 3, None, 5), (arr(False, True, False, True, False), 0), [1, 0, 3, 0, 5], "O"),
        (A, (arr(True, False, True, False, True), 100), [100, 2, 100, 4, 100], "i"),
        (
            A,
            (arr(True, False, True, False, True), 100, arr(False, True, False, True, False), 200),
            [100, 200, 100, 200, 100],
            "i",
        ),
        (arr("a", "b", "c", "d"), (arr(True, False, True, False), "z"), ["z", "b", "z", "d"], "U"),
        (arr(None, 2, None, 4), (arr(True, False, True, False), "z"), ["z", 2, "z", 4], "O"),
        (arr(None, "b", 3, "d"), (arr(True, False, True, False), "z"), ["z", "b", "z", "d"], "O"),
        (arr(1, 2, 3), (arr(True, False, True), 9, arr(True, True, True)), [9, 2, 9], "i"),
        (arr(1, 2, 3), (arr(True, True, False), 9, arr(False, True, True), 8), [9, 8, 8], "i"),
        (arr(1, 2, 3), (arr(True, False, True), 2.7), [2, 2, 2], "i"),
        (arr("a", "b", "c"), (arr(True, False, True), "zz"), ["z", "b", "z"], "U"),
        (arr("a", "b"), (arr(True, False), None), ["N", "b"], "U"),
        (arr(1, 2, 3, 4), (arr(True, False, True, False), arr(7, 8)), [7, 2, 8, 4], "i"),
        (arr(1.0, 2.0), (arr(0, -1), None), [NAN, NAN], "f"),
        (arr(), (arr(), 5), [], "f"),
        (np.array([], dtype=object), (arr(), 5), [], "O"),
        (arr(), (np.array([], dtype=object), 5, np.array([], dtype=bool), 1), [], "f"),
    ],
)
def test_map_assigns_in_place(target, pairs, expected, kind):
    target = target.copy()
    result = lf.func_map(target, *pairs)
    assert result is target
    assert_array_cells(result, expected, kind)


@pytest.mark.parametrize(
    "target, pairs, error",
    [
        (arr(1, 2, 3), (arr(True, False, True), "z"), ValueError),
        (arr(1, 2, 3, 4), (arr(True, False, True, False), arr(7, 8, 9, 10)), ValueError),
        (arr(1, 2, 3), (arr(True, False), 1), IndexError),
        (arr(1, 2, 3), (arr(), 1), IndexError),
        (arr(1, 2, 3), (arr(5), 1), IndexError),
        (5, (arr(True), 1), TypeError),
        (arr(1, 2, 3), (arr(True, True, True), None), TypeError),
    ],
)
def test_map_failures_pass_through(target, pairs, error):
    with pytest.raises(error):
        lf.func_map(target, *pairs)


def test_map_keeps_pairs_assigned_before_a_failing_one():
    target = arr(1, 2, 3)
    with pytest.raises(ValueError, match=r"invalid literal for int\(\) with base 10: 'z'"):
        lf.func_map(target, arr(True, False, False), 7, arr(False, True, False), "z")
    assert_array_cells(target, [7, 2, 3])
    assert lf.func_map("text") == "text"


@pytest.mark.parametrize(
    "target, mask, expected, kind",
    [
        (arr(), arr(), [], "f"),
        (A, arr(False, False, False, False, False), [], "i"),
        (A, arr(True, True, True, True, True), [1, 2, 3, 4, 5], "i"),
        (A, arr(True, False, True, False, True), [1, 3, 5], "i"),
        (arr("a", "b", "c", "d"), arr(True, False, True, False), ["a", "c"], "U"),
        (arr(None, 2, None, 4), arr(True, False, True, False), [None, None], "O"),
        (arr(None, "b", 3, "d"), arr(True, False, True, False), [None, 3], "O"),
        (arr(1, 2, 3), arr(), [], "i"),
        (np.array([], dtype=object), arr(), [], "O"),
        (np.array([], dtype=object), np.array([], dtype=object), [], "O"),
        (A, arr(4, 0, 0), [5, 1, 1], "i"),
    ],
)
def test_filter(target, mask, expected, kind):
    before = target.copy()
    assert_array_cells(lf.func_filter(target, mask), expected, kind)
    assert_array_cells(target, before.tolist())


def test_filter_scalar_index_and_failures():
    assert lf.func_filter(A, 1) == 2
    with pytest.raises(IndexError):
        lf.func_filter(arr(1, 2, 3), arr(True, False))
    with pytest.raises(IndexError):
        lf.func_filter(arr(1, 2, 3), arr(1.0))
    with pytest.raises(TypeError):
        lf.func_filter(arr(1, 2, 3), np.array(True))


# ------------------------------------------------------------------ shift


@pytest.mark.parametrize(
    "target, args, expected, kind",
    [
        (arr(), (0,), [], "O"),
        (arr(), (2,), [], "O"),
        (arr(), (-2,), [], "O"),
        (A, (0,), [1, 2, 3, 4, 5], "O"),
        (A, (2,), [None, None, 1, 2, 3], "O"),
        (arr(-1, -2, -3, -4, -5), (-2,), [-3, -4, -5, None, None], "O"),
        (arr(1.1, 2.2, 3.3, 4.4, 5.5), (2,), [None, None, 1.1, 2.2, 3.3], "O"),
        (arr(-1.1, -2.2, -3.3, -4.4, -5.5), (-2,), [-3.3, -4.4, -5.5, None, None], "O"),
        (arr(None, 2, 3, 4, None), (2,), [None, None, None, 2, 3], "O"),
        (arr(None, 2, 3, 4, None), (-2,), [3, 4, None, None, None], "O"),
        (arr(1, 2, 3), (7,), [None, None, None], "O"),
        (arr("a", "b", "c", "d", "e"), (2, ""), ["", "", "a", "b", "c"], "U"),
        (arr(True, False, True, False, True), (2, False), [False, False, True, False, True], "b"),
        (arr(3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0), (3, 0.0), [0.0, 0.0, 0.0, 3.0, 4.0, 5.0, 6.0, 7.0], "f"),
        (arr(3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0), (2, 99.0), [99.0, 99.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0], "f"),
        (A, (-2, 0), [3, 4, 5, 0, 0], "i"),
        (arr(1, 2, 3), (3, 0), [0, 0, 0], "i"),
        (arr(1, 2, 3), (-7, 0), [0, 0, 0], "i"),
        (arr(1, 2, 3), (2.7, 0), [0, 0, 1], "i"),
        (arr(1, 2, 3), (-2.7, 0), [3, 0, 0], "i"),
        (arr(1, 2, 3), ("1", 0), [0, 1, 2], "i"),
        (arr(1, 2, 3), (np.int64(1), np.int64(0)), [0, 1, 2], "i"),
        (arr(1, 2, 3), (2.9,), [None, None, 1], "O"),
        (arr(1, 2, 3), (1, "x"), ["x", 1, 2], "O"),
        (arr(1, 2, 3), (1, 0.5), [0.5, 1, 2], "O"),
        (arr(1, 2, 3), (1, 1.5), [1.5, 1, 2], "O"),
        (arr(1, 2, 3), (1, True), [1, 1, 2], "i"),
        (arr(1.0, 2.0, 3.0), (1, 7), [7.0, 1.0, 2.0], "f"),
        (arr(1.5, 2.5), (1, 0), [0.0, 1.5], "f"),
        (arr(1.5, 2.5), (1, np.float32(0.25)), [0.25, 1.5], "f"),
        (arr(1, 2, 3), (1, np.int8(4)), [4, 1, 2], "i"),
        (arr(1, 2, 3), (10**30, 0), [0, 0, 0], "i"),
        (arr(1, 2, 3), (-(10**30), 0), [0, 0, 0], "i"),
        (np.array([[1, 2], [3, 4], [5, 6]]), (1, 0), [[0, 0], [1, 2], [3, 4]], "i"),
        (np.array([[1, 2], [3, 4], [5, 6]]), (-1, 9), [[3, 4], [5, 6], [9, 9]], "i"),
        (np.array([1, 2, 3], dtype=np.int32), (1, 0), [0, 1, 2], "O"),
        (np.array([1, 2, 3], dtype=np.int32), (1,), [None, 1, 2], "O"),
        (arr(1.0, 2.0, 3.0), (-1, 2**70), [2.0, 3.0, float(2**70)], "f"),
        (arr(1.0, 2.0, 3.0)[::2], (1, 0.0), [0.0, 1.0], "f"),
    ],
)
def test_shift(target, args, expected, kind):
    before = target.copy()
    result = lf.func_shift(target, *args)
    assert_array_cells(result, expected, kind)
    assert result is not target and not np.shares_memory(result, target)
    assert_array_cells(target, before.tolist())


def test_shift_keeps_a_longer_fill_text_whole():
    result = lf.func_shift(arr("a", "b", "c"), 1, "zz")
    assert_array_cells(result, ["zz", "a", "b"], "U")
    result = lf.func_shift(arr("abc", "d"), -1, np.str_("xyzw"))
    assert_array_cells(result, ["d", "xyzw"], "U")


@pytest.mark.parametrize(
    "target, window, fill, error",
    [
        (arr(1, 2), "2.5", None, ValueError),
        (arr(1, 2), None, None, TypeError),
        (arr(1, 2), math.inf, None, OverflowError),
        ([1, 2], 1, None, AttributeError),
        (np.array(5), 1, None, IndexError),
        (arr(1, 2), 1, 2**70, OverflowError),
    ],
)
def test_shift_failures(target, window, fill, error):
    with pytest.raises(error):
        lf.func_shift(target, window, fill)


# ------------------------------------------------------------------ at, first, last, len, count


def words(*cells):
    return obj(*[np.array(c) for c in cells])


@pytest.mark.parametrize(
    "target, positions, expected",
    [
        (A, (2,), 3),
        (A, (-2,), 4),
        (A, (7,), None),
        (A, (-6,), None),
        (A, (None,), None),
        (A, ("1",), 2),
        (A, (True,), 2),
        (A, (np.int64(-1),), 5),
        (A, (np.array(1),), 2),
        (A, (np.array([1, 2]),), None),
        (A, (1.9,), 2),
        (A, ("1.5",), None),
        (A, (1, 0), None),
        (M, (0, 0), 0),
        (M, (-1, -1), 9),
        (M, (1, 2), 7),
        (M, (1, 4), 9),
        (M, (2, 1), None),
        (arr("ab", "cd"), (1, 0), "c"),
        ("hello", (1,), "e"),
        (5, (0,), None),
        (None, (0,), None),
        ([[1, 2], [3]], (1,), [3]),
    ],
)
def test_at_direct(target, positions, expected):
    got = lf.func_at(target, *positions)
    if expected is None:
        assert got is None
    else:
        assert got == expected and not isinstance(got, np.ndarray) or got == expected


def test_at_rows_are_views():
    for positions in [(0,), (0, None)]:
        row = lf.func_at(M, *positions)
        assert_array_cells(row, [0, 1, 2, 3, 4], "i")
        assert np.shares_memory(row, M)
    for positions in [(1,), (1, None), (-1,), (-1, None)]:
        assert_array_cells(lf.func_at(M, *positions), [5, 6, 7, 8, 9], "i")
    assert lf.func_at(A, 2).dtype == np.int64


@pytest.mark.parametrize(
    "target, positions, expected, kind",
    [
        (words(["hello", "world"], ["foo", "bar"]), (0,), ["hello", "foo"], "U"),
        (words(["hello", "world"], ["foo", "bar"]), (1,), ["world", "bar"], "U"),
        (words(["hello", "world"], ["foo", "bar"]), (-1,), ["world", "bar"], "U"),
        (words(["a", "b"], ["c", "d", "e"]), (2,), [None, "e"], "O"),
        (np.array([], dtype=object), (0,), [], "f"),
        (np.array([[1, None], [2, 3]]), (1,), [None, 3], "O"),
        (np.array([[1, None], [2, 3]]), (1, 0), [None, None], "O"),
        (words(["a", "b"], ["c", "d"]), ("x",), [None, None], "O"),
        (words(["a", "b"], ["c", "d"]), (0, 0), ["a", "c"], "U"),
        (obj([1, 2], "xyz", None, 7, [5]), (1,), [2, "y", None, None, None], "O"),
        (obj([1, 2], np.array([[1, 2], [3, 4]], dtype=object)), (1,), None, None),
        (obj(np.array([1.5, 2.5]), np.array([3])), (0,), [1.5, 3.0], "f"),
    ],
)
def test_at_over_sub_arrays(target, positions, expected, kind):
    if expected is None:
        with pytest.raises(ValueError, match="inhomogeneous shape"):
            lf.func_at(target, *positions)
        return
    assert_array_cells(lf.func_at(target, *positions), expected, kind)


def test_at_walks_nested_arrays_of_sub_arrays_and_object_arrays_with_scalar_first_cells():
    nested = obj(words(["a", "b"], ["c"]), words(["d", "e"], ["f", "g"]))
    assert_array_cells(lf.func_at(nested, 1), [["b", None], ["e", "g"]], "O")
    with pytest.raises(ValueError, match="inhomogeneous"):
        lf.func_at(obj(words(["a", "b"], ["c"]), words(["d", "e"])), 1)
    mixed = obj(1, np.array([7, 8]))
    assert_array_cells(lf.func_at(mixed, 1), [7, 8], "i")
    with pytest.raises(IndexError):
        lf.func_at(np.array(None, dtype=object), 0)


@pytest.fixture
def deeply_nested():
    """One-cell object arrays nested 20,000 deep around [1, 2].

    numpy frees nested object arrays recursively, so the levels are cut apart
    one by one afterwards, before they are freed.
    """
    levels = []
    inner = np.array([1, 2])
    for _ in range(20_000):
        inner = obj(inner)
        levels.append(inner)
    yield inner
    for level in levels:
        level[0] = None


@pytest.mark.parametrize("limit, error", [(None, RecursionError), (200_000, ValueError)])
def test_at_over_deep_nesting_ends_in_an_error(deeply_nested, limit, error):
    # However far the host's recursion limit is raised, the walk must end in an
    # error (numpy's refusal of that many axes) and never crash the process.
    saved = sys.getrecursionlimit()
    try:
        if limit is not None:
            sys.setrecursionlimit(limit)
        with pytest.raises(error):
            lf.func_at(deeply_nested, 0)
    finally:
        sys.setrecursionlimit(saved)


@pytest.mark.parametrize(
    "target, first, last",
    [
        ([], None, None),
        (arr(), None, None),
        (arr(1, 2, 2, 4, 5), 1, 5),
        (arr("a", "b", "b", "d", "e"), "a", "e"),
        (arr(True, False, True, False, True), True, True),
        (arr(None, None, None, None, None), None, None),
        (arr(1, "b", True, None, 5.5, "b", 2), 1, 2),
    ],
)
def test_first_and_last(target, first, last):
    assert lf.func_first(target) == first
    assert lf.func_last(target) == last


def test_first_and_last_over_sub_arrays():
    assert_array_cells(lf.func_first(words(["hello", "world"], ["foo", "bar"])), ["hello", "foo"], "U")
    assert_array_cells(lf.func_last(words(["hello", "world"], ["foo", "bar", "baz"])), ["world", "baz"], "U")
    assert_array_cells(lf.func_first(np.array([], dtype=object)), [], "f")


@pytest.mark.parametrize(
    "target, length",
    [
        (arr(), 0),
        (arr(None), 1),
        (A, 5),
        (arr("a", "b", "c", "d", "e"), 5),
        (arr(True, False, True, False, True), 5),
        (arr(None, None, None, None, None), 5),
        (arr(1, "b", True, None, 5.5), 5),
        (M, 2),
        ("hello", 5),
        (arr("abc"), 1),
    ],
)
def test_len_and_count(target, length):
    assert lf.func_len(target) == length and type(lf.func_len(target)) is int
    assert lf.func_count(target) == length


@pytest.mark.parametrize("value", [None, 5, 2.5, True, np.int64(3), np.array(4)])
def test_len_and_count_of_values_without_length(value):
    for function in (lf.func_len, lf.func_count):
        with pytest.raises(TypeError):
            function(value)
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        lf.func_count(None)


def test_count_looks_len_up_when_called(monkeypatch):
    monkeypatch.setattr(lf, "func_len", lambda value: 42)
    assert lf.func_count(A) == 42
