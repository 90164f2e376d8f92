"""``regex``'s replacing operations over an object column in one pass, against the per-cell calls.

Texts are handed to the pattern library's ``sub`` by the pass, nones stay
none and any other cell goes to the per-cell function; the values, element
types, errors (a pattern or template the library refuses) and the size
limit's refusals must be those of the element-wise walk, and a replaced name
sends the column cell by cell.
"""

import contextlib
import random
import re

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _native, _pattern_sizes
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions

from comparisons import assert_same_outcome, outcome

REGEX = get_functions()["regex"]
PIECES = ["a", "b", "1", "42", " ", "\t", "", "é", "ß", "Σ", "\U0001f600", "\x00", "ID-7", "(", "\\"]


@contextlib.contextmanager
def per_cell():
    """The span of the block with the lifting calling the per-cell function on every cell."""
    _native.bind_whole_array(text_module._regex_of_one, lambda cells, args, kwargs: None)
    try:
        yield
    finally:
        _native.bind_whole_array(text_module._regex_of_one, text_module._regex_over_array)


def both(call):
    got = outcome(call)
    with per_cell():
        want = outcome(call)
    return got, want


def random_cell(rng):
    if rng.random() < 0.8:
        return "".join(rng.choice(PIECES) for _ in range(rng.choice([0, 1, 3, 8, 30])))
    return rng.choice([None, float("nan"), 2.5, -7, True, np.int64(4), np.float64(1e22)])


def column_of(cells):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    return column


REPLACING = [
    ("[0-9]", "replace", "#"),
    (r"\s+", "sub", "_"),
    (r"(\w)(\d)", "clean", r"\2\1"),
    (r"([a-z])", "replace", r"<\g<1>>"),
    ("x*", "replace", "-"),
    ("[ßΣ]", "sub", ""),
    ("a", "replace", None),
    ("a", "clean"),
    ("é", "replace", 5),
    ("(", "replace", "#"),  # the library refuses the pattern at the first text
    ("(a)", "replace", r"\9"),  # and this template
]


@pytest.mark.parametrize("seed", range(6))
def test_random_columns_give_the_per_cell_answers(seed):
    rng = random.Random(seed)
    cells = [random_cell(rng) for _ in range(rng.choice([1, 3, 12, 60]))]
    column = column_of(cells)
    for args in REPLACING:
        got, want = both(lambda args=args: REGEX(column, *args))
        assert_same_outcome(got, want, (args, cells))
    assert all(cell is given for cell, given in zip(column, cells, strict=True))


@pytest.mark.parametrize(
    "cells",
    [[None, None], [None, "a1"], [2.5, "(a"], ["a1"], [np.array(["a1", "b"]), "c2"], [[1, 2], "x"]],
)
def test_other_columns_give_the_per_cell_answers(cells):
    column = column_of(cells)
    for args in REPLACING:
        got, want = both(lambda args=args: REGEX(column, *args))
        assert_same_outcome(got, want, (args, cells))


@pytest.mark.parametrize("limit, refused", [(300, True), (None, False)])
def test_results_past_the_limit_are_refused_alike(size_limit, limit, refused):
    # Every character of a 300-character text written as 40: 12,000 characters for 300 given.
    column = column_of(["a" * 300, None, "b", 1.5])
    size_limit(limit)
    got, want = both(lambda: REGEX(column, ".", "replace", "x" * 40))
    assert_same_outcome(got, want)
    assert (got.error is not None and got.error[0] is MemoryError) == refused, got.error
    got, want = both(lambda: Expression().solve('regex(s, ".", "replace", "' + "x" * 40 + '")', {"s": column}))
    assert_same_outcome(got, want)
    # One text's own check refuses what the column as a whole would let through.
    column = column_of(["b" * 100] * 100 + ["a" * 50])
    got, want = both(lambda: REGEX(column, "a", "replace", "x" * 40))
    assert_same_outcome(got, want)
    assert (got.error is not None and got.error[0] is MemoryError) == refused, got.error


@pytest.mark.parametrize("name", ["_check_substituted", "cast_string", "_compiled"])
def test_a_replaced_name_is_called(monkeypatch, name):
    seen = []
    original = getattr(text_module, name)

    def spy(*args, **kwargs):
        seen.append(args)
        return original(*args, **kwargs)

    monkeypatch.setattr(text_module, name, spy)
    # A pattern met before comes from the cache, not through _compiled.
    monkeypatch.setattr(text_module, "_PATTERNS", {})
    with pytest.MonkeyPatch.context() as limited:
        limited.setattr(text_module._size_limit, "limit", lambda: 1)
        got = REGEX(column_of(["ab1", None, 2.5]), "[0-9]", "replace", "#")
    assert got.tolist() == ["ab#", None, "#.#"]
    assert seen


class Reads:
    """A stand-in for a module that records the attributes read through it."""

    def __init__(self, module):
        self._module = module
        self.read = []

    def __getattr__(self, name):
        self.read.append(name)
        return getattr(self._module, name)


def test_the_size_check_s_own_module_replaced_is_read(monkeypatch, size_limit):
    # With no limit the pass never asks the check; the check's own module, replaced, must still be asked.
    size_limit(None)
    reads = Reads(_pattern_sizes._size_limit)
    monkeypatch.setattr(_pattern_sizes, "_size_limit", reads)
    assert REGEX(column_of(["ab1", None, "2"]), "[0-9]", "replace", "#").tolist() == ["ab#", None, "#"]
    assert "limit" in reads.read


def test_a_replaced_pattern_library_fills_no_template_read(monkeypatch, size_limit):
    class Library:
        error = re.error

        @staticmethod
        def compile(pattern):
            return re.compile(pattern)

    size_limit(1)
    monkeypatch.setattr(text_module, "re", Library)
    monkeypatch.setattr(_pattern_sizes, "_TEMPLATES", {})
    # Long enough that the check reads the template: what it read is kept only for the host's library.
    assert REGEX("ab" * 20, "(a)(b)", "replace", r"\2\1") == "ba" * 20
    assert _pattern_sizes._TEMPLATES == {}
    monkeypatch.undo()
    size_limit(1)
    monkeypatch.setattr(_pattern_sizes, "_TEMPLATES", {})
    assert REGEX("ab" * 20, "(a)(b)", "replace", r"\2\1") == "ba" * 20
    assert len(_pattern_sizes._TEMPLATES) == 1


def test_the_pass_answers_an_object_column(monkeypatch):
    answers = []
    original = _native.substitute_each

    def recorded(*args):
        answers.append(original(*args))
        return answers[-1]

    monkeypatch.setattr(text_module._native, "substitute_each", recorded)
    assert REGEX(column_of(["ab1", None, 2.5]), "[0-9]", "replace", "#").tolist() == ["ab#", None, "#.#"]
    assert len(answers) == 1 and answers[0] is not None


def test_a_pattern_matching_at_every_place_is_weighed_alike(size_limit):
    # "a*?" over "a" matches three times (empty, "a", empty): 120 characters for 40 each, past a
    # limit of 100 that two matches per character would still clear.
    size_limit(100)
    column = column_of(["a", None])
    got, want = both(lambda: Expression().solve('regex(s, "a*?", "replace", "' + "x" * 40 + '")', {"s": column}))
    assert_same_outcome(got, want)
    assert got.error is not None and got.error[0] is MemoryError, got.error
