"""expand_tabs over a caller's object column in one pass, against the text lifting's route through a copy."""

import random

import numpy as np
import pytest

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _limits, _native, _text_routines
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import string_vectorize

from comparisons import assert_same_outcome, outcome

ALPHABET = "ab \t\t\n\rçσ\U0001f600\x00"
TAB_SIZES = [-1, 0, 1, 2, 3, 8, True]


def through_the_copy(column, tab_size):
    return string_vectorize(text_module._tabs_expanded, None, column, int(tab_size))


def random_column(rng):
    cells = ["".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12))) for _ in range(rng.choice([1, 2, 7, 40]))]
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    if rng.random() < 0.6:
        column[rng.randrange(len(cells))] = None
    return column


@pytest.mark.parametrize("seed", range(10))
def test_expanded_columns_are_the_route_s(seed):
    column = random_column(random.Random(seed))
    before = column.tolist()
    for tab_size in TAB_SIZES:
        got = outcome(text_module.func_expand_tabs, column, tab_size)
        assert_same_outcome(got, outcome(through_the_copy, column, tab_size), (column.tolist(), tab_size))
        if got.error is None:
            assert [type(cell) for cell in got.value.tolist()] == [type(cell) for cell in column.tolist()]
    assert column.tolist() == before


@pytest.mark.parametrize(
    "cells",
    [
        [None, None],
        ["a\t", 5],
        ["\t", Date(2024, 1, 31), None],
        ["a\tb", "x\t\x00"],
        ["b\x00\t", "\x00\t\t", None],
        [""],
        [],
    ],
)
def test_other_columns_are_the_route_s(cells):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for tab_size in (2, 0):
        assert_same_outcome(
            outcome(text_module.func_expand_tabs, column, tab_size), outcome(through_the_copy, column, tab_size)
        )


@pytest.mark.parametrize("limit, refused", [(1000, True), (None, False)])
def test_a_wide_expansion_is_refused_alike(size_limit, limit, refused):
    # One text of 100 tabs at 50 columns each widens every cell to 5,000.
    column = np.array(["\t" * 100] + ["a", None] * 50, dtype=object)
    size_limit(limit)
    got = outcome(text_module.func_expand_tabs, column, 50)
    assert_same_outcome(got, outcome(through_the_copy, column, 50))
    assert (got.error is not None and got.error[0] is MemoryError) == refused
    if not refused:
        assert Expression().solve("expand_tabs(s, 50)", {"s": column})[0] == " " * 5000


def calling(original, seen):
    def call(*args, **kwargs):
        seen.append(1)
        return original(*args, **kwargs)

    return call


@pytest.mark.parametrize(
    "owner, name",
    [
        (text_module, "string_vectorize"),
        (text_module, "_tabs_expanded"),
        (_text_routines, "_check_width"),
        (_text_routines, "_narrowed"),
        (np.char, "expandtabs"),
        (np.char, "count"),
        (np.char, "str_len"),
        (text_module._kernels, "narrow"),
        (_limits, "check_cells"),
        (_limits, "size_of"),
        (_limits, "width"),
    ],
)
def test_a_replaced_name_of_the_route_is_called(monkeypatch, owner, name):
    seen = []
    monkeypatch.setattr(owner, name, calling(getattr(owner, name), seen))
    column = np.array(["a\tb", None, "\tc"], dtype=object)
    assert text_module.func_expand_tabs(column, 2).tolist() == ["a b", None, "  c"]
    assert seen


def test_the_pass_answers_a_column_of_texts_and_nones(monkeypatch):
    answers = []
    pass_ = _native.expand_each

    def recorded(*args):
        answer = pass_(*args)
        answers.append(answer is not None)
        return answer

    monkeypatch.setattr(text_module._native, "expand_each", recorded)
    assert text_module.func_expand_tabs(np.array(["a\tb", None], dtype=object), 2).tolist() == ["a b", None]
    assert text_module.func_expand_tabs(np.array(["a\tb", "c"], dtype=object), 2).tolist() == ["a b", "c"]
    assert answers == [True, True]


class Spy:
    """A stand-in for a module that records the attributes read through it."""

    def __init__(self, module):
        self._module = module
        self.read = []

    def __getattr__(self, name):
        self.read.append(name)
        return getattr(self._module, name)


@pytest.mark.parametrize("name, read", [("np", "char"), ("_limits", "width"), ("_kernels", "narrow")])
def test_a_replaced_module_of_the_route_is_read(monkeypatch, name, read):
    spy = Spy(getattr(_text_routines, name))
    monkeypatch.setattr(_text_routines, name, spy)
    column = np.array(["a\tb", None, "\tc"], dtype=object)
    assert text_module.func_expand_tabs(column, 2).tolist() == ["a b", None, "  c"]
    assert read in spy.read
