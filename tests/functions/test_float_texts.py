"""The text lifting's copy of a float64 column, written natively, against the copy through host floats.

Every text function over a float column reads the texts that the host's
``str`` gives each float; a column of the same floats as host objects takes
the route through them.
"""

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions.base import get_functions

from comparisons import assert_same, assert_same_outcome, outcome

FUNCTIONS = get_functions()

EDGES = [
    1e16, 1e16 - 2, 9999999999999998.0, 1e15, 1e-4, 1e-5, 9.999999999999999e-5, 5e-324, 2.2250738585072014e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 1e22, 1e100, 1e-100, 0.1, 0.3, 1 / 3, 2.5, 100.0, -0.0, 0.0,
    float("nan"), -float("nan"), float("inf"), -float("inf"), 123456789.123, -2.2250738585072014e-308,
]  # fmt: skip


def random_floats(rng):
    count = 2000
    return [
        rng.integers(0, 2**64, count, dtype=np.uint64).view(np.float64),  # every bit pattern
        rng.integers(-(10**17), 10**17, count).astype(np.float64),
        np.round(rng.normal(0, 1e4, count) * 10.0 ** rng.integers(0, 8, count)) / 10.0 ** rng.integers(0, 8, count),
        rng.random(count) * 10.0 ** rng.integers(-320, 300, count),
        np.array(EDGES),
    ]


@pytest.mark.parametrize("seed", range(3))
def test_float_columns_are_written_as_the_host_writes_each_float(seed):
    for column in random_floats(np.random.default_rng(seed)):
        for cells in (column, column[::3], column[:1]):
            for name, args in [("cast_string", ("-",)), ("upper", ()), ("str_len", ())]:
                got = outcome(FUNCTIONS[name], cells, *args)
                want = outcome(FUNCTIONS[name], cells.astype(object), *args)
                assert_same_outcome(got, want, (name, cells[:5]))


@pytest.mark.parametrize(
    "column",
    [
        np.array([1.5, np.nan]).astype(">f8"),  # not in the machine's order: the route's own copy
        np.array([[1.5, -0.0], [1e16, np.inf]]),
        np.array([], dtype=np.float64),
        np.float64(2.5),
    ],
    ids=["swapped", "rows", "empty", "scalar"],
)
def test_other_float_values_are_written_as_before(column):
    assert_same(FUNCTIONS["cast_string"](column, "-"), FUNCTIONS["cast_string"](np.array(column, dtype=object), "-"))


def test_a_float_column_through_solve_is_the_host_s_texts():
    column = np.array([1.5, np.nan, 1e16, 1e-5, -0.0, 123.0])
    got = Expression().solve('cast_string(x, "-")', {"x": column})
    assert got == [str(value) for value in column.tolist()]
    assert all(type(cell) is str for cell in got)
