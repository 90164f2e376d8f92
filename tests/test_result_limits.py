"""Results whose size a formula chooses stay within the repetition limit.

A count, a width, a length or one argument repeated inside another must not
let a formula of a few characters ask for gigabytes: past
``settings.ENGINES_EXPRESSION_REPETITION_LIMIT`` the library raises the
``*`` operator's MemoryError before building anything, and results within
the limit are the ones it gave before.
"""

import re
import traceback
import unicodedata
from pathlib import Path

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression, interpreter
from zentrim.sdk.engines.expression.functions import _size_limit
from zentrim.sdk.engines.expression.functions.base import get_functions, vectorize
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression
from comparisons import same_repr
from children import run_child

LIMIT_ERROR = (
    r"repetition of \d+ characters or items exceeds the limit of {} \(settings\.ENGINES_EXPRESSION_REPETITION_LIMIT\)"
)


def inputs_of(inputs):
    """List inputs given as arrays, as the facade gives them."""
    return {name: np.array(value) if isinstance(value, list) else value for name, value in inputs.items()}


def solve(formula, inputs):
    """The unconverted value of ``formula``, list inputs given as arrays as the facade gives them."""
    return evaluate_expression(formula, inputs_of(inputs))


def objects(cells):
    return np.array(cells, dtype=object)


# A size may pass the limit by this many times the data the evaluation was given.
GIVEN_TIMES = _size_limit.GIVEN_TIMES


def given_size(inputs):
    """Characters and cells of ``inputs`` as the limit's allowance counts them (lists given as arrays)."""

    def held(value):
        if isinstance(value, (str, bytes)):
            return len(value)
        if isinstance(value, (list, tuple)):
            value = np.array(value)
        if isinstance(value, np.ndarray):
            if value.dtype.kind == "O":
                return sum(len(cell) if isinstance(cell, (str, bytes)) else 1 for cell in value.ravel())
            return (
                value.size
                * max(value.dtype.itemsize // 4 if value.dtype.kind == "U" else 1, 1)
                * (value.dtype.itemsize if value.dtype.kind == "S" else 1)
            )
        return 1

    return sum(held(value) for value in inputs.values())


def _literal(value):
    if isinstance(value, np.ndarray) and value.dtype.kind == "U":
        value = value.tolist()
    if isinstance(value, str):
        assert '"' not in value
        return f'"{value}"'
    if isinstance(value, list):
        return "[" + ", ".join(map(_literal, value)) + "]"
    return repr(value)


def bounded_at(bound, formula, inputs):
    """``(formula, inputs, limit)`` whose limit and allowance together let through sizes up to ``bound``.

    Where the inputs' allowance alone passes ``bound``, their texts and lists
    are written into the formula, where they are the formula's own and add
    nothing to the allowance.
    """
    inputs = dict(inputs)
    for name in sorted(inputs, key=lambda name: -given_size({name: inputs[name]})):
        if GIVEN_TIMES * given_size(inputs) <= bound:
            break
        value = inputs[name]
        if (
            isinstance(value, (str, list))
            or type(value) is int
            or (isinstance(value, np.ndarray) and value.dtype.kind == "U")
        ):
            written = _literal(inputs.pop(name))
            formula = re.sub(rf'("[^"]*")|\b{name}\b', lambda m, w=written: m.group(1) or w, formula)
    return formula, inputs, bound - GIVEN_TIMES * given_size(inputs)


def strided_objects(cells):
    """An object array of ``cells`` that is a view with a stride of two cells."""
    return np.array(cells, dtype=object).repeat(2)[::2]


# Each formula just past a limit of 100 characters or cells (True) and exactly
# at it (False), the size chosen by a count, a width or a repeated argument.
FORMULAS = [
    ("tile([1, 2], 51)", {}, True),
    ("tile([1, 2], 50)", {}, False),
    ("tile(x, 51)", {"x": ["ab"]}, True),  # a text array: cells times width
    ("tile(x, 50)", {"x": ["ab"]}, False),
    ("tile(x, 51)", {"x": np.array([b"ab"])}, True),  # bytes: a character a byte
    ("tile(x, 50)", {"x": np.array([b"ab"])}, False),
    ("repeat([1, 2], 51)", {}, True),
    ("repeat([1, 2], 50)", {}, False),
    ("resize([1, 2, 3], 101)", {}, True),
    ("resize([1, 2, 3], 100)", {}, False),
    ('zfill("a", 101)', {}, True),
    ('zfill("a", 100)', {}, False),
    ('zfill(["a", "b"], 51)', {}, True),
    ('zfill(["a", "b"], 50)', {}, False),
    ('ljust("a", 101)', {}, True),
    ('ljust("a", 100)', {}, False),
    ('rjust(["a", "b"], 51, "*")', {}, True),
    ('rjust(["a", "b"], 50, "*")', {}, False),
    ('center("a", 101)', {}, True),
    ('center("a", 100)', {}, False),
    ("expand_tabs(x, 51)", {"x": "\t\t"}, True),
    ("expand_tabs(x, 50)", {"x": "\t\t"}, False),
    ("str_random(101)", {}, True),
    ("str_random(100)", {}, False),
    # The occurrences are counted: 50 of them written twice is exactly 100.
    ('replace(x, "a", "bc")', {"x": "a" * 51}, True),
    ('replace(x, "a", "bc")', {"x": "a" * 50}, False),
    ('replace(x, "a", "bc")', {"x": ["a" * 51, "b"]}, True),
    ('regex(x, "a", "replace", "bc")', {"x": "a" * 51}, True),
    ('regex(x, "a", "replace", "bc")', {"x": "a" * 50}, False),
    ('regex(x, "(a)", "replace", t)', {"x": "a" * 51, "t": r"\1\1"}, True),  # group references expanded
    ('regex(x, "(a)", "replace", t)', {"x": "a" * 50, "t": r"\1\1"}, False),
    ('split(x, ",")', {"x": ["a,b"] * 51}, True),
    ('split(x, ",")', {"x": ["a,b"] * 50}, False),
    ("split(x)", {"x": ["a b"] * 51}, True),
    ('split(x, ",", 1)', {"x": ["a,b,c"] * 34}, True),  # parts "a" and "b,c": 34 arrays of 2 by 3
    ('split(x, ",", 1)', {"x": ["a,b,c"] * 16}, False),
    # One text: every part is as wide as the longest, 11 by 10 and 10 by 9.
    ('split(x, ",")', {"x": "x" * 10 + "," * 10}, True),
    ('split(x, ",")', {"x": "x" * 9 + "," * 9}, False),
    ("str_normalize(x)", {"x": "\ufdfa" * 6}, True),
    ("str_normalize(x)", {"x": "\ufdfa" * 5}, False),
    ('join(x, "----")', {"x": ["a"] * 27}, True),
    ('join(x, "----")', {"x": ["a"] * 26}, False),
    ('str_concat(x, "----")', {"x": ["a"] * 26}, True),
    ('str_concat(x, "----")', {"x": ["a"] * 25}, False),
    ('append(x, "abcdefghij")', {"x": list(range(10))}, True),
    ('append(x, "abcdefghij")', {"x": list(range(9))}, False),
    ('concatenate(x, ["abcdefghij"])', {"x": list(range(10))}, True),
    ('insert(x, 0, "abcdefghij")', {"x": ["a"] * 10}, True),
    ('insert(x, 0, "abcdefghij")', {"x": ["a"] * 9}, False),
    ('shift(x, 1, "abcdefghij")', {"x": ["a"] * 11}, True),
    ('shift(x, 1, "abcdefghij")', {"x": ["a"] * 10}, False),
    ('where_np(x, "a", "abcdefghij")', {"x": [True] * 11}, True),
    ('where_np(x, "a", "abcdefghij")', {"x": [True] * 10}, False),
    ("filter(x, y)", {"x": ["abcdefghij"], "y": [0] * 11}, True),
    ("filter(x, y)", {"x": ["abcdefghij"], "y": [0] * 10}, False),
    ("ma([1, 2, 3], 101)", {}, True),  # a window longer than the series
    ("ma([1, 2, 3], 100)", {}, False),
    # Results gathered cell by cell count together.
    ('apply(x, "zfill", 10)', {"x": ["a"] * 11}, True),
    ('apply(x, "zfill", 10)', {"x": ["a"] * 10}, False),
    # A date format: "%c" writes 24 characters, a width pads to it.
    ('to_date_format("20250101", f)', {"f": "%c" * 4 + "abcde"}, True),
    ('to_date_format("20250101", f)', {"f": "%c" * 4 + "abcd"}, False),
    ("to_date_format(x, f)", {"x": ["20250101", "20250102"], "f": "%c" * 4 + "abcde"}, True),
    ("to_date_format(x, f)", {"x": ["20250101"], "f": "%c" * 4 + "abcd"}, False),
    ('to_date_format("20250101", "%101d")', {}, True),
    ('to_date_format("20250101", "%100d")', {}, False),
    ('to_date_format("20250101", "%1000Y")', {}, True),
    ('to_date_format(x, "%_1000d")', {"x": ["20250101"]}, True),
    # No longer than the format it is written from: 60 days of 2 characters.
    ('to_date_format("20250101", f)', {"f": "%d" * 60}, False),
    # An object array made a text array is weighed by its own rule (the
    # table of widened columns below).
    *[
        (formula, {"x": make(cells)}, refused)
        for make in (objects, strided_objects)
        for formula, cells, refused in [
            # Gathered cell by cell: a none read counts as given as the none it gives.
            ("str_normalize(x)", [None] * 100 + ["ab"], False),
        ]
    ],
    # The joiner "----, " written 39 times past the 110 characters and cells given.
    ('multiple_text(x, "----")', {"x": [str(i) for i in range(40)]}, True),
    ('multiple_text(x, "----")', {"x": [str(i) for i in range(20)]}, False),
]


@pytest.mark.parametrize("formula, inputs, refused", FORMULAS)
def test_a_result_past_the_limit_is_refused_and_one_at_the_limit_is_unchanged(size_limit, formula, inputs, refused):
    size_limit(None)
    lifted = solve(formula, inputs)
    formula, inputs, limit = bounded_at(100, formula, inputs)
    # Inputs that allow more than the bound alone are taken only where nothing is refused.
    assert limit >= 0 or not refused
    limit = max(limit, 0)
    size_limit(limit)
    if refused:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
            solve(formula, inputs)
    elif formula.startswith("str_random"):
        assert len(solve(formula, inputs)) == len(lifted)
    else:
        assert same_repr(solve(formula, inputs), lifted)


@pytest.mark.parametrize(
    "count",
    [np.int64(51), np.int32(51), np.uint64(51), np.int8(51), "51", 51.9, " 51 "],
    ids=repr,
)
def test_every_carrier_of_a_count_is_read_as_the_function_reads_it(size_limit, count):
    formula, inputs, limit = bounded_at(100, "tile([1, 2], n)", {"n": count})
    size_limit(limit)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
        solve(formula, inputs)
    # Called on its own, the function is allowed eight times the two characters it was given.
    size_limit(84)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(84)):
        get_functions()["zfill"](np.array(["a", "b"]), count)


