"""A text array is fixed-width only while it holds little more than its texts; past that, host texts.

Over an object array (a pandas text column) the character functions make one
fixed-width array, every cell as wide as the longest text, only while that is
at most four times the characters of its texts and 1,024 more. Past it no
fixed-width copy of the column is made and a text result is an object array
of host texts, the values being the same: on the one pass over the cells and
on the route that hands the routine runs of like-length texts (cells that are
numbers, dates or texts of the caller's own type go there).
"""

import contextlib

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _native, _width_rule
from zentrim.sdk.engines.expression.functions import _text_passes
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import evaluate_expression
from zentrim.sdk.engines.expression.validator import convert_to_internal_value

from comparisons import assert_same_outcome, outcome

FUNCTIONS = get_functions()


@contextlib.contextmanager
def copying_route():
    _native.bind_cell_passes((), {}, (), ())
    try:
        yield
    finally:
        _native.bind_cell_passes(*_text_passes._CELL_PASSES)


def both_routes(call):
    got = outcome(call)
    with copying_route():
        want = outcome(call)
    return got, want


class Text(str):
    """A text of the caller's own type: the pass leaves its column to the other route."""


# Each call and what Python's own str gives a text (None for a missing cell, unless a default is given).
CALLS = [
    ("upper", (), str.upper),
    ("title", (), str.title),
    ("strip", (), str.strip),
    ("replace", ("a", "XY"), lambda t: t.replace("a", "XY")),
    ("ljust", (3, "*"), lambda t: t.ljust(3, "*")[:3]),
    ("cast_string", (), str),
    ("str_len", (), len),
]


def uneven(cells, missing=False, other=None):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    if missing:
        column[3] = None
    if other is not None:
        column[5] = other
    return column


@pytest.mark.parametrize("other", [None, 2.5, np.float64(1.0), Text("Bß")])
@pytest.mark.parametrize("missing", [False, True])
@pytest.mark.parametrize("name, args, host", CALLS)
def test_an_uneven_column_gives_each_text_as_the_host_does(name, args, host, missing, other):
    column = uneven(["a" * 3000, " ßa ", "ﬁsh", "", "İ"] + ["b a"] * 400, missing, other)
    got, want = both_routes(lambda: FUNCTIONS[name](column, *args))
    assert_same_outcome(got, want, name)
    expected = [None if cell is None else host(cell if type(cell) is str else str(cell)) for cell in column]
    assert got.value.tolist() == expected
    if name == "str_len":
        assert got.value.dtype == (object if missing else np.int64)
    elif name == "ljust" and not missing:
        # Every padding as wide as asked: even after all, one text array.
        assert got.value.dtype == "<U3"
    else:
        assert got.value.dtype == object and all(type(text) is str for text in got.value if text is not None)


@pytest.mark.parametrize("longest, fixed", [(14, True), (15, False)])
@pytest.mark.parametrize("name, host", [("upper", str.upper), ("strip", str.strip), ("cast_string", str)])
def test_the_rule_s_edge_is_the_same_on_every_route(name, host, longest, fixed):
    # 100 cells, one of `longest`, the others of one: 100 times 14 is within 4 times 113 and 1,024;
    # 100 times 15 is not. A text of the caller's own type sends the column to the other route.
    for column in (uneven(["x" * longest] + ["b"] * 99), uneven(["x" * longest, Text("c")] + ["b"] * 98)):
        got, want = both_routes(lambda column=column: FUNCTIONS[name](column))
        assert_same_outcome(got, want, name)
        assert got.value.dtype == (np.dtype(f"<U{longest}") if fixed else np.dtype(object))
        assert Expression().solve(f"{name}(s)", {"s": column}) == [host(str(cell)) for cell in column]
    assert _width_rule.fits_fixed_width(100, longest, longest + 99) == fixed


