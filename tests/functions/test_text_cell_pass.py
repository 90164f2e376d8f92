"""The text functions' one pass over an object array of texts and nones, against the route through a copy.

Over a caller's object array (the form a pandas text column takes) the text
lifting works on each cell with Python's own operation instead of copying the
texts into a fixed-width array for numpy's routine. Its results must be those
of the copying route bit for bit (values, element types, widths, none cells),
on every route a formula takes, for every plane of Unicode, empty and long
texts, trailing and inner NULs and the characters whose case change changes
their length; cells that are no texts, and arguments the pass does not take,
go the copying route; a replaced name sends the call there too.
"""

import contextlib
import random
import re
import sys
import types
import unicodedata

import numpy as np
import pytest

from zentrim.config import settings
from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression._originals import names_read
from zentrim.sdk.engines.expression.base import ExpressionEngine
from zentrim.sdk.engines.expression.functions import _native, _normal_forms, _text_passes, _text_routines
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

from comparisons import assert_same, assert_same_outcome, outcome

FUNCTIONS = get_functions()

# Every plane, blanks Python's strip knows (\x1c, \x85, \xa0, \u3000), NULs,
# Latin-1's letters (µ, ÿ and ß change case outside it), and characters whose
# case change is longer than they are (ß, ŉ, ﬁ, İ, \u0390).
ALPHABET = (
    "abcXYZ019 -\t\n\x1c\x85\xa0\u3000\x00çãéÀÞþ×÷µÿßΣσςİıﬁŉǅǆǈ\u0390\u0345\U0001f600\U00020000\U000e0001\U0010fffd"
)


@contextlib.contextmanager
def copying_route():
    """The span of the block with the pass unbound: every call takes the route through the copy."""
    _native.bind_cell_passes((), {}, (), ())
    try:
        yield
    finally:
        _native.bind_cell_passes(*_text_passes._CELL_PASSES)