def test_a_boolean_count_is_one(size_limit):
    size_limit(1)
    assert solve('tile(["a"], n)', {"n": True}) == ["a"]
    assert solve("str_random(n)", {"n": np.int64(1)}).isalnum()


def test_the_library_refuses_in_the_operators_words(size_limit):
    size_limit(6)
    with pytest.raises(MemoryError) as operator_error:
        evaluate_expression('"ab" * 4', {})
    with pytest.raises(MemoryError) as library_error:
        evaluate_expression('tile(["ab"], 4)', {})
    assert str(library_error.value) == str(operator_error.value)


class _StepByStep(Expression):
    """An engine off the native pass of `solve`: each step through its operations."""


def _python_route_of_solve(monkeypatch):
    monkeypatch.setattr(interpreter, "Eval", Faithful)
    return _StepByStep().solve


LIMIT_ROUTES = {
    "program": lambda monkeypatch: evaluate_expression,
    "python walk": lambda monkeypatch: lambda formula, inputs: Faithful(inputs).visit(parse_expression(formula)),
    "solve": lambda monkeypatch: Expression().solve,
    "solve, Python route and walk": _python_route_of_solve,
}

# Each past a limit of 5 and its allowance by the size named: the operators
# `*` and `+`, a function that measures before building, a lifting's gathering.
PAST_FIVE = [
    ('"ab" * n', {"n": 20}, 40),
    ('x + "' + "c" * 40 + '"', {"x": np.array(["a", "b"])}, 82),
    ('tile(["ab"], n)', {"n": 20}, 40),
    # Three cells of eighteen: the gathering stops at the first past 5 and eight times the six given.
    ("str_normalize(x)", {"x": np.array(["\ufdfa"] * 6)}, 54),
]


