"""A case map is each text's full map, as Python's own gives it, on every route and whatever its neighbours.

numpy's character routines write a map into the width of the array they run
on, so a map longer than its text ("ß" to "SS", "ﬁ" to "FI", "İ" to "i̇")
would be cut to the longest text beside it. Every route answers the full map:
a single text, a list (a fixed-width array inside), an object column with
and without a missing cell (the one pass over its cells, and the route
through a copy with the pass unbound), cells that are numpy numbers, the
program and Python's walk.
"""

import contextlib

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _native
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

FUNCTIONS = get_functions()
MAPS = ["upper", "lower", "title", "capitalize", "swapcase"]

# Texts whose map is longer than they are, alone and beside shorter and longer ones.
COLUMNS = [
    ["straße"],
    ["straße", "a longer text"],
    ["İstanbul"],
    ["ﬁsh"],
    ["ß"],
    ["ß", None],
    ["ﬁsh", None, "ŉ ΐ ǰ"],
    ["ßß", "ﬁ", "", "\U0001f600ß", "ab"],
    [None, "ﬀﬃ", "x" * 40],
]


def host(name, cells):
    return [None if cell is None else getattr(str, name)(cell) for cell in cells]


@contextlib.contextmanager
def copying_route():
    _native.bind_cell_passes((), {}, (), ())
    try:
        yield
    finally:
        _native.bind_cell_passes(*text_module._CELL_PASSES)


def walked(formula, inputs):
    return Eval(inputs).visit(parse_expression(formula))


@pytest.mark.parametrize("name", MAPS)
@pytest.mark.parametrize("cells", COLUMNS)
def test_every_route_gives_each_text_its_full_map(name, cells):
    want = host(name, cells)
    column = np.array(cells, dtype=object)
    formula = f"{name}(s)"
    assert Expression().solve(formula, {"s": cells}) == want
    assert Expression().solve(formula, {"s": column}) == want
    for route in (evaluate_expression, walked):
        assert np.asarray(route(formula, {"s": column}), dtype=object).tolist() == want
    with copying_route():
        assert Expression().solve(formula, {"s": column}) == want
    if None not in cells:
        texts = np.array(cells)
        got = FUNCTIONS[name](texts)
        # A fixed-width result is as wide as its longest map, and never narrower than the texts it ran on.
        assert got.tolist() == want
        assert got.dtype == np.dtype(f"<U{max(map(len, want + cells))}")
        assert FUNCTIONS[name](column).dtype == got.dtype
        for cell in cells:
            assert Expression().solve(formula, {"s": cell}) == getattr(str, name)(cell)


@pytest.mark.parametrize("name", MAPS)
def test_the_copy_of_number_cells_is_as_wide_as_their_texts(name):
    # numpy writes a float cell 32 characters wide; the copy counts its text, as a plain number's.
    cells = ["ßß", np.float64(1.0), np.int64(7), 2.5]
    want = [getattr(str, name)(str(cell)) for cell in cells]
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    got = FUNCTIONS[name](column)
    assert got.tolist() == want and got.dtype == np.dtype(f"<U{max(len(t) for t in want + list(map(str, cells)))}")
    assert Expression().solve(f"{name}(s)", {"s": column}) == want


def test_a_missing_cell_gives_the_map_in_full_beside_a_lengthened_one():
    column = np.array(["ﬁ", None, "ß"], dtype=object)
    got = FUNCTIONS["upper"](column)
    assert got.dtype == object and got.tolist() == ["FI", None, "SS"]


def test_the_deprecated_maps_give_the_full_map():
    assert Expression().solve('to_upper("straße")', {}) == "STRASSE"
    assert Expression().solve('to_lower("İ")', {}) == "i̇"


@pytest.mark.parametrize("name", ["upper", "cast_string", "strip"])
def test_a_text_with_trailing_nuls_beside_number_cells_keeps_its_width(name):
    # A copy of texts alone is as wide as each text with its trailing NULs; a number cell beside it changes nothing.
    texts = np.array(["ab\x00\x00\x00\x00", "1.0"], dtype=object)
    column = texts.copy()
    column[1] = np.float64(1.0)
    got = FUNCTIONS[name](column)
    assert got.dtype == FUNCTIONS[name](texts).dtype == np.dtype("<U6")
    assert got.tolist() == FUNCTIONS[name](texts).tolist()
