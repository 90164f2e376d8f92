"""`apply` of `round` in one call, and `sort`, `top`, `bottom` of numbers through numpy, against the routes they
shortcut: the walk over the cells, and the sort of the cells as host objects."""

import math
import random

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _apply_digit_texts, _apply_gathering, _shared_math
from zentrim.sdk.engines.expression.functions import list as lf
from zentrim.sdk.engines.expression.functions import math as mf
from zentrim.sdk.engines.expression.functions._kernels import list as kernels
from zentrim.sdk.engines.helpers.algorithms import np_sort
from cells import obj
from comparisons import assert_same, assert_same_outcome, outcome

SEED = 20261217
FLOATS = [0.0, -0.0, 1.25, -2.5, 2.675, 3.0, 3.0, -1.0, 1e-300, 5e-324, 1e300, -1e305, math.inf, -math.inf, math.nan]
OTHER_CELLS = ["2.55", "abc", "", 7, np.int64(-3), np.float32(1.25), np.float64(0.125), True]


def walk(arr, *args):
    """`apply`'s route over the cells: the function called on each, the results gathered into one array."""
    return _apply_gathering.gathered(kernels.apply_each(arr, lf.get_functions()["round"], args))


def random_column(rng, length, others):
    kind = rng.choice(["f8", "O"])
    if kind == "f8":
        return np.array([rng.choice(FLOATS) for _ in range(length)], dtype=np.float64)
    pool = FLOATS + [None, None] + (OTHER_CELLS if others else [])
    return obj(*[rng.choice(pool) for _ in range(length)])


def test_apply_round_answers_as_the_walk_over_the_cells():
    rng = random.Random(SEED)
    precisions = [-16, -15, -2, 0, 1, 2, 15, 16, "1", 1.0, None]
    for _ in range(1500):
        column = random_column(rng, rng.randrange(0, 9), rng.random() < 0.5)
        precision = rng.choice(precisions)
        want = outcome(walk, column, precision)
        got = outcome(lf.func_apply, column, "round", precision)
        assert_same_outcome(got, want, (column, precision))


@pytest.mark.parametrize(
    "cells",
    [
        [1.234, None, 2.5],  # floats and a missing cell: an object array of numpy floats and none
        [1.234, 2.5],  # floats alone: a float array
        [1.5, None, "x", 2],  # texts and integers answered on their own
        [],
    ],
)
def test_apply_round_over_a_pandas_column_through_solve(cells):
    column = pd.Series(cells, dtype=object)
    formula = 'apply(x, "round", 1)'
    expected = [None if cell is None else mf.func_round(cell, 1) for cell in cells]
    got = Expression().solve(formula, {"x": column.to_numpy()})
    assert got == [None if cell is None else float(cell) for cell in expected]