@pytest.mark.parametrize("formula, inputs, size", PAST_FIVE)
@pytest.mark.parametrize("route", list(LIMIT_ROUTES.values()), ids=list(LIMIT_ROUTES))
def test_every_route_refuses_in_the_words_of_the_limits_module(size_limit, monkeypatch, route, formula, inputs, size):
    size_limit(5)
    with pytest.raises(MemoryError) as caught:
        route(monkeypatch)(formula, inputs)
    with pytest.raises(MemoryError) as defined:
        _size_limit.refuse(size, 5)
    assert str(caught.value) == str(defined.value)
    # Raised by that function itself, whichever route or extension measured the size.
    assert _size_limit.refuse.__code__ in [frame.f_code for frame, _ in traceback.walk_tb(caught.value.__traceback__)]


NATIVE = Path(__file__).resolve().parent.parent / "native"


@pytest.mark.skipif(not NATIVE.is_dir(), reason="the native sources are not beside the tests")
def test_native_code_spells_none_of_the_limits_words():
    # The native checks call the `refuse` bound to them; a copy of its words in C++ would drift from them.
    with pytest.raises(MemoryError) as defined:
        _size_limit.refuse(123456789, 987654321)
    # Its words between the numbers, each long enough to be no chance phrase of a comment.
    words = [part for part in re.split(r"123456789|987654321", str(defined.value)) if len(part.strip()) >= 20]
    assert len(words) == 2
    sources = [path for path in sorted(NATIVE.rglob("*")) if path.suffix in (".cpp", ".hpp")]
    text = "\n".join(path.read_text(encoding="utf-8") for path in sources)
    assert [part for part in words if part in text] == []


def test_the_limit_is_read_at_every_call(size_limit):
    size_limit(10)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(10)):
        solve('zfill("a", 11)', {})
    size_limit(11)
    assert solve('zfill("a", 11)', {}) == "0" * 10 + "a"
    size_limit(0)  # no growth at all
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(0)):
        solve('zfill("a", 2)', {})


# Formulas whose results grow, each on the operator, a native kernel bound by
# the limit, or the regex pass.
GROWING = [
    ('"ab" * n', {"n": 3}),
    ('split(x, ",")', {"x": ["a,b", "c"]}),
    ('apply(x, "zfill", 4)', {"x": ["a", "b"]}),
    ('regex(x, "a.")', {"x": ["ab", "ac"]}),
]


@pytest.mark.parametrize("setting", [2**63, 2**64, 2**70, np.uint64(2**64 - 1)], ids=repr)
@pytest.mark.parametrize("formula, inputs", GROWING)
def test_a_limit_past_every_size_is_no_limit(size_limit, setting, formula, inputs):
    size_limit(None)
    lifted = solve(formula, inputs)
    size_limit(setting)
    assert same_repr(solve(formula, inputs), lifted)
    assert same_repr(Faithful(inputs_of(inputs)).visit(parse_expression(formula)), lifted)


BAD_LIMITS = [
    -1,
    -5,
    -(2**63) - 1,
    -(2**70),
    np.int64(-1),
    True,
    False,
    np.bool_(True),
    1.0,
    np.float64(6),
    np.array(6.0),  # an array's __index__ takes integer arrays only
    "6",
    b"6",
]


@pytest.mark.parametrize("setting", BAD_LIMITS, ids=repr)
@pytest.mark.parametrize("formula, inputs", GROWING[:3] + [('zfill("a", 3)', {})])
def test_a_limit_that_is_no_count_is_refused_by_name(size_limit, setting, formula, inputs):
    # Every reader of the limit (the operator, the library, the lifting, the
    # native kernels) refuses it alike, before anything grows.
    size_limit(setting)
    wanted = r"must be a non-negative integer or None"
    message = rf"^settings\.ENGINES_EXPRESSION_REPETITION_LIMIT {wanted}, not {re.escape(repr(setting))}$"
    with pytest.raises(ValueError, match=message):
        solve(formula, inputs)


@pytest.mark.parametrize(
    "setting, read", [(None, None), (2**63, None), (2**70, None), (np.uint64(7), 7), (0, 0)], ids=repr
)
def test_the_library_reads_a_lifted_limit_as_none(size_limit, setting, read):
    # The functions skip their measuring when the limit reads as none.
    from zentrim.sdk.engines.expression.functions import _size_limit

    size_limit(setting)
    assert _size_limit.limit() == read and type(_size_limit.limit()) is type(read)


@pytest.mark.parametrize("setting", [6, np.int64(6), np.int32(6), np.uint16(6)], ids=repr)
@pytest.mark.parametrize("formula, grown", [('"ab" * 4', True), ('zfill("a", 6)', False), ('zfill("a", 7)', True)])
def test_python_and_numpy_integers_are_limits(size_limit, setting, formula, grown):
    # Nothing given: the limit stands bare.
    inputs = {}
    size_limit(setting)
    if grown:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(6)):
            solve(formula, inputs)
    else:
        assert solve(formula, inputs) == "00000a"


@pytest.mark.parametrize(
    "formula, inputs",
    [
        # Results no larger than the values they are made from are never refused.
        ("zfill(x, 3)", {"x": ["abcd"] * 50}),
        ('replace(x, "a", "b")', {"x": ["a" * 20] * 20}),
        ('split(x, ",")', {"x": "abcdefghijklmnopqrstuvwxyz" * 5}),
        ("tile(x, 1)", {"x": list(range(200))}),
        ("concatenate(x, [1])", {"x": list(range(200))}),
        ('join(x, ",")', {"x": ["a"] * 200}),
        ("where_np(x, 1, 2)", {"x": [True] * 200}),
        ("apply(x, \"abs\")", {"x": list(range(-100, 100))}),
        ("str_normalize(x)", {"x": "e\u0301" * 100}),
        ('str_concat(x, y, "-")', {"x": ["abc"] * 60, "y": ["abc"] * 60}),
    ],
)
def test_values_larger_than_the_limit_pass_through_when_nothing_grows(size_limit, formula, inputs):
    size_limit(None)
    lifted = solve(formula, inputs)
    size_limit(100)
    assert same_repr(solve(formula, inputs), lifted)


def test_normalisation_within_the_limit_is_the_hosts(size_limit):
    size_limit(100)
    text = "\ufdfa" * 5 + "Å" + "e\u0301"
    expected = "".join(
        c for c in unicodedata.normalize("NFKD", text).replace("\u00c5", "A") if unicodedata.category(c) != "Mn"
    )
    assert solve("str_normalize(x)", {"x": text}) == expected
    # An unknown form still gives none, also for a text the limit measures.
    assert solve('str_normalize(x, "NFX")', {"x": "\ufdfa" * 6}) is None


# ---------------------------------------------------------------- the operator's count


OPERATOR_COUNTS = [np.int64(30), np.int32(30), np.uint64(30), np.int16(30)]


