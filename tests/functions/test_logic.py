"""Existence, emptiness and membership predicates of the formula language."""

import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import logic
from zentrim.sdk.engines.expression.functions.base import vectorize
from zentrim.sdk.engines.expression.interpreter import within_in

from cells import obj

NAN = float("nan")
INF = float("inf")
LIST_MESSAGE = "Input value must be a a NumPy array."


def assert_bool_array(result, expected):
    assert isinstance(result, np.ndarray)
    assert result.dtype == bool
    assert result.tolist() == expected


# --- exists and is_empty ----------------------------------------------------


@pytest.mark.parametrize(
    "value, expected",
    [(None, False), ("abc", True), (True, True), (NAN, True), ("", True), (0, True), (False, True), ({}, True)],
)
def test_exists_of_a_scalar(value, expected):
    assert logic.func_exists(value) is expected


@pytest.mark.parametrize(
    "array, expected",
    [
        (obj(None, "abc", True, False, 0, 1, -1, 3.14, [], {}, ()), [False] + [True] * 10),
        (np.array([None, "abc", True, False, 0, 1, -1, 3.14, {}]), [False] + [True] * 8),
        (np.array([1.0, NAN, INF]), [True, True, True]),
        (np.array([[1, 2], [3, 4], [5, 6]]), [True, True, True]),
    ],
)
def test_exists_answers_cell_by_cell(array, expected):
    assert_bool_array(logic.func_exists(array), expected)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("", True),
        ({}, True),
        (None, True),
        (NAN, True),
        (INF, True),
        (-INF, True),
        (np.float64("nan"), True),
        (np.float64("inf"), True),
        (np.float64("-inf"), True),
        (1.0, False),
        (0, False),
        (False, False),
        (" ", False),
        ("nan", False),
        ((), False),
        # numpy's scalars never equal a container, and never raise comparing with one.
        (np.int64(0), False),
        (np.float64(1.5), False),
        (np.bool_(False), False),
        (np.str_("a"), False),
        (np.str_(""), True),
    ],
)
def test_is_empty_of_a_scalar(value, expected):
    assert logic.func_is_empty(value) is expected


@pytest.mark.parametrize(
    "array, expected",
    [
        (obj("", [], {}, None, 1.0, NAN, INF, NAN, INF), [True, True, True, True, False, True, True, True, True]),
        (obj(0, "", [1], {}, {"a": 1}, None), [False, True, False, True, False, True]),
        (np.array([0, "", {}, {"a": 1}, None]), [False, True, True, False, True]),
        (np.array([1.0, NAN, INF]), [False, True, True]),
        (np.array([0, 1, -1]), [False, False, False]),
        (np.array([True, False]), [False, False]),
        (np.array(["", "a"]), [True, False]),
    ],
)
def test_is_empty_answers_cell_by_cell(array, expected):
    assert_bool_array(logic.func_is_empty(array), expected)


def test_is_empty_of_array_cells():
    # A cell holding an array of several elements has no single truth value.
    with pytest.raises(ValueError, match="truth value"):
        logic.func_is_empty(np.array([[1, 2], [3, 4]]))
    # One element: empty exactly when that element is; no element: not empty.
    assert logic.func_is_empty(obj(np.array([None]), np.array(["x"]), np.array([]))).tolist() == [True, False, False]
    # Each empty value counts in a one-element cell, not only none.
    cells = obj(obj({}), obj(""), np.array([""]), obj({"a": 1}), np.array(["x"]))
    assert logic.func_is_empty(cells).tolist() == [True, True, True, False, False]


@pytest.mark.parametrize("func", [logic.func_exists, logic.func_is_empty])
def test_predicates_refuse_lists_and_wrong_counts(func):
    empty = func(np.array([]))
    assert empty.dtype == np.float64 and empty.size == 0
    for value in ([], [1, None]):
        with pytest.raises(ValueError, match=LIST_MESSAGE):
            func(value)
    name = "func_exists" if func is logic.func_exists else "func_is_empty"
    with pytest.raises(TypeError, match=f"^{name} takes 1 arguments but 2 was given.$"):
        func(1, 2)


def test_predicates_through_formulas():
    engine = Expression()
    assert engine.solve("is_empty(x)", {"x": [None, 1.5, float("nan")]}) == [True, False, True]
    assert engine.solve("exists(x)", {"x": None}) is False
    assert engine.solve("is_empty([None, 1])", {}) == [True, False]
    # The empty list literal is an empty array inside the engine.
    assert engine.solve("is_empty([])", {}) == []
    assert engine.solve("exists([])", {}) == []


