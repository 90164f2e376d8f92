"""Object columns of Python numbers read natively into numbers, against pandas' coercion that they stand for.

The numeric lifting reads a one-dimensional object column whose cells are all
Python floats, integers and None itself; any other column goes to pandas. The
reading must be pandas' ``to_numeric(errors="coerce")`` to the bit and element
type, including pandas' own quirks (a column opening with an integer is read
as 64-bit integers where every cell is a whole number that fits).
"""

import decimal
import random

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _native
from zentrim.sdk.engines.expression.functions import list as list_functions
from zentrim.sdk.engines.expression.functions import math as m

from cells import obj
from children import run_child
from comparisons import assert_same, assert_same_outcome, outcome

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

NAN, INF = float("nan"), float("inf")

# Cells the reader takes, reaching the ends of each range pandas treats apart.
NUMBERS = [
    None, 0.0, -0.0, 1.5, -2.25, 1.0, 3.0, NAN, INF, -INF, 1e300, 2.0**62, 2.0**63, -(2.0**63), 0.1,
    0, 1, -1, 7, 2**53, 2**53 + 1, -(2**53 + 1), 2**62, 2**63 - 1, -(2**63), 2**63, 2**64 - 1, 2**64,
    -(2**63) - 1, 10**30, 10**400, -(10**400), np.float64(2.5), np.float64(-0.0), np.float64("nan"),
    np.float64(2.0**63), np.float64(3.0),
]  # fmt: skip
# Cells it leaves to pandas.
OTHERS = [
    "1.5", "abc", "", decimal.Decimal("2.5"), True, False, np.int64(3), np.float32(0.5), np.longdouble(1.5),
    1 + 2j, [1],
]  # fmt: skip


def pandas_reading(cells):
    return outcome(pd.to_numeric, cells, errors="coerce")


def random_columns(seed, pool, count, longest=7):
    rng = random.Random(seed)
    for _ in range(count):
        yield obj(*(rng.choice(pool) for _ in range(rng.randint(1, longest))))


def test_reader_gives_pandas_reading_or_declines():
    answered = 0
    for cells in random_columns(0, NUMBERS, 6000):
        want = pandas_reading(cells)
        got = _native.read_number_cells(cells)
        if got is None:
            # Declined only where pandas raises or reads integers past 64 bits alone.
            big = [c for c in cells if type(c) is int and not -(2**63) <= c < 2**63]
            assert want.error is not None or (big and all(type(c) is int for c in cells)), cells
            continue
        answered += 1
        assert want.error is None and not want.warnings, (cells, want)
        assert_same(got, want.value)
        assert got.tobytes() == want.value.tobytes(), cells  # not-a-number's bits too
    assert answered > 4000


@pytest.mark.parametrize(
    "cells, dtype",
    [
        ((1.5, None, 2.0), "float64"),
        ((None, None), "float64"),
        ((1, 2, 3), "int64"),
        ((1, 1.0), "int64"),  # pandas reads a column opening with an integer as integers where it can
        ((1.0, 1), "float64"),
        ((1, -0.0, -(2.0**63)), "int64"),
        ((1, 2.0**63), "float64"),
        ((1, None), "float64"),
        ((2**53 + 1, 1.0), "int64"),
        ((2**53 + 1, None), "float64"),
        ((2**64, None), "float64"),
        ((NAN, INF, -INF), "float64"),
    ],
)
def test_reader_answers_pandas_types(cells, dtype):
    got = _native.read_number_cells(obj(*cells))
    assert got is not None and got.dtype == dtype
    assert_same(got, pd.to_numeric(obj(*cells), errors="coerce"))


@pytest.mark.parametrize("other", OTHERS)
def test_reader_declines_a_column_with_a_cell_of_another_kind(other):
    for at in (0, 1, 2):
        cells = [1.5, None, 2.0]
        cells.insert(at, other)
        assert _native.read_number_cells(obj(*cells)) is None


@pytest.mark.parametrize(
    "value",
    [
        obj(),
        obj(2**63, 2**63 + 5),  # pandas' unsigned reading
        obj(10**400, None),  # pandas raises
        np.array([[1.5, None]], dtype=object),
        np.array([1.5, 2.5]),
        [1.5, None],
        1.5,
        None,
    ],
)
def test_reader_declines_what_pandas_reads_its_own_way(value):
    assert _native.read_number_cells(value) is None


