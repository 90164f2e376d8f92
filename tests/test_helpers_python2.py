import datetime
import math
import operator
import random
import warnings

import numpy as np
import pytest

from zentrim.sdk.engines.helpers.python2 import SortablePY2Object as W
from zentrim.sdk.engines.helpers.python2 import np_unique

NAN = float("nan")


# (a, b, a < b, a > b, a == b)
@pytest.mark.parametrize(
    "a, b, lt, gt, eq",
    [
        ("a", "b", True, False, False),
        (None, "a", True, False, False),
        ("z", "x", False, True, False),
        ("y", "z", True, False, False),
        ("a", "a", False, False, True),
        (None, None, False, False, True),
        ("a", None, False, True, False),
        (5, "a", True, False, False),
        ("a", 5, False, True, False),
        (1, 2, True, False, False),
        ("abc", "abd", True, False, False),
        (True, 1, False, False, True),
        (1, 1.0, False, False, True),
        (False, -0.0, False, False, True),
        (NAN, 1.0, False, False, True),
        (NAN, NAN, False, False, True),
        (None, NAN, True, False, False),
        (NAN, "a", True, False, False),
        (10**30, "0", True, False, False),
        (None, False, True, False, False),
        (np.str_("b"), "a", False, True, False),
        (np.int64(3), 2.5, False, True, False),
        ("", None, False, True, False),
    ],
)
def test_wrapper_comparisons(a, b, lt, gt, eq):
    assert (W(a) < W(b), W(a) > W(b), W(a) == W(b), W(a) != W(b)) == (lt, gt, eq, not eq)
    assert (W(b) > W(a), W(b) < W(a)) == (lt, gt)


def test_wrapper_is_a_slotted_unhashable_value_holder():
    w = W([1])
    assert w.obj == [1]
    with pytest.raises(AttributeError):
        w.other = 1
    with pytest.raises(TypeError):
        hash(w)
    with pytest.raises(TypeError):
        operator.le(W(1), W(2))
    with pytest.raises(TypeError):
        W()


@pytest.mark.parametrize("other", [1, None, "a"])
def test_wrapper_against_a_bare_value_fails(other):
    with pytest.raises(AttributeError, match="has no attribute 'obj'"):
        operator.eq(W(1), other)


def test_comparison_of_unordered_values_fails_naming_the_types():
    with pytest.raises(TypeError, match="'>' not supported between instances of 'datetime.date' and 'int'"):
        operator.lt(W(datetime.date(2024, 1, 1)), W(1))
    with pytest.raises(TypeError):
        operator.lt(W(1), W(b"x"))


def test_three_way_comparison_ignores_the_wrapper_it_runs_on():
    cmp = W(None)._SortablePY2Object__cmp
    assert (cmp("b", "a"), cmp(1, "a"), cmp(None, None), cmp(2, 2.0)) == (1, -1, 0, 0)


@pytest.mark.parametrize(
    "values, expected",
    [
        ([1, 2, 2, 3, 1], [1, 2, 3]),
        ([None, 1, None, 2, 1], [None, 1, 2]),
        (["a", "b", "a", "c", None], [None, "a", "b", "c"]),
        ([None, "a", 1, "b", 1, None], [None, 1, "a", "b"]),
        (["10", 9, "9", 10.5, None, -1], [None, -1, 9, 10.5, "10", "9"]),
        ([3, 1], [1, 3]),
    ],
)
def test_np_unique_sorted(values, expected):
    for given in (values, np.array(values, dtype=object)):
        result = np_unique(given)
        assert result.dtype == object
        assert result.tolist() == expected


def test_np_unique_with_first_indices():
    values, index = np_unique([None, "a", 1, "b", 1, None], return_index=True)
    assert values.tolist() == [None, 1, "a", "b"] and index.tolist() == [0, 2, 1, 3]
    values, index = np_unique([True, 1, 1.0], return_index=True)
    assert values.tolist() == [True] and type(values[0]) is bool and index.tolist() == [0]
    values, index = np_unique(["x", 2.0, 2, "x"], return_index=1)
    assert values.tolist() == [2.0, "x"] and type(values[0]) is float and index.tolist() == [1, 0]