# The lifting without its whole-array answers: the same per-cell tests, each
# handed to the lifting as a function of its own.
PER_CELL = {
    logic.func_exists: vectorize(lambda value: logic._exists_of_one(value)),
    logic.func_is_empty: vectorize(lambda value: logic._is_empty_of_one(value)),
}
FLOAT_POOL = [0.0, -0.0, 1.5, -2.25, NAN, -NAN, INF, -INF, 1e308, 5e-324, 2.0**53]
TEXT_POOL = ["", " ", "\t", "nan", "None", "0", "a", "é", "\0", "a\0", "\U0001f600"]
DTYPES = {
    "float": ["<f8", ">f8", "<f4", "<f2", "longdouble"],
    "int": ["<i8", ">i8", "i1", "u1", "<u8"],
    "bool": ["?"],
    "text": ["<U", ">U"],
}


def _random_array(rng):
    kind = rng.choice(list(DTYPES))
    dtype = rng.choice(DTYPES[kind])
    shape = rng.choice([(rng.randint(0, 12),), (rng.randint(1, 12),), (), (rng.randint(0, 3), rng.randint(1, 2))])
    count = int(np.prod(shape))
    if kind == "float":
        cells = [rng.choice(FLOAT_POOL) for _ in range(count)]
    elif kind == "int":
        cells = [rng.randint(0, 100) for _ in range(count)]
    elif kind == "bool":
        cells = [rng.random() < 0.5 for _ in range(count)]
    else:
        cells = [rng.choice(TEXT_POOL) for _ in range(count)]
    with np.errstate(over="ignore"):
        array = np.array(cells, dtype=np.dtype(dtype) if kind != "text" else None).reshape(shape)
    if kind == "text":
        array = array.astype(array.dtype.newbyteorder(dtype[0]))
    if array.ndim == 1 and array.size > 2 and rng.random() < 0.3:
        array = array[:: rng.choice([2, -1])]
    if array.ndim == 1 and array.size and rng.random() < 0.2:
        return array[rng.randrange(array.size)]
    return array


def _outcome(func, value):
    try:
        result = func(value)
    except Exception as error:  # noqa: BLE001 - the routes must fail alike
        return type(error), str(error)
    if isinstance(result, np.ndarray):
        return type(result), result.dtype, result.shape, result.tolist()
    return type(result), result


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("func", list(PER_CELL), ids=["exists", "is_empty"])
def test_whole_array_answers_are_the_per_cell_answers(func, seed):
    rng = random.Random(seed)
    for _ in range(300):
        value = _random_array(rng)
        before = value.copy()
        assert _outcome(func, value) == _outcome(PER_CELL[func], value), (value, value.dtype)
        assert np.array_equal(value, before, equal_nan=value.dtype.kind == "f")


def test_array_subclasses_are_asked_cell_by_cell():
    # A masked cell is numpy's masked constant, which is not empty whatever it hides.
    masked = np.ma.masked_array([1.0, NAN, NAN], mask=[False, False, True])
    assert_bool_array(logic.func_is_empty(masked), [False, True, False])
    assert_bool_array(logic.func_exists(masked), [True, True, True])


def test_whole_array_answers_through_formulas():
    x = np.array([1.0, NAN, 0.0, -INF, -0.0])
    assert Expression().solve("is_empty(x) or x == 0", {"x": x}) == [False, True, True, True, True]
    assert Expression().solve("exists(t) and not is_empty(t)", {"t": np.array(["", "a", " "])}) == [False, True, True]


class _NumpySpy:
    """numpy, with the names read through it noted."""

    def __init__(self):
        self.read = []

    def __getattr__(self, name):
        self.read.append(name)
        return getattr(np, name)


def test_is_empty_reads_a_replaced_numpy_cell_by_cell(monkeypatch):
    spy = _NumpySpy()
    monkeypatch.setattr(logic, "np", spy)
    assert logic.func_is_empty(np.array([1.0, NAN, 2.0, INF, 0.0])).tolist() == [False, True, False, True, False]
    assert spy.read.count("isfinite") == 5


def test_is_empty_calls_a_replaced_finiteness_test_cell_by_cell(monkeypatch):
    calls = []

    def isfinite(value):
        calls.append(value)
        return True

    monkeypatch.setattr(np, "isfinite", isfinite)
    assert logic.func_is_empty(np.array([1.0, NAN, INF])).tolist() == [False, False, False]
    assert len(calls) == 3


# --- is_in and contains -----------------------------------------------------