class Faithful(Eval):
    """The Python walk of the evaluator, which calls the same multiplication."""

    def visit(self, tree):
        return super().visit(tree)


@pytest.mark.parametrize("count", OPERATOR_COUNTS, ids=repr)
@pytest.mark.parametrize("formula", ['"x" * n', 'n * "x"', "x * n"])
def test_the_operator_reads_numpy_integer_counts_as_ints(size_limit, formula, count):
    inputs = {"n": count, "x": ("a",)} if formula == "x * n" else {"n": count}
    # Thirty items: at the limit and the allowance for the count (and the tuple) given.
    at = 30 - GIVEN_TIMES * given_size(inputs)
    size_limit(at - 1)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(at - 1)):
        evaluate_expression(formula, inputs)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(at - 1)):
        Faithful(inputs).visit(parse_expression(formula))
    size_limit(at)
    expected = ("a",) * 30 if formula == "x * n" else "x" * 30
    assert evaluate_expression(formula, inputs) == expected
    assert Faithful(inputs).visit(parse_expression(formula)) == expected


# Sizes exactly at a limit answer; one past it, refused. The last column is
# what the formula gives at the limit.
AT_THE_LIMIT = [
    # One repetition grows nothing, however long the text.
    ('"abc" * n', {"n": 1}, 2, None, "abc"),
    ('"abc" * n', {"n": np.int64(1)}, 2, None, "abc"),
    ('"abc" * n', {"n": 2}, 6, 5, "abcabc"),
    # Two cells of three characters each.
    ('x + "c"', {"x": np.array(["ab", "cd"])}, 6, 5, np.array(["abc", "cdc"])),
    ('"c" + x', {"x": np.array(["ab", "cd"])}, 6, 5, np.array(["cab", "ccd"])),
    # An object array becomes a text array of two cells of three: no more
    # than eight times the four characters given, never refused.
    ("upper(x)", {"x": np.array(["a", "bbb"], dtype=object)}, 0, None, np.array(["A", "BBB"])),
    # A number cell counts as given: 2 cells of 6 within the 38 given.
    ("upper(x)", {"x": np.array([1, "abcdef"], dtype=object)}, 10, None, np.array(["1", "ABCDEF"])),
    # 2 cells of 36 for the 68 given.
    ("upper(x)", {"x": np.array([1, "a" * 36], dtype=object)}, 0, None, np.array(["1", "A" * 36])),
]


@pytest.mark.parametrize("formula, inputs, at, past, expected", AT_THE_LIMIT)
@pytest.mark.parametrize("walk", ["program", "python walk"])
def test_a_size_exactly_at_the_limit_answers_and_one_past_is_refused(
    size_limit, walk, formula, inputs, at, past, expected
):
    def run(formula, inputs):
        if walk == "program":
            return evaluate_expression(formula, inputs)
        return Faithful(inputs).visit(parse_expression(formula))

    # The inputs written in the formula where their allowance alone would pass the size.
    size_limit(max(bounded_at(at, formula, inputs)[2], 0))
    got = run(*bounded_at(at, formula, inputs)[:2])
    assert type(got) is type(expected) and np.array_equal(got, expected)
    if isinstance(expected, np.ndarray):
        assert got.dtype == expected.dtype
    if past is not None:
        formula, inputs, limit = bounded_at(past, formula, inputs)
        size_limit(limit)
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
            run(formula, inputs)


def test_the_operator_leaves_arrays_and_other_numbers_to_their_own_rules(size_limit):
    size_limit(6)
    assert Expression().solve("x * n", {"x": [1, 2], "n": np.int64(100)}) == [100, 200]
    with pytest.raises(TypeError):
        evaluate_expression('"x" * n', {"n": 100.0})
    with pytest.raises(TypeError):
        evaluate_expression('"x" * n', {"n": np.float64(100)})


# Joining cell by cell: a text array and a text (or two text arrays) of 10
# cells or characters each; past a limit of 100 only where the result grows
# past both sides together.
JOINS = [
    ("x + y", {"x": ["a"] * 10, "y": "b" * 10}, True),  # 10 cells of 11 characters
    ("y + x", {"x": ["a"] * 10, "y": "b" * 10}, True),
    ("x + y", {"x": ["a"] * 10, "y": ["b" * 9] * 10}, False),  # 100 characters, no larger than both sides
    ("x + y", {"x": [["a"]] * 10, "y": [["b" * 10] * 10]}, True),  # broadcast to 10 x 10 cells
    ("x + y", {"x": np.array(["a", None] * 5, dtype=object), "y": "b" * 10}, True),
    ("x + y", {"x": list(range(200)), "y": 1}, False),  # numbers never join
    ('"a" * 60 + y', {"y": "b" * 60}, False),  # two texts make no more than both
]


@pytest.mark.parametrize("formula, inputs, refused", JOINS)
def test_the_plus_operator_refuses_to_join_text_cells_past_the_limit(size_limit, formula, inputs, refused):
    size_limit(None)
    try:
        expected = solve(formula, inputs)
    except TypeError:
        expected = TypeError
    formula, inputs, limit = bounded_at(100, formula, inputs)
    size_limit(max(limit, 0))
    for route in (solve, lambda f, i: Faithful(dict(i)).visit(parse_expression(f))):
        if refused:
            with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
                route(formula, {k: np.array(v) if isinstance(v, list) else v for k, v in inputs.items()})
        elif expected is TypeError:
            with pytest.raises(TypeError):
                route(formula, {k: np.array(v) if isinstance(v, list) else v for k, v in inputs.items()})
        else:
            got = route(formula, {k: np.array(v) if isinstance(v, list) else v for k, v in inputs.items()})
            assert same_repr(got, expected)


# ---------------------------------------------------------------- results gathered cell by cell


def objects(*cells):
    return np.array(cells, dtype=object)