def test_reader_reads_strided_views():
    cells = obj(1.5, None, 3, 4.5, None, 7.0)
    for view in (cells[::-1], cells[::2], cells[1::3]):
        assert_same(_native.read_number_cells(view), pd.to_numeric(view.copy(), errors="coerce"))


def nan_cast(value, default=None):
    return m.func_cast_float(value, default)


# The functions that coerce an object column, each with the arguments after it.
COERCING = [
    (m.func_min, ()), (m.func_max, ()), (m.func_mean, ()), (m.func_sum, ()), (m.func_std, ()), (m.func_var, ()),
    (m.func_absmax, ()), (m.func_prod, ()), (m.func_cumsum, ()), (m.func_average, ()), (m.func_median, ()),
    (m.func_round, (2,)), (m.func_round, ()), (m.func_abs, ()), (m.func_floor, (1,)), (m.func_ceil, ()),
    (m.func_sqrt, ()), (m.func_sign, ()), (m.func_clip, (0, 1)), (m.func_exp, ()), (m.func_power, (2,)),
    (m.func_square, ()), (m.func_cast_float, ()), (nan_cast, (0.0,)), (m.func_drop_nan, ()),
    (m.func_vol_to_var, ()), (m.func_cumprod, ()), (m.func_percentile, (30,)),
]  # fmt: skip


@pytest.mark.parametrize("func, args", COERCING, ids=lambda v: getattr(v, "__name__", repr(v)))
def test_functions_over_number_columns_as_over_pandas_reading(func, args):
    for cells in random_columns(1, NUMBERS + [0.25, -3.5, 2, None], 150, longest=9):
        before = cells.copy()
        got = outcome(func, cells, *args)
        reading = pandas_reading(cells)
        want = reading if reading.error is not None else outcome(func, reading.value, *args)
        assert_same_outcome(got, want, (func.__name__, cells))
        assert_same(cells, before)  # the caller's column is untouched


def test_group_by_over_number_columns():
    for cells in random_columns(4, [None, 1.5, -2.0, 3, 0.5, 2**53 + 1], 100, longest=6):
        groups = np.array(["a", "b"] * 3)[: len(cells)]
        want = outcome(list_functions.func_group_by, groups, pd.to_numeric(cells, errors="coerce"), "sum")
        assert_same_outcome(outcome(list_functions.func_group_by, groups, cells, "sum"), want, cells)


def test_correlate_over_number_columns():
    for cells in random_columns(2, [None, 1.5, -2.0, 3, 0.5, 2**53 + 1], 200, longest=6):
        other = cells[::-1].copy()
        want = outcome(m.func_correlate, pd.to_numeric(cells, errors="coerce"), pd.to_numeric(other, errors="coerce"))
        assert_same_outcome(outcome(m.func_correlate, cells, other), want, cells)


@pytest.mark.parametrize("formula", ["min(x)", "mean(x)", "sum(x)", "round(x, 2)", "abs(x)", "std(x)"])
def test_solve_over_a_column_with_gaps_as_over_its_floats(formula):
    rng = np.random.default_rng(3)
    numbers = rng.normal(100, 15, 500)
    numbers[rng.random(500) < 0.1] = np.nan
    column = pd.Series(numbers).to_numpy(dtype=object, na_value=None)
    expression = Expression()
    got = expression.solve(formula, {"x": column})
    want = expression.solve(formula, {"x": pd.to_numeric(column, errors="coerce")})
    assert_same(got, want)


def test_reader_takes_an_empty_slot_as_numpy_reads_it():
    # An object array made in C may hold empty slots, which numpy and pandas
    # read as None; the reader must not dereference them. Run apart, as a
    # fault would end the process.
    script = """
import ctypes
import numpy as np, pandas as pd
from zentrim.sdk.engines.expression.functions import _native
for cells, at in (([None, 1.5, 2], 0), ([1, None, 2.5], 1), ([1, 2, None], 2), ([None], 0)):
    column = np.array(cells, dtype=object)
    ctypes.memset(column.ctypes.data + at * column.itemsize, 0, column.itemsize)
    got, want = _native.read_number_cells(column), pd.to_numeric(column, errors="coerce")
    assert got.dtype == want.dtype and got.tobytes() == want.tobytes(), (cells, got, want)
print("read")
"""
    done = run_child(script)
    assert (done.returncode, done.stdout.strip()) == (0, "read"), done.stderr