@pytest.mark.parametrize(
    "value, container, expected",
    [
        ("b", obj(None, "b"), True),
        (1, [], False),
        ("x.0", [], False),
        (1, np.array([]), False),
        ("x.0", np.array([]), False),
        ("1.5", ["1", "1.5", "2"], True),
        ("1.5", np.array(["1", "1.5", "2"]), True),
        ("y", "Any", True),
        ("Any", "o", False),
        ("", "abc", True),
        (1, np.array([1.0, 2.0]), True),
        (True, np.array([1, 2]), True),
        (0, np.array([False]), True),
        ("1", np.array([1, 2]), False),
        (None, obj(None, 1), True),
        ("B", np.array(["b"]), False),
    ],
)
def test_is_in_of_a_value(value, container, expected):
    assert logic.func_is_in(value, container) is expected
    assert logic.func_contains(container, value) is expected


@pytest.mark.parametrize(
    "value, container",
    [
        (None, None),
        ("a", None),
        (NAN, None),
        (None, "a"),
        (1, "a"),
        (True, 1),
        ({}, np.array([1])),
        ("a", np.array([[1, 2]])),
    ],
)
def test_is_in_type_errors(value, container):
    with pytest.raises(TypeError):
        logic.func_is_in(value, container)
    with pytest.raises(TypeError):
        logic.func_contains(container, value)


@pytest.mark.parametrize(
    "walked, container, expected",
    [
        (obj(None, "b"), np.array(["b"]), [False, True]),
        (obj(None, "b"), obj("b", None), [True, True]),
        (obj("b", None), obj(None, "b"), [True, True]),
        (np.array(["b"]), obj(None, "b"), [True]),
        (np.array(["a", "b", "c"]), "bc", [False, True, True]),
        (np.array(["a", "b", "c"]), np.array(["b", "c"]), [False, True, True]),
        (np.array(["b", "c"]), np.array(["a", "b", "c"]), [True, True]),
        (np.array(["b", "bc"]), np.array(["bc"]), [False, True]),
        (np.array(["b", "bc"]), "bc", [True, True]),
        (np.array(["1", "1.5", "2"]), "1.5", [True, True, False]),
        (np.array(["Any", "b"]), "b", [False, True]),
        (np.array([1, 2, 3]), np.array([1.0, 3.0]), [True, False, True]),
        (np.array([1.0, NAN, -0.0]), np.array([NAN, 0.0]), [False, False, True]),
        (np.array([1, 2]), ["1", 2], [False, True]),
        (np.array([True, False]), np.array([1]), [True, False]),
    ],
)
def test_is_in_walks_its_array(walked, container, expected):
    assert_bool_array(logic.func_is_in(walked, container), expected)
    assert_bool_array(logic.func_contains(container, walked), expected)


def test_contains_of_a_text_container_with_array_cells():
    assert logic.func_contains(np.array(["a", "b", "c"]), "bc") is False
    assert logic.func_contains(np.array(["Any", "b"]), "b") is True
    with pytest.raises(TypeError):
        logic.func_contains("b", obj(None, "b"))


@pytest.mark.parametrize("container", [1, "x.0", None, np.array([[1, 2], [3, 4]]), obj([1], {})])
def test_an_empty_walk_builds_no_container(container):
    result = logic.func_is_in(np.array([]), container)
    assert result.dtype == np.float64 and result.size == 0
    result = logic.func_contains(container, np.array([]))
    assert result.dtype == np.float64 and result.size == 0


def test_unhashable_container_cells_fail_a_walk():
    with pytest.raises(TypeError, match="unhashable"):
        logic.func_is_in(np.array(["a"]), np.array([["a", "b"]]))
    with pytest.raises(TypeError, match="unhashable"):
        logic.func_is_in(np.array(["a"]), obj([1], "a"))


def test_membership_arguments_and_lists():
    with pytest.raises(ValueError, match=LIST_MESSAGE):
        logic.func_is_in([1], np.array([1]))
    with pytest.raises(ValueError, match=LIST_MESSAGE):
        logic.func_contains(1, [])
    with pytest.raises(ValueError, match=LIST_MESSAGE):
        logic.func_contains("1.5", ["1", "1.5", "2"])
    assert logic.func_contains(["1", "1.5", "2"], "1.5") is True
    with pytest.raises(TypeError, match="^func_is_in takes 2 arguments but 1 was given.$"):
        logic.func_is_in(np.array([1]))
    with pytest.raises(TypeError, match="^func_is_in takes 2 arguments but 3 was given.$"):
        logic.func_is_in(np.array([1]), np.array([1]), 3)
    # A keyword counts as an argument like a positional one.
    assert logic.func_is_in(np.array([1, 2]), target=np.array([2])).tolist() == [False, True]
    with pytest.raises(TypeError, match="func_contains"):
        logic.func_contains(1)