# Functions lifted cell by cell, each result within the limit on its own; at a
# limit of 100 the gathered array is refused just past it (True) and built at
# it (False). Texts alone make one text array, every cell as wide as the
# widest; with none among them, an object array holding each text.
GATHERED = [
    ("str_normalize(x)", {"x": ["\ufdfa"] * 6}, True),  # 6 cells of 18 characters
    ("str_normalize(x)", {"x": ["\ufdfa"] * 5}, False),
    ("str_normalize(x)", {"x": ["\ufdfa"] + ["a"] * 5}, True),  # 6 cells as wide as the widest
    ("str_normalize(x)", {"x": objects(*["\ufdfa"] * 6, None)}, True),  # 108 characters and a none
    ("str_normalize(x)", {"x": objects(*["\ufdfa"] * 5, *[None] * 10)}, False),
    # Ten characters per cell from five, past the 65 given (cells and the other arguments).
    ('regex(x, "a", "replace", "bb")', {"x": ["aaaaa"] * 11}, True),
    ('regex(x, "a", "replace", "bb")', {"x": ["aaaaa"] * 10}, False),
    # Each text no longer than its cell, but the array is as wide as the longest.
    ("str_slice(x, 0)", {"x": objects("a" * 60, *["b"] * 20)}, True),
    ("str_slice(x, 0)", {"x": objects("a" * 60, *["b"] * 20, None)}, False),
    ('regex(x, ".*")', {"x": objects("a" * 60, *["b"] * 20)}, True),
    ('regex(x, ".*")', {"x": objects("a" * 60, *["b"] * 20, None)}, False),
    ('regex(x, ".*")', {"x": objects(None, "a" * 60, *["b"] * 20)}, False),
    ('apply(x, "str_slice", 0)', {"x": objects("a" * 60, *["b"] * 20)}, True),
    ('apply(x, "str_slice", 0)', {"x": objects("a" * 60, *["b"] * 20, None)}, False),
    # Numbers the formula wrote itself (the list is moved into it) are
    # weighed as they are written: 50 texts of 30 and of 24 characters.
    ("to_format(x, n)", {"x": [1e20] * 50, "n": "N2"}, True),
    ("str_concat(x)", {"x": [-1.2345678901234567e-300] * 50}, True),
    # Nothing grows: as large as the values given, however large that is.
    ("str_normalize(x)", {"x": ["abcd"] * 50}, False),
    ('apply(x, "str_slice", 0)', {"x": objects(*["abcd"] * 50)}, False),
    ("str_slice(x, 0, 3)", {"x": objects(*["abcd"] * 50)}, False),
    ('regex(x, "b.")', {"x": ["abcd"] * 50}, False),
]


def evaluator_routes():
    """The compiled program and the Python walk of the evaluator, each given the inputs as arrays."""

    def arrays(inputs):
        return {k: np.array(v) if isinstance(v, list) else v for k, v in inputs.items()}

    return [
        lambda formula, inputs: evaluate_expression(formula, arrays(inputs)),
        lambda formula, inputs: Faithful(arrays(inputs)).visit(parse_expression(formula)),
    ]


@pytest.mark.parametrize("formula, inputs, refused", GATHERED)
def test_results_gathered_cell_by_cell_are_refused_together_past_the_limit(size_limit, formula, inputs, refused):
    size_limit(None)
    expected = solve(formula, inputs)
    # Where the object arrays given allow more than the bound, refused at the bare limit all the same.
    formula, inputs, limit = bounded_at(100, formula, inputs)
    limit = limit if limit >= 0 else 100
    size_limit(limit)
    for route in evaluator_routes():
        if refused:
            with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
                route(formula, inputs)
        else:
            assert same_repr(route(formula, inputs), expected)


def test_the_gathering_stops_at_the_first_cell_past_the_limit(size_limit):
    seen = []

    def grow(text):
        seen.append(text)
        return text * 100

    # Called on its own: the sixteen characters given allow 128 past the limit.
    size_limit(872)
    with pytest.raises(MemoryError, match=r"repetition of 1100 characters .* limit of 872 "):
        vectorize(grow)(np.array(list("abcdefghijklmnop")))
    assert seen == list("abcdefghijk")


# Ten small cells, each lifted to an array: the arrays count cell by cell,
# however little the call was given.
TEN_SMALL_CELLS = [
    np.arange(10.0),
    np.arange(10),
    np.array(list("abcdefghij")),
    np.array([None] * 10, dtype=object),
    np.arange(10.0).reshape(10, 1),
]


@pytest.mark.parametrize("cells", TEN_SMALL_CELLS, ids=lambda a: f"{a.dtype}{a.shape}")
@pytest.mark.parametrize("per_cell, refused", [(1000, True), (400, False)])
def test_arrays_that_lifted_cells_return_are_weighed_by_their_cells(size_limit, cells, per_cell, refused):
    lifted = vectorize(lambda cell: np.zeros(per_cell))
    size_limit(5000)
    if refused:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(5000)):
            lifted(cells)
    else:
        assert lifted(cells).shape == (10, per_cell)


def test_the_gathering_reads_the_limit_once_and_only_once_results_outgrow_what_was_given(size_limit):
    class Counted:
        reads = 0

        def __index__(self):
            Counted.reads += 1
            return 10**6

    size_limit(Counted())
    vectorize(lambda text: text[:1])(np.array(["ab"] * 5))
    assert Counted.reads == 0
    vectorize(lambda text: text * 3)(np.array(["ab"] * 5))
    assert Counted.reads == 1


def test_the_regex_pass_and_the_cell_by_cell_route_refuse_alike(size_limit, monkeypatch):
    from zentrim.sdk.engines.expression.functions import string as text_module

    regex = get_functions()["regex"]
    cells = objects("a" * 60, *["b"] * 20)
    size_limit(100)
    with pytest.raises(MemoryError) as passed:
        regex(cells, ".*")
    monkeypatch.setattr(text_module, "_compiled", lambda pattern: re.compile(pattern))  # the pass steps aside
    with pytest.raises(MemoryError) as walked:
        regex(cells, ".*")
    assert str(passed.value) == str(walked.value)