def test_a_text_default_stays_a_host_text_in_an_uneven_column():
    column = uneven(["a" * 3000] + ["b"] * 400, missing=True)
    got, want = both_routes(lambda: FUNCTIONS["cast_string"](column, "-"))
    assert_same_outcome(got, want)
    assert got.value.dtype == object and got.value[3] == "-" and got.value[0] == "a" * 3000


def test_two_dimensions_keep_their_shape():
    column = np.array([["a" * 3000] + ["b"] * 300, ["c"] * 150 + [None] + ["d"] * 150], dtype=object)
    got, want = both_routes(lambda: FUNCTIONS["upper"](column))
    assert_same_outcome(got, want)
    assert got.value.shape == (2, 301) and got.value[1, 150] is None and got.value[0, 0] == "A" * 3000


@pytest.mark.parametrize("longest, fixed", [(8, True), (9, False)])
def test_exactly_at_the_rule_s_edge_every_route_makes_one_text_array(longest, fixed):
    # 263 cells, one of 8 characters and 262 of one: 263 times 8 is exactly 4 times 270 and 1,024.
    cells = ["x" * longest] + ["b"] * 262
    column = uneven(cells)
    dtype = np.dtype(f"<U{longest}") if fixed else np.dtype(object)
    literal = "[" + ", ".join(f'"{cell}"' for cell in cells) + "]"
    for formula, inputs in [
        ("upper(s)", {"s": column}),
        ("str_concat(s, t)", {"s": column, "t": ""}),
        ("str_concat(s, t)", {"s": column, "t": np.array([""] * 263, dtype=object)}),
        ("drop_nas(s)", {"s": column}),
        ("cast_string(s)", {"s": cells}),
        (literal, {}),
    ]:
        got = evaluate_expression(formula, inputs)
        assert got.dtype == dtype, formula
        assert got.tolist() == [cell.upper() if formula == "upper(s)" else cell for cell in cells]
    with copying_route():
        assert FUNCTIONS["upper"](column).dtype == dtype
    assert _width_rule.text_array(cells).dtype == dtype
    assert convert_to_internal_value(cells).dtype == dtype
    assert _width_rule.fits_fixed_width(263, longest, longest + 262) == fixed


@pytest.mark.parametrize("number, text", [(7, "7"), (True, "True"), (2.5, "2.5"), (np.int64(-7), "-7")])
def test_numbers_among_uneven_texts_are_host_texts_of_their_own(number, text):
    # numpy would write them as texts in a copy 3,000 characters wide; each is its own short host text.
    cells = ["x" * 3000] + ["b"] * 400 + [number]
    for got in (convert_to_internal_value(cells), evaluate_expression("cast_string(s)", {"s": cells})):
        assert got.dtype == object and got[-1] == text and type(got[-1]) is str and got[0] == "x" * 3000


@pytest.mark.parametrize("empties, fixed", [(1022, True), (1024, False)])
def test_empty_results_of_an_uneven_column_are_weighed_a_character_a_cell(empties, fixed):
    # Every text strips to nothing: the cells still weigh one character each, so past 1,024 of them the
    # results stay host texts on both routes.
    column = uneven([" " * 5000] + [""] * empties)
    got, want = both_routes(lambda: FUNCTIONS["strip"](column))
    assert_same_outcome(got, want)
    assert got.value.tolist() == [""] * (empties + 1)
    assert got.value.dtype == (np.dtype("<U1") if fixed else np.dtype(object))


@pytest.mark.parametrize("empties, fixed", [(1024, True), (1025, False)])
def test_empty_texts_weigh_a_character_a_cell_on_every_route(empties, fixed):
    cells = [""] * empties
    dtype = np.dtype("<U1") if fixed else np.dtype(object)
    assert convert_to_internal_value(cells).dtype == dtype
    assert _width_rule.text_array(cells).dtype == dtype
    for inputs in ({"s": cells}, {"s": uneven(cells)}):
        got = evaluate_expression("upper(s)", inputs)
        assert got.dtype == dtype and got.tolist() == cells
