"""Sorting, applying by name, joining, editing, trimming and grouping of the list functions."""

import itertools
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression.functions import list as lf
from zentrim.sdk.engines.helpers.algorithms import np_unique

from comparisons import assert_array_cells
from list_checks import NAN, arr, obj


A = arr(1, 2, 3, 4, 5)
M = np.array([[0, 1, 2, 3, 4], [5, 6, 7, 8, 9]])


def words(*cells):
    return obj(*[np.array(c) for c in cells])


# ------------------------------------------------------------------ unique, sort, top, bottom


@pytest.mark.parametrize(
    "target, expected, kind",
    [
        (arr(1, 2, 2, 4, 5), [1, 2, 4, 5], "i"),
        (arr("a", "b", "b", "d", "e"), ["a", "b", "d", "e"], "U"),
        (arr("b", "a", "b", "c"), ["b", "a", "c"], "U"),
        (arr(True, False, True, False, True), [True, False], "b"),
        (arr(None, None, None, None, None), [None], "O"),
        (arr(1, "b", True, None, 5.5, "b", 1), [1, "b", None, 5.5], "O"),
        (arr(NAN, 1.0, NAN), [NAN, 1.0], "f"),
        (arr(None, 2, NAN, 3), [None, 2, NAN, 3], "O"),
        (obj(0, 0.0, False, 1, True, "bar", 1.0), [0, 1, "bar"], "O"),
        (arr(), [], "f"),
    ],
)
def test_unique_keeps_first_seen_order(target, expected, kind):
    assert_array_cells(lf.func_unique(target), expected, kind)


def float_and_none_columns(rng):
    """Object columns of host floats and nones (repeats, both zeros, not-a-number), and a few others."""
    pool = [0.0, -0.0, 1.5, -1.5, 2.0, float("nan"), -float("nan"), None]
    columns = [obj(), obj(None), obj(float("nan")), obj(None, None, 1.0)]
    for _ in range(200):
        size = int(rng.integers(1, 12))
        columns.append(obj(*[pool[i] for i in rng.integers(0, len(pool), size)]))
    columns += [obj(1.0, 1, None), obj(1.0, True), obj(2.0, "2.0", None), obj(np.float64(1.0), 1.0)]
    columns.append(obj(*[float(v) for v in rng.integers(0, 50, 3000)], None, 7.0)[::-1])
    return columns


def test_unique_of_float_cells_takes_the_cells_the_object_route_takes(monkeypatch):
    columns = float_and_none_columns(np.random.default_rng(4102))
    hashed = []
    shortcut = lf.float_cells_unique

    def numbers_hashed(array):
        found = shortcut(array)
        if found is None:
            hashed.append(array)
        return found

    monkeypatch.setattr(lf, "float_cells_unique", numbers_hashed)
    quick = [lf.func_unique(column) for column in columns]
    # Only the columns holding other cells than floats and nones are hashed as objects.
    assert [id(array) for array in hashed] == [id(column) for column in columns[-5:-1]]
    routed = []
    monkeypatch.setattr(lf, "np_unique", lambda array: routed.append(array) or np_unique(array))
    for column, got in zip(columns, quick, strict=True):
        want = lf.func_unique(column)
        assert got.dtype == want.dtype == object
        # The very cells, first met: one not-a-number or zero for its sign.
        assert [id(cell) for cell in got] == [id(cell) for cell in want], column
    assert len(routed) == len(columns)


@pytest.mark.parametrize(
    "cells, kept",
    [
        ([np.float64("nan"), np.float64("nan"), 1.0], [0, 2]),
        ([1.0, float("nan"), np.float64("nan"), None, np.float32("nan")], [0, 1, 3]),
        ([np.float32("nan"), 2.0, float("nan"), np.float32("nan")], [0, 1]),
        ([None, float("nan"), float("nan"), np.float64("nan")], [0, 1]),
    ],
)
def test_unique_takes_not_a_number_cells_of_every_float_kind_for_one_value(cells, kept):
    result = lf.func_unique(obj(*cells))
    assert result.dtype == object
    assert [id(cell) for cell in result] == [id(cells[i]) for i in kept]


def test_unique_of_float_cells_honours_a_replaced_pandas_unique(monkeypatch):
    # The object route's own hashing, replaced by the caller, decides.
    monkeypatch.setattr(pd, "unique", lambda array: array[-1:])
    assert lf.func_unique(obj(1.0, 2.0, None)).tolist() == [None]


@pytest.mark.parametrize(
    "target, options, expected",
    [
        (arr(), (), []),
        (A, (), [1, 2, 3, 4, 5]),
        (arr(5, 4, 3, 2, 1), (), [1, 2, 3, 4, 5]),
        (arr("e", "d", "c", "b", "a"), (), ["a", "b", "c", "d", "e"]),
        (arr(True, False, True, False, True), (), [False, False, True, True, True]),
        (arr(None, None, None), (), [None, None, None]),
        (arr(2.0, NAN, 1.0), (), [1.0, 2.0, NAN]),
        (arr(3, None, 1), ("asc", "first"), [None, 1, 3]),
        (arr(1, 3, 2), ("desc",), [3, 2, 1]),
        (arr(1, 3, 2), ("ASC",), [3, 2, 1]),
        (arr(1, 3, 2), (None,), [3, 2, 1]),
        (arr(None, 2, 1), (), [1, 2, None]),
        (obj(1, True, 0, False), (), [0, False, 1, True]),
        (obj(1, True, 0, False), ("desc",), [1, True, 0, False]),
        (None, (), []),
        (7, (), [7]),
        ([3, 1], (), [1, 3]),
    ],
)
def test_sort(target, options, expected):
    result = lf.func_sort(target, *options)
    assert_array_cells(result, expected, "O")
    if expected:
        assert [type(cell) for cell in result] == [type(cell) for cell in expected]