# An object array holding one long text among many short cells, at the limit
# where one text array as wide as the longest would once have been refused
# (past 64 times what its cells held and the limit with its allowance), and
# whether it was: the figures in the comments are those of that old rule. No
# text array is made of them now past four times what they hold and 1,024
# more, and none is refused for its shape.
WIDENED = [
    # An object array made a text array, read in place or (strided) cell by
    # cell: the widest cell wherever it stands, an empty text in one. 65 cells
    # of 10 for the 10 held: past 569 + 8 * 10, at 570 + 8 * 10; 64 cells are
    # 64 times what they held.
    *[
        (formula, {"x": make(cells)}, limit, refused)
        for make in (objects, strided_objects)
        for formula, cells, limit, refused in [
            ("upper(x)", ["a" * 10] + [""] * 64, 569, True),
            ("upper(x)", ["a" * 10] + [""] * 64, 570, False),
            ("upper(x)", ["a" * 10] + [""] * 63, 0, False),
            # Empty texts hold nothing: one cell each past the limit.
            ("upper(x)", [""] * 101, 100, True),
            ("upper(x)", [""] * 101, 101, False),
        ]
    ],
    # 201 cells of 400 hold 1200 (80,400 > 76,800): past 75,599 + 8 * 600, at 75,600 + 8 * 600.
    ("upper(x)", {"x": np.array([None] * 200 + ["a" * 400], dtype=object)}, 75599, True),
    ("upper(x)", {"x": np.array([None] * 200 + ["a" * 400], dtype=object)}, 75600, False),
    ("upper(x)", {"x": strided_objects([None] * 200 + ["a" * 400])}, 75599, True),
    # 176 cells of 400 are exactly 64 times the 1100 held: never refused; 177
    # of them hold 1104 and are refused past 66,191 + 8 * 576.
    ("upper(x)", {"x": np.array([None] * 175 + ["a" * 400], dtype=object)}, 0, False),
    ("upper(x)", {"x": np.array([None] * 176 + ["a" * 400], dtype=object)}, 66191, True),
    ("upper(x)", {"x": np.array([None] * 176 + ["a" * 400], dtype=object)}, 66192, False),
    # 21 cells of 40 are no more than 64 times the 120 held: never refused.
    ("upper(x)", {"x": np.array([None] * 20 + ["a" * 40], dtype=object)}, 0, False),
    # 100 cells of 10: past 919 + 80, at 920 + 80.
    ("str_len(x)", {"x": np.array([""] * 99 + ["a" * 10], dtype=object)}, 919, True),
    ("str_len(x)", {"x": np.array([""] * 99 + ["a" * 10], dtype=object)}, 920, False),
    # A number, taken to be written in up to 32 characters, sends the array down the object route.
    ("upper(x)", {"x": np.array([1] * 10 + ["a" * 40], dtype=object)}, 0, False),
    ("upper(x)", {"x": np.array([1, None] * 5 + ["a" * 40], dtype=object)}, 0, False),
    # A number held as 32 characters, given as one cell: 102 cells of 400
    # for the 432 held, past 37,591 + 8 * 401, at 37,592 + 8 * 401.
    ("upper(x)", {"x": np.array([1] + [""] * 100 + ["a" * 400], dtype=object)}, 37591, True),
    ("upper(x)", {"x": np.array([1] + [""] * 100 + ["a" * 400], dtype=object)}, 37592, False),
    ("upper(x)", {"x": np.array([None] * 40, dtype=object)}, 0, False),  # none written as its text
    # None's four characters set the width.
    ("upper(x)", {"x": np.array([None] * 20 + ["a"] * 6, dtype=object)}, 0, False),
    ("upper(x)", {"x": np.array([12345] * 40, dtype=object)}, 0, False),  # numbers written as texts
    ("upper(x)", {"x": np.array(["a" * 10] * 11, dtype=object)}, 0, False),  # texts no wider than given
    # 101 distinct texts, one of 200, for the 300 held: past 17,799 + 8 * 300, at 17,800 + 8 * 300.
    (
        "multiple_text(x)",
        {"x": np.array(["a" * 200] + [chr(0x100 + i) for i in range(100)], dtype=object)},
        17799,
        True,
    ),
    (
        "multiple_text(x)",
        {"x": np.array(["a" * 200] + [chr(0x100 + i) for i in range(100)], dtype=object)},
        17800,
        False,
    ),
    # 64 rows of 128 for the 128 held are 64 times what they held: never refused.
    ("str_concat(x)", {"x": np.array(["a" * 128] + [""] * 63, dtype=object)}, 0, False),
    # 100 rows of 201 with the text joined, for the 300 held: past 18,499 + 8 * 200, at 18,500 + 8 * 200.
    ('str_concat(x, "-")', {"x": np.array(["a" * 200] + [""] * 99, dtype=object)}, 18499, True),
    ('str_concat(x, "-")', {"x": np.array(["a" * 200] + [""] * 99, dtype=object)}, 18500, False),
    # The texts among the cells, 100 of 200 for the 200 held: past 18,391 + 8 * 201, at 18,392 + 8 * 201.
    ("drop_nas(x)", {"x": np.array(["a" * 200] + [""] * 99 + [None], dtype=object)}, 18391, True),
    ("drop_nas(x)", {"x": np.array(["a" * 200] + [""] * 99 + [None], dtype=object)}, 18392, False),
]


@pytest.mark.parametrize("formula, inputs, limit, refused", WIDENED)
def test_text_functions_never_refuse_an_uneven_column_for_its_shape(size_limit, formula, inputs, limit, refused):
    # Where one text array would once have been refused (`refused`), the texts are host texts instead: the
    # same answer at the limit it was refused at, and at a limit of 0.
    size_limit(None)
    lifted = solve(formula, inputs)
    for cap in (limit, 0):
        size_limit(cap)
        assert same_repr(solve(formula, inputs), lifted), (formula, cap)


# ---------------------------------------------------------------- zfill of empty texts


def test_zfill_of_an_empty_text_never_takes_a_sign_from_freed_memory():
    # numpy writes an empty text's zeros over an output buffer it has not
    # cleared and then reads a sign there: memory just freed from texts full
    # of minus signs is where that shows.
    zfill = get_functions()["zfill"]
    signed = []
    for _ in range(20):
        for cells in range(1, 9):
            for width in range(1, 10):
                freed = np.strings.zfill(np.full(cells, "-" * width), width)
                del freed
                got = zfill(np.array([""] * cells), width)
                signed += [cell for cell in got.tolist() if cell != "0" * width]
    assert signed == []


@pytest.mark.parametrize("width", [0, 1, 4, 9])
def test_zfill_of_an_empty_text_is_all_zeros(width):
    zfill = get_functions()["zfill"]
    texts = ["", "-1", "+", "", "-", "ab", ""]
    for shape in range(1, len(texts) + 1):
        got = zfill(np.array(texts[:shape]), width)
        assert got.tolist() == [text.zfill(width)[:width] if width else "" for text in texts[:shape]]
    assert zfill("", width) == "0" * width


# ---------------------------------------------------------------- at the default limit, in a capped child


def under_address_sanitizer():
    try:
        with open("/proc/self/maps") as maps:
            return "libasan" in maps.read()
    except OSError:
        return False


