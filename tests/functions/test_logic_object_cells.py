"""`is_empty` over an object array in one pass, against the test of each cell."""

import math
import random

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import logic
from cells import obj
from comparisons import assert_same_outcome, outcome

SEED = 20261217
CELLS = [
    None,
    0.0,
    -0.0,
    1.5,
    math.nan,
    math.inf,
    -math.inf,
    "",
    "a",
    " ",
    "None",
    np.float64("nan"),
    np.float32("nan"),
    np.str_(""),
    0,
    True,
    {},
    [],
    np.array([]),
    np.array([None], dtype=object),
    np.array([1, 2]),
]


def walk(cells):
    """The lifting's walk: the per-cell test on each cell, the answers gathered by numpy."""
    return np.array([logic._is_empty_of_one(cell) for cell in cells])


def test_is_empty_of_object_cells_answers_as_each_cell_does():
    rng = random.Random(SEED)
    for _ in range(2000):
        cells = obj(*[rng.choice(CELLS) for _ in range(rng.randrange(0, 8))])
        assert_same_outcome(outcome(logic.func_is_empty, cells), outcome(walk, cells), cells)


def test_is_empty_of_a_pandas_column_through_solve():
    column = pd.Series([1.5, None, "", "a", math.nan], dtype=object).to_numpy()
    assert Expression().solve("is_empty(x)", {"x": column}) == [False, True, True, False, True]


def test_a_replaced_table_of_empty_values_is_read_for_every_cell(monkeypatch):
    monkeypatch.setattr(logic, "_EMPTY_VALUES", (None, "", {}, [], 1.5))
    assert logic.func_is_empty(obj(1.5, 2.5, None)).tolist() == [True, False, True]


@pytest.mark.parametrize("name", ["np", "isfinite"])
def test_a_replaced_numpy_is_asked_cell_by_cell(monkeypatch, name):
    calls = []
    original = np.isfinite

    def finite(value):
        calls.append(value)
        return original(value)

    if name == "np":

        class Numpy:
            def __getattr__(self, attribute):
                return getattr(np, attribute)

        numpy = Numpy()
        numpy.isfinite = finite
        monkeypatch.setattr(logic, "np", numpy)
    else:
        monkeypatch.setattr(np, "isfinite", finite)
    assert logic.func_is_empty(obj(1.5, math.inf, None, "")).tolist() == [False, True, True, True]
    assert calls == [1.5, math.inf]