def test_sort_failures():
    with pytest.raises(TypeError, match="'<' not supported between instances of 'int' and 'str'"):
        lf.func_sort(arr(1, "b", True, None, 5.5, "b", 1))
    with pytest.raises(TypeError, match="'<' not supported between instances of 'int' and 'str'"):
        lf.func_sort(arr(1, "b", True, None, 5.5, "b", 1), "desc")
    with pytest.raises(ValueError, match="^invalid na_position: None$"):
        lf.func_sort(arr(1, 2), "asc", None)


@pytest.mark.parametrize(
    "target, count, top, bottom",
    [
        (arr(), 1, [], []),
        (A, 2, [5, 4], [1, 2]),
        (arr(-1, -2, -3, -4, -5), 2, [-1, -2], [-5, -4]),
        (arr(1.1, 2.2, 3.3, 4.4, 5.5), 2, [5.5, 4.4], [1.1, 2.2]),
        (arr(-1.1, -2.2, -3.3, -4.4, -5.5), 2, [-1.1, -2.2], [-5.5, -4.4]),
        (arr(None, 2, 3, 4, 5), 2, [5, 4], [2, 3]),
        (arr(None, -2, -3, -4, -5), 2, [-2, -3], [-5, -4]),
        (arr(1, 2, 3), 5, [3, 2, 1], [1, 2, 3]),
        (arr(1, 2, 3), 0, [], []),
        (arr(1, 2, 3), -1, [3, 2], [1, 2]),
        (arr(1, 2, 3), "2", [3, 2], [1, 2]),
        (arr(1, 2, 3), 2.9, [3, 2], [1, 2]),
        (arr(None, 2), 2, [2, None], [2, None]),
    ],
)
def test_top_and_bottom(target, count, top, bottom):
    assert_array_cells(lf.func_top(target, count), top, "O")
    assert_array_cells(lf.func_bottom(target, count), bottom, "O")


@pytest.mark.parametrize(
    "target, count, error",
    [
        (arr(1, 2, 3), "2.5", ValueError),
        (arr(1, 2, 3), None, TypeError),
        (arr(1, 2, 3), math.inf, OverflowError),
    ],
)
def test_top_and_bottom_failures(target, count, error):
    for function in (lf.func_top, lf.func_bottom):
        with pytest.raises(error):
            function(target, count)


def test_top_and_bottom_sort_before_reading_the_count():
    for function in (lf.func_top, lf.func_bottom):
        with pytest.raises(TypeError, match="'<' not supported"):
            function(obj(1, "b"), None)


# ------------------------------------------------------------------ apply


@pytest.mark.parametrize(
    "target, name, extra, expected, kind",
    [
        (M, "at", (0,), [0, 5], "i"),
        (M, "at", (-1,), [4, 9], "i"),
        (M, "at", (9,), [None, None], "O"),
        (M, "at", (None,), [None, None], "O"),
        (M, "at", ("1",), [1, 6], "i"),
        (M, "at", (True,), [1, 6], "i"),
        (np.array([[0, 1, 2, 3, 4]]), "at", (2,), [2], "i"),
        (words(["hello", "world"], ["foo", "bar"]), "at", (0,), ["hello", "foo"], "U"),
        (words(["hello", "world"], ["foo", "bar"]), "at", (1,), ["world", "bar"], "U"),
        (words(["hello", "world"], ["foo", "bar"]), "len", (), [2, 2], "i"),
        (words(["a", "b"], ["c", "d", "e"]), "at", (2,), [None, "e"], "O"),
        (words(["a", "b"], ["c", "d", "e"]), "at", (-1,), ["b", "e"], "U"),
        (arr(), "at", (0,), [], "f"),
        (arr("ab", "cd"), "len", (), [2, 2], "i"),
        (np.array([[1, 2], [3, 4]]), "flip", (), [[2, 1], [4, 3]], "i"),
        ("abc", "len", (), [1, 1, 1], "i"),
    ],
)
def test_apply(target, name, extra, expected, kind):
    before = target.copy() if isinstance(target, np.ndarray) else target
    assert_array_cells(lf.func_apply(target, name, *extra), expected, kind)
    if isinstance(target, np.ndarray):
        assert equal_arrays(target, before)


def equal_arrays(a, b):
    return a.shape == b.shape and all(
        (np.array_equal(x, y) if isinstance(x, np.ndarray) else x == y) for x, y in zip(a, b, strict=True)
    )


@pytest.mark.parametrize("name", ["does_not_exist", "func_at", "AT", 5, None])
@pytest.mark.parametrize("target", [M, arr()])
def test_apply_of_an_unknown_name(name, target):
    with pytest.raises(KeyError) as caught:
        lf.func_apply(target, name, 0)
    assert caught.value.args == (f"Function not found: '{name}'",)
    assert isinstance(caught.value.__cause__, KeyError)


def test_apply_failures_pass_through():
    with pytest.raises(TypeError):
        lf.func_apply(5, "len")
    with pytest.raises(TypeError):
        lf.func_apply(arr(1, 2), "len")
    with pytest.raises(ValueError, match="inhomogeneous"):
        lf.func_apply(words(["a", "b"], ["c"]), "slice", 0)
    with pytest.raises(TypeError):
        lf.func_apply(M, "at")