def routines_run(call):
    """The names of the pass's routines that ``call`` ran: none when the pass stood for them."""
    codes = {routine.__code__ for routine in _text_passes._CELL_ROUTINES}
    ran = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code in codes:
            ran.append(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(None)
    return ran


@pytest.fixture(autouse=True)
def the_pass_is_bound_as_imported_after_each_test():
    yield
    # A test that replaced a name, or bound the passes again while one was
    # replaced, must not leave the pass off for the rest of the run.
    assert routines_run(lambda: FUNCTIONS["upper"](np.array(["a", None], dtype=object))) == []


def random_text(rng):
    length = rng.choice([0, 1, 1, 2, 5, 12, 12, 40, 3000])
    text = "".join(rng.choice(ALPHABET) for _ in range(length))
    if rng.random() < 0.1:
        text += "\x00" * rng.randint(1, 3)
    return text


def random_column(rng, cells, missing):
    column = np.array([random_text(rng) for _ in range(cells)], dtype=object)
    if missing:
        column[[rng.randrange(cells) for _ in range(rng.randint(1, 3))]] = None
    return column


# (function, arguments after the texts): every function the pass stands for,
# with arguments at their edges.
CALLS = [
    ("upper", ()),
    ("lower", ()),
    ("swapcase", ()),
    ("strip", ()),
    ("lstrip", ()),
    ("rstrip", ()),
    ("title", ()),
    ("capitalize", ()),
    ("str_len", ()),
    ("startswith", ("a",)),
    ("startswith", ("",)),
    ("endswith", (" ",)),
    ("endswith", ("ß\x00",)),
    ("find", ("a",)),
    ("find", ("", 2, -1)),
    ("find", ("ß", -3, 10**30)),
    ("rfind", ("a", 0, None)),
    ("rfind", ("", -(10**30), 5)),
    ("replace", ("a", "XYZ")),
    ("replace", ("", "-")),
    ("replace", ("ß", "")),
    ("replace", ("a", "b\x00")),
    ("replace", ("b ", "")),
    ("replace", ("aa", "b")),  # overlapping occurrences count once each, from the left
    ("cast_string", ()),
    ("cast_string", ("-",)),
    ("cast_string", (0,)),
    ("zfill", (6,)),
    ("zfill", (1,)),
    ("zfill", (0,)),
    ("zfill", (-3,)),
    ("ljust", (5, "*")),
    ("ljust", (1, " ")),
    ("rjust", (7, "é")),
    ("rjust", (0, "-")),
    ("center", (6, " ")),
    ("center", (7, "*")),
    ("center", (9, "\u3000")),
    ("center", (4, "\U0001f600")),
    ("center", (-1, "x")),
]


def both_routes(call):
    got = outcome(call)
    with copying_route():
        want = outcome(call)
    return got, want


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("missing", [False, True])
def test_random_columns_give_what_the_copying_route_gives(seed, missing):
    rng = random.Random(seed)
    column = random_column(rng, rng.choice([1, 2, 7, 40]), missing)
    before = column.copy()
    for name, args in CALLS:
        got, want = both_routes(lambda name=name, args=args: FUNCTIONS[name](column, *args))
        assert_same_outcome(got, want, (name, args, column.tolist()))
    assert_same(column, before)  # the caller's column is left as it was


# Texts of one byte a character take the pass's own maps and strips: every
# Latin-1 character (ª, º, µ, ß and ÿ have no title case within it, \x85 and
# \xa0 are blanks), and ASCII alone.
ONE_BYTE_ALPHABETS = {
    "latin-1": "".join(map(chr, range(256))) + "aZ é  ",
    "ascii": "".join(map(chr, range(128))) + "aZ  ",
}


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("alphabet", list(ONE_BYTE_ALPHABETS))
@pytest.mark.parametrize("missing", [False, True])
def test_one_byte_columns_give_what_the_copying_route_gives(seed, alphabet, missing):
    rng = random.Random(seed)
    letters = ONE_BYTE_ALPHABETS[alphabet]
    cells = [
        "".join(rng.choice(letters) for _ in range(rng.choice([0, 1, 2, 3, 8, 30, 200])))
        for _ in range(rng.choice([1, 5, 60]))
    ]
    # Blanks around an otherwise unchanged text, a strip that leaves only ASCII of a Latin-1 text and one
    # that does not, letters after the cased ª and º, NULs inside and at the end.
    cells += [" \xa0abc\x85 ", "\xa0\xa0", "é", "ab  ", "  ab", " é\xa0", "ªb cªx 1st", "xºy Éa", "a\x00b\x00"]
    # Signs a zero fill puts before its zeros, alone, doubled and inside.
    cells += ["+1", "-é", "+", "-", "1-", "+-2"]
    column = np.array(cells, dtype=object)
    if missing:
        column[rng.randrange(len(cells))] = None
    # Paddings by an ASCII, a Latin-1 and a wider fill, cutting some texts (a Latin-1 text cut to ASCII) and
    # padding others.
    paddings = [("zfill", (5,)), ("rjust", (7, "é")), ("center", (7, "*")), ("ljust", (2, " ")), ("ljust", (6, "ā"))]
    unary = ("upper", "lower", "swapcase", "title", "capitalize", "strip", "lstrip", "rstrip", "cast_string")
    for name, args in [(name, ()) for name in unary] + paddings:
        got, want = both_routes(lambda name=name, args=args: FUNCTIONS[name](column, *args))
        assert_same_outcome(got, want, (name, args, column.tolist()))
        # Equal texts may still differ in their flags: a text made at too narrow a kind reads back
        # equal but is no longer ASCII to the host.
        if isinstance(got.value, np.ndarray) and got.value.dtype == object:
            flags = [[t.isascii() for t in texts.value if isinstance(t, str)] for texts in (got, want)]
            assert flags[0] == flags[1], (name, args, column.tolist())


@pytest.mark.parametrize(
    "cells",
    [
        ["ß", "ǅ", "ﬁ", "İ", "ŉ"],  # case changes longer than the cell: the array as wide as the longest
        ["µÿß", "Àa×÷Þþ", "ªº\xa0"],  # Latin-1: the three whose upper case lies outside it
        ["ß", None],  # a none widens the copy to four: "SS" whole
        ["ßßß", "a"],
        ["a\x00", " \x00", "\x00a", "a\x00b "],  # trailing NULs dropped as a cell drops them
        ["a\x00\x00b ", "c"],  # the longest text replaced to end in NULs, which are no part of it
        [""],
        ["", None],
        [None, None],  # nones alone: the default in every cell
        ["\U0001f600 x ", "\u3000y\x85"],
        ["\x1f\x1e\x1d\x1c\t\n\x0b\x0c\r a \x1f", "\x1b\x08 b \x00"],  # every ASCII blank, and two that are none
        ["a" * 5000, "b"],
    ],
)
@pytest.mark.parametrize("name, args", CALLS)
def test_edge_columns_give_what_the_copying_route_gives(cells, name, args):
    column = np.array(cells, dtype=object)
    got, want = both_routes(lambda: FUNCTIONS[name](column, *args))
    assert_same_outcome(got, want, (name, args, cells))


@pytest.mark.parametrize(
    "column",
    [
        np.array([["Ab ", None], ["ß", "c"]], dtype=object),  # two dimensions keep their shape
        np.array([["Ab ", "x"], ["ß", "c"]], dtype=object),
        np.array(["a", "b", "c", "d"], dtype=object)[::2],  # a strided view: read through the copy
        np.array([], dtype=object),
    ],
)
@pytest.mark.parametrize("name, args", CALLS)
def test_shapes_and_layouts_give_what_the_copying_route_gives(column, name, args):
    got, want = both_routes(lambda: FUNCTIONS[name](column, *args))
    assert_same_outcome(got, want, (name, args, column.tolist()))


class Text(str):
    """A text of the caller's own type."""


# Cells that are no exact texts follow today's rules, through the copying route.
OTHER_CELLS = [
    ["a", 1, 2.5],
    ["a", True, None],
    ["a", Date(2024, 1, 31), None],
    ["a", np.float64("nan")],
    ["a", ["b", "c"]],
    ["a", b"xy"],
    ["a", Text("Bc")],
    [Date(2024, 1, 31)],
]


@pytest.mark.parametrize("cells", OTHER_CELLS)
@pytest.mark.parametrize("name, args", [("upper", ()), ("str_len", ()), ("replace", ("a", "b")), ("cast_string", ())])
def test_cells_that_are_no_texts_follow_the_copying_route(cells, name, args):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    got, want = both_routes(lambda: FUNCTIONS[name](column, *args))
    assert_same_outcome(got, want, (name, args, cells))


# Arguments the pass does not take, and the errors they raise.
ARGUMENTS = [
    ("replace", (None, "b")),
    ("replace", ("a", 5)),
    ("find", ("a", "x")),
    ("find", ("a", True)),
    ("find", ("a", 1.5)),
    ("rfind", ("a", None, np.int64(3))),
    ("startswith", (None,)),
    ("endswith", (5,)),
    ("find", (Text("a"),)),
    ("ljust", (3, "ab")),
    ("ljust", (3, "")),
    ("center", (3, 5)),
    ("center", (3, Text("x"))),
    ("center", (3, "\x00")),
    ("rjust", (True, "x")),
    ("zfill", (np.int64(4),)),
    ("zfill", (2**70,)),
]


@pytest.mark.parametrize("name, args", ARGUMENTS)
@pytest.mark.parametrize("missing", [False, True])
def test_arguments_the_pass_does_not_take_answer_or_raise_as_before(name, args, missing):
    column = np.array(["abca", "xa", None if missing else "y"], dtype=object)
    got, want = both_routes(lambda: FUNCTIONS[name](column, *args))
    assert_same_outcome(got, want, (name, args))


# ------------------------------------------------------------------ every route


class Walked(Eval):
    """Python's walk of the evaluator."""


class Derived(ExpressionEngine):
    """solve off its native pass."""


def walked(formula, inputs):
    return Walked(inputs).visit(parse_expression(formula))


ROUTES = {
    "solve": lambda formula, inputs: Expression().solve(formula, inputs),
    "solve general": lambda formula, inputs: Derived().solve(formula, inputs),
    "evaluate_expression": evaluate_expression,
    "walked": walked,
}

FORMULAS = [
    "upper(s)",
    "lower(strip(s))",
    "title(s)",
    "str_len(s)",
    'replace(upper(s), "SS", "ß")',
    'find(s, "a", 1)',
    'startswith(s, "A")',
    "cast_string(s)",
    'group_by(s, [1, 2, 3, 4, 5, 6], "sum")',
    "zfill(s, 7)",
    'index(s, "")',
    "str_slice(s, 1, -1)",
    'match(s, "A")',
    'center(upper(s), 9, "*")',
    'str_concat(upper(s), "-", lower(s))',
]


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("formula", FORMULAS)
@pytest.mark.parametrize("missing", [False, True])
def test_every_route_gives_what_the_copying_route_gives(route, formula, missing):
    column = np.array(["Acme ß ", "ǅungla", "a\x00", "", "\U0001f600 x", None if missing else "İ"], dtype=object)
    run = ROUTES[route]
    got, want = both_routes(lambda: run(formula, {"s": column}))
    assert_same_outcome(got, want, (route, formula))


@pytest.mark.parametrize("route", ROUTES)
def test_a_replacement_past_the_limit_is_refused_alike(size_limit, route):
    # 100 texts of 10, each "a" made 1000 long: 10,000,000 characters for the 1,000 of the copy.
    column = np.array(["aaaaaaaaaa"] * 99 + [None], dtype=object)
    size_limit(100_000)
    formula = 'replace(s, "a", "' + "b" * 1000 + '")'
    got, want = both_routes(lambda: ROUTES[route](formula, {"s": column}))
    assert got.error is not None and got.error[0] is MemoryError
    assert_same_outcome(got, want, route)
    size_limit(None)
    got, want = both_routes(lambda: ROUTES[route](formula, {"s": column}))
    assert got.error is None
    assert_same_outcome(got, want, route)


@pytest.mark.parametrize("new, refused", [("bb", False), ("b" * 1000, True)])
def test_a_replacement_called_on_its_own_is_allowed_eight_times_the_copy(size_limit, new, refused):
    # 100 cells of 10: the copy's 1,000 characters allow 8,000 beyond a limit of 0; each "a" made
    # two long needs 2,000, made 1,000 long 1,000,000.
    column = np.array(["aaaaaaaaaa"] * 99 + [None], dtype=object)
    size_limit(0)
    got, want = both_routes(lambda: FUNCTIONS["replace"](column, "a", new))
    assert (got.error is not None) == refused, got.error
    assert_same_outcome(got, want)


@pytest.mark.parametrize("missing", [False, True])
def test_an_uneven_column_answers_at_any_limit(size_limit, missing):
    # One text of 3,000 among 400 of one or none: a copy as wide as it would be 400 times what they hold.
    column = np.array(["a" * 3000] + ["ß"] * 399, dtype=object)
    if missing:
        column[5] = None
    size_limit(0)
    for formula in ["upper(s)", "str_len(s)", 'replace(s, "a", "b")', "cast_string(s)"]:
        got, want = both_routes(lambda formula=formula: evaluate_expression(formula, {"s": column}))
        assert got.error is None, (formula, got)
        assert_same_outcome(got, want, formula)


@pytest.mark.parametrize(
    "formula, limit, refused",
    [
        # 100 cells (the none as its four) made 11 wide: 1,100 characters, past 1,011 + 8 * 11 given.
        ('ljust(s, 11, "*")', 1011, True),
        ('ljust(s, 11, "*")', 1012, False),
        ("zfill(s, 11)", 1011, True),
        ("zfill(s, 11)", 1012, False),
    ],
)
def test_a_padding_is_weighed_as_the_copying_route_weighs_it(size_limit, formula, limit, refused):
    column = np.array(["a" * 10] + [""] * 98 + [None], dtype=object)
    size_limit(limit)
    got, want = both_routes(lambda: evaluate_expression(formula, {"s": column}))
    assert (got.error is not None) == refused, got
    assert_same_outcome(got, want, formula)


@pytest.mark.parametrize("function, args", [("ljust", (4, "*")), ("center", (2, " ")), ("zfill", (4,))])
def test_a_padding_no_wider_than_the_copy_reads_no_limit(monkeypatch, function, args):
    # The copy of COLUMN is 4 wide: a padding to at most that weighs nothing,
    # so a setting the limit's reader refuses is never read, on either route.
    monkeypatch.setattr(settings, "ENGINES_EXPRESSION_REPETITION_LIMIT", -1)
    got, want = both_routes(lambda: FUNCTIONS[function](COLUMN, *args))
    assert want.error is None
    assert_same_outcome(got, want)


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("formula", ['ljust(s, 1000, "*")', "zfill(s, 1000)"])
@pytest.mark.parametrize("limit, refused", [(10_000, True), (None, False)])
def test_a_padding_past_the_limit_is_refused_alike(size_limit, route, formula, limit, refused):
    # 100 cells made 1,000 wide: 100,000 characters for the 1,000 of the copy and its allowance of 8,000.
    column = np.array(["aaaaaaaaaa"] * 99 + [None], dtype=object)
    size_limit(limit)
    got, want = both_routes(lambda: ROUTES[route](formula, {"s": column}))
    assert (got.error is not None and got.error[0] is MemoryError) == refused, got.error
    assert_same_outcome(got, want, (route, formula))


# ------------------------------------------------------------------ replaced names


class Spy:
    """A stand-in for a module that records the attributes read through it."""

    def __init__(self, module):
        self._module = module
        self.read = []

    def __getattr__(self, name):
        self.read.append(name)
        return getattr(self._module, name)


def calling(original, seen):
    def spy(*args, **kwargs):
        seen.append(args)
        return original(*args, **kwargs)

    return spy


COLUMN = np.array(["abc ", "ß", None], dtype=object)


@pytest.mark.parametrize(
    "owner, name, function, args",
    [
        # The routines as the text functions hand them to the lifting.
        (text_module, "_same_width", "upper", ()),
        (text_module, "_typed", "str_len", ()),
        (text_module, "_searched", "find", ("b",)),
        (text_module, "_replaced", "replace", ("b", "x")),
        (text_module, "_padded", "center", (5, "*")),
        (text_module, "_zero_filled", "zfill", (5,)),
        # The helpers as the routines read them.
        (_text_routines, "_slice_bound", "find", ("b",)),
        (_text_routines, "_narrowed", "replace", ("b", "x")),
        (_text_routines, "_check_replaced", "replace", ("b", "x")),
        (_text_routines, "_text_dtype", "replace", ("b", "x" * 10)),
        (_text_routines, "_check_width", "ljust", (5, "*")),
        (_text_routines, "_fitted", "rjust", (5, "*")),
    ],
)
def test_a_replaced_routine_of_the_module_is_called(monkeypatch, owner, name, function, args):
    seen = []
    monkeypatch.setattr(owner, name, calling(getattr(owner, name), seen))
    got = FUNCTIONS[function](COLUMN, *args)
    # The call itself took the route: the pass calls no routine of the module.
    assert seen
    with copying_route():
        assert_same(got, FUNCTIONS[function](COLUMN, *args))


@pytest.mark.parametrize(
    "owner, name, function, args",
    [
        (np.char, "upper", "upper", ()),
        (np.char, "strip", "strip", ()),
        (np.char, "title", "title", ()),
        (np.char, "startswith", "startswith", ("a",)),
        (np.char, "find", "find", ("b",)),
        (np.char, "replace", "replace", ("b", "x")),
        (np.char, "zfill", "zfill", (5,)),
        (np.char, "center", "center", (5, "*")),
        (text_module._kernels, "fit_width", "ljust", (5, "*")),
        (np, "asarray", "str_len", ()),
        (np, "array", "cast_string", ()),
    ],
)
def test_a_replaced_numpy_operation_is_called(monkeypatch, owner, name, function, args):
    seen = []
    monkeypatch.setattr(owner, name, calling(getattr(owner, name), seen))
    got = FUNCTIONS[function](COLUMN, *args)
    assert seen
    monkeypatch.undo()
    assert_same(got, FUNCTIONS[function](COLUMN, *args))


def test_the_length_kernel_replaced_is_called(monkeypatch):
    seen = []
    monkeypatch.setattr(text_module._kernels, "str_len", calling(text_module._kernels.str_len, seen))
    assert FUNCTIONS["str_len"](COLUMN).tolist() == [4, 1, None]
    assert seen


class Reached(Exception):
    """Raised by a stand-in at its first use."""


class Untouchable:
    """A stand-in for a name that raises at any use: a call, an attribute, an instance check."""

    def __getattr__(self, name):
        raise Reached(name)

    def __call__(self, *args, **kwargs):
        raise Reached("()")

    def __instancecheck__(self, instance):
        raise Reached("isinstance")


def watched_label(owner, name):
    return f"{owner.__name__.removeprefix('zentrim.sdk.engines.expression.')}.{name}"


PASSES = "functions._text_routines"
LIMITS = "functions._size_limit"
HELD = "functions._held_bytes"
CASES = "functions._case_maps"
GROWN = ("replace", ("b", "x" * 10), 0)  # a replacement weighed against a limit of 0, allowed
# Each name the routines of the pass read, and a call over COLUMN (function,
# arguments, size limit) whose route reads it; the module's own function
# reads none of them first.
READ_BY_THE_ROUTE = {
    f"{PASSES}.np": ("replace", ("b", "x" * 10), None),
    f"{PASSES}._slice_bound": ("find", ("b",), None),
    f"{PASSES}._INT64_MAX": ("find", ("b",), None),
    f"{PASSES}._text_dtype": ("replace", ("b", "x" * 10), None),
    f"{PASSES}._check_replaced": ("replace", ("b", "x"), None),
    f"{PASSES}._size_limit": ("replace", ("b", "x"), None),
    f"{PASSES}._narrowed": ("replace", ("b", "x"), None),
    f"{PASSES}._kernels": ("zfill", (5,), None),
    f"{PASSES}._check_width": ("zfill", (5,), None),
    f"{PASSES}._fitted": ("zfill", (5,), None),
    "numpy.empty": ("upper", (), None),  # over no cell, which the pass leaves to the route
    # A case map whose texts hold a letter it lengthens ("ß") is mapped again in full.
    f"{CASES}._FULL_MAPS": ("upper", (), None),
    f"{CASES}._uncut": ("upper", (), None),
    f"{CASES}._LENGTHENING": ("upper", (), None),
    # The host texts it maps again are counted against the evaluation's bound, a batch at a time.
    f"{CASES}._UNCUT_BATCH": ("upper", (), None),
    f"{CASES}._held_bytes": ("upper", (), None),
    f"{CASES}._size_limit": ("upper", (), None),
    f"{CASES}._kernels": ("upper", (), None),
    f"{CASES}.np": ("upper", (), None),  # over no cell, as numpy.empty
    f"{HELD}.hold_texts": ("upper", (), None),
    f"{HELD}._native": ("upper", (), None),
    f"{HELD}.hold": ("upper", (), None),
    f"{HELD}._held": ("upper", (), None),
    "functions._native.text_bytes": ("upper", (), None),
    "functions._kernels.string.rows_holding": ("upper", (), None),
    "numpy.int64": ("find", ("b",), None),
    "numpy.ndarray": ("find", ("b",), None),
    "numpy.asarray": ("find", ("b",), None),
    "numpy.dtype": ("replace", ("b", "x" * 10), None),
    "numpy.char": ("replace", ("b", "x"), None),
    "numpy.max": GROWN,
    "numpy.zeros": ("zfill", (0,), None),
    "numpy.char.count": GROWN,
    "numpy.char.str_len": GROWN,
    "numpy.char.replace": ("replace", ("b", "x"), None),
    "numpy.char.zfill": ("zfill", (5,), None),
    f"{LIMITS}.width": ("replace", ("b", "x"), None),
    f"{LIMITS}.limit": ("replace", ("b", "x"), None),
    f"{LIMITS}._native": ("replace", ("b", "x"), None),
    f"{LIMITS}.settings": ("replace", ("b", "x"), None),
    f"{LIMITS}._SETTING": ("replace", ("b", "x"), None),
    f"{LIMITS}.size_of": GROWN,
    f"{LIMITS}.np": GROWN,
    f"{LIMITS}.check_cells": GROWN,
    f"{LIMITS}.check": GROWN,
    f"{LIMITS}.allowed": GROWN,
    f"{LIMITS}._evaluation": GROWN,
    f"{LIMITS}.GIVEN_TIMES": GROWN,
    f"{LIMITS}.refuse": ("replace", ("b", "x" * 100), 0),
    "functions._native.size_limit": ("replace", ("b", "x"), None),
    "_native.evaluation_given_size": GROWN,
    "functions._kernels.string.narrow": ("replace", ("b", "x"), None),
    "functions._kernels.string.fit_width": ("zfill", (5,), None),
    # Read only for one text, which the route maps by the host's map where it is ASCII alone.
    "numpy.array": ("upper", (), None),
    f"{CASES}._keeps_ascii": ("upper", (), None),
    f"{CASES}._ASCII_KEPT": ("upper", (), None),
}
# The names above read for one text rather than over COLUMN.
READ_FOR_ONE_TEXT = {"numpy.array", f"{CASES}._keeps_ascii", f"{CASES}._ASCII_KEPT"}


def test_names_read_follows_functions_that_read_each_other_once(monkeypatch):
    # Two functions of the package that call each other: each read, and each walked once.
    module = types.ModuleType("zentrim._planted")
    monkeypatch.setitem(sys.modules, module.__name__, module)
    exec("import numpy as np\ndef f(n):\n    return g(n) + np.char.str_len\ndef g(n):\n    return f(n)\n", vars(module))
    read = {(owner.__name__, name) for owner, name, _ in names_read(module.f)}
    assert read == {("zentrim._planted", "g"), ("zentrim._planted", "f"), ("zentrim._planted", "np"),
                    ("numpy", "char"), ("numpy.char", "str_len")}  # fmt: skip


def test_names_read_watches_a_table_by_its_name_not_its_methods(monkeypatch):
    # A bound method is made anew at each read: watched, it would always look replaced.
    module = types.ModuleType("zentrim._planted")
    monkeypatch.setitem(sys.modules, module.__name__, module)
    exec("TABLE = {'a': 'b'}\ndef f(text):\n    return TABLE.get(text, text)\n", vars(module))
    read = names_read(module.f)
    assert {(owner.__name__, name) for owner, name, _ in read} == {("zentrim._planted", "TABLE")}
    assert all(getattr(owner, name) is value for owner, name, value in read)


PLANTED_ROUTINES = """
import functools
import numpy as np
def helper(n):
    return np.zeros(n)
def by_default(n, make=helper):
    return make(n)
def _made():
    inner = helper
    def made(n):
        return inner(n)
    return made
by_closure = _made()
def wrapped(f):
    @functools.wraps(f)
    def wrapper(*args):
        return f(*args)
    return wrapper
@wrapped
def decorated(n):
    return helper(n)
"""


@pytest.mark.parametrize("routine", ["by_default", "by_closure", "decorated"])
def test_names_read_follows_a_function_held_by_a_default_or_a_closure(monkeypatch, routine):
    # The route calls helper, and helper reads np.zeros: a shortcut for the routine must watch it.
    module = types.ModuleType("zentrim._planted")
    monkeypatch.setitem(sys.modules, module.__name__, module)
    exec(PLANTED_ROUTINES, vars(module))
    read = {(owner.__name__, name) for owner, name, _ in names_read(getattr(module, routine))}
    assert {("zentrim._planted", "np"), ("numpy", "zeros")} <= read


def watched_by_the_pass():
    _, _, own, others = _text_passes._CELL_PASSES
    return {watched_label(_text_routines, name): (_text_routines, name) for name, _ in own} | {
        watched_label(owner, name): (owner, name) for owner, name, _ in others
    }


def test_the_pass_watches_every_name_its_routines_read():
    assert set(watched_by_the_pass()) == set(READ_BY_THE_ROUTE)


@pytest.mark.parametrize("label", READ_BY_THE_ROUTE)
def test_each_name_the_route_reads_replaced_sends_the_call_down_the_route(monkeypatch, size_limit, label):
    function, args, limit = READ_BY_THE_ROUTE[label]
    owner, name = watched_by_the_pass()[label]
    size_limit(limit)
    column = COLUMN[:0] if label in ("numpy.empty", f"{CASES}.np") else COLUMN
    if label in READ_FOR_ONE_TEXT:
        column = "Acme"
    routines = {routine.__code__ for routine in _text_passes._CELL_ROUTINES}
    monkeypatch.setattr(owner, name, Untouchable())
    # Any use raises: Reached, or the TypeError of an operation the stand-in does not take.
    with pytest.raises((Reached, TypeError)) as raised:
        FUNCTIONS[function](column, *args)
    monkeypatch.undo()
    # The stand-in was used by the route, within one of its routines.
    assert any(entry.frame.code.raw in routines for entry in raised.traceback), raised.getrepr()


def test_binding_the_passes_again_while_a_name_is_replaced_keeps_the_original(monkeypatch):
    monkeypatch.setattr(_text_routines, "_check_width", calling(_text_routines._check_width, []))
    with copying_route():
        pass
    assert routines_run(lambda: FUNCTIONS["ljust"](COLUMN, 5, "*")) == ["_padded"]
    monkeypatch.undo()
    assert routines_run(lambda: FUNCTIONS["ljust"](COLUMN, 5, "*")) == []


@pytest.mark.parametrize("name", ["np", "_size_limit"])
def test_a_replaced_module_name_is_read(monkeypatch, name):
    spy = Spy(getattr(_text_routines, name))
    monkeypatch.setattr(_text_routines, name, spy)
    # A replacement whose texts could pass the limit reads the limit through the module.
    assert FUNCTIONS["replace"](COLUMN, "b", "x" * 10).tolist() == ["axxxxxxxxxxc ", "ß", None]
    assert spy.read


def test_a_replaced_bound_of_the_search_is_honoured(monkeypatch):
    monkeypatch.setattr(_text_routines, "_INT64_MAX", 2)
    assert FUNCTIONS["find"](COLUMN, "c").tolist() == [-1, -1, None]


def test_the_pass_stands_only_for_the_routines_it_was_bound_with():
    # A routine of the caller's own, handed to the lifting, gets the copy.
    got = []
    text_module.string_vectorize(lambda texts: got.append(texts) or texts, None, COLUMN)
    assert got[0].dtype == "<U4" and got[0].tolist() == ["abc ", "ß", "None"]


# ------------------------------------------------------------------ index and rindex in one pass


def bound_walks():
    """The whole-array passes of index, rindex and str_slice, as the module binds them."""
    return [
        (
            text_module._index_of_one,
            lambda c, a, k: text_module._found_over_array(c, a, k, text_module._index_of_one, 1),
        ),
        (
            text_module._rindex_of_one,
            lambda c, a, k: text_module._found_over_array(c, a, k, text_module._rindex_of_one, -1),
        ),
        (text_module._slice_of_one, text_module._sliced_over_array),
        (text_module._substring_of_one, text_module._substring_over_array),
        (text_module._match_of_one, text_module._matched_over_array),
    ]


@contextlib.contextmanager
def per_cell_search():
    """The span of the block with index, rindex, str_slice and match called cell by cell."""
    for of_one, _ in bound_walks():
        _native.bind_whole_array(of_one, lambda cells, args, kwargs: None)
    try:
        yield
    finally:
        for of_one, whole in bound_walks():
            _native.bind_whole_array(of_one, whole)


def both_searches(call):
    got = outcome(call)
    with per_cell_search():
        want = outcome(call)
    return got, want


SEARCHES = [
    ("ß\x00",),
    ("ß\x00", 1),
    ("ß\x00", -(10**30), 10**30),
    ("ß\x00", None, None),
    ("",),
    ("", -2, 3),
    ("zz",),  # not found: the host's ValueError
    ("ß\x00", 10**30),
]


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("missing", [False, True])
def test_index_and_rindex_of_random_columns_are_the_per_cell_answers(seed, missing):
    rng = random.Random(seed)
    texts = [random_text(rng) for _ in range(rng.choice([1, 2, 7, 40]))]
    # Each text holds the text sought once or twice, at either end or within.
    cells = [
        text[: len(text) // 2] + "ß\x00" + text[len(text) // 2 :] + "ß\x00" * (i % 2) for i, text in enumerate(texts)
    ]
    column = np.array(cells, dtype=object)
    if missing:
        column[rng.randrange(len(cells))] = None
    for name in ("index", "rindex"):
        for args in SEARCHES:
            got, want = both_searches(lambda name=name, args=args: FUNCTIONS[name](column, *args))
            assert_same_outcome(got, want, (name, args, column.tolist()))


@pytest.mark.parametrize(
    "cells, args",
    [
        (["ab", None, None], ("b",)),
        ([None, None], ("b",)),
        (["ab", 5], ("b",)),  # a cell that is no text: its text, cell by cell
        (["ab", Text("ab")], ("b",)),
        (["ab", "ab"], (Text("b"),)),
        (["ab", "ab"], (5,)),
        (["ab", "ab"], ("b", np.int64(1))),
        (["ab", "ab"], ("b", True)),
        (["ab", "ab"], ("b", 0, 1.5)),
        (["ab", "ab", "x"], ("b",)),  # the third raises
        ([["ab", "b"], ["b", "b"]], ("b",)),  # rows: their texts, cell by cell
        ([], ("b",)),
    ],
)
def test_index_and_rindex_of_other_columns_are_the_per_cell_answers(cells, args):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    if cells and isinstance(cells[0], list):
        column = np.array(cells, dtype=object)
    for name in ("index", "rindex"):
        got, want = both_searches(lambda name=name: FUNCTIONS[name](column, *args))
        assert_same_outcome(got, want, (name, cells, args))


SLICES = [(), (1,), (None, -1), (2, 40), (-3, None), (None, None, -1), (1, -1, 2), (10**30, -(10**30), -3), (0, 0)]


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("missing", [False, True])
def test_slices_of_random_columns_are_the_per_cell_answers(seed, missing):
    rng = random.Random(seed)
    column = random_column(rng, rng.choice([1, 2, 7, 40]), missing)
    for args in SLICES + [(None, None, 0), (1.5,), (np.int64(1),), ("1",), (True,)]:
        got, want = both_searches(lambda args=args: FUNCTIONS["str_slice"](column, *args))
        assert_same_outcome(got, want, (args, column.tolist()))


@pytest.mark.parametrize("cells", [["ab", 5], ["ab", Text("ab")], [None, None], [""], ["a\x00"], []])
def test_slices_of_other_columns_are_the_per_cell_answers(cells):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for args in [(), (1,), (None, None, -1)]:
        got, want = both_searches(lambda args=args: FUNCTIONS["str_slice"](column, *args))
        assert_same_outcome(got, want, (cells, args))


def mixed_cell(rng):
    """A cell of a caller's column: mostly texts, with what missing and mistyped cells hold."""
    kind = rng.random()
    if kind < 0.6:
        return random_text(rng)
    return rng.choice(
        [
            None,
            float("nan"),
            np.nan,
            2.5,
            -7,
            0,
            True,
            np.float64(1e21),
            np.int64(-3),
            "",
            Text("abc"),
            Date(2024, 1, 31),
        ]
    )


@pytest.mark.parametrize("seed", range(8))
def test_slices_of_mixed_columns_are_the_per_cell_answers(seed):
    rng = random.Random(seed)
    cells = [mixed_cell(rng) for _ in range(rng.choice([1, 2, 7, 40]))]
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for args in SLICES + [(1.5, "3"), (np.float64(-2.5),), (float("nan"), 2)]:
        got, want = both_searches(lambda args=args: FUNCTIONS["str_slice"](column, *args))
        assert_same_outcome(got, want, ("str_slice", args, cells))
        bounds = (*args, None, None)[:2]
        got, want = both_searches(lambda bounds=bounds: FUNCTIONS["substring"](column, *bounds))
        assert_same_outcome(got, want, ("substring", bounds, cells))
    # The caller's cells are left as they were.
    assert all(cell is given for cell, given in zip(column, cells, strict=True))


ROW_COLUMNS = [
    np.array([["abc", "de"], ["fgh", "i"]], dtype=object),  # rows: substring walks each, str_slice cuts its text
    np.array([np.array(["abc", "d"]), np.array(["e"]), "xyz", None], dtype=object),  # unequal rows among texts
    np.array([np.array(["abc", "d"]), np.array(["efg", "h"]), 5], dtype=object),
    np.array([[1, 2], [3, 4]]),
    np.array([], dtype=object),
]


@pytest.mark.parametrize("column", ROW_COLUMNS, ids=range(len(ROW_COLUMNS)))
def test_slices_of_columns_of_rows_are_the_per_cell_answers(column):
    for name in ("str_slice", "substring"):
        got, want = both_searches(lambda name=name: FUNCTIONS[name](column, 0, 2))
        assert_same_outcome(got, want, (name, column.tolist()))


@pytest.mark.parametrize("name", ["func_str_slice", "cast_string", "cast_int"])
def test_a_substring_with_a_replaced_name_goes_cell_by_cell(monkeypatch, name):
    seen = []
    monkeypatch.setattr(text_module, name, calling(getattr(text_module, name), seen))
    assert FUNCTIONS["substring"](np.array(["abc", None, 2.5], dtype=object), 1, 3).tolist() == ["bc", None, ".5"]
    assert len(seen) >= 3


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("limit", [10_000, None])
def test_slices_of_one_long_caller_cell_are_answered_alike(size_limit, route, limit):
    # One slice of 5,000 among 1,000 would widen them all to 5,000,000 characters for the 6,000
    # held: the caller's own texts, answered as host texts rather than refused for their shape.
    column = np.array(["a" * 5000] + ["b"] * 999, dtype=object)
    size_limit(limit)
    got, want = both_searches(lambda: ROUTES[route]("str_slice(s, 0)", {"s": column}))
    assert got.error is None, got.error
    assert list(got.value) == column.tolist()
    assert_same_outcome(got, want, route)


@pytest.mark.parametrize("name", ["cast_string", "cast_int"])
def test_a_slice_with_a_replaced_cast_goes_cell_by_cell(monkeypatch, name):
    seen = []
    monkeypatch.setattr(text_module, name, calling(getattr(text_module, name), seen))
    assert FUNCTIONS["str_slice"](np.array(["abc", None], dtype=object), 1).tolist() == ["bc", None]
    assert seen


PATTERNS = ["a", ".", "", "ß\x00", "^\\w+$", "(?i)A.*Z", "\\s", "\U0001f600", "(", 5, None]


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("missing", [False, True])
def test_matches_of_random_columns_are_the_per_cell_answers(seed, missing):
    rng = random.Random(seed)
    column = random_column(rng, rng.choice([1, 2, 7, 40]), missing)
    for pattern in PATTERNS:
        got, want = both_searches(lambda pattern=pattern: FUNCTIONS["match"](column, pattern))
        assert_same_outcome(got, want, (pattern, column.tolist()))


@pytest.mark.parametrize("cells", [[None, None], ["ab", 5], ["ab", Text("ab")], [Date(2024, 1, 31), "a"], []])
@pytest.mark.parametrize("pattern", ["a", "("])
def test_matches_of_other_columns_are_the_per_cell_answers(cells, pattern):
    # Nones alone never compile the pattern: a broken one raises only at a text.
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    got, want = both_searches(lambda: FUNCTIONS["match"](column, pattern))
    assert_same_outcome(got, want, (cells, pattern))


@pytest.mark.parametrize(
    "name, original, calls",
    [
        ("cast_string", text_module.cast_string, 6),  # the text and the pattern of each of the three cells
        ("_compiled", re.compile, 2),  # a pattern no cache holds, compiled at each text
    ],
)
def test_a_match_with_a_replaced_name_goes_cell_by_cell(monkeypatch, name, original, calls):
    seen = []
    monkeypatch.setattr(text_module, name, calling(original, seen))
    column = np.array(["abc", None, "b"], dtype=object)
    assert FUNCTIONS["match"](column, f"a(?#{name})").tolist() == [True, False, False]
    assert len(seen) == calls


def test_a_match_with_a_replaced_regex_module_compiles_through_it(monkeypatch):
    # The cell by cell call skips the module's cache of patterns while the regex module is replaced.
    column = np.array(["abc", None, "b"], dtype=object)
    assert FUNCTIONS["match"](column, "a(?#cached)").tolist() == [True, False, False]
    spy = Spy(re)
    monkeypatch.setattr(text_module, "re", spy)
    assert FUNCTIONS["match"](column, "a(?#cached)").tolist() == [True, False, False]
    assert spy.read.count("compile") == 2


# A text sought that mixed cells hold now and then, one they never hold, and bounds.
MIXED_SEARCHES = [("a",), ("a", 1, -1), ("", 2), ("1",), ("zz\x00",)]


def per_cell_regex(column, *args):
    return np.array([text_module._regex_of_one(cell, *args) for cell in column])


@pytest.mark.parametrize("seed", range(8))
def test_searches_matches_and_extracts_of_mixed_columns_are_the_per_cell_answers(seed):
    rng = random.Random(seed)
    cells = [mixed_cell(rng) for _ in range(rng.choice([1, 2, 7, 40]))]
    # Texts that hold what is sought, so that most searches answer.
    cells = [cell + "a1" if type(cell) is str and rng.random() < 0.8 else cell for cell in cells]
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for name in ("index", "rindex"):
        for args in MIXED_SEARCHES:
            got, want = both_searches(lambda name=name, args=args: FUNCTIONS[name](column, *args))
            assert_same_outcome(got, want, (name, args, cells))
    for pattern in PATTERNS:
        got, want = both_searches(lambda pattern=pattern: FUNCTIONS["match"](column, pattern))
        assert_same_outcome(got, want, ("match", pattern, cells))
    for args in [("[a-c]+",), ("\\d", "extract"), ("(",), ("^$",)]:
        got = outcome(FUNCTIONS["regex"], column, *args)
        assert_same_outcome(got, outcome(per_cell_regex, column, *args), ("regex", args, cells))
    assert all(cell is given for cell, given in zip(column, cells, strict=True))


def answering(one, seen):
    def answer(cell, *args):
        seen.append(cell)
        return one(cell, *args)

    return answer


ODD_COLUMN = ["ab1", 5, None, 2.5, "b1", Text("b"), float("nan")]
ODD_COLUMN_ARRAY = np.empty(len(ODD_COLUMN), dtype=object)
ODD_COLUMN_ARRAY[:] = ODD_COLUMN


@pytest.mark.parametrize(
    "answer_column",
    [
        lambda one: _native.find_cells(ODD_COLUMN_ARRAY, "b", 0, sys.maxsize, 1, one, ("b",), {}),
        lambda one: _native.find_cells(ODD_COLUMN_ARRAY, "b", 0, sys.maxsize, -1, one, ("b",), {}),
        lambda one: _native.match_cells(ODD_COLUMN_ARRAY, lambda: re.compile("a").match, one, ("a",), {}),
        lambda one: _native.extract_each(ODD_COLUMN_ARRAY, lambda: re.compile("b.").search, one, ("b.",), {}),
    ],
    ids=["index", "rindex", "match", "regex"],
)
def test_the_passes_hand_only_the_odd_cells_to_the_per_cell_function_in_order(answer_column):
    seen = []
    got = answer_column(answering(lambda cell, *args: ("per cell", cell), seen))
    # Every cell that is neither an exact text nor none, once each, in the column's order.
    assert [repr(cell) for cell in seen] == ["5", "2.5", "'b'", "nan"]
    assert isinstance(got, list) and len(got) == len(ODD_COLUMN)
    assert [answer for answer in got if isinstance(answer, tuple)] == [("per cell", cell) for cell in seen]


@pytest.mark.parametrize("name, direction", [("index", 1), ("rindex", -1)])
@pytest.mark.parametrize(
    "cells, handed",
    [
        (["a1", 1, "zz", 21, "1"], [1, "zz"]),  # the text without it raises; nothing after it is asked
        (["a1", 5, "zz", "1"], [5]),  # the odd cell without it comes first
        (["zz", "yy"], ["zz"]),
    ],
)
def test_a_cell_without_the_text_sought_raises_at_the_first_in_order(name, direction, cells, handed):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    seen = []
    one = answering(getattr(text_module, f"_{name}_of_one"), seen)
    got = outcome(_native.find_cells, column, "1", 0, sys.maxsize, direction, one, ("1",), {})
    assert got.error is not None and got.error[0] is ValueError, got
    assert seen == handed
    got, want = both_searches(lambda: FUNCTIONS[name](column, "1"))
    assert_same_outcome(got, want, (name, cells))


@pytest.mark.parametrize("name", ["index", "rindex"])
def test_a_search_with_a_replaced_cast_goes_cell_by_cell(monkeypatch, name):
    seen = []
    monkeypatch.setattr(text_module, "cast_string", calling(text_module.cast_string, seen))
    assert FUNCTIONS[name](np.array(["ab", None], dtype=object), "b").tolist() == [1, None]
    assert len(seen) == 4


# ------------------------------------------------------------------ str_normalize in one pass


def per_cell_normalize(cells, *args):
    """The element route: the lifting calls the per-cell function over the first axis, the pass unbound."""
    _native.bind_whole_array(text_module._normalize_of_one, lambda cells, args, kwargs: None)
    try:
        return FUNCTIONS["str_normalize"](cells, *args)
    finally:
        _native.bind_whole_array(text_module._normalize_of_one, text_module._normalize_over_array)


NORMAL_FORMS = [(), ("NFKD",), ("NFC",), ("NFD",), ("NFKC",), ("nfkd",), ("XYZ",), (None,), (5,)]


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("args", NORMAL_FORMS)
@pytest.mark.parametrize("missing", [False, True])
def test_normalized_columns_are_the_per_cell_results(seed, args, missing):
    rng = random.Random(seed)
    column = random_column(rng, rng.choice([1, 3, 20]), missing)
    for cells in (column, column.astype(str) if not missing else column):
        assert_same_outcome(
            outcome(FUNCTIONS["str_normalize"], cells, *args), outcome(per_cell_normalize, cells, *args)
        )


# Marks of several scripts, spacing marks (kept), and characters NFKD decomposes into marks.
MARKED = "e\u0301\u0300a\u0308\u0903\u093f\u05b7\u0670\u20d7\U0001d167\U000e0100\u1dc0ÅÅÅǅﬁ\u0345"


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("limit", [None, 18 * 5, 10_000_000])
def test_marked_columns_normalized_in_the_pass_are_the_per_cell_results(size_limit, seed, limit):
    # At a limit of 90 the texts of more than 5 characters go to the per-cell function, which measures them.
    rng = random.Random(seed)
    texts = ["".join(rng.choice(ALPHABET + MARKED) for _ in range(rng.randint(0, 8))) for _ in range(300)]
    size_limit(limit)
    for column in (np.array([*texts, None], dtype=object), np.array(texts)):
        for args in NORMAL_FORMS[:5]:
            assert_same_outcome(
                outcome(FUNCTIONS["str_normalize"], column, *args), outcome(per_cell_normalize, column, *args)
            )


@pytest.mark.parametrize("held", [2**16, 3])
def test_marks_dropped_in_one_call_are_those_the_category_of_each_character_drops(monkeypatch, held):
    rng = random.Random(held)
    texts = ["".join(rng.choice(ALPHABET + MARKED) for _ in range(rng.randint(0, 30))) for _ in range(300)]
    # The translation forgets what it learnt every few characters: the answers stay.
    monkeypatch.setattr(_normal_forms, "_MARKS_HELD", held)
    monkeypatch.setattr(text_module, "_MARKS", _normal_forms._Marks())
    forms = ["NFKD", "NFC", "NFD", "NFKC"]
    translated = [text_module.func_str_normalize(text, form) for text in texts for form in forms]
    # A category function other than the module's own is asked for each character.
    assert len(text_module._MARKS) <= held
    monkeypatch.setattr(unicodedata, "category", calling(unicodedata.category, seen := []))
    assert translated == [text_module.func_str_normalize(text, form) for text in texts for form in forms]
    assert seen


def test_a_texts_marks_are_dropped_asking_each_distinct_characters_category_once(monkeypatch):
    monkeypatch.setattr(text_module, "_MARKS", _normal_forms._Marks())
    asked = []

    def profile(frame, event, arg):
        if event == "c_call" and arg is unicodedata.category:
            asked.append(frame.f_code.co_name)

    text = "Ita\u00fa e\u0301 " * 400
    sys.setprofile(profile)
    try:
        got = [text_module.func_str_normalize(text, form) for form in ("NFKD", "NFD", "NFKD")]
    finally:
        sys.setprofile(None)
    assert got == ["Itau e " * 400] * 3
    # Seven distinct characters once decomposed: not a question per character, nor per text.
    assert len(asked) == len(set(unicodedata.normalize("NFKD", text))) == 7


def test_the_marks_translation_remembers_no_more_than_its_size(monkeypatch):
    monkeypatch.setattr(_normal_forms, "_MARKS_HELD", 3)
    monkeypatch.setattr(text_module, "_MARKS", _normal_forms._Marks())
    # Four characters none of which normalises into another: the fourth finds the translation full.
    assert text_module.func_str_normalize("\u00e9\u00fc\u00f1\u00f8", "NFC") == "\u00e9\u00fc\u00f1\u00f8"
    assert len(text_module._MARKS) <= 3


def test_the_pass_strips_marks_only_given_both_the_normalisation_and_the_table():
    cells = np.array(["Itaú", None], dtype=object)
    for normal, marks in [(unicodedata.normalize, None), (None, _normal_forms._mark_bits())]:
        # Without either, every text that is not ASCII goes to the function handed over.
        got = text_module._kernels.normalize_cells(cells, lambda text, form: "given", "NFKD", None, normal, marks)
        assert got.tolist() == ["given", None]


@pytest.mark.parametrize(
    "cells, args, answered",
    [
        (np.array(["Itaú", "Acme", None], dtype=object), (), True),
        (np.array(["Itaú", "Acme"], dtype=object), ("NFC",), True),
        (np.array(["Itaú", "Acme"]), (), True),
        (np.array(["a", 1], dtype=object), (), False),  # a cell that is no text: per cell
        (np.array([], dtype=object), (), False),
        (np.array(["Itaú", "Acme"], dtype=object), ("XYZ",), None),  # an unknown form: none for every text
        (np.array([["a"]], dtype=object), (), False),
    ],
)
def test_normalize_reaches_the_pass_only_for_what_it_stands_for(monkeypatch, cells, args, answered):
    pass_ = text_module._kernels.normalize_cells
    answers = []

    def recorded(*pass_args):
        answer = pass_(*pass_args)
        answers.append(answer is not None)
        return answer

    monkeypatch.setattr(text_module._kernels, "normalize_cells", recorded)
    assert_same_outcome(outcome(FUNCTIONS["str_normalize"], cells, *args), outcome(per_cell_normalize, cells, *args))
    assert answers == ([] if answered is None else [answered])


@pytest.mark.parametrize(
    "owner, name",
    [
        (text_module, "cast_string"),
        (text_module, "unicodedata"),
        (text_module, "_check_normalized"),
        (unicodedata, "normalize"),
        (unicodedata, "category"),
    ],
)
def test_normalize_pass_steps_aside_for_a_replaced_name(monkeypatch, owner, name):
    assert (owner, name) in [(owner, name) for owner, name, _ in text_module._NORMALIZE_READS]
    seen = []
    original = getattr(owner, name)
    spy = Spy(original)
    monkeypatch.setattr(owner, name, spy if name == "unicodedata" else calling(original, seen))
    cells = np.array(["Acme", "Itaú", None], dtype=object)
    assert FUNCTIONS["str_normalize"](cells).tolist() == ["Acme", "Itau", None]
    # The ASCII text too goes through the replaced name (Acme, or its A).
    assert spy.read.count("normalize") == 2 or any(
        isinstance(arg, str) and arg.startswith("A") for args in seen for arg in args
    )


def test_a_replaced_unicodedata_measures_the_normal_form_too(monkeypatch, size_limit):
    # A text long enough to be measured: the form is checked and each distinct character
    # decomposed through the module the normalisation reads, then the text normalised through it.
    size_limit(10)
    spy = Spy(unicodedata)
    monkeypatch.setattr(text_module, "unicodedata", spy)
    assert FUNCTIONS["str_normalize"]("ab" * 10 + "é") == "ab" * 10 + "e"
    assert spy.read.count("normalize") == 5


@pytest.mark.parametrize("limit, answered", [(0, True), (None, True)])
def test_normalized_results_within_the_allowance_answer_in_the_pass(monkeypatch, size_limit, limit, answered):
    # 3 cells of 5 and 4 held: within 0 and eight times what was given.
    size_limit(limit)
    pass_ = text_module._kernels.normalize_cells
    answers = []

    def recorded(*pass_args):
        answer = pass_(*pass_args)
        answers.append(answer is not None)
        return answer

    monkeypatch.setattr(text_module._kernels, "normalize_cells", recorded)
    cells = np.array(["Acme", "Itaú", "ﬁxed"], dtype=object)
    assert_same(FUNCTIONS["str_normalize"](cells), np.array(["Acme", "Itau", "fixed"]))
    assert answers == [answered]


@pytest.mark.parametrize("cells", [["\ufdfa" * 1000], ["\ud55c" * 100, None], ["\ud55c" * 100, "a"]])
def test_normalized_results_past_the_allowance_are_refused_as_per_cell(size_limit, cells):
    # A ligature decomposes to 18 characters, past its own text's allowance; a Hangul syllable to 3, within
    # its text's but, over the cells, past a limit of 0 and eight times the two cells given, whether the
    # results make a text array or (beside a none) an object array.
    cells = np.array(cells, dtype=object)
    size_limit(0)
    assert_same_outcome(outcome(FUNCTIONS["str_normalize"], cells), outcome(per_cell_normalize, cells))
    assert outcome(FUNCTIONS["str_normalize"], cells).error[0] is MemoryError


# ------------------------------------------------------------------ text results leaving solve


@pytest.mark.parametrize("seed", range(8))
def test_text_array_results_leave_solve_as_their_cells_read(seed):
    rng = random.Random(seed)
    cells = np.array([random_text(rng) for _ in range(rng.choice([1, 5, 60]))])
    got = Expression().solve("x", {"x": cells})
    want = cells.tolist()
    assert got == want and all(type(text) is str for text in got)
    # Each text made at the narrowest kind, as the host makes it.
    assert [(text.isascii(), sys.getsizeof(text)) for text in got] == [
        (text.isascii(), sys.getsizeof(text)) for text in want
    ]


@pytest.mark.parametrize(
    "units",
    [[0x41, 0x7F], [0x80, 0x41], [0xFF, 0x100], [0xFFFF, 0x41], [0x10000], [0x10FFFF, 0], [0xD800], [0x41, 0x110000]],
)
def test_a_text_result_at_each_kind_boundary_is_the_host_text(units):
    cells = np.array(units + [0], dtype=np.uint32).view(f"<U{len(units) + 1}")
    (got,), (want,) = Expression().solve("x", {"x": cells}), cells.tolist()
    assert (got, got.isascii(), sys.getsizeof(got)) == (want, want.isascii(), sys.getsizeof(want))


# ------------------------------------------------------------------ str_concat over object columns


@pytest.mark.parametrize(
    "cells",
    [
        ["Acme ", None, "ß", "", "a\x00"],
        ["x", "y", "z", "w", "v"],
        ["a", 1, None, 2.5, Date(2024, 1, 31)],  # cells that are no texts: cast one by one
        [Text("b"), "a", None, "c", "d"],
    ],
)
@pytest.mark.parametrize("delimiter", ["", "-"])
def test_rows_of_an_object_column_are_those_the_cast_cell_by_cell_gives(monkeypatch, cells, delimiter):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    other = np.array(["1", "2", "3", "4", "5"], dtype=object)
    concat = text_module.func_str_concat
    got = outcome(concat, column, " - ", other, delimiter=delimiter)
    seen = []
    monkeypatch.setattr(text_module, "cast_string", calling(text_module.cast_string, seen))
    want = outcome(concat, column, " - ", other, delimiter=delimiter)
    assert_same_outcome(got, want, cells)
    assert len(seen) >= 2 * len(cells)  # the rebound cast is called for every cell of both columns


def test_normalize_pass_stops_at_the_first_result_past_the_bound():
    # Every cell within the bound, the results together past it after 50 of 1,000: the pass declines
    # there, leaving the refusal to the per-cell route, rather than normalise every cell first.
    calls = []

    def normalize(text, form):
        calls.append(text)
        return "ab"

    cells = np.array(["é"] * 1000, dtype=object)
    assert text_module._kernels.normalize_cells(cells, normalize, "NFKD", 100) is None
    assert len(calls) == 51
    assert text_module._kernels.normalize_cells(cells, normalize, "NFKD", 2000).tolist() == ["ab"] * 1000
