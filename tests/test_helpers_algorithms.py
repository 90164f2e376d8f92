import math
import random

import numpy as np
import pytest

from zentrim.sdk.engines.helpers.algorithms import np_sort, np_unique
from comparisons import assert_same_cells

MIXED = [
    "bar",
    None,
    1,
    None,
    3.0,
    False,
    None,
    None,
    "foo",
    True,
    False,
    1,
    3.0,
    2,
    3.0,
    "foo",
    3.0,
    None,
    0,
    -1,
    -3.0,
]


def obj(*cells):
    return np.array(list(cells), dtype=object)


# ------------------------------------------------------------------ np_unique
@pytest.mark.parametrize(
    "array, expected",
    [
        (obj(1), [1]),
        (obj(None, 1, 2, None, 3), [None, 1, 2, 3]),
        (obj(1, None, 2, None, 3), [1, None, 2, 3]),
        (obj(1, None, 2, math.nan, 3), [1, None, 2, math.nan, 3]),
        (obj("e", "d", "a", "c", "b"), ["e", "d", "a", "c", "b"]),
        (obj(*MIXED), ["bar", None, 1, 3.0, False, "foo", 2, -1, -3.0]),
    ],
)
def test_np_unique_keeps_first_cells_in_first_seen_order(array, expected):
    result = np_unique(array)
    assert result.dtype == object
    assert_same_cells(result, expected)


def test_np_unique_keeps_the_element_type():
    empty = np_unique(np.array([], dtype=float))
    assert empty.dtype == np.float64 and empty.size == 0
    ints = np_unique(np.array([1, 2, 3, 2, 1]))
    assert ints.dtype == np.array([1]).dtype and ints.tolist() == [1, 2, 3]
    texts = np_unique(np.array(["b", "a", "b"]))
    assert texts.dtype.kind == "U" and texts.tolist() == ["b", "a"]
    floats = np_unique(np.array([np.nan, 1.0, np.nan]))
    assert math.isnan(floats[0]) and floats[1:].tolist() == [1.0]


ELEVEN = [1, 0, -1, 3.5, 0.0, -3.5, "foo", "bar", True, False, None]


@pytest.mark.parametrize(
    "first_order, expected",
    [
        (["bar", "foo", False, True, 1, 0, -3.5, 0.0, None, 3.5, -1], ["bar", "foo", False, True, -3.5, None, 3.5, -1]),
        ([0, -1, "bar", True, 0.0, 3.5, "foo", None, False, -3.5, 1], [0, -1, "bar", True, 3.5, "foo", None, -3.5]),
        ([3.5, 0.0, 0, False, 1, -1, "bar", None, "foo", True, -3.5], [3.5, 0.0, 1, -1, "bar", None, "foo", -3.5]),
    ],
)
@pytest.mark.parametrize("size", [100, 1000, 10000])
def test_np_unique_over_large_mixed_arrays(first_order, expected, size):
    rng = random.Random(size)
    cells = first_order + [rng.choice(ELEVEN) for _ in range(size - len(first_order))]
    assert_same_cells(np_unique(np.array(cells, dtype=object)), expected)


def nan64():
    return np.float64("nan")


# Not-a-number cells of every float kind, each a separate object: one value, the first met kept.
@pytest.mark.parametrize(
    "cells, expected_types",
    [
        ([nan64(), nan64(), 1.0], [np.float64, float]),
        ([1.0, nan64(), None, nan64()], [float, np.float64, type(None)]),
        ([float("nan"), nan64(), np.float32("nan"), np.float16("nan")], [float]),
        ([np.float32("nan"), float("nan"), np.float32("nan")], [np.float32]),
        ([None, np.longdouble("nan"), "nan", nan64(), -float("nan")], [type(None), np.longdouble, str]),
        ([nan64()] * 3 + [nan64(), 2], [np.float64, int]),
    ],
)
def test_np_unique_takes_every_not_a_number_for_one_value(cells, expected_types):
    array = obj(*cells)
    result = np_unique(array)
    assert result.dtype == object
    assert [type(cell) for cell in result] == expected_types
    first_nan = next(cell for cell in cells if isinstance(cell, (float, np.floating)) and cell != cell)
    assert sum(cell is first_nan for cell in result) == 1
    assert array.tolist() == cells  # the argument is left as it was


def first_seen_reference(cells):
    """First cell of each value, a dictionary's equality deciding, every not-a-number one key."""
    nan_key = object()
    kept = {}
    for cell in cells:
        key = nan_key if isinstance(cell, (float, np.floating)) and cell != cell else cell
        kept.setdefault(key, cell)
    return list(kept.values())