@pytest.mark.parametrize(
    "target, name, extra, expected",
    [
        (arr("ab", "cd"), "upper", (), ["AB", "CD"]),
        (arr("a b", "c d"), "split", (" ",), [["a", "b"], ["c", "d"]]),
    ],
)
def test_apply_of_text_functions(target, name, extra, expected):
    if name not in lf.get_functions():
        pytest.skip(f"the text function {name} is not in this build")
    assert_array_cells(lf.func_apply(target, name, *extra), expected, "U")


def test_apply_passes_the_same_extra_arguments_to_every_call(monkeypatch):
    seen = []
    table = dict(lf.get_functions())
    table["probe"] = lambda element, *extra: seen.append(extra) or len(seen)
    monkeypatch.setattr(lf, "get_functions", lambda: table)
    marker = object()
    assert_array_cells(lf.func_apply(arr(7, 8, 9), "probe", marker, [1]), [1, 2, 3], "i")
    assert all(extra[0] is marker and extra[1] == [1] for extra in seen)
    assert seen[0][1] is seen[2][1]


def test_apply_writes_through_rows_of_the_walked_array():
    target = np.array([[1, 2], [3, 4]])
    lf.func_apply(target, "map", np.array([True, False]), 0)
    assert_array_cells(target, [[0, 2], [0, 4]])


# ------------------------------------------------------------------ len-like, truth, concatenate


@pytest.mark.parametrize(
    "pieces, expected, kind",
    [
        ((arr(), arr(), arr()), [], "f"),
        ((arr(1), arr(), arr()), [1.0], "f"),
        ((A,), [1, 2, 3, 4, 5], "i"),
        ((arr(1, 2, 3), arr(3, 4, 5)), [1, 2, 3, 3, 4, 5], "i"),
        ((arr(1, 2, 3), arr(4, 5, 6), arr(7, 8, 9)), [1, 2, 3, 4, 5, 6, 7, 8, 9], "i"),
        ((arr(1, 2, 3), arr(4, 5, 6), "a", 7, None), ["1", "2", "3", "4", "5", "6", "a", "7"], "U"),
        ((arr(1, 2, 3), None, arr(4, 5, 6), "a", 7), ["1", "2", "3", "4", "5", "6", "a", "7"], "U"),
        ((arr(1, 2), None), [1.0, 2.0], "f"),
        ((1,), [1], "i"),
        ((1, 2, 3), [1, 2, 3], "i"),
        ((arr(None, 1), arr("a")), [None, 1, "a"], "O"),
        ((arr(True), arr(2)), [1, 2], "i"),
    ],
)
def test_concatenate(pieces, expected, kind):
    result = lf.func_concatenate(*pieces)
    assert_array_cells(result, expected, kind)
    assert all(result is not piece for piece in pieces)


def test_concatenate_keeps_long_texts_whole_and_fails_as_numpy_does():
    first = np.array([f"text-{i:05d}-{'x' * (i % 9)}" for i in range(651)])
    second = np.array(
        list(first[[7, 3, 650, 1, 2, 99, 5, 8, 11, 640, 13, 0, 21, 17, 300, 201, 16, 30, 31, 32, 33]]) + ["new"]
    )
    result = lf.func_concatenate(first, second)
    assert len(result) == 673 and result.tolist() == first.tolist() + second.tolist()
    with pytest.raises(ValueError, match="need at least one array to concatenate"):
        lf.func_concatenate()
    with pytest.raises(ValueError, match="must have same number of dimensions"):
        lf.func_concatenate(M, 1)


@pytest.mark.parametrize(
    "target, every, some",
    [
        (arr(), True, False),
        (arr(True, True, True, True, True), True, True),
        (arr(True, False, True, True, True), False, True),
        (arr(False, False, False, False, False), False, False),
        (arr(None, None, None, None, None), False, False),
        (A, True, True),
        (arr(1, 2, 3, 4, 0), False, True),
        (arr(1, 2, 3, 4, None), False, True),
        (arr(False, False, False, False, True), False, True),
        (None, True, False),
        (arr(1.0, NAN), True, True),
        (0, False, False),
        (5, True, True),
        (M, False, True),
    ],
)
def test_all_and_any(target, every, some):
    got_all, got_any = lf.func_all(target), lf.func_any(target)
    assert isinstance(got_all, np.bool_) and isinstance(got_any, np.bool_)
    assert bool(got_all) is every and bool(got_any) is some


# ------------------------------------------------------------------ tile, repeat, delete, insert, append, resize