# Formulas a hostile user tried, with the Python expression of their inputs.
HOSTILE = [
    ("str_random(100000000)", "{}"),
    ('zfill(["a", "b"], 400000000)', "{}"),
    ('zfill("a", 1000000000)', "{}"),
    ('ljust("a", 1000000000)', "{}"),
    ('rjust("a", 1000000000)', "{}"),
    ('center("a", 1000000000)', "{}"),
    ('zfill(tile(["a"], 1000000), 2500)', "{}"),
    ('replace(x, "a", y)', "{'x': 'a' * 1000, 'y': 'b' * 1000000}"),
    ("len(tile([1], 500000000))", "{}"),
    ('split(tile(["a,b,c,d"], 9999999), ",")', "{}"),
    # Each text cut into 10,001 parts as wide as its longest: 100 million characters from 20,000.
    ('split(x, ",")', "{'x': np.array(['x' * 10000 + ',' * 10000] * 3)}"),
    ("str_normalize(x)", "{'x': '\\ufdfa' * 10000000}"),
    ('"x" * n', "{'n': np.int64(20000000)}"),
    ('n * "x"', "{'n': np.int32(20000000)}"),
    ('"x" * n', "{'n': np.uint64(20000000)}"),
    ('n * "x"', "{'n': np.int64(10 ** 12)}"),
    ('tile(["a"], 5000000) + zfill("a", 5000000)', "{}"),
    # Every cell within the limit, all of them together far past it.
    ('str_normalize(tile(["\ufdfa"], 9000000))', "{}"),
    ('regex(tile(["a"], 1000000), "a", "replace", y)', "{'y': 'b' * 1000}"),
    # The long date formats of '%c' are refused at this limit by their own test below.
    # Two thousand million characters, which a buffer of 256 times the format's length holds.
    ("to_date_format(x, f)", "{'x': '20250101', 'f': '%2000000000d' + 'x' * 8000000}"),
    # One long text repeated into many cells of an object array: each copy weighs its characters.
    ('sum(find(tile(["x" * 9999999, None], 5000000), "y"))', "{}"),
    ('len(upper(tile(["x" * 9999999, None], 5000000)))', "{}"),
    ('len(upper(tile(["x" * 9999999, None], 150)))', "{}"),
    ('apply(tile(["x" * 9999999, None], 150), "upper")', "{}"),
    ('len(upper(repeat(["x" * 9999999, None], 150)))', "{}"),
    ('len(upper(resize(["x" * 9999999, None], 300)))', "{}"),
    ('cast_date(tile(["x" * 9999999, None], 20))', "{}"),
]

# Just under the default limit: built as before.
WITHIN = [
    ("len(tile([1], 9999999))", "{}", 9999999),
    ('len(zfill("a", 10000000))', "{}", 10000000),
    ('len(replace(x, "a", y))', "{'x': 'a' * 9, 'y': 'b' * 1000000}", 9000000),
    ("len(str_normalize(x))", "{'x': '\\ufdfa' * 500000}", 9000000),
    ('len(str_normalize(tile(["\ufdfa"], 500000)))', "{}", 500000),
    ('len("x" * n)', "{'n': np.int64(10000000)}", 10000000),
    ('len(str_random(9999999, "ß"))', "{}", 9999999),
    # numpy's scalar beside a long text is written as its text, not cast by numpy at 500 bytes a character.
    ('len([x, is_upper("A")])', "{'x': 'x' * 5000000}", 2),
    # One long text among a thousand cells widens none of them: its map alone is made.
    ('len(upper(append(tile([None], 1000), zfill("a", 9999999))))', "{}", 1001),
    ('len(str_len(append(tile([1, None], 500), zfill("a", 9999999))))', "{}", 1001),
    ('len(str_concat(x, ","))', "{'x': np.array(['a' * 1000000] + [str(i) for i in range(999)], dtype=object)}", 1000),
    ("len(drop_nas(x))", "{'x': np.array(['a' * 1000000] + [str(i) for i in range(999)], dtype=object)}", 1000),
    (
        "str_len(multiple_text(x))",
        "{'x': np.array(['a' * 1000000] + [str(i) for i in range(999)], dtype=object)}",
        1000000 + 2887 + 2 * 999,
    ),
    ('str_len(to_date_format("20250101", f))', "{'f': '%c' * 416666 + 'x' * 16}", 10000000),
]


