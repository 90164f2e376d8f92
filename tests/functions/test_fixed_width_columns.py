"""`is_in`/`contains` of a text and `sort` over fixed-width text columns, against the routes they shortcut.

`is_in` over a "<U" column answers in one native pass what the lifting's walk
answers from numpy's text scalar of each cell; `sort` takes numpy's sort of the
column where pandas' sort of its host texts gives the same cells.
"""

import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import list as list_functions
from zentrim.sdk.engines.expression.functions import logic
from zentrim.sdk.engines.helpers.algorithms import np_sort

from comparisons import assert_same, assert_same_outcome, outcome

SEED = 20261218
# Pieces of cells: inner NULs, the two-byte and four-byte ranges, a lone surrogate.
PIECES = ["", "a", "b", "ab", "A", "a\x00b", "\x00a", "é", "ß", "\ud800", "\U0001f600", " ", "None", "abc"]
TARGETS = ["abc", "", "a\x00b", "xéx", "\U0001f600ab", "A"]


def texts(rng, longest=6):
    cells = ["".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 3))) for _ in range(rng.randrange(0, longest))]
    return np.array(cells, dtype=str) if cells else np.array([], dtype="<U3")


def layouts(array):
    """The column as callers may hold it: itself, reversed, strided, swapped, wider, offset."""
    yield array
    yield array[::-1]
    yield array[::2]
    yield array.astype(array.dtype.newbyteorder(">"))
    yield array.astype(f"<U{array.dtype.itemsize // 4 + 3}")
    raw = np.zeros(array.nbytes + 2, dtype=np.uint8)
    raw[2:] = array.view(np.uint8)
    yield raw[2:].view(array.dtype)  # cells off their alignment


def is_in_walk(cells, target):
    """The lifting's walk: the membership rule on numpy's scalar of each cell, the answers gathered by numpy."""
    return np.array([logic._is_in_of_one(cell, target) for cell in cells])


def test_is_in_a_text_over_fixed_width_cells_answers_as_each_cell_does():
    rng = random.Random(SEED)
    for _ in range(800):
        column = texts(rng)
        target = rng.choice(TARGETS + ["".join(rng.choice(PIECES) for _ in range(3))])
        for cells in layouts(column):
            before = cells.copy()
            want = outcome(is_in_walk, cells, target) if len(cells) else outcome(logic._is_in_lifted, cells, target)
            assert_same_outcome(outcome(logic.func_is_in, cells, target), want, (cells, target))
            assert_same_outcome(outcome(logic.func_contains, target, cells), want, (cells, target))
            assert_same(cells, before)


def test_is_in_over_cells_past_the_code_points_fails_as_the_walk_does():
    units = np.array([[97, 98], [0x110000, 0], [99, 0]], dtype=np.uint32)
    cells = units.view("<U2").reshape(-1)
    want = outcome(logic._is_in_lifted, cells, "abc")
    assert want.error is not None
    assert_same_outcome(outcome(logic.func_is_in, cells, "abc"), want)


@pytest.mark.parametrize(
    "cells",
    [np.array([["ab", "c"], ["x", "abc"]]), np.array([], dtype="<U2"), np.array(["ab", "z"]).view(np.char.chararray)],
)
def test_is_in_over_other_text_arrays_takes_the_walk(cells):
    assert_same_outcome(outcome(logic.func_is_in, cells, "abc"), outcome(logic._is_in_lifted, cells, "abc"))


@pytest.mark.parametrize("order", ["asc", "desc", "other"])
@pytest.mark.parametrize("na_position", ["last", "first"])
def test_sort_of_fixed_width_cells_as_pandas_sorts_their_texts(order, na_position):
    rng = random.Random(SEED + 1)
    for _ in range(300):
        for cells in layouts(texts(rng, longest=9)):
            before = cells.copy()
            want = outcome(np_sort, cells, order=order, na_position=na_position)
            got = outcome(list_functions.func_sort, cells, order, na_position)
            assert_same_outcome(got, want, cells)
            assert all(type(cell) is str for cell in got.value)
            assert_same(cells, before)


def test_top_and_bottom_of_fixed_width_cells():
    cells = np.array(["b", "a\x00b", "a", "", "\U0001f600", "a", "é"])
    assert_same(list_functions.func_top(cells, 3), np_sort(cells, order="desc")[:3])
    assert_same(list_functions.func_bottom(cells, 4), np_sort(cells)[:4])


@pytest.mark.parametrize(
    "cells, args",
    [
        (np.array([0x110000, 97], dtype=np.uint32).view("<U1"), ()),  # a unit past the code points
        (np.array(["b", "a"]), ("asc", "middle")),  # pandas refuses the place of missing cells
        (np.array([["b", "a"], ["c", "d"]]), ()),
    ],
)
def test_sort_of_odd_fixed_width_columns_fails_as_pandas_does(cells, args):
    want = outcome(np_sort, cells, *args)
    assert want.error is not None
    assert_same_outcome(outcome(list_functions.func_sort, cells, *args), want)


def test_sort_follows_a_replaced_pandas_sort(monkeypatch):
    calls = []

    def replaced(array, order="asc", na_position="last"):
        calls.append(array)
        return np_sort(array, order, na_position)

    monkeypatch.setattr(list_functions, "np_sort", replaced)
    list_functions.func_sort(np.array(["b", "a"]))
    assert len(calls) == 1


def test_through_solve():
    column = np.array(["Acme", "Beta", "Acme Corp", "acme", ""])
    engine = Expression()
    assert engine.solve('is_in(s, "Acme Corp")', {"s": column}) == [True, False, True, False, True]
    assert engine.solve('contains("Acme", s)', {"s": column}) == [True, False, False, False, True]
    assert engine.solve("sort(s)", {"s": column}) == ["", "Acme", "Acme Corp", "Beta", "acme"]
    assert engine.solve('sort(s, "desc")', {"s": column}) == ["acme", "Beta", "Acme Corp", "Acme", ""]