@pytest.mark.parametrize(
    "function, target, count, expected, kind",
    [
        (lf.func_tile, arr(), 2, [], "f"),
        (lf.func_tile, A, 2, [1, 2, 3, 4, 5] * 2, "i"),
        (lf.func_tile, A, 3, [1, 2, 3, 4, 5] * 3, "i"),
        (lf.func_tile, A, "2", [1, 2, 3, 4, 5] * 2, "i"),
        (lf.func_tile, A, 2.0, [1, 2, 3, 4, 5] * 2, "i"),
        (lf.func_tile, arr(), -1, [], "f"),
        (lf.func_tile, np.array([[1, 2], [3, 4]]), 2, [[1, 2, 1, 2], [3, 4, 3, 4]], "i"),
        (lf.func_repeat, arr(), 2, [], "f"),
        (lf.func_repeat, A, 2, [1, 1, 2, 2, 3, 3, 4, 4, 5, 5], "i"),
        (lf.func_repeat, A, 3, [1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5], "i"),
        (lf.func_repeat, A, 2.7, [1, 1, 2, 2, 3, 3, 4, 4, 5, 5], "i"),
        (lf.func_repeat, np.array([[1, 2], [3, 4]]), 2, [1, 1, 2, 2, 3, 3, 4, 4], "i"),
        (lf.func_resize, arr(), 2, [0.0, 0.0], "f"),
        (lf.func_resize, A, 2, [1, 2], "i"),
        (lf.func_resize, A, 3, [1, 2, 3], "i"),
        (lf.func_resize, A, 7, [1, 2, 3, 4, 5, 1, 2], "i"),
        (lf.func_resize, A, 0, [], "i"),
        (lf.func_resize, np.array([], dtype=str), 2, ["", ""], "U"),
        (lf.func_roll, A, 2, [4, 5, 1, 2, 3], "i"),
        (lf.func_roll, A, -2, [3, 4, 5, 1, 2], "i"),
        (lf.func_roll, A, 7, [4, 5, 1, 2, 3], "i"),
        (lf.func_roll, A, "2", [4, 5, 1, 2, 3], "i"),
        (lf.func_roll, A, 2.9, [4, 5, 1, 2, 3], "i"),
        (lf.func_roll, A, 5, [1, 2, 3, 4, 5], "i"),
        (lf.func_roll, arr("a", "b", "c", "d", "e"), 2, ["d", "e", "a", "b", "c"], "U"),
        (lf.func_roll, arr(True, False, True, False, True), 2, [False, True, True, False, True], "b"),
        (lf.func_roll, np.array([[1, 2], [3, 4]]), 1, [[4, 1], [2, 3]], "i"),
        (lf.func_roll, np.array([[1, 2], [3, 4]]), -1, [[2, 3], [4, 1]], "i"),
        (lf.func_roll, arr(), 3, [], "f"),
    ],
)
def test_counted_reshaping(function, target, count, expected, kind):
    assert_array_cells(function(target, count), expected, kind)


@pytest.mark.parametrize(
    "function, target, count, error, message",
    [
        (lf.func_tile, A, -1, ValueError, None),
        (lf.func_repeat, A, -1, ValueError, None),
        (lf.func_tile, A, None, TypeError, None),
        (lf.func_repeat, A, "2.0", ValueError, "invalid literal for int() with base 10: '2.0'"),
        (lf.func_resize, A, -2, ValueError, "all elements of `new_shape` must be non-negative"),
        (lf.func_resize, arr(), -2, ValueError, "all elements of `new_shape` must be non-negative"),
        (lf.func_resize, A, "a", ValueError, "invalid literal for int() with base 10: 'a'"),
        (lf.func_roll, arr(), None, TypeError, None),
        (lf.func_roll, A, "x", ValueError, None),
    ],
)
def test_counted_reshaping_failures(function, target, count, error, message):
    with pytest.raises(error) as caught:
        function(target, count)
    if message is not None:
        assert str(caught.value) == message


@pytest.mark.parametrize(
    "target, index, expected, kind",
    [
        (arr(), 2, [], "f"),
        (np.array([], dtype=str), 1, [], "f"),
        (A, 2, [1, 2, 4, 5], "i"),
        (A, 3, [1, 2, 3, 5], "i"),
        (A, [0, 1], [3, 4, 5], "i"),
        (A, [0, 2, 4], [2, 4], "i"),
        (A, [1, 1], [1, 3, 4, 5], "i"),
        (A, [4, 0], [2, 3, 4], "i"),
        (A, -1, [1, 2, 3, 4], "i"),
        (A, arr(0, 4), [2, 3, 4], "i"),
    ],
)
def test_delete(target, index, expected, kind):
    assert_array_cells(lf.func_delete(target, index), expected, kind)


@pytest.mark.parametrize(
    "target, index, error",
    [
        (arr(1, 2, 3), 2.0, IndexError),
        (arr(1, 2, 3), "2", IndexError),
        (A, 7, IndexError),
        (5, 0, TypeError),
        (None, 0, TypeError),
    ],
)
def test_delete_failures(target, index, error):
    with pytest.raises(error):
        lf.func_delete(target, index)


@pytest.mark.parametrize(
    "target, index, value, expected, kind",
    [
        (A, 2, [0, 1], [1, 2, 0, 1, 3, 4, 5], "i"),
        (arr(1.5, 2, 3, 4, 5), 2, 0, [1.5, 2.0, 0.0, 3.0, 4.0, 5.0], "f"),
        (arr("1", 2, 3, 4, 5), 2, 0, ["1", "2", "0", "3", "4", "5"], "U"),
        (A, 2, 0, [1, 2, 0, 3, 4, 5], "i"),
        (arr(), 0, 2, [2.0], "f"),
        (arr(), 0, "9", [9.0], "f"),
        (arr(1), 0, "9", [9, 1], "i"),
        (arr("1"), 0, 9, ["9", "1"], "U"),
        (arr(1, 2, 3), 3, 9, [1, 2, 3, 9], "i"),
        (arr(1, 2, 3), -1, 9, [1, 2, 9, 3], "i"),
        (arr(1, 2, 3), -3, 9, [9, 1, 2, 3], "i"),
        (A, 2.7, 9, [1, 2, 9, 3, 4, 5], "i"),
        (arr(1, 2, 3), 1, 2.7, [1, 2, 2, 3], "i"),
        (arr(1.0), 0, None, [NAN, 1.0], "f"),
        (arr(1, 2), "1", 9, [1, 9, 2], "i"),
        # Longer texts widen the text array instead of being cut to its width.
        (arr("1"), 0, "abc", ["abc", "1"], "U"),
        (arr("a", "b"), 1, ["xy", "zzz"], ["a", "xy", "zzz", "b"], "U"),
        (arr("a"), 1, 12345, ["a", "12345"], "U"),
        (arr("a"), 0, None, ["None", "a"], "U"),
        (arr(None, "a"), 0, "long text", ["long text", None, "a"], "O"),
    ],
)
def test_insert(target, index, value, expected, kind):
    before = target.copy()
    assert_array_cells(lf.func_insert(target, index, value), expected, kind)
    assert_array_cells(target, before.tolist())


