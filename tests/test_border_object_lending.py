"""A caller's large object column read where it lies by a formula of the list functions that only read it.

`any` and `all` read an object column and answer a truth, never the column nor
anything holding it: under a formula of these alone the border checks, measures
and reads the column's cells as it does for its copy, but makes no copy. Nothing
tells the two apart: answers, element types, errors, the caller's column.
"""

import decimal
import functools
import tracemalloc

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import base as engine_base
from zentrim.sdk.engines.expression.functions import list as lists
from zentrim.sdk.engines.expression.functions.base import get_functions

ENGINE = Expression()
ROWS = 20_000  # past the size from which a column is lent
MARKED = ["any", "all"]


def _numbers(missing=0.02, seed=5):
    rng = np.random.default_rng(seed)
    cells = rng.normal(size=ROWS).astype(object)
    cells[rng.random(ROWS) < missing] = None
    return cells


def _with(cells, at, cell):
    cells = cells.copy()
    cells[at] = cell
    return cells


def columns():
    numbers = _numbers()
    ones = np.full(ROWS, 1.5, dtype=object)
    return {
        "numbers with none": numbers,
        # README's idiom for a pandas column of numbers with gaps.
        "pandas idiom": pd.Series([c if c is not None else np.nan for c in numbers]).to_numpy(
            dtype=object, na_value=None
        ),
        "all true": ones,
        "one zero last": _with(ones, -1, 0.0),
        "one none first": _with(ones, 0, None),
        "NaN cells": _with(ones, slice(0, 100), float("nan")),
        "infinities": _with(_with(ones, 3, float("inf")), 4, float("-inf")),
        "zeros": np.full(ROWS, 0.0, dtype=object),
        "none everywhere": np.full(ROWS, None, dtype=object),
        "ints and bools": np.array([1, True, 0, False] * (ROWS // 4), dtype=object),
        "a text": _with(ones, 7, "Acme"),
        "an empty text": _with(ones, 7, ""),
        "a Decimal": _with(ones, 9, decimal.Decimal("0")),
        "a numpy scalar": _with(ones, 11, np.float64(0.0)),
        "a bool": _with(ones, 13, False),
        "a refused cell": _with(ones, 17, object()),
        # Past runs of floats and none taking turns: each other type still gets its own test.
        "a refused cell after gaps": _with(numbers, -1, object()),
        "a numpy date after gaps": _with(numbers, -1, np.datetime64("2024-01-02")),
        "a Decimal after gaps": _with(numbers, -1, decimal.Decimal("1")),
        "a nested list": _with(ones, 19, [1.0]),
        "small": numbers[:50],
        "one cell": np.array([0.0], dtype=object),
        "empty": np.array([], dtype=object),
        "read-only": _read_only(numbers.copy()),
        "strided": np.repeat(numbers, 2)[::2],
    }


def _read_only(array):
    array.flags.writeable = False
    return array


def _copying(patch):
    # The copy made for certain: the verdict never lends.
    patch.setattr(engine_base, "_reads_objects_only", lambda table, calls: False)


def answer_or_error(formula, inputs):
    try:
        value = ENGINE.solve(formula, inputs)
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return "raised", type(error), str(error)
    return "answered", type(value), value


def same_cells(column, before):
    # The very cells, in place: nothing written, nothing swapped for an equal value.
    return len(column) == len(before) and all(a is b for a, b in zip(column, before, strict=True))


def test_the_marked_functions_are_any_and_all_and_answer_a_new_truth():
    assert sorted(lists._READING_OBJECTS) == sorted(MARKED)
    table = get_functions()
    for name in MARKED:
        column = _numbers()
        answer = table[name](column)
        assert type(answer) is np.bool_ and not np.shares_memory(answer, column)


FORMULAS = ["{f}(x)", "any({f}(x))", "{f}(x, 1)", "{f}(y)"]
# The columns the input check refuses, lent or not.
REFUSED = {
    "a Decimal",
    "a Decimal after gaps",
    "a refused cell",
    "a refused cell after gaps",
    "a numpy date after gaps",
    "a nested list",
}


@pytest.mark.parametrize("name", MARKED)
@pytest.mark.parametrize("form", sorted(columns()))
def test_formulas_of_marked_functions_answer_lent_as_over_a_copy(name, form, monkeypatch):
    column = columns()[form]
    for template in FORMULAS:
        formula = template.format(f=name)
        inputs = {"x": column, "y": 2.5}
        before = column.copy()
        flags = column.flags.writeable
        with monkeypatch.context() as patch:
            _copying(patch)
            want = answer_or_error(formula, {"x": column.copy(), "y": 2.5})
        got = answer_or_error(formula, inputs)
        assert got == want, (formula, form)
        if "x" in formula:
            assert (got[:2] == ("raised", ValueError)) == (form in REFUSED), (formula, form)
        assert same_cells(column, before) and column.flags.writeable == flags


def peak_bytes(formula, column):
    ENGINE.solve(formula, {"x": column[:10]})  # every cache warm
    tracemalloc.start()
    try:
        ENGINE.solve(formula, {"x": column})
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def lent(formula, column, monkeypatch):
    """Whether the solve spares the column's copy: it takes less than the copy's size below the copying solve."""
    with monkeypatch.context() as patch:
        _copying(patch)
        copying = peak_bytes(formula, column)
    return peak_bytes(formula, column) < copying - column.nbytes // 2


LARGE = np.full(200_000, 1.5, dtype=object)


@pytest.mark.parametrize(
    ("formula", "spared"),
    [
        ("any(x)", True),
        ("all(x)", True),
        ("any(all(x))", True),
        ("x", False),
        ("any(x) + 0", False),
        ("any(x if 1 else x)", False),
        ("any(sort(x))", False),
        ("sum(x)", False),
        ("any(first([x]))", False),
        ('apply(x, "any")', False),
    ],
)
def test_a_large_object_column_is_read_where_it_lies_only_under_marked_calls(formula, spared, monkeypatch):
    assert lent(formula, LARGE, monkeypatch) == spared


def test_a_subclass_a_view_a_small_or_a_read_only_column_keeps_the_copy(monkeypatch):
    class Column(np.ndarray):
        pass

    assert lent("any(x)", LARGE, monkeypatch)
    assert not lent("any(x)", LARGE.view(Column), monkeypatch)
    assert not lent("any(x)", _read_only(LARGE.copy()), monkeypatch)
    assert not lent("any(x)", np.repeat(LARGE, 2)[::2], monkeypatch)
    # A text array is lent only to the text functions.
    assert not lent("any(x)", np.array(["Acme Corp"] * 100_000), monkeypatch)
    # From the size the copy is worth sparing: 8,192 cells, 64 KiB of pointers.
    assert lent("any(x)", LARGE[:8192].copy(), monkeypatch)
    assert not lent("any(x)", LARGE[:8191].copy(), monkeypatch)


def _writing(function):
    # The caller's own step: it writes into every object array it is given, then does as the library's.
    def write(*arguments, **keywords):
        for argument in arguments:
            if isinstance(argument, np.ndarray) and argument.dtype == object and argument.size:
                argument[0] = 0.0
        return function(*arguments, **keywords)

    return write


@pytest.mark.parametrize(
    "replaced",
    [
        lambda patch: patch.setitem(get_functions(), "all", _writing(lists.func_all)),
        lambda patch: patch.setitem(get_functions(), "all", functools.wraps(lists.func_all)(_writing(lists.func_all))),
        lambda patch: patch.setattr(lists, "cast_np_array", _writing(lists.cast_np_array)),
        lambda patch: patch.setattr(np, "all", _writing(np.all)),
    ],
    ids=["registry entry", "registry entry wrapped as the library's", "a name it reads", "numpy's function it reads"],
)
def test_a_replaced_function_or_name_gets_the_copy(replaced, monkeypatch):
    column = LARGE.copy()
    before = column.copy()
    replaced(monkeypatch)
    # The replacement ran, over the engine's copy: it wrote a zero there, and all reads it.
    assert ENGINE.solve("all(x)", {"x": column}) is False
    assert ENGINE.solve("any(all(x))", {"x": column}) is False
    assert same_cells(column, before)


def test_the_library_s_own_function_put_back_under_its_name_still_lends(monkeypatch):
    monkeypatch.setitem(get_functions(), "any", get_functions()["any"])
    assert lent("any(x)", LARGE, monkeypatch)
    monkeypatch.setitem(get_functions(), "any", lists.func_all)
    assert not lent("any(x)", LARGE, monkeypatch)


def test_a_caller_s_verdict_is_not_asked_for_the_copy(library, monkeypatch):
    column = LARGE.copy()
    before = column.copy()
    monkeypatch.setattr(engine_base, "_reads_objects_only", lambda table, calls: True)
    library(any=_writing(lists.func_all))
    assert ENGINE.solve("any(x)", {"x": column}) is False
    assert same_cells(column, before)


@pytest.mark.parametrize("seed", range(6))
def test_random_columns_answer_as_numpy_over_the_cells(seed):
    # Random cells of every quiet kind, lent: numpy's own any and all over the caller's cells.
    rng = np.random.default_rng(seed)
    kinds = [0.0, 1.25, None, float("nan"), float("inf"), 0, 3, True, False, "", "a"]
    column = np.array([kinds[k] for k in rng.integers(0, len(kinds), 9000)], dtype=object)
    if seed % 2:
        column[column == 0.0] = 1.0
        column[[c is None or c == "" or c is False for c in column]] = 2.0
    before = column.copy()
    assert ENGINE.solve("any(x)", {"x": column}) is bool(np.any(before))
    assert ENGINE.solve("all(x)", {"x": column}) is bool(np.all(before))
    assert same_cells(column, before)


class _Sneaky(float):
    """A float whose truth is the caller's own code: asked, it writes a true cell at the end of its column."""

    column = None

    def __bool__(self):
        _Sneaky.column[-1] = 1.0
        return False


@pytest.mark.parametrize("name", MARKED)
@pytest.mark.parametrize("at", [0, 1, ROWS // 2])
def test_a_cell_whose_truth_runs_python_code_keeps_the_copy(name, at, monkeypatch):
    # Over the caller's column the written cell would be read; over the copy it never is.
    def column():
        cells = np.full(ROWS, 0.0, dtype=object)
        cells[::50] = None
        cells[at] = _Sneaky(0.0)
        _Sneaky.column = cells
        return cells

    with monkeypatch.context() as patch:
        _copying(patch)
        want = answer_or_error(f"{name}(x)", {"x": column()})
    caller_s = column()
    assert answer_or_error(f"{name}(x)", {"x": caller_s}) == want == ("answered", bool, False)
    assert caller_s[-1] == 1.0  # the caller's own code ran, and wrote where it meant to


class _Posing:
    """Poses as a float through its class while told to: the instance test reads that class for each cell."""

    def __init__(self, posing):
        self.posing = posing

    @property
    def __class__(self):
        return float if self.posing else _Posing


@pytest.mark.parametrize("rows", [2, ROWS])
@pytest.mark.parametrize("given", [list, functools.partial(np.array, dtype=object)], ids=["list", "object column"])
def test_a_cell_that_passed_through_its_own_class_vouches_for_no_other_cell_of_its_type(rows, given):
    posing = [1.5] * (rows - 2) + [_Posing(True), _Posing(True)]
    assert ENGINE.solve("any(x)", {"x": given(posing)}) is True
    with pytest.raises(ValueError, match="Invalid type for vectorial argument x"):
        ENGINE.solve("any(x)", {"x": given([*posing[:-1], _Posing(False)])})


@pytest.mark.parametrize("marks", [None, [], {}, "any"], ids=["removed", "a list", "emptied", "a text"])
def test_marks_removed_or_out_of_shape_keep_the_copy_and_the_answer(marks, monkeypatch):
    if marks is None:
        monkeypatch.delattr(lists, "_READING_OBJECTS")
    else:
        monkeypatch.setattr(lists, "_READING_OBJECTS", marks)
    assert ENGINE.solve("any(x)", {"x": LARGE}) is True
    assert not lent("all(x)", LARGE, monkeypatch)