@pytest.mark.skipif(under_address_sanitizer(), reason="AddressSanitizer cannot run under an address-space cap")
def test_hostile_formulas_are_refused_at_the_default_limit_within_a_capped_address_space():
    done = run_child(
        f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        import numpy as np
        from zentrim.sdk.engines.expression import Expression

        for formula, inputs in {HOSTILE!r}:
            try:
                Expression().solve(formula, eval(inputs))
                print("built", formula)
            except MemoryError as error:
                text = str(error)
                named = "ENGINES_EXPRESSION_REPETITION_LIMIT" in text and "limit of 10000000" in text
                print("named" if named else "unnamed " + text, formula)
        for formula, inputs, expected in {WITHIN!r}:
            print("same" if Expression().solve(formula, eval(inputs)) == expected else "differs", formula)
        """,
        timeout=600,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert len(lines) == len(HOSTILE) + len(WITHIN), lines
    assert [line for line in lines if not re.match(r"(named|same) ", line)] == []


@pytest.mark.parametrize(
    "formula, inputs",
    [
        ('str_len(to_date_format("20250101", f))', "{'f': '%c' * 4999999}"),
        ('upper(str_concat(to_date_format("20250101", f), "a"))', "{'f': '%c' * 4999999}"),
        ("str_len(to_date_format(x, f))", "{'x': ['20250101'] * 3, 'f': '%c' * 4999999}"),
        # Widths of three digits, each short of the limit, 75 million characters in all.
        ('str_len(to_date_format("20250101", f))', "{'f': '%999Y' * 75000}"),
        ("str_len(to_date_format(x, f))", "{'x': ['20250101'], 'f': '%999Y' * 75000}"),
        # Directives each too wide for the buffer of a call of its own, in a format whose buffer holds them.
        ('str_len(to_date_format("20250101", f))', "{'f': '%9000000Y' * 3 + 'x' * 110000}"),
        ("str_len(to_date_format(x, f))", "{'x': ['20250101'] * 3, 'f': '%9000000Y' * 3 + 'x' * 110000}"),
        ('str_len(to_date_format("20250101", f))', "{'f': '%9000000Y' + 'x' * 5000 + '%9000000Y' + 'x' * 70000}"),
        # The empty text, once two thousand million characters are written into the buffer it fills.
        ('str_len(to_date_format("20250101", f))', "{'f': '%1900Y' * 1398101}"),
    ],
)
def test_a_long_date_format_is_refused_before_the_text_is_built(formula, inputs):
    done = run_child(
        f"""
        import resource
        import numpy as np
        from zentrim.sdk.engines.expression import Expression

        inputs = {inputs}
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            Expression().solve({formula!r}, inputs)
            print("built")
        except MemoryError as error:
            print("refused", error)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
        """,
        timeout=600,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    answer, grown_mb = done.stdout.splitlines()
    assert answer.startswith("refused repetition of ") and "limit of 10000000" in answer
    assert int(grown_mb) < 500


@pytest.mark.parametrize(
    "output_format, written",
    [
        ("%999Y", 999),
        ("%0999d%%", 1000),
        ("%999Y%999Y", None),
        ("%500Y" * 2 + "x", None),
        ("%1001Y", None),
        # Plain characters around directives count as themselves.
        ("x" * 900 + "%99d", 999),
    ],
)
@pytest.mark.parametrize("walk", ["program", "python walk"])
def test_directive_widths_are_weighed_whatever_their_digits(size_limit, walk, output_format, written):
    formula, inputs, limit = bounded_at(1000, 'str_len(to_date_format("20250101", f))', {"f": output_format})
    size_limit(limit)
    run = (
        (lambda: solve(formula, inputs))
        if walk == "program"
        else (lambda: Faithful(inputs).visit(parse_expression(formula)))
    )
    if written is None:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
            run()
    else:
        assert run() == written


@pytest.mark.parametrize("extra, refused", [("", False), ("x", True)])
def test_a_date_format_is_measured_across_its_pieces(size_limit, extra, refused):
    # 5000 directives of 24 characters: more than one piece of the measure.
    formula, inputs, limit = bounded_at(120_000, "to_date_format(x, f)", {"x": "20250101", "f": "%c" * 5000 + extra})
    size_limit(limit)
    if refused:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
            solve(formula, inputs)
    else:
        assert solve(formula, inputs) == "Wed Jan  1 00:00:00 2025" * 5000


# ---------------------------------------------------------------- the kernels' own bounds


def test_split_cells_declines_exactly_past_its_character_bound():
    from zentrim.sdk.engines.expression.functions._kernels import string as kernels

    rng = np.random.default_rng(20261216)
    for _ in range(200):
        cells = ["".join(rng.choice(list("ab,,"), size=rng.integers(0, 12))) for _ in range(rng.integers(1, 6))]
        texts = np.array(cells)
        parts = [text.split(",") for text in cells]
        chars = sum(len(split) * max(max(map(len, split)), 1) for split in parts)
        whole = kernels.split_cells(texts, ",", -1)
        assert [cell.tolist() for cell in whole] == parts
        assert repr(kernels.split_cells(texts, ",", -1, chars)) == repr(whole)
        assert kernels.split_cells(texts, ",", -1, chars - 1) is None


def test_apply_each_stops_once_past_its_size_bound():
    from zentrim.sdk.engines.expression.functions._kernels import list as kernels

    seen = []

    def widen(text, width):
        seen.append(text)
        return text * width

    texts = np.array(["a", "bb", "ccc"])
    assert kernels.apply_each(texts, widen, (2,), 18) == ["aa", "bbbb", "cccccc"]
    # Texts alone make one text array: three cells as wide as the widest.
    assert kernels.apply_each(texts, widen, (2,), 17) == 18
    seen.clear()
    # Past 5 at the second result: the walk ends there, with the size reached.
    assert kernels.apply_each(texts, widen, (2,), 5) == 6
    assert seen == ["a", "bb"]
    arrays = [np.zeros(3), np.array(["abcd"]), 7]
    assert kernels.apply_each(range(3), lambda i: arrays[i], (), 7) == 8
    # Results no larger than the elements they come from always pass.
    assert len(kernels.apply_each(arrays, lambda value: value, (), 7)) == 3


@pytest.mark.parametrize("name", ["to_lower", "to_upper"])
def test_the_older_case_changes_weigh_the_one_text_of_an_object_array(size_limit, name):
    # Twenty cells sharing one text of 100,000 characters write 2,000,000 characters, past a limit of 100,000
    # and the 160 the twenty cells allow.
    cells = np.empty(20, dtype=object)
    cells[:] = ["x" * 100_000] * 20
    size_limit(100_000)
    with pytest.raises(MemoryError, match="^repetition of 2000000 characters or items exceeds the limit of 100000 "):
        get_functions()[name](cells)
    size_limit(2_000_000)
    assert len(get_functions()[name](cells)) > 2_000_000


@pytest.mark.parametrize("other", [None, "z", 7])
def test_apply_gathers_uneven_texts_by_the_width_rule(size_limit, other):
    # A thousand short names and one long text: one fixed-width array would hold 5,200 characters a cell.
    size_limit(50_000)
    names = objects(*[f"name{i}" for i in range(1000)], "y" * 5200, other)
    expected = get_functions()["upper"](names)
    got = get_functions()["apply"](names, "upper")
    assert got.dtype == object and expected.dtype == object
    assert got.tolist() == expected.tolist()
    assert Expression().solve('apply(x, "upper")', {"x": names}) == expected.tolist()
    # As even as the width rule allows: one text array.
    even = objects(*["ab"] * 4000, "y" * 8)
    assert get_functions()["apply"](even, "upper").dtype == np.dtype("<U8")


@pytest.mark.skipif(under_address_sanitizer(), reason="AddressSanitizer cannot run under an address-space cap")
def test_apply_of_long_texts_fails_with_memory_error_when_the_address_space_runs_out():
    # apply gathers upper's numpy texts; the result list copies each. Under a cap found by halving, then
    # lowered a mebibyte or two at a time, the allocations fail at every step of the evaluation in turn,
    # that copy among them: each must raise MemoryError, none may end the process.
    done = run_child(
        """
        import ctypes, resource
        from zentrim.config import settings
        from zentrim.sdk.engines.expression import Expression

        # Each block past 128 KiB mapped apart and given back when freed (glibc's M_MMAP_THRESHOLD, fixed):
        # else what one run frees may stay in the heap, behind a small block made later, for the next run to
        # reuse under any cap, and no step would meet a failed allocation.
        ctypes.CDLL(None).mallopt(-3, 128 << 10)
        settings.ENGINES_EXPRESSION_REPETITION_LIMIT = None
        formula = 'apply(tile(["x" * 500000, None], 40), "upper")'
        engine = Expression()
        engine.solve(formula, {})
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/status") as status:
            base = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize"))

        def built(budget):
            resource.setrlimit(resource.RLIMIT_AS, (base + budget, hard))
            try:
                return len(engine.solve(formula, {})) == 80
            except MemoryError:
                return False
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (hard, hard))

        low, high = 0, 1 << 29
        while high - low > 1 << 20:
            middle = (low + high) // 2
            low, high = (low, middle) if built(middle) else (middle, high)
        print(high < 1 << 29, [built(high - (step << 20)) for step in range(0, 16, 2)].count(False))
        """,
        timeout=300,
    )
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert done.stdout.split() == ["True", "7"]