def test_insert_widening_keeps_the_byte_order_and_the_width_of_longer_cells():
    target = np.array(["abcdef", "g"], dtype=">U6")
    result = lf.func_insert(target, 1, "xy")
    assert result.dtype == np.dtype(">U6") and result.tolist() == ["abcdef", "xy", "g"]
    result = lf.func_insert(target, 0, "1234567")
    assert result.dtype == np.dtype(">U7")


@pytest.mark.parametrize(
    "target, index, value, error, message",
    [
        (arr(), 2, 9, IndexError, "index 2 is out of bounds for axis 0 with size 0"),
        (arr(1, 2, 3), 4, 9, IndexError, None),
        (arr(1, 2, 3), -4, 9, IndexError, None),
        (arr(1), 0, None, TypeError, None),
        (arr(1), 0, "x", ValueError, None),
        (arr(1, 2), [0, 1], 9, TypeError, None),
        (arr(1, 2), "a", 9, ValueError, "invalid literal for int() with base 10: 'a'"),
    ],
)
def test_insert_failures(target, index, value, error, message):
    with pytest.raises(error) as caught:
        lf.func_insert(target, index, value)
    if message is not None:
        assert str(caught.value) == message


@pytest.mark.parametrize(
    "target, value, expected, kind",
    [
        (arr(), 2, [2.0], "f"),
        (arr(), [2, 3], [2.0, 3.0], "f"),
        (A, 2, [1, 2, 3, 4, 5, 2], "i"),
        (A, [6, 7], [1, 2, 3, 4, 5, 6, 7], "i"),
        (arr(1, 2, 3), "a", ["1", "2", "3", "a"], "U"),
        (arr(1, 2, 3), None, [1, 2, 3, None], "O"),
        (arr(1, 2, 3), 1.5, [1.0, 2.0, 3.0, 1.5], "f"),
    ],
)
def test_append(target, value, expected, kind):
    assert_array_cells(lf.func_append(target, value), expected, kind)


# ------------------------------------------------------------------ trim, flip


@pytest.mark.parametrize(
    "target, options, expected, kind",
    [
        (arr(0, 0, 1, 2, 0, 0), ("fb", 0), [1, 2], "i"),
        (arr(0, 0, 1, 2, 0, 0), ("b", 0), [0, 0, 1, 2], "i"),
        (arr(0, 0, 1, 2, 0, 0), ("f", 0), [1, 2, 0, 0], "i"),
        (arr(0, 0, 1, 2, 0, 0), ("x", 0), [1, 2], "i"),
        (arr(0, 0, 1, 2, 0, 0), ("F", 0), [1, 2], "i"),
        (arr(0, 0, 1, 2, 0, 0), (), [0, 0, 1, 2, 0, 0], "i"),
        (arr(0, 1, 0), ("fb", 5), [0, 1, 0], "i"),
        (arr(0, 1, 0), (), [0, 1, 0], "i"),
        (arr(None, 1, 2, None), (), [1, 2], "O"),
        (arr(None, 1, None), (), [1], "O"),
        (arr(1, 0, 2), ("fb", 0), [1, 0, 2], "i"),
        (arr(1.0, NAN), ("b", NAN), [1.0, NAN], "f"),
        (arr(0.0, 0.5, 0.0), ("fb", 0), [0.5], "f"),
        (arr(0.0, 0.5, 0.0), ("fb", False), [0.5], "f"),
        (arr(1, 2, 1), ("fb", 1.0), [2], "i"),
        (arr(True, False, True), ("fb", True), [False], "b"),
        (arr(True, False, True), ("fb", 1), [False], "b"),
        (arr("", "a", ""), ("fb", ""), ["a"], "U"),
        (arr("a", "b"), ("fb", 0), ["a", "b"], "U"),
        # Every cell equal to the value: nothing is left, in the array's element type.
        (arr(0, 0, 0), ("fb", 0), [], "i"),
        (arr(0, 0, 0), ("f", 0), [], "i"),
        (arr(0, 0, 0), ("b", 0), [], "i"),
        (arr(None, None), (), [], "O"),
        (arr("x"), ("fb", "x"), [], "U"),
        # An empty array comes back as it is.
        (arr(), ("fb", 0), [], "f"),
        (np.array([], dtype=object), (), [], "O"),
    ],
)
def test_trim(target, options, expected, kind):
    result = lf.func_trim(target, *options)
    assert_array_cells(result, expected, kind)
    assert (
        result.base is target
        or result is target
        or target.size == 0
        or np.shares_memory(result, target)
        or result.size == 0
    )


def test_trim_results_are_views_and_texts_are_not_cut():
    target = arr(0, 0, 1, 2, 0)
    part = lf.func_trim(target, "fb", 0)
    lf.func_map(part, arr(True, False), 7)
    assert_array_cells(target, [0, 0, 7, 2, 0])
    assert lf.func_trim("abc", "fb", "abc") == "abc"
    with pytest.raises(TypeError):
        lf.func_trim(5, "fb", 0)


