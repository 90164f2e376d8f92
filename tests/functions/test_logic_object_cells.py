"""`is_empty` and `is_in` of a text over an object array in one pass, against the test of each cell."""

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


MEMBERS = ["", "a", "b", "ab", "abc", "x", "ábc", np.str_("b"), None, 1, 2.5, True, np.array(["a", "z"])]


def is_in_walk(cells, target):
    """The lifting's walk of `is_in`: the membership rule on each cell, the answers gathered by numpy."""
    return np.array([logic._is_in_of_one(cell, target) for cell in cells])


def test_is_in_a_text_answers_as_each_cell_does():
    rng = random.Random(SEED + 1)
    for _ in range(2000):
        cells = obj(*[rng.choice(MEMBERS) for _ in range(rng.randrange(0, 6))])
        target = rng.choice(["abc", "", "xyz", "ábcd"])
        want = outcome(is_in_walk, cells, target)
        assert_same_outcome(outcome(logic.func_is_in, cells, target), want, (cells, target))
        assert_same_outcome(outcome(logic.func_contains, target, cells), want, (cells, target))


@pytest.mark.parametrize(
    "cells, kind", [(obj("a", "z", "bc"), str), (np.array(["a", "z", "bc"]), np.str_)], ids=["object", "fixed width"]
)
def test_is_in_a_text_with_a_replaced_rule_asks_every_cell(monkeypatch, cells, kind):
    calls = []
    original = logic.within_in

    def rule(left, right):
        calls.append(left)
        return original(left, right)

    monkeypatch.setattr(logic, "within_in", rule)
    assert logic.func_is_in(cells, "abc").tolist() == [True, False, True]
    assert calls == ["a", "z", "bc"] and all(type(cell) is kind for cell in calls)


def test_is_in_a_text_through_solve():
    column = pd.Series(["a", "zz", "bc"], dtype=object).to_numpy()
    engine = Expression()
    assert engine.solve('is_in(x, "abc")', {"x": column}) == [True, False, True]
    assert engine.solve('contains("abc", x)', {"x": column}) == [True, False, True]
    with pytest.raises(TypeError, match="requires string as left operand, not NoneType"):
        engine.solve('is_in(x, "abc")', {"x": pd.Series(["a", None], dtype=object).to_numpy()})