def test_np_unique_keeps_the_input_elements_themselves():
    big = 10**20
    array = np.array([2.5, "q", big], dtype=object)
    result = np_unique(array)
    assert result[2] is array[1] and result[1] is array[2]
    numbers = np.array([3, 1, 3])
    result = np_unique(numbers)
    assert result.dtype == object and all(type(v) is np.int64 for v in result)


def test_np_unique_short_inputs_are_numpys_own():
    assert np_unique([]).size == 0
    values, index = np_unique([], return_index=True)
    assert values.size == 0 and index.size == 0
    assert np_unique([None]).tolist() == [None]
    single = np_unique([7])
    assert single.dtype != object and single.tolist() == [7]
    values, index = np_unique([7], return_index=True)
    assert values.tolist() == [7] and index.tolist() == [0]


@pytest.mark.parametrize(
    "value, error",
    [((x for x in [1, 2]), TypeError), (5, TypeError), ([1, datetime.date(2024, 1, 1)], TypeError)],
)
def test_np_unique_failures(value, error):
    with pytest.raises(error):
        np_unique(value)


def test_np_unique_leaves_the_input_unchanged():
    values = ["b", None, 1, "a", 1]
    array = np.array(values, dtype=object)
    np_unique(values)
    np_unique(array, return_index=True)
    assert values == ["b", None, 1, "a", 1] and array.tolist() == values


def reference_order(values):
    """Sorted distinct values: none, then numbers by value, then texts by code points."""
    none = [v for v in values if v is None]
    numbers = sorted({v for v in values if v is not None and not isinstance(v, str)})
    texts = sorted({v for v in values if isinstance(v, str)})
    return none[:1] + numbers + texts


def equal_of_a_kind(a, b):
    """Equal and of one kind of the three: none, text, anything else."""
    kind_a = "none" if a is None else "text" if isinstance(a, str) else "other"
    kind_b = "none" if b is None else "text" if isinstance(b, str) else "other"
    return kind_a == kind_b and a == b


def test_np_unique_against_a_reference_over_random_mixtures():
    rng = random.Random(2024)
    pool = [None, 0, 1, 2, -3, 2.5, 1e300, -0.5, "", "a", "B", "ab", "ção", "10", "2"]
    for _ in range(3000):
        values = [rng.choice(pool) for _ in range(rng.randint(2, 25))]
        values_, index = np_unique(values, return_index=True)
        expected = reference_order(values)
        assert values_.tolist() == expected
        # each kept value is the first of its kind
        for value, position in zip(values_, index, strict=True):
            first = next(i for i, v in enumerate(values) if equal_of_a_kind(v, value))
            assert position == first and values[position] is value


def test_np_unique_with_not_a_number_ends_within_the_array():
    rng = random.Random(5)
    pool = [NAN, 1, 2, None, "a", 0.5, True]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for _ in range(2000):
            values = [rng.choice(pool) for _ in range(rng.randint(2, 40))]
            result = np_unique(values)
            assert 1 <= len(result) <= len(values)
            assert all(any(r is v for v in values) for r in result)
            # none still first and texts still last
            if None in values:
                assert result[0] is None
            assert (result[-1] == "a") == ("a" in values)


@pytest.mark.parametrize(
    "values, expected",
    [
        ([5, "e", None, 3.5, "d", 1] * 3, [None, 1, 3.5, 5, "d", "e"]),
        ([True, 0, "0", False, None, 1.0], [None, 0, True, "0"]),
        (["b", -(10**30), "B", 2.5, "ção", None], [None, -(10**30), 2.5, "B", "b", "ção"]),
    ],
)
def test_np_unique_sorts_with_the_wrappers_comparisons_alone(values, expected):
    result = np_unique(values).tolist()
    assert result == expected
    assert [type(v) for v in result] == [type(v) for v in expected]


def test_np_unique_of_not_a_number_alone():
    assert math.isnan(np_unique([NAN, NAN])[0])