@pytest.mark.parametrize(
    "target, expected, kind",
    [
        (A, [5, 4, 3, 2, 1], "i"),
        (arr(5, 2, 4, 1, 3), [3, 1, 4, 2, 5], "i"),
        (arr("a", "b", "c"), ["c", "b", "a"], "U"),
        (arr(True, False, True), [True, False, True], "b"),
        (np.array([[1, 2], [3, 4]]), [[4, 3], [2, 1]], "i"),
        (arr(), [], "f"),
    ],
)
def test_flip(target, expected, kind):
    result = lf.func_flip(target)
    assert_array_cells(result, expected, kind)
    assert target.size == 0 or np.shares_memory(result, target)


def test_flip_of_a_single_text_is_that_text():
    assert lf.func_flip("abc") == "abc"


# ------------------------------------------------------------------ group_by


@pytest.mark.parametrize(
    "labels, values, agg, expected, kind",
    [
        (["a", "b", "a", "b"], [1, 2, 3, 4], "sum", [4, 6], "i"),
        (arr("a", "b", "a", "b"), arr(1, 2, 3, 4), "sum", [4, 6], "i"),
        (arr("x", "y", "x"), arr(10, 20, 30), "mean", [20.0, 20.0], "f"),
        (["a", "b", "a", "b"], [1, 5, 3, 2], "max", [3, 5], "i"),
        (["a", "b", "a", "b"], [1, 5, 3, 2], "min", [1, 2], "i"),
        (["a", "b", "a", "b", "a"], [1, 5, 3, 2, 7], "median", [3.0, 3.5], "f"),
        (["a", "b", "a", "b"], [1, 2, 3, 4], "std", [1.0, 1.0], "f"),
        (["a", "b", "a", "b", "a"], [1, None, NAN, 4, 7], "mean", [2.6666666666666665, 2.0], "f"),
        (["a", None, NAN, None, "a"], [1, 2, 3, 4, 7], "mean", [4.0, 3.0, 3.0], "f"),
        (["A", "A", "B", "B", "C", "C"], [1, 2, 3, 4, 5, 6], "sum", [3, 7, 11], "i"),
        (["A", "A", "B", "B", "C", "C"], [1, 2, 3, 4, 5, 6], "mean", [1.5, 3.5, 5.5], "f"),
        (["a", "b", "a"], [1, 2, 3], "size", [2, 1], "i"),
        (["a", "b", "a"], [1, 2, 3], "var", [1.0, 0.0], "f"),
        (["a", "b", "a"], [2, 5, 3], "prod", [6, 5], "i"),
        ([1, "1", "None", None], [1, 2, 3, 4], "sum", [3, 3, 4], "i"),
        (["a", "nan", NAN], [1, 2, 3], "sum", [1, 5], "i"),
        (["a", "b"], [1.5, math.inf], "sum", [1.5, 0.0], "f"),
        (["a", "a"], ["2", "x"], "sum", [2.0], "f"),
        (arr(True, False, True), arr(1.0, 2.0, 3.0), "sum", [4.0, 2.0], "f"),
        (arr(1.5, 2.0, 1.5), arr(1, 2, 3), "max", [3, 2], "i"),
        (arr("é", "e", "é"), arr(1, 2, 3), "sum", [4, 2], "i"),
        ([], [], "sum", [], "f"),
        ([], [], 123, [], "f"),
        (arr(), np.array([], dtype=object), "nope", [], "f"),
    ],
)
def test_group_by(labels, values, agg, expected, kind):
    result = lf.func_group_by(labels, values, agg)
    assert_array_cells(result, expected, kind)


@pytest.mark.parametrize(
    "labels, values, agg, error, message",
    [
        (["a", "b"], [1], "sum", ValueError, "`groups` and `values` must have the same length"),
        ([], [1], 123, ValueError, "`groups` and `values` must have the same length"),
        (["a"], [1], 123, TypeError, "`agg` must be a string naming a NumPy function: e.g., 'mean', 'sum'"),
        (["a"], [1], None, TypeError, "`agg` must be a string naming a NumPy function: e.g., 'mean', 'sum'"),
        (
            ["a"],
            [1],
            "not_a_function",
            ValueError,
            "`agg='not_a_function'` is not a valid permitted NumPy function name. "
            "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'",
        ),
        (
            ["a"],
            [1],
            "cumsum",
            ValueError,
            "`agg='cumsum'` is not a valid permitted NumPy function name. "
            "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'",
        ),
        (
            ["a"],
            [1],
            "SUM",
            ValueError,
            "`agg='SUM'` is not a valid permitted NumPy function name. "
            "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'",
        ),
        (
            ["a"],
            [1],
            " sum",
            ValueError,
            "`agg=' sum'` is not a valid permitted NumPy function name. "
            "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'",
        ),
    ],
)
def test_group_by_failures(labels, values, agg, error, message):
    with pytest.raises(error) as caught:
        lf.func_group_by(labels, values, agg)
    assert str(caught.value) == message


def test_group_by_accepts_numpy_texts_and_looks_the_aggregation_up_on_numpy(monkeypatch):
    assert_array_cells(lf.func_group_by(["a", "a"], [1, 2], np.str_("sum")), [3], "i")
    monkeypatch.delattr(np, "median")
    with pytest.raises(ValueError, match="is not a valid permitted NumPy function name") as caught:
        lf.func_group_by(["a"], [1], "median")
    assert str(caught.value).startswith("`agg='median'` is not a valid permitted NumPy function name.")
    monkeypatch.setattr(np, "var", None)
    with pytest.raises(ValueError, match=r"^`np\.var` is not callable\.$") as caught:
        lf.func_group_by(["a"], [1], "var")
    assert str(caught.value) == "`np.var` is not callable."
    monkeypatch.setattr(np, "mean", lambda values: values.size * 100)
    assert_array_cells(lf.func_group_by(arr("a", "b", "a"), arr(1.0, 2.0, 3.0), "mean"), [200, 100], "i")


