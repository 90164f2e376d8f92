"""The distinct texts of `unique`, `single_value` and `port_attribute` where a text holds a lone surrogate:
pandas' table of texts reads such a text after freeing it, so these never reach it, and the answers are the
plain first-seen distinct texts."""

import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.helpers import _native, algorithms

SURROGATES = ["\udfff", "\ud800", "a\udc00b", "\U0001f600\ud83d", "ç\udfff"]
ALPHABET = ["a", "b", "", "é", "σ", "\U0001f600", *SURROGATES]


class Text(str):
    """A text of a class of its own, which pandas' table of texts takes as a text."""


def first_seen(cells):
    """The plain-Python first-seen distinct texts."""
    return list(dict.fromkeys(cells))


def surrogate_in(text):
    return any(0xD800 <= ord(char) <= 0xDFFF for char in text)


@pytest.fixture
def pandas_never_hashes_unsound_texts(monkeypatch):
    unique = algorithms.pd.unique

    def guarded(values):
        # pandas hashes an array whose cells are all texts as texts, any other as objects (without encoding
        # a text, which is sound).
        cells = np.asarray(values).tolist()
        assert not (all(isinstance(cell, str) for cell in cells) and any(map(surrogate_in, cells)))
        return unique(values)

    monkeypatch.setattr(algorithms.pd, "unique", guarded)


def columns(cells):
    """The cells as a caller passes them: a list, an object column, a fixed-width column, a reversed view."""
    objects = np.array(cells, dtype=object)
    backwards = np.array(cells[::-1], dtype=object)[::-1]
    return {
        "list": list(cells),
        "objects": objects,
        "fixed width": np.array(cells, dtype=str),
        "reversed view": backwards,
        "swapped bytes": np.array(cells, dtype=str).astype(np.dtype(str).newbyteorder(">")),
    }


@pytest.mark.parametrize("seed", range(20))
def test_distinct_texts_with_lone_surrogates_are_the_first_seen(pandas_never_hashes_unsound_texts, seed):
    rng = random.Random(seed)
    cells = [rng.choice(ALPHABET) for _ in range(rng.randint(1, 30))]
    cells[rng.randrange(len(cells))] = rng.choice(SURROGATES)
    engine = Expression()
    distinct = first_seen(cells)
    for name, column in columns(cells).items():
        assert engine.solve("unique(s)", {"s": column}) == distinct, name
        one = len(distinct) == 1
        assert engine.solve("single_value(s)", {"s": column}) == (cells[0] if one else None), name
        if one:
            assert engine.solve("port_attribute(s)", {"s": column}) == cells[0]
        else:
            with pytest.raises(ValueError, match="Multiple values in a port attribute"):
                engine.solve("port_attribute(s)", {"s": column})


@pytest.mark.parametrize(
    "cells, distinct",
    [
        (["\udfff", "b", "\udfff"], ["\udfff", "b"]),
        (["\udfff", "\udfff"], ["\udfff"]),
        (["\udfff"], ["\udfff"]),
        (["\udfff", None, "b", "\udfff", None], ["\udfff", None, "b"]),
        (["\udfff", 1, 1.0, "\udfff"], ["\udfff", 1]),
    ],
)
def test_the_newcomer_s_column_and_mixed_ones(pandas_never_hashes_unsound_texts, cells, distinct):
    assert Expression().solve("unique(s)", {"s": np.array(cells, dtype=object)}) == distinct


def test_each_distinct_text_is_its_first_cell_whatever_its_class():
    first, again = Text("\udfff"), "\udfff"
    got = algorithms.np_unique(np.array([first, "b", again], dtype=object))
    assert got.dtype == object and got.tolist() == ["\udfff", "b"] and type(got[0]) is Text
    fixed = algorithms.np_unique(np.array(["\udfff", "bb", "\udfff"]))
    assert fixed.dtype == np.dtype("<U2") and fixed.tolist() == ["\udfff", "bb"]
    assert algorithms.np_unique(np.array([], dtype=str)).dtype == np.dtype("<U1")
    assert algorithms.np_unique(np.array([], dtype=object)).size == 0


def first_positions(cells):
    """Where each distinct text is first met, by the characters alone."""
    first = {}
    for position, cell in enumerate(cells):
        first.setdefault(str.__str__(cell), position)
    return list(first.values())


@pytest.mark.parametrize("seed", range(30))
def test_the_native_readings_are_the_plain_python_ones(seed):
    rng = random.Random(seed)
    cells = [rng.choice(ALPHABET) * rng.randint(0, 70) for _ in range(rng.randint(0, 3000))]
    if cells and rng.random() < 0.5:
        at = rng.randrange(len(cells))
        cells[at] = Text(cells[at])
    other = cells and rng.random() < 0.3
    if other:
        cells[rng.randrange(len(cells))] = rng.choice([None, 1.5, b"x"])
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for view in (column, column[::-1]):
        firsts = _native.first_texts(view)
        assert (firsts is None) if other else firsts.tolist() == first_positions(view.tolist())
    if not other:
        fixed = np.array(cells, dtype=str)
        assert algorithms.np_unique(fixed).tolist() == list(dict.fromkeys(cells))
        assert algorithms.np_unique(fixed).dtype == fixed.dtype
    # Other values, arrays of other shapes or types: none of them is read.
    assert _native.first_texts(cells) is None
    assert _native.first_texts(column.reshape(1, -1)) is None


def test_texts_of_one_hash_stay_apart_by_their_characters():
    # Many distinct texts (the table grows), equal ones made apart, and texts of every kind.
    cells = [str(i % 5000) + "é" * (i % 3) + "\U0001f600" * (i % 2) for i in range(20000)]
    cells = ["".join(list(cell)) for cell in cells]
    column = np.array(cells, dtype=object)
    assert _native.first_texts(column).tolist() == first_positions(cells)
    assert algorithms.np_unique(column).tolist() == list(dict.fromkeys(cells))