def test_np_unique_against_a_reference_over_random_float_kinds():
    rng = random.Random(6204)
    pool = [
        lambda: float("nan"),
        lambda: np.float64("nan"),
        lambda: np.float32("nan"),
        lambda: None,
        lambda: 1.5,
        lambda: np.float64(1.5),
        lambda: np.float32(2.5),
        lambda: 0.0,
        lambda: -0.0,
        lambda: 2,
        lambda: True,
        lambda: "a",
    ]
    for size in [*range(0, 12), 200, 3000]:
        for _ in range(20 if size < 12 else 2):
            cells = [rng.choice(pool)() for _ in range(size)]
            array = obj(*cells) if cells else np.array([], dtype=object)
            result = np_unique(array)
            want = first_seen_reference(cells)
            assert [id(cell) for cell in result] == [id(cell) for cell in want], cells
    # A reversed view of a column reads its cells in that order.
    cells = [rng.choice(pool)() for _ in range(500)]
    want = first_seen_reference(cells[::-1])
    assert [id(cell) for cell in np_unique(obj(*cells)[::-1])] == [id(cell) for cell in want]


def test_np_unique_refuses_unhashable_cells():
    cells = np.empty(2, dtype=object)
    cells[0], cells[1] = [1], [2]
    with pytest.raises(TypeError):
        np_unique(cells)


# -------------------------------------------------------------------- np_sort
@pytest.mark.parametrize(
    "array, kwargs, expected",
    [
        (obj(1), {}, [1]),
        (obj(None, 1, 2, None, 3), {}, [1, 2, 3, None, None]),
        (obj(None, 1, 2, None, 3), {"order": "desc", "na_position": "first"}, [None, None, 3, 2, 1]),
        (obj(None, 1, 2, None, 3), {"na_position": "first"}, [None, None, 1, 2, 3]),
        (obj(1, 2, 3, 2, 1), {}, [1, 1, 2, 2, 3]),
        (obj(1, 2, 3, 2, 1), {"order": "desc"}, [3, 2, 2, 1, 1]),
        (obj(1, True, 0), {}, [0, 1, True]),
        (obj(1, True, 0), {"order": "desc"}, [1, True, 0]),
        (obj(1, 1.0, True), {"order": "desc"}, [1, 1.0, True]),
        (obj("pear", "apple", "fig", "kiwi", "date"), {}, ["apple", "date", "fig", "kiwi", "pear"]),
        (obj(1, 3, 2), {"order": "ASC"}, [3, 2, 1]),
        (obj(1, 3, 2), {"order": None}, [3, 2, 1]),
        (obj(1, math.nan, 2), {}, [1, 2, math.nan]),
        (obj("b", None, "a"), {}, ["a", "b", None]),
        (obj("b", None, "a"), {"order": "desc", "na_position": "first"}, [None, "b", "a"]),
    ],
)
def test_np_sort_is_stable_with_missing_cells_at_one_end(array, kwargs, expected):
    result = np_sort(array, **kwargs)
    assert isinstance(result, np.ndarray) and result.dtype == object
    assert_same_cells(result, expected)


def test_np_sort_of_empty_and_numeric_arrays_gives_object_arrays_of_host_numbers():
    empty = np_sort(np.array([], dtype=float))
    assert empty.dtype == object and empty.size == 0
    result = np_sort(np.array([3, 1, 2]))
    assert_same_cells(result, [1, 2, 3])


@pytest.mark.parametrize("size", [100, 1000, 10000])
def test_np_sort_of_random_floats_matches_the_host_sort(size):
    values = np.random.default_rng(size).uniform(0, 1, size)
    assert np_sort(values).tolist() == sorted(values.tolist())


def test_np_sort_key_function_sees_the_whole_series_once():
    calls = []

    def key(series):
        calls.append(len(series))
        return series.map(lambda text: len(text))

    result = np_sort(obj("ccc", "a", "bb"), key_func=key)
    assert result.tolist() == ["a", "bb", "ccc"] and calls == [3]


def test_np_sort_failures_pass_through():
    with pytest.raises(TypeError, match="'<' not supported between instances of 'str' and 'int'"):
        np_sort(obj(*MIXED))
    with pytest.raises(ValueError, match="^invalid na_position: middle$"):
        np_sort(obj(1, 2), na_position="middle")
    with pytest.raises(ValueError, match="must not change the shape of the array"):
        np_sort(obj(1, 2), key_func=lambda series: [1])


def test_np_sort_returns_the_cells_themselves_and_leaves_the_argument_alone():
    big, small = 10**30, 10**20
    array = obj(big, None, small)
    result = np_sort(array)
    assert result[0] is small and result[1] is big and result[2] is None
    assert array.tolist() == [big, None, small]