def stand_in(name):
    """A function that calls numpy's own aggregation ``name``, and so is not numpy's: the kernel stays out."""
    numpy_own = getattr(np, name)
    return lambda run: numpy_own(run)


@pytest.fixture(params=["one pass", "group by group"])
def group_by(request, monkeypatch):
    """``group_by`` through its one-pass kernel, or group by group through numpy: a stand-in for
    each aggregation that calls numpy's own keeps the kernel out."""
    if request.param == "group by group":
        for name in lf._PERMITTED_AGGREGATIONS:
            monkeypatch.setattr(np, name, stand_in(name))
    return lf.func_group_by


BIG = 2**63 - 1


@pytest.mark.parametrize(
    "labels, values, agg, expected, kind",
    [
        (["a", "a"], [2**62, 2**62], "sum", [2.0**63], "f"),
        (arr("a", "b", "a"), arr(2**62, 1, 2**62), "sum", [2.0**63, 1.0], "f"),
        (["a", "a"], [BIG, 1], "sum", [2.0**63], "f"),
        (["a", "a"], [-(2**63), -1], "sum", [-(2.0**63)], "f"),
        (["a", "a", "a"], [2**62, 2**62, -(2**62)], "sum", [2**62], "i"),
        (["a", "b"], [BIG, -(2**63)], "sum", [BIG, -(2**63)], "i"),
        (["a", "a"], [2**32, 2**32], "prod", [2.0**64], "f"),
        (["a", "a", "b"], [-(2**62), 2, 3], "prod", [-(2**63), 3], "i"),
        (["a", "a", "a"], [2**62, 4, 0], "prod", [0], "i"),
        (["a", "a"], [BIG, BIG], "max", [BIG], "i"),
        (["a", "a"], [BIG, BIG], "mean", [2.0**63], "f"),
        (["a", "a"], [True, True], "sum", [2], "i"),
        ([None, None], [2**62, 2**62], "sum", [2.0**63], "f"),
        (["a", "a"], np.array([2**31 - 1] * 3, dtype=np.int32)[:2], "sum", [2**32 - 2], "i"),
        (["a", "a", "a"], np.array([2**31 - 1] * 3, dtype=np.int32), "prod", [float((2**31 - 1) ** 3)], "f"),
        (["a", "a"], [2**63, 1], "sum", [2**63 + 1], "u"),
        (["a", "a"], [2**63, 2**63], "sum", [2.0**64], "f"),
    ],
)
def test_group_by_integer_results_never_wrap(group_by, labels, values, agg, expected, kind):
    assert_array_cells(group_by(labels, values, agg), expected, kind)


def whole_text_hash(text):
    """The grouping's 64-bit hash of a text hashed whole (code units past Latin-1, or past 16)."""
    mask = 2**64 - 1
    data = text.encode("utf-32-le")
    h = 0x9E3779B97F4A7C15 ^ len(data)
    for at in range(0, len(data), 8):
        word = int.from_bytes(data[at : at + 8], "little")
        h = ((h << 5 | h >> 59) & mask ^ word) * 0xBF58476D1CE4E5B9 & mask
    h ^= h >> 31
    h = h * 0x94D049BB133111EB & mask
    return h ^ h >> 29


def packed_hash(text):
    """The grouping's hash of a text of at most sixteen Latin-1 characters, one byte each."""
    mask = 2**64 - 1
    data = text.encode("latin-1").ljust(16, b"\0")
    low, high = int.from_bytes(data[:8], "little"), int.from_bytes(data[8:], "little")
    h = (low * 0x9E3779B97F4A7C15 & mask) ^ ((high + 0x632BE59BD9B4E019) & mask) * 0xC2B2AE3D27D4EB4F & mask
    h ^= h >> 32
    h = h * 0xD6E8FEB86659FD93 & mask
    return h ^ h >> 32


# Two texts with one hash, found by inverting the hash: the label table must compare the texts.
SAME_WHOLE_HASH = ["日本語字", "餒弾\U0004e566\U000c9979"]
SAME_PACKED_HASH = ["abcdefghijklmnop", "ÉÀ\\MÉøÆ²qsqqqqqq"]
# Four blocks of four characters, each pair reaching one hash state from the same state: the sixteen
# texts that pick one of each pair share one hash, more than the table lets labels share.
SAME_STATE_BLOCKS = [
    ("蔁适俛遀", "蔁寎俉\U000375c0"),
    ("胢胴熺石", "胢荛熯\U0009a993"),
    ("舜楔鱭仡", "癙踵𮧇\U0009ce96"),
    ("喵藅輞馓", "椱樵\U0010fb98\U000a1232"),
]
MANY_WITH_ONE_HASH = ["".join(picks) for picks in itertools.product(*SAME_STATE_BLOCKS)]