@pytest.mark.parametrize(
    "owner, name",
    [(mf, "float_vectorize"), (mf, "cast_int"), (_shared_math, "checked_round"), (np, "round")],
)
def test_apply_round_calls_a_replaced_name_for_every_cell(monkeypatch, owner, name):
    calls = []
    original = getattr(owner, name)

    def spy(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    monkeypatch.setattr(owner, name, spy)
    column = obj(1.25, None, 2.5, 3.75)
    result = lf.func_apply(column, "round", 1)
    assert len(calls) == 4
    assert result.tolist() == [1.2, None, 2.5, 3.8]


# The element-wise math functions and roundings `apply` answers in one call over floats, with the arguments
# each is tried with (those past the plain integer precisions send the column down the walk).
WHOLE_ARRAY_FUNCTIONS = {
    "round": [(), (0,), (2,), (-3,), (15,), (16,), ("1",), (True,)],
    "floor": [(), (0,), (1,), (-2,), (15,), (-16,), (1.0,)],
    "ceil": [(), (2,), (-15,)],
    "fix": [(), (3,), (-1,)],
    "rint": [(), (1,)],
    "exp": [()],
    "log": [()],
    "log2": [()],
    "log10": [()],
    "square": [()],
    "sqrt": [()],
    "cbrt": [()],
    "abs": [()],
    "sign": [()],
}
# Each function's edges: where it overflows, underflows, divides by zero or is invalid.
EDGE_FLOATS = [709.0, 709.5, -708.0, -708.5, -745.5, 1e150, 1.1e150, 1e-150, 9e-151, 1e-310, -1e-310, 1e289, 1e290]
MORE_CELLS = [np.float64(-4.0), np.float64(np.nan), np.int64(5), 2**70, False, "-1e400", "inf", b"1.5", [1.0]]


def walk_of(name):
    def walked(arr, *args):
        return _apply_gathering.gathered(kernels.apply_each(arr, lf.get_functions()[name], args))

    return walked


def edge_column(rng, length):
    kind = rng.choice(["f8", "O", "O", "strided"])
    pool = FLOATS + EDGE_FLOATS
    if kind == "f8":
        return np.array([rng.choice(pool) for _ in range(length)], dtype=np.float64)
    pool = pool + [None, None, None] + OTHER_CELLS + MORE_CELLS
    cells = obj(*[rng.choice(pool) for _ in range(2 * length)])
    return cells[::2] if kind == "strided" else cells[:length]


@pytest.mark.parametrize("name", sorted(WHOLE_ARRAY_FUNCTIONS))
def test_apply_of_element_wise_math_answers_as_the_walk_over_the_cells(name):
    rng = random.Random(f"{SEED}-{name}")
    walked = walk_of(name)
    for _ in range(250):
        column = edge_column(rng, rng.choice([0, 1, 2, 5, 9]))
        args = rng.choice(WHOLE_ARRAY_FUNCTIONS[name])
        with np.errstate(**rng.choice([{}, {"all": "warn"}, {"all": "raise"}, {"all": "ignore"}, {"under": "warn"}])):
            want = outcome(walked, column, *args)
            got = outcome(lf.func_apply, column, name, *args)
        assert_same_outcome(got, want, (name, column, args))


@pytest.mark.parametrize("name", ["sqrt", "log", "exp", "floor"])
def test_apply_of_element_wise_math_over_a_long_column_warns_per_cell(name):
    # A million-row column takes one call; here a few hundred cells, some of them loud, several missing.
    rng = np.random.default_rng(SEED)
    values = rng.normal(size=400) * rng.choice([1.0, 1e3], 400)
    values[rng.random(400) < 0.05] = np.nan
    values[::97] = [0.0, -1.0, 800.0, 1e300, -0.0]
    column = values.astype(object)
    column[rng.random(400) < 0.05] = None
    for cells in (values, column, pd.Series(column).to_numpy()):
        args = (10,) if name == "floor" else ()
        with np.errstate(all="warn", under="ignore"):
            want = outcome(walk_of(name), cells, *args)
            got = outcome(lf.func_apply, cells, name, *args)
        assert_same_outcome(got, want, name)
        assert want.warnings  # the loud cells were there to report


@pytest.mark.parametrize(
    "name, cells, own",
    [
        # A negative number's root is invalid; negative zero's is quiet, and a text of no number is a none.
        ("sqrt", [4.0, -1.0, None, 9.0, -0.0, "x", -math.inf], [1, 6]),
        ("sqrt", np.array([4.0, -1e-300, 2.0, math.nan]), [1]),
        # Zero divides by zero, a negative number is invalid; a text of a number is read by its own call.
        ("log", [1.0, 0.0, -2.0, None, "2.5", 3.0], [1, 2, 4]),
        ("log10", np.array([10.0, -0.0, 100.0]), [1]),
        # An overflow, and an underflow to a subnormal: where the caller asks to hear of them.
        ("exp", [1.0, 1000.0, -745.0, None, 2.0], [1, 2]),
    ],
)
def test_apply_of_element_wise_math_calls_the_loud_cells_alone_on_their_own(monkeypatch, name, cells, own):
    column = cells if isinstance(cells, np.ndarray) else obj(*cells)
    called = []
    answered = _apply_digit_texts.own_cells_answered

    def spy(entries, arr, positions, function, args):
        called.extend(positions.tolist())
        return answered(entries, arr, positions, function, args)

    monkeypatch.setattr(_apply_digit_texts, "own_cells_answered", spy)
    with np.errstate(all="warn"):
        want = outcome(walk_of(name), column)
        got = outcome(lf.func_apply, column, name)
    assert_same_outcome(got, want, name)
    assert called == own


@pytest.mark.parametrize(
    "owner, name, applied, args",
    [
        (mf, "float_vectorize", "floor", (1,)),
        (np, "sqrt", "sqrt", ()),
        (_shared_math, "scaled_round", "floor", (1,)),
        (np, "multiply", "ceil", (2,)),
        (mf, "np", "exp", ()),
        (_shared_math, "checked_power", "square", ()),
    ],
)
def test_apply_of_element_wise_math_calls_a_replaced_name_for_every_cell(monkeypatch, owner, name, applied, args):
    calls = []
    original = getattr(owner, name)

    def spy(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    def reading(_, attribute):
        calls.append(attribute)
        return getattr(np, attribute)

    # numpy itself replaced: a stand-in that notes every function the math module reads from it.
    monkeypatch.setattr(owner, name, spy if callable(original) else type("Numpy", (), {"__getattr__": reading})())
    column = obj(1.25, None, 2.25, 4.0)
    spied = outcome(lf.func_apply, column, applied, *args)
    monkeypatch.undo()
    assert_same_outcome(spied, outcome(walk_of(applied), column, *args))
    assert len(calls) >= 3, calls  # once per cell that is not none


@pytest.mark.parametrize("name, args", [("round", (1,)), ("exp", ()), ("floor", ())])
@pytest.mark.parametrize("column", [np.array([1.5, 0.25]), obj(1.5, None, 0.25)], ids=["floats", "objects"])
def test_apply_of_element_wise_math_gathers_through_a_replaced_cast(monkeypatch, name, args, column):
    walked = kernels.apply_each(column, lf.get_functions()[name], args)
    gathered = []

    def cast(value):
        gathered.append(value)
        return np.array(value, dtype=object)

    monkeypatch.setattr(lf, "cast_np_array", cast)
    got = lf.func_apply(column, name, *args)
    assert len(gathered) == 1
    assert_same(gathered[0], walked)
    assert_same(got, np.array(walked, dtype=object))


@pytest.mark.parametrize(
    "name, args", [(name, ()) for name in sorted(WHOLE_ARRAY_FUNCTIONS)] + [("round", (2,)), ("fix", (-3,))]
)
@pytest.mark.parametrize(
    "column",
    [np.array([1.5, np.nan, 0.25, 700.0, 2.0]), obj(1.5, None, 0.25, math.nan, 2.0), obj(3.0, 0.5)],
    ids=["floats", "objects", "clean objects"],
)
def test_apply_of_element_wise_math_over_quiet_floats_calls_no_walk(monkeypatch, name, args, column):
    want = walk_of(name)(column, *args)

    def refused(*args, **kwargs):
        raise AssertionError("walked cell by cell")

    monkeypatch.setattr(kernels, "apply_each", refused)
    assert_same(lf.func_apply(column, name, *args), want)


def float_sample(rng, count):
    """Floats of every magnitude: random bit patterns, subnormals, and the neighbours of each function's
    edges (where exp leaves the normal floats, a square overflows or underflows, a scaling overflows)."""
    edges = [0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1.0, 0.5, 2.5, 1e-15, 1e15, 1e22]
    edges += [709.0, 709.782712893384, 708.0, 708.3964185322641, 745.1332191019411, 1e150, 1.3407807929942596e154]
    edges += [1e-150, 1.4916681462400413e-154, 1e289, 1e290]
    near = []
    for edge in edges:
        below = above = np.float64(edge)
        for _ in range(8):
            with np.errstate(over="ignore"):
                below, above = np.nextafter(below, -np.inf), np.nextafter(above, np.inf)
            near += [below, above]
    cells = np.concatenate(
        [
            np.array(edges + near + [math.inf]),
            rng.integers(0, 2**63, count, dtype=np.int64).view(np.float64),
            rng.integers(0, 2**52, count // 4, dtype=np.int64).view(np.float64),
            np.exp(rng.uniform(-745.0, 709.0, count)),
            rng.uniform(-800.0, 800.0, count // 4),
        ]
    )
    cells = np.concatenate([cells, -cells])
    return cells[~np.isnan(cells)]


@pytest.mark.parametrize("name", sorted(WHOLE_ARRAY_FUNCTIONS))
def test_apply_of_element_wise_math_leaves_every_flagged_cell_to_its_own_call(name):
    """The cells one call over floats answers raise no floating-point condition in that call, and give
    there what their own call gives; any cell that raises one is left to its own call."""
    rng = np.random.default_rng(SEED)
    cells = float_sample(rng, 4000)
    function = lf.get_functions()[name]
    precisions = range(-15, 16) if name in ("round", "floor", "ceil", "fix") else []
    for args in [()] + [(precision,) for precision in precisions]:
        with np.errstate(under="ignore"):
            form = _shared_math.whole_array_form(function, args)
        quiet = cells if form.loud is None else cells[~form.loud(cells)]
        # A scaled rounding runs only while numpy ignores underflow.
        with np.errstate(all="raise", under="ignore" if args and args[0] else "raise"):
            answers = function(quiet, *args)
            for position in rng.choice(len(quiet), 40):
                assert_same(function(quiet[position], *args), answers[position])


def random_numbers(rng, length):
    kind = rng.choice(["f8", "i8", "O"])
    if kind == "f8":
        return np.array([rng.choice(FLOATS) for _ in range(length)], dtype=np.float64)
    if kind == "i8":
        return np.array([rng.choice([0, 1, -1, 5, 5, 2**63 - 1, -(2**63)]) for _ in range(length)], dtype=np.int64)
    return obj(*[rng.choice(FLOATS + [None, None]) for _ in range(length)])


def first_sorted(cells, order, count):
    """`top` and `bottom` as the sort of host objects gives them: the sort first, then the count."""
    return np_sort(cells, order, "last")[: int(count)]


def test_sort_top_and_bottom_answer_as_the_sort_of_host_objects():
    rng = random.Random(SEED + 1)
    for _ in range(400):
        length = rng.choice([0, 1, 2, 5, 9, 40])
        column = random_numbers(rng, length)
        for order in ("asc", "desc", "ASC"):
            for na_position in ("last", "first", "middle"):
                want = outcome(np_sort, column, order, na_position)
                assert_same_outcome(outcome(lf.func_sort, column, order, na_position), want, (column, order))
        for count in sorted({-2, -1, 0, 1, 2, 3, length // 2, length - 1, length, length + 3}) + ["2", 2.9]:
            want = outcome(first_sorted, column, "desc", count)
            assert_same_outcome(outcome(lf.func_top, column, count), want, column)
            assert_same_outcome(outcome(lf.func_bottom, column, count), outcome(first_sorted, column, "asc", count))


def test_top_and_bottom_of_many_ties_keep_the_input_order():
    # A partition's bound shared by many cells: only those first in the input are taken.
    rng = np.random.default_rng(SEED)
    values = rng.integers(-3, 4, 500).astype(np.float64)
    values[rng.random(500) < 0.1] = np.nan
    column = values.astype(object)
    column[::7] = None
    for cells in (values, column, rng.integers(-3, 4, 500)):
        for count in (1, 5, 60, 200):
            assert_same_outcome(outcome(lf.func_top, cells, count), outcome(first_sorted, cells, "desc", count))
            assert_same_outcome(outcome(lf.func_bottom, cells, count), outcome(first_sorted, cells, "asc", count))


@pytest.mark.parametrize("cells", [obj(1.5, "a", None), obj(1.5, 2, None, np.float32(0.5)), np.array([2, 1], np.int32)])
def test_sorts_of_other_cells_take_the_route_of_host_objects(cells):
    # A text among numbers fails in the comparison; integers and other numpy numbers sort as host objects.
    assert_same_outcome(outcome(lf.func_sort, cells), outcome(np_sort, cells))
    assert_same_outcome(outcome(lf.func_top, cells, 1), outcome(first_sorted, cells, "desc", 1))
    assert_same_outcome(outcome(lf.func_bottom, cells, 1), outcome(first_sorted, cells, "asc", 1))


@pytest.mark.parametrize("name", ["np_sort", "cast_np_array", "func_sort"])
def test_sorts_call_a_replaced_name(monkeypatch, name):
    calls = []
    original = getattr(lf, name)

    def spy(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    monkeypatch.setattr(lf, name, spy)
    column = np.array([3.0, np.nan, 1.0, 2.0])
    if name != "func_sort":
        assert lf.func_sort(column).tolist()[:3] == [1.0, 2.0, 3.0]
        assert len(calls) == 1
    assert lf.func_top(column, 2).tolist() == [3.0, 2.0]
    assert lf.func_bottom(column, 2).tolist() == [1.0, 2.0]
    assert len(calls) == (3 if name != "func_sort" else 2)


def test_sorts_of_a_pandas_column_through_solve():
    column = pd.Series([2.5, None, -1.0, 2.5, 7.0], dtype=object).to_numpy()
    engine = Expression()
    assert engine.solve("sort(x)", {"x": column}) == [-1.0, 2.5, 2.5, 7.0, None]
    assert engine.solve('sort(x, "desc", "first")', {"x": column}) == [None, 7.0, 2.5, 2.5, -1.0]
    assert engine.solve("top(x, 2)", {"x": column}) == [7.0, 2.5]
    assert engine.solve("bottom(x, 2)", {"x": column}) == [-1.0, 2.5]