def test_cells_that_are_arrays_answer_with_rows():
    walked = np.array([["a", "b"], ["c", "a"]])
    assert logic.func_is_in(walked, np.array(["a"])).tolist() == [[True, False], [False, True]]
    rows = logic.func_is_in(obj(np.array(["a", "x"]), np.array(["b", "a"])), "ab")
    assert rows.tolist() == [[True, False], [True, True]]


def test_membership_leaves_arguments_unchanged():
    walked = np.array(["a", "b"])
    container = np.array(["b"])
    logic.func_is_in(walked, container)
    assert walked.tolist() == ["a", "b"] and container.tolist() == ["b"]


def _texts(rng, count, alphabet):
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 4))) for _ in range(count)]


@pytest.mark.parametrize("seed", range(6))
def test_native_walk_against_the_membership_rule(seed):
    rng = random.Random(seed)
    alphabet = ["a", "b", "é", "\u4e2d", "\U0001f600", " "]
    for _ in range(60):
        n, m = rng.randint(1, 40), rng.randint(0, 12)
        kind = rng.choice(["text", "int", "float", "mixed", "object"])
        if kind == "text":
            walked, container = np.array(_texts(rng, n, alphabet)), np.array(_texts(rng, m, alphabet))
        elif kind == "int":
            pool = [0, 1, -1, 2**62, -(2**63), 7]
            walked = np.array([rng.choice(pool) for _ in range(n)], dtype=np.int64)
            container = np.array([rng.choice(pool) for _ in range(m)], dtype=np.int64)
        elif kind == "float":
            pool = [0.0, -0.0, 1.5, NAN, INF, -INF, 1e300]
            walked = np.array([rng.choice(pool) for _ in range(n)])
            container = np.array([rng.choice(pool) for _ in range(m)])
        elif kind == "mixed":
            walked = np.array([rng.choice([0, 1, 2, 2**53 + 1]) for _ in range(n)])
            container = np.array([rng.choice([0.0, 1.0, 2.5, float(2**53)]) for _ in range(m)])
        else:
            pool = [None, "a", 1, 1.0, True, "1", NAN]
            walked = obj(*[rng.choice(pool) for _ in range(n)])
            container = obj(*[rng.choice(pool) for _ in range(m)])
        expected = [within_in(cell, container) for cell in walked]
        assert_bool_array(logic.func_is_in(walked, container), expected)


def test_array_subclasses_take_the_cell_by_cell_route():
    # A masked container yields its masked cell as an unhashable constant, as
    # the membership rule finds; its raw buffer would have answered instead.
    masked = np.ma.masked_array([1, 2, 3], mask=[False, True, False])
    with pytest.raises(TypeError, match="MaskedConstant"):
        within_in(1, masked)
    with pytest.raises(TypeError, match="MaskedConstant"):
        logic.func_is_in(np.array([1, 2, 3]), masked)


def test_native_walk_on_views_and_odd_layouts():
    base = np.array(["a", "b", "c", "d"])
    assert logic.func_is_in(base[::2], np.array(["c"])).tolist() == [False, True]
    swapped = np.array([1.0, 2.0, 3.0]).astype(">f8")
    assert logic.func_is_in(swapped, np.array([2.0])).tolist() == [False, True, False]
    assert logic.func_is_in(np.array(["", "x"]), np.array([""], dtype="<U0")).tolist() == [True, False]
    assert logic.func_is_in(np.array(["a"], dtype="<U5"), np.array(["a"], dtype="<U1")).tolist() == [True]


def test_membership_through_formulas():
    engine = Expression()
    assert engine.solve("is_in(x, y)", {"x": ["a", "b", "c"], "y": ["b", "c"]}) == [False, True, True]
    assert engine.solve("contains(y, 'x')", {"x": "b", "y": ["a", "b"]}) is True
    assert engine.solve("is_in(x, \"bc\")", {"x": ["a", "b"]}) == [False, True]
    assert engine.solve("is_in(1, x)", {"x": [1.0, 2.0]}) is True
    # is_in and the language's own in answer alike.
    for inputs in ({"x": ["b", "bc", None], "y": ["bc", None]}, {"x": 1, "y": [1.0, 2.0]}, {"x": "y", "y": "Any"}):
        assert engine.solve("is_in(x, y)", inputs) == engine.solve("x in y", inputs)