@pytest.mark.parametrize(
    "distinct",
    [
        pytest.param(["a" * 16 + "x", "a" * 16 + "y"], id="past-the-16th-character"),
        pytest.param(["a" * 16 + "x", "a" * 16 + "y", "a" * 16], id="past-the-16th-or-absent"),
        pytest.param(["abcdefgh1", "abcdefgh2", "abcdefgh"], id="ninth-character"),
        pytest.param([f"abcdefgh{i:05d}" for i in range(3000)], id="3000-two-word-labels"),
        pytest.param(SAME_WHOLE_HASH, id="one-whole-text-hash"),
        pytest.param(SAME_PACKED_HASH, id="one-packed-hash"),
        pytest.param(MANY_WITH_ONE_HASH, id="sixteen-with-one-whole-text-hash"),
        pytest.param(MANY_WITH_ONE_HASH[0:4:3], id="one-whole-text-hash-alike-in-the-first-half"),
        pytest.param(["", "\0" * 8 + "a"], id="leading-nul-characters"),
        pytest.param(["\xff", "\u0100", "\u01ff"], id="just-past-latin-1"),
        pytest.param([c + "a" * 15 for c in "\xff\u0100日"], id="past-latin-1-in-sixteen"),
        *(pytest.param([c * width for c in "abc"], id=f"width-{width}") for width in (1, 7, 8, 15, 16, 17)),
    ],
)
@pytest.mark.parametrize("agg", ["sum", "size"])
@pytest.mark.parametrize("given_as", ["list", "array"])
def test_group_by_keeps_labels_that_are_alike_apart(group_by, distinct, agg, given_as):
    rows = np.random.default_rng(7).permutation(np.repeat(np.arange(len(distinct)), 3))
    labels = [distinct[i] for i in rows]
    values = list(range(1, len(rows) + 1))
    by_label = {}
    for label, value in zip(labels, values, strict=True):
        by_label.setdefault(label, []).append(value)
    expected = [sum(run) if agg == "sum" else len(run) for run in by_label.values()]
    assert len(by_label) == len(distinct)
    result = group_by(labels if given_as == "list" else np.array(labels), values, agg)
    assert_array_cells(result, expected, "i")


def test_the_labels_made_to_share_a_hash_still_do():
    # Without this the test above would stop testing what it is named for when the hashes change.
    assert whole_text_hash(SAME_WHOLE_HASH[0]) == whole_text_hash(SAME_WHOLE_HASH[1])
    assert len({whole_text_hash(text) for text in MANY_WITH_ONE_HASH}) == 1 < len(set(MANY_WITH_ONE_HASH))
    assert packed_hash(SAME_PACKED_HASH[0]) == packed_hash(SAME_PACKED_HASH[1])


@pytest.mark.parametrize("values", [[-0.0, -0.0, -0.0], np.array([-0.0, -0.0, -0.0])])
def test_group_by_medians_of_negative_zeros_are_positive_zeros(group_by, values):
    # numpy's median adds the middle cells to +0.0: two or one negative zeros give +0.0.
    result = group_by(["a", "a", "b"], values, "median")
    assert result.tolist() == [0.0, 0.0] and not np.signbit(result).any()


def test_group_by_routes_agree_on_results_warnings_and_errors(monkeypatch):
    rng = np.random.default_rng(20261216)
    cells = [1.5, -0.0, 0.0, 1e308, -1e308, 5e-324, 2**62, -(2**63), 2**63 - 1, True, None, math.nan, "2.5", "x"]
    outcomes = []
    for _trial in range(600):
        length = int(rng.choice([1, 3, 20, 200]))
        labels = rng.integers(0, int(rng.choice([1, 3, length])), length).astype(str)
        pick = rng.choice(["floats", "integers", "booleans", "mixed"])
        if pick == "floats":
            values = rng.normal(size=length) * 10.0 ** rng.integers(-320, 309, length)
        elif pick == "integers":
            values = rng.integers(-(2**63), 2**63 - 1, length, endpoint=True)
        elif pick == "booleans":
            values = rng.random(length) < 0.5
        else:
            values = [cells[i] for i in rng.integers(0, len(cells), length)]
        agg = str(rng.choice(lf._PERMITTED_AGGREGATIONS))
        errors = str(rng.choice(["warn", "raise", "ignore"]))
        runs = []
        for route in ("one pass", "group by group"):
            with monkeypatch.context() as patch:
                if route == "group by group":
                    patch.setattr(np, agg, stand_in(agg))
                with warnings.catch_warnings(record=True) as caught, np.errstate(all=errors):
                    warnings.simplefilter("always")
                    try:
                        result = lf.func_group_by(labels, values, agg)
                        runs.append((result.dtype, result.tobytes(), None))
                    except FloatingPointError as error:
                        runs.append((None, None, str(error)))
                runs[-1] += ([(w.category, str(w.message)) for w in caught],)
        assert runs[0] == runs[1], (labels, values, agg, errors)
        outcomes.append(runs[0][2] is not None or bool(runs[0][3]))
    # Some cases warn or raise, most do not.
    assert 0 < sum(outcomes) < len(outcomes) / 2


def test_group_by_leaves_its_inputs_alone_and_refuses_other_shapes():
    labels, values = arr("a", "b", "a"), arr(1.0, NAN, 3.0)
    lf.func_group_by(labels, values, "sum")
    assert_array_cells(labels, ["a", "b", "a"])
    assert_array_cells(values, [1.0, NAN, 3.0])
    with pytest.raises((TypeError, ValueError)):
        lf.func_group_by("a", 1, "sum")
    with pytest.raises((TypeError, ValueError)):
        lf.func_group_by(np.array([["a", "b"]]), np.array([[1, 2]]), "sum")
    with pytest.raises(ValueError, match="one-dimensional"):
        lf.func_group_by(np.array([["a", "b"]]), [1, 2], "sum")
