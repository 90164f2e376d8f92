"""An object column (or a list) of host floats and None read as numbers by the input check as it copies it.

The first number reader of the engine's copy takes those numbers instead of
walking the cells again; everything must come out as the step-by-step route
(whose check makes no copy, so the reader walks) gives it: values, element
types, errors and warnings. A copy whose cells changed after it was made, a
second reader of the same copy and a column of other cells are read cell by
cell. The check reads numbers only where the formula's first reader of the
column reads numbers: the functions below that write their argument have a
way that reads numbers first.
"""

import random
import sys

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import _native as engine_native
from zentrim.sdk.engines.expression import base as engine_base
from zentrim.sdk.engines.expression.functions import _native as lifting
from zentrim.sdk.engines.expression.functions import math as m

from comparisons import assert_same_outcome, outcome

ENGINE = Expression()
NAN, INF = float("nan"), float("inf")
FLOATS = [0.0, -0.0, 1.5, -2.25, 1e300, -1e-310, NAN, INF, -INF, 0.1]
# Cells after which the column is no longer one of host floats and None alone.
OTHERS = [3, 2**70, True, "1.5", np.float64(2.5), np.int64(4)]

FORMULAS = [
    "min(x)", "mean(x)", "sum(x)", "std(x)", "prod(x)", "absmax(x)", "round(x, 2)", "abs(x)", "sqrt(x)",
    "cumsum(x)", "cast_float(x, 0)", "any(x)", "x", "sum(x) + min(x)", "correlate(x, x)", "min(x) + max(y)",
    "x + sum(x)", "any(x) + sum(x)", "round(mean(x), 2)", "correlate(y, abs(x))",
]  # fmt: skip


def random_column(rng, rows):
    cells = [rng.choice(FLOATS) if rng.random() < 0.8 else None for _ in range(rows)]
    if rows and rng.random() < 0.3:
        cells[rng.randrange(rows)] = rng.choice(OTHERS)
    column = np.empty(rows, dtype=object)
    column[:] = cells
    return column


def step_by_step(formula, inputs):
    return outcome(engine_base._solve_step_by_step, ENGINE, formula, inputs)


# The forms a caller hands a column in: the check copies an object array, and makes a list's or tuple's array.
FORMS = {"object array": lambda column: column, "list": lambda column: column.tolist(), "tuple": tuple}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("formula", FORMULAS)
def test_formulas_over_random_columns_as_the_step_by_step_route_gives_them(formula, form):
    rng = random.Random(formula + form)
    for _ in range(60):
        rows = rng.choice([1, 2, 5, 40])
        inputs = {name: FORMS[form](random_column(rng, rows)) for name in "xy"}
        before = {name: list(column) for name, column in inputs.items()}
        got = outcome(ENGINE.solve, formula, inputs)
        assert_same_outcome(got, step_by_step(formula, inputs), (formula, inputs))
        for name, column in inputs.items():
            assert list(column) == before[name] or formula == "x"


@pytest.mark.parametrize(
    "form",
    [
        lambda numbers: pd.Series(numbers).to_numpy(dtype=object, na_value=None),
        lambda numbers: np.array(numbers.tolist() + [None], dtype=object)[::-1],  # a strided view
        lambda numbers: np.array([None] * len(numbers), dtype=object),
    ],
    ids=["pandas' column", "reversed view", "none alone"],
)
def test_a_large_column_as_pandas_reads_it(form):
    rng = np.random.default_rng(8)
    numbers = rng.normal(10, 3, 3000)
    numbers[rng.random(3000) < 0.05] = np.nan
    column = form(numbers)
    reading = pd.to_numeric(column, errors="coerce")
    assert ENGINE.solve("sum(x)", {"x": column}) == np.nansum(reading)
    assert ENGINE.solve("abs(x)", {"x": column}) == [None if np.isnan(v) else abs(v) for v in reading]


def _scrubber(value, scrubbed=True):
    # Writes into the array it is given: the engine's copy of the caller's column. Its other way reads
    # numbers first, so the check reads the column as it copies it.
    if scrubbed:
        value[0] = 100.0
        value[-1] = None
        return value
    return m.func_cast_float(value)


@pytest.mark.parametrize("form", FORMS)
def test_a_copy_written_before_it_is_read_is_read_as_it_now_stands(library, form):
    library(scrub=_scrubber)
    column = FORMS[form](np.array([1.5, 2.5, None, 4.0], dtype=object))
    assert ENGINE.solve("sum(scrub(x))", {"x": column}) == 100.0 + 2.5
    assert ENGINE.solve("abs(scrub(x))", {"x": column}) == [100.0, 2.5, None, None]
    assert list(column) == [1.5, 2.5, None, 4.0]


def test_the_reading_is_taken_once_and_only_within_its_evaluation(library):
    seen = []

    def spy(value):
        # The reader outside the noted copy, and its second reading, walk the cells.
        seen.append((lifting.read_number_cells(value), lifting.read_number_cells(value)))
        return m.func_sum(value)

    library(spy=spy)
    column = np.array([1.5, None, -2.0], dtype=object)
    assert ENGINE.solve("spy(x)", {"x": column}) == -0.5
    ((first, second),) = seen
    assert first is not second and first.tobytes() == second.tobytes()
    first[0] = 9.0  # the caller of the reader owns its numbers
    assert ENGINE.solve("sum(x)", {"x": column}) == -0.5


@pytest.mark.parametrize("form", ["object array", "list"])
@pytest.mark.parametrize("freed_first", [False, True], ids=["new cells", "cells made where the old ones lay"])
def test_a_copy_and_the_callers_column_both_rewritten_with_the_same_cells_read_as_they_now_stand(
    library, form, freed_first
):
    column = FORMS[form](np.array([1.5, 2.5, None, 4.0], dtype=object))

    def rewrite_both(value, rewritten=True):
        if not rewritten:
            # Never taken: a way that reads numbers first, so the check reads the column as it copies it.
            return m.func_sum(value)
        for i in range(len(value)):
            if freed_first:
                # The old float freed first, so that the new one may be made at its address.
                value[i] = column[i] = None
            cell = float(f"{10 + i}.25")
            value[i] = column[i] = cell
        return value

    library(rewrite_both=rewrite_both)
    assert ENGINE.solve("sum(rewrite_both(x))", {"x": column}) == 10.25 + 11.25 + 12.25 + 13.25


def _fails(value):
    raise ValueError("refused")


def _solves_inside(value):
    # A solve nested in the outer one's call, over the outer copy.
    return ENGINE.solve("sum(y)", {"y": value}) + ENGINE.solve("sum(y)", {"y": list(value)})


@pytest.mark.parametrize(
    "formula, answer",
    [("fails(x)", ValueError), ("x", [1.25, None]), ("sum(x)", 1.25), ("sum(x) + inner(x) + sum(x)", 5.0)],
)
@pytest.mark.parametrize("form", FORMS)
def test_the_readings_hold_nothing_once_the_solve_ends(library, form, formula, answer):
    library(fails=_fails, inner=_solves_inside)
    cell = float("1.25")
    column = FORMS[form](np.array([cell, None], dtype=object))
    held = sys.getrefcount(cell)
    if answer is ValueError:
        with pytest.raises(ValueError, match="refused"):
            ENGINE.solve(formula, {"x": column})
    else:
        assert ENGINE.solve(formula, {"x": column}) == answer
    assert sys.getrefcount(cell) == held


class _Float(float):
    pass


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize(
    "cells, read",
    [
        ([1.5, None, -0.0, INF], True),
        ([None, None], True),
        ([None], True),  # one cell
        ([1.5, 3], False),
        ([1.5, _Float(2.0)], False),
        ([1.5, np.float64(2.0)], False),
        (["1.5", 1.5], False),
    ],
)
def test_the_first_reader_of_a_copy_of_floats_and_none_is_handed_its_numbers(library, form, cells, read):
    taken = []

    def spy(value):
        taken.append(engine_native.take_number_reading(value))
        return 0.0

    library(spy=spy)
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    assert ENGINE.solve("spy(x)", {"x": FORMS[form](column)}) == 0.0
    (numbers,) = taken
    if read:
        want = np.array([np.nan if cell is None else cell for cell in cells])
        assert numbers.dtype == np.float64 and numbers.tobytes() == want.tobytes()
    else:
        assert numbers is None


@pytest.mark.parametrize("rows", [2, 6])
@pytest.mark.parametrize("form", FORMS)
def test_a_copy_resized_in_place_before_it_is_read_is_read_as_it_now_stands(library, form, rows):
    def resize(value, resized=True):
        if resized:
            value.resize(rows, refcheck=False)  # its new cells are zeros
            return value
        # Never taken: a way that reads numbers first, so the check reads the column as it copies it.
        return m.func_abs(value)

    library(resize=resize)
    column = FORMS[form](np.array([1.5, -2.5, None, 4.0], dtype=object))
    assert ENGINE.solve("abs(resize(x))", {"x": column}) == [1.5, 2.5, None, 4.0, 0.0, 0.0][:rows]


# Cells a function may write into the copy before it reads it: each reads as a number beside the old one,
# the same, differing in its bits alone, or of another kind.
_WRITTEN = [0.0, -0.0, 1.5, NAN, -NAN, float.fromhex("0x1.8p+1"), None, INF, np.float64(1.5), 3, "2.5", True]


def _reading(numbers):
    # A reading told to the bit, or that pandas' own coercion must read it.
    return "pandas" if numbers is None else f"{numbers.dtype}:{numbers.tobytes().hex()}"


def _rewrite_then_read(rewrites):
    def read(value, rewritten=True):
        if rewritten:
            for i, cell in rewrites:
                value[i] = cell
        return _reading(lifting.read_number_cells(value))

    return read


@pytest.mark.parametrize("form", ["object array", "list"])
def test_a_copy_rewritten_at_random_before_it_is_read_reads_as_its_cells_now_read(library, form):
    rng = random.Random(form)
    for _ in range(300):
        rows = rng.choice([1, 2, 7])
        column = np.empty(rows, dtype=object)
        column[:] = [rng.choice([1.5, -0.0, 0.0, NAN, None, 2.0]) for _ in range(rows)]
        rewrites = [(rng.randrange(rows), rng.choice(_WRITTEN)) for _ in range(rng.choice([0, 1, 2]))]
        library(read=_rewrite_then_read(rewrites))
        # What the function is handed: the copy of the column, or numpy's array of the list.
        written = column.copy() if form == "object array" else np.array(column.tolist())
        for i, cell in rewrites:
            written[i] = cell
        # The reader's own walk over a column no check has read.
        want = _reading(lifting.read_number_cells(written))
        assert ENGINE.solve("read(x)", {"x": FORMS[form](column)}) == want, (column, rewrites)
