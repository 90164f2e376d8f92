"""Errors whose message names no formula idiom carry one note that does.

Each error keeps its class and message, whichever route raises it, and
carries the note once, however many layers it passes.
"""

import datetime
import decimal
import re
import sys
import traceback
import warnings
import zoneinfo
from collections import UserDict
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from lark.exceptions import UnexpectedInput

from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.expression import Expression, _notes, interpreter, validator
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression


class _Walk(Eval):
    """Overrides one method, which sends every step of the walk through Python."""

    def visit(self, tree):
        return super().visit(tree)


class _Engine(Expression):
    """An engine off the native pass of `solve`: each step through its operations."""


def _python_checks(monkeypatch):
    # A replaced validator function sends the input checks through Python.
    original = validator.validate_external_values
    monkeypatch.setattr(validator, "validate_external_values", lambda values: original(values))


def _python_walk(monkeypatch):
    monkeypatch.setattr(interpreter, "Eval", _Walk)


SOLVE_ROUTES = {
    "solve": ([], lambda formula, inputs: Expression().solve(formula, inputs)),
    "solve step by step": ([], lambda formula, inputs: _Engine().solve(formula, inputs)),
    "solve, Python checks": ([_python_checks], lambda formula, inputs: _Engine().solve(formula, inputs)),
    "solve, Python walk": ([_python_walk], lambda formula, inputs: Expression().solve(formula, inputs)),
}
EVALUATION_ROUTES = {
    "evaluate_expression": ([], evaluate_expression),
    "evaluate_expression, Python walk": ([_python_walk], evaluate_expression),
}


def _route(request, monkeypatch):
    patches, run = request.param
    for patch in patches:
        patch(monkeypatch)
    return run


@pytest.fixture(params=list((SOLVE_ROUTES | EVALUATION_ROUTES).values()), ids=list(SOLVE_ROUTES | EVALUATION_ROUTES))
def route(request, monkeypatch):
    """Runs a formula over inputs on one route of the engine."""
    return _route(request, monkeypatch)


@pytest.fixture(params=list(SOLVE_ROUTES.values()), ids=list(SOLVE_ROUTES))
def solve_route(request, monkeypatch):
    """Runs a formula over inputs on one route of `solve`."""
    return _route(request, monkeypatch)


@pytest.fixture(params=list(EVALUATION_ROUTES.values()), ids=list(EVALUATION_ROUTES))
def evaluation_route(request, monkeypatch):
    """Runs a formula over inputs on one route of `evaluate_expression`, which checks no input."""
    return _route(request, monkeypatch)


def _refusal_of(run, formula, inputs):
    try:
        run(formula, inputs)
    except Exception as error:  # noqa: BLE001 - the refusal itself is what the tests read
        return error
    raise AssertionError(f"{formula!r} answered")


def _assert_noted(error, note):
    """``error`` carries ``note`` alone, or no note for None; on every route the note is the very
    object `_notes` defines, so no route adds words of its own."""
    notes = getattr(error, "__notes__", [])
    assert notes == ([note] if note else [])
    assert all(added is note for added in notes)


def _parser_refusal(formula):
    # lark's own refusal, as the engine raised it before it added notes.
    with pytest.raises(UnexpectedInput) as caught:
        interpreter.parser.parse(formula)
    assert not hasattr(caught.value, "__notes__")
    return caught.value


@pytest.mark.parametrize(
    "formula, note",
    [
        ("x ** 2", _notes.POWER),
        ("**2", _notes.POWER),
        ("2 * x**-1", _notes.POWER),
        ("x[0]", _notes.ELEMENT),
        ("x [0]", _notes.ELEMENT),
        ("sum(x)[0]", _notes.ELEMENT),
        ('"abc"[0]', _notes.ELEMENT),
        ("[1, 2][0]", _notes.ELEMENT),
        ("x * ", None),
        ("x * * 2", None),
        ("x not [1, 2]", None),  # `not in` misspelt, no element taken
        ("[1, 2", None),
        ("x $ 2", None),
    ],
)
def test_syntax_errors_of_power_and_element_carry_a_note(route, formula, note):
    error = _refusal_of(route, formula, {"x": np.array([1.0, 2.0])})
    bare = _parser_refusal(formula)
    assert type(error) is type(bare) and str(error) == str(bare)
    _assert_noted(error, note)


@pytest.mark.parametrize(
    "formula, inputs, note",
    [
        ('"up" if x > 0 else "down"', {"x": np.array([1, -1])}, _notes.WHERE),
        pytest.param(
            "1 if x else 2",
            {"x": np.array([], dtype=float)},
            _notes.WHERE,
            marks=pytest.mark.skipif(
                np.lib.NumpyVersion(np.__version__) < "2.2.0", reason="numpy refuses an empty array's truth from 2.2"
            ),
        ),
        ("(1 if x > 0 else 2) if True else 3", {"x": np.array([1.0, 2.0])}, _notes.WHERE),
        ("1 if x * 2 + 1 > 0 else 0", {"x": np.array([1.0, 2.0])}, _notes.WHERE),
        # A ValueError of the test's own evaluation is no truth test.
        ("1 if x + [1, 2, 3] else 2", {"x": np.array([1.0, 2.0])}, None),
    ],
)
def test_a_conditional_over_an_array_carries_a_note(route, formula, inputs, note):
    error = _refusal_of(route, formula, inputs)
    assert type(error) is ValueError
    if note is not None:
        with pytest.raises(ValueError, match="truth value of an") as bare:
            bool(inputs["x"] > 0)
        assert str(error) == str(bare.value)
    _assert_noted(error, note)


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ('"up" if x > 0 else "down"', {"x": 1}, "up"),
        ("1 if x > 0 else 2", {"x": np.array([-1.0])}, 2),
        ("x in [1, 2]", {"x": 2}, True),
    ],
)
def test_conditionals_over_scalars_and_list_literals_answer(route, formula, inputs, expected):
    assert route(formula, inputs) == expected


class _Refusing:
    """A test value whose truth fails with the same exception object every time."""

    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


def test_an_error_is_noted_once_however_often_it_passes(evaluation_route):
    ambiguous, other = _Refusing(ValueError("ambiguous")), _Refusing(TypeError("no truth"))
    for _ in range(2):
        with pytest.raises(ValueError, match="^ambiguous"):
            evaluation_route("1 if t else 2", {"t": ambiguous})
        with pytest.raises(TypeError):
            evaluation_route("1 if t else 2", {"t": other})
    _assert_noted(ambiguous.error, _notes.WHERE)
    assert not hasattr(other.error, "__notes__")


def test_a_note_that_cannot_be_added_raises_with_the_error_as_context(evaluation_route):
    error = ValueError("ambiguous")
    error.__notes__ = "not a list"
    with pytest.raises(TypeError) as caught:
        evaluation_route("1 if t else 2", {"t": _Refusing(error)})
    assert caught.value.__context__ is error


@pytest.mark.parametrize(
    "value",
    [pd.Series([1.5, 2.0]), pd.DataFrame({"a": [1, 2]})],
    ids=["Series", "DataFrame"],
)
def test_a_pandas_input_carries_a_note(solve_route, value):
    error = _refusal_of(solve_route, "x * 2", {"x": value})
    assert type(error) is ValueError
    assert str(error) == f"Invalid type for scalar argument x, {value}, {type(value)}"
    _assert_noted(error, _notes.PANDAS)


@pytest.mark.parametrize("value", [{1, 2}, [pd.Series([1.0])]], ids=["set", "list of a Series"])
def test_other_refused_inputs_carry_no_note(solve_route, value):
    error = _refusal_of(solve_route, "x", {"x": value})
    assert type(error) is ValueError and str(error).startswith("Invalid type for ")
    assert not hasattr(error, "__notes__")


def test_a_pandas_result_carries_no_note(solve_route, monkeypatch):
    # Refused as a result, not as something the caller passed.
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"table": lambda: pd.Series([1.0])})
    error = _refusal_of(solve_route, "table()", {})
    assert type(error) is ValueError and str(error).startswith("Invalid type for scalar argument None, ")
    assert not hasattr(error, "__notes__")


X = {"x": np.array([1.0, 2.0])}


@pytest.mark.parametrize(
    "formula, error_class, note",
    [
        # `=` where a comparison was meant, and a name given to an argument.
        ("x = 1", UnexpectedInput, _notes.EQUAL),
        ("sum(x)=3", UnexpectedInput, _notes.EQUAL),
        ("(x = 1)", UnexpectedInput, _notes.EQUAL),
        ("[x = 1]", UnexpectedInput, _notes.EQUAL),
        ("not (x = 1)", UnexpectedInput, _notes.EQUAL),
        ("round([x, y = 1])", UnexpectedInput, _notes.EQUAL),
        ("round(x, ndigits=2)", UnexpectedInput, _notes.KEYWORD),
        ("round(ndigits = 2, x)", UnexpectedInput, _notes.KEYWORD),
        ("round(sum(x), ndigits=2)", UnexpectedInput, _notes.KEYWORD),
        ('str_concat("(", sep = 2)', UnexpectedInput, _notes.KEYWORD),
        ("x => 1", UnexpectedInput, None),  # `>=` misspelt
        ("x =< 1", UnexpectedInput, None),
        ("x == = 1", UnexpectedInput, None),
        ("x + = 1", UnexpectedInput, None),
        # Other languages' logical operators, as characters and as words.
        ("x > 1 && x < 3", UnexpectedInput, _notes.AND),
        ("x > 1 & x < 3", UnexpectedInput, _notes.AND),
        ("x > 1 AND x < 3", UnexpectedInput, _notes.AND),
        ("x > 1 And x < 3", UnexpectedInput, _notes.AND),
        ("x > 1 || x < 0", UnexpectedInput, _notes.OR),
        ("x > 1 | x < 0", UnexpectedInput, _notes.OR),
        ("x > 1 OR x < 0", UnexpectedInput, _notes.OR),
        ("!x", UnexpectedInput, _notes.NOT),
        ("!(x > 1)", UnexpectedInput, _notes.NOT),
        ("x > 1 and !x", UnexpectedInput, _notes.NOT),
        ("x ! = 1", UnexpectedInput, None),  # `!=` split
        ("x > 1 ANDY x < 3", UnexpectedInput, None),
        ("x y", UnexpectedInput, None),
        # A text in single quotes is the name of an input.
        ("x == 'FIN'", KeyError, _notes.SINGLE_QUOTED_NAME),
        ("'FIN' in x", KeyError, _notes.SINGLE_QUOTED_NAME),
        ("x == `FIN`", KeyError, None),
        ("x == FIN", KeyError, None),
        # The conditional function over an array, as the `if` form.
        ('conditional(x > 1, "big", "small")', ValueError, _notes.WHERE),
        ('conditional(x > 5, "big", x > 1, "mid", "small")', ValueError, _notes.WHERE),
    ],
)
def test_a_newcomers_errors_carry_the_note_of_the_formula_idiom(route, formula, error_class, note):
    error = _refusal_of(route, formula, dict(X))
    assert isinstance(error, error_class)
    if error_class is UnexpectedInput:
        bare = _parser_refusal(formula)
        assert type(error) is type(bare) and str(error) == str(bare)
    elif error_class is KeyError:
        assert type(error) is KeyError and str(error) == str(KeyError("Variable not found: 'FIN'"))
    else:
        assert type(error) is ValueError and str(error).startswith("The truth value of an array")
    _assert_noted(error, note)


@pytest.mark.parametrize(
    "formula, note",
    [
        # NOT wherever it stands: leading, after `and`/`or`, in any spelling but the formulas' own.
        ("NOT x", _notes.NOT),
        ("NOT x > 1", _notes.NOT),
        ("NOT 1", _notes.NOT),
        ("x > 1 and NOT y", _notes.NOT),
        ("x > 1 or Not y", _notes.NOT),
        ("x NOT y", _notes.NOT),
        ("x not y", None),  # `not in` misspelt
        ("NOTE x", None),
        ("x > 1 and KNOT y", None),
        ("x > 1 and NOTE y", None),
        ("x > 1 ANDY x < 3", None),
        # Another language's joins beside a text meant joining texts.
        ('a || "-" || b', _notes.OR_TEXTS),
        ("a || '-' || b", _notes.OR_TEXTS),
        ('a | "-"', _notes.OR_TEXTS),
        ('"a" && b', _notes.AND_TEXTS),
        ('a & "-" & b', _notes.AND_TEXTS),
        ('str_concat("||", x) | y', _notes.OR),
        ('x == "&&" & y', _notes.AND_TEXTS),
        ("a | b", _notes.OR),
        # `=` among a call's arguments: a comparison first, then an argument's name.
        ('where_np(x = 1, "a", "b")', _notes.KEYWORD),
        # Excel's power.
        ("x ^ 2", _notes.POWER),
        ("x^-1", _notes.POWER),
        ('"a ^ b" ^ 2', _notes.POWER),
        ('"a ^ b" + 2 2', None),
        # SQL's tests for missing values and lists.
        ("x IS NULL", _notes.IS_EMPTY),
        ("x IS NOT NULL", _notes.IS_EMPTY),
        ("x is null", _notes.IS_EMPTY),
        ("x is not None", _notes.IS_EMPTY),
        ("x IS y", None),
        ("x IS NULLS", None),
        ("x AS NULL", None),
        ('x IN ("a", "b")', _notes.IN_LIST),
        ('x in ("a", "b")', _notes.IN_LIST),
        ('x not in ("a", "b") or y', _notes.IN_LIST),
        ('x NOT IN ("a")', _notes.IN_LIST),
        ('x IN ["a"]', _notes.IN_LIST),
        ("x In y", None),
        ("x NOT IN y", _notes.NOT),
        ("x in [1,, 2]", None),
        ("x INTO (1)", None),
        ('f(x, ("a", "b"))', None),
        ('"in (" == (x, 1)', None),
    ],
)
def test_slips_from_other_languages_carry_the_note_of_the_formula_idiom(route, formula, note):
    error = _refusal_of(route, formula, dict(X))
    bare = _parser_refusal(formula)
    assert type(error) is type(bare) and str(error) == str(bare)
    _assert_noted(error, note)


@pytest.mark.parametrize(
    "formula, name, note",
    [
        ("NOT (x > 1)", "NOT", _notes.NOT),
        ("x > 1 and Not(x)", "Not", _notes.NOT),
        ("NOT(x) or x", "NOT", _notes.NOT),
        ("NOTE(x)", "NOTE", None),
        ("NO(x)", "NO", None),
        ("nat(x)", "nat", None),
    ],
)
def test_a_not_before_a_parenthesis_is_a_missing_function_with_the_note(route, formula, name, note):
    error = _refusal_of(route, formula, dict(X))
    assert type(error) is KeyError and str(error) == str(KeyError(f"Function not found: '{name}'"))
    _assert_noted(error, note)


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ('str_concat(a, "-", b)', {"a": ["x", "y"], "b": ["p", "q"]}, ["x-p", "y-q"]),
        ('a + "-" + b', {"a": ["x", "y"], "b": ["p", "q"]}, ["x-p", "y-q"]),
        ('where_np(x == 1, "a", "b")', {"x": [1, 2]}, ["a", "b"]),
        ("power(x, 2)", {"x": 3}, 9),
        ("is_empty(x)", {"x": [None, 1]}, [True, False]),
        ("not is_empty(x)", {"x": None}, False),
        ('x in ["a", "b"]', {"x": "b"}, True),
        ("not x", {"x": False}, True),
    ],
)
def test_the_idioms_the_slips_name_answer(solve_route, formula, inputs, expected):
    assert solve_route(formula, inputs) == expected


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ("'x' * 2", {"x": 3}, 6),
        ('conditional(x > 1, "big", "small")', {"x": 2}, "big"),
        ('conditional(x > 1, "big", "small")', {"x": np.array([2.0])}, "big"),
        ("x == 1", {"x": 1}, True),
    ],
)
def test_the_noted_forms_written_as_formulas_write_them_answer(route, formula, inputs, expected):
    assert route(formula, inputs) == expected


def test_a_missing_input_read_through_a_mapping_other_than_dict_carries_the_note(evaluation_route):
    error = _refusal_of(evaluation_route, "x == 'FIN'", UserDict({"x": 1}))
    assert type(error) is KeyError
    _assert_noted(error, _notes.SINGLE_QUOTED_NAME)


DATES = pd.Series(pd.to_datetime(["2025-05-30", "2025-06-02"]))
NUMPY_DATES = {
    "a date column's to_numpy()": DATES.to_numpy(),
    "a duration column's to_numpy()": (DATES - DATES.iloc[0]).to_numpy(),
    "days": np.array(["2025-05-30", "2025-06-02"], dtype="datetime64[D]"),
    "seconds": np.array(["2025-05-30T12:00:01"], dtype="datetime64[s]"),
    "months": np.array(["1900-02", "9999-12"], dtype="datetime64[M]"),
    "years 1 to 9999": np.array(["0001", "2000", "2100", "9999"], dtype="datetime64[Y]"),
    "no date": np.array(["NaT"], dtype="datetime64[ns]"),
    "no cells": np.array([], dtype="datetime64[D]"),
    "durations in hours": np.array([1, 2], dtype="timedelta64[h]"),
    "durations in nanoseconds": np.array([1, 2], dtype="timedelta64[ns]"),
    "a date": np.datetime64("2025-05-30"),
    "a time": np.datetime64("2025-05-30T12:30:00.000001"),
    "no date, scalar": np.datetime64("NaT", "ns"),
    "a duration": np.timedelta64(3, "D"),
    "a duration in weeks": np.timedelta64(3, "W"),
    "a cell of an array": DATES.to_numpy()[0],
    "a list of dates": [np.datetime64("2025-05-30"), np.datetime64("2025-06-02")],
    "a list, date last": [1, "20250530", None, np.datetime64("2025-05-30")],
    "a tuple with a duration": (1.5, np.timedelta64(1, "h")),
    "an object array": np.array([np.datetime64("2025-05-30")], dtype=object),
    "an object array, duration last": np.array(["a", None, np.timedelta64(1, "s")], dtype=object),
}


@pytest.mark.parametrize("value", list(NUMPY_DATES.values()), ids=list(NUMPY_DATES))
def test_numpy_dates_and_durations_are_refused_as_inputs_with_a_note(solve_route, value):
    error = _refusal_of(solve_route, "get_day(d)", {"d": value, "x": 1})
    kind = "vectorial" if isinstance(value, (list, tuple, np.ndarray)) else "scalar"
    assert type(error) is ValueError
    assert str(error) == f"Invalid type for {kind} argument d, {value}, {type(value)}"
    _assert_noted(error, _notes.NUMPY_DATES)


@pytest.mark.parametrize("value", list(NUMPY_DATES.values()), ids=list(NUMPY_DATES))
def test_the_validator_refuses_numpy_dates_under_an_input_name_only(value):
    tables = (validator.EXTERNAL_SCALAR_TYPES, validator.EXTERNAL_VECTORIAL_TYPES)
    with pytest.raises(ValueError, match="^Invalid type for ") as caught:
        validator._validate_value(value, *tables, "d")
    _assert_noted(caught.value, _notes.NUMPY_DATES)
    # A result is not an input: the result border turns numpy's dates into none as before.
    validator._validate_value(value, *tables, None)


@pytest.mark.parametrize(
    "value",
    [
        np.array([["2025-05-30", "2025-06-02"]], dtype="datetime64[D]"),
        np.array([[1], [2]], dtype="timedelta64[s]"),
        np.array(np.datetime64("2025-05-30")),
    ],
    ids=["a table of dates", "a table of durations", "a date of no axis"],
)
def test_typed_arrays_of_dates_of_any_number_of_axes_are_refused_with_the_note(solve_route, value):
    error = _refusal_of(solve_route, "get_day(d)", {"d": value})
    assert type(error) is ValueError
    assert str(error) == f"Invalid type for vectorial argument d, {value}, {type(value)}"
    assert error.__notes__ == [_notes.NUMPY_DATES]


def test_a_numpy_date_the_formula_does_not_name_is_dropped_unchecked(solve_route):
    assert solve_route("x + 1", {"x": 1, "d": NUMPY_DATES["days"]}) == 2


def test_a_numpy_date_result_is_not_refused(solve_route, monkeypatch):
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"day": lambda: np.datetime64("2025-05-30")})
    assert solve_route("day()", {}) is None


def test_date_texts_are_what_a_date_column_is_passed_as(solve_route):
    texts = DATES.dt.strftime("%Y%m%d").to_numpy()
    assert solve_route("get_day(d)", {"d": texts}) == [30, 2]


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (3, 3),
        (2.5, 2.5),
        ("20250530", "20250530"),
        (np.int64(3), 3),
        (np.float32(2.5), 2.5),
        (np.bool_(True), True),
        (np.str_("a"), "a"),
        (np.uint8(7), 7),
        ([1, 2.5, None, "a", True, np.int32(4)], [1, 2.5, None, "a", True, 4]),
        (np.array([1, 2], dtype=np.int16), [1, 2]),
        (np.array(["a", "bc"]), ["a", "bc"]),
        (np.array([1.5, None], dtype=object), [1.5, None]),
        ((), []),
    ],
)
def test_ordinary_inputs_are_still_accepted(solve_route, value, expected):
    assert solve_route("x", {"x": value}) == expected


NATIVE = Path(__file__).resolve().parent.parent / "native"
NOTES = {name: value for name, value in vars(_notes).items() if name.isupper() and isinstance(value, str)}


@pytest.mark.skipif(not NATIVE.is_dir(), reason="the native sources are not beside the tests")
@pytest.mark.parametrize("note", list(NOTES.values()), ids=list(NOTES))
def test_native_code_spells_no_note(note):
    # The native checks add the notes bound from `_notes`; a copy of the words in C++ would drift from them.
    sources = [path for path in sorted(NATIVE.rglob("*")) if path.suffix in (".cpp", ".hpp")]
    text = "\n".join(path.read_text(encoding="utf-8").replace('\\"', '"') for path in sources)
    # Each clause on its own: a text split over several literals is still found.
    clauses = [clause for clause in re.split(r"(?<=[,;:])\s+", note) if len(clause) >= 20]
    assert clauses
    assert [clause for clause in clauses if clause in text] == []


# ---------------------------------------------------------------- missing texts

PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3
NAN = float("nan")


def _missing_texts_warning(name, count):
    return (UserWarning, _notes.MISSING_TEXTS.format(name=name, count=count))


def _solved_with_warnings(run, formula, inputs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        value = run(formula, inputs)
    return value, [(w.category, str(w.message)) for w in caught]


@pytest.mark.parametrize(
    "column, count, expected",
    [
        pytest.param(
            lambda: pd.Series(["Acme ", None, "Beta", None]).to_numpy(),
            2,
            ["ACME", "NAN", "BETA", "NAN"],
            marks=pytest.mark.skipif(not PANDAS_3, reason="pandas writes a missing text as NaN from 3.0"),
            id="the installed pandas' text column",
        ),
        pytest.param(
            lambda: np.array(["Acme ", NAN, "Beta", np.float64("nan"), None], dtype=object),
            2,
            ["ACME", "NAN", "BETA", "NAN", None],
            id="object array, NaN among texts and none",
        ),
        pytest.param(lambda: np.array([np.float32("nan"), "b"], dtype=object), 1, ["NAN", "B"], id="numpy float32"),
        pytest.param(lambda: np.array([NAN, "b"], dtype=object)[::-1], 1, ["B", "NAN"], id="object array, strided"),
        pytest.param(lambda: ["a ", NAN, NAN, NAN], 3, ["A", "NAN", "NAN", "NAN"], id="list"),
        pytest.param(lambda: ("a", NAN), 1, ["A", "NAN"], id="tuple"),
    ],
)
def test_nan_cells_among_texts_are_named_once_and_read_as_before(solve_route, column, count, expected):
    value, caught = _solved_with_warnings(solve_route, "upper(strip(x))", {"x": column(), "y": column()})
    # The formula reads x alone: y is never looked at.
    assert caught == [_missing_texts_warning("x", count)]
    assert value == expected


def test_each_input_holding_nan_texts_is_named_in_its_order(solve_route):
    names = np.array(["a", NAN, NAN], dtype=object)
    # b is named twice, and warned of once.
    formula = 'str_concat(b, "-", a, b)'
    value, caught = _solved_with_warnings(solve_route, formula, {"b": ["x", NAN, "z"], "a": names})
    assert caught == [_missing_texts_warning("b", 1), _missing_texts_warning("a", 2)]
    assert value == ["x-ax", "nan-nannan", "z-nanz"]


@pytest.mark.parametrize(
    "value",
    [
        np.array([1.5, NAN], dtype=object),
        np.array([NAN, None, 3], dtype=object),
        np.array(["a", None, "b"], dtype=object),
        np.array(["a", "nan"]),
        np.array([], dtype=object),
        np.array([NAN]),
        [1.0, NAN, None],
        ["a", None, np.inf],
        [1, None, NAN, ""],
        np.array(["a", NAN, 2.5], dtype=object),
        NAN,
        "nan",
    ],
    ids=[
        "numbers",
        "numbers and none",
        "texts and none",
        "a text array",
        "no cells",
        "a float array",
        "a list of numbers",
        "a list of texts and an infinity",
        "a list of a number, none, NaN and a text",
        "texts, NaN and a number",
        "a NaN",
        "a text",
    ],
)
def test_no_warning_where_no_text_is_missing_as_nan(solve_route, value):
    _, caught = _solved_with_warnings(solve_route, "x", {"x": value})
    assert caught == []


def test_missing_texts_count_as_a_plain_python_count_does(solve_route):
    rng = np.random.default_rng(35)
    column_cells = ["Acme", "", NAN, np.float32("nan"), None, np.float64("nan"), "nan"]
    other_cells = [1.5, 2, np.inf, True]
    for size in (0, 1, 2, 5, 40):
        for trial in range(8):
            # Half the columns hold a cell no text column holds, somewhere.
            pool = column_cells + other_cells * (trial % 2) * 3
            column = np.empty(size, dtype=object)
            column[:] = [pool[i] for i in rng.integers(0, len(pool), size)]
            nan = [isinstance(cell, (float, np.floating)) and np.isnan(cell) for cell in column]
            text = [isinstance(cell, str) for cell in column]
            column_of_texts = all(n or t or cell is None for n, t, cell in zip(nan, text, column, strict=True))
            want = [_missing_texts_warning("x", sum(nan))] if any(nan) and any(text) and column_of_texts else []
            assert _solved_with_warnings(solve_route, "x", {"x": column})[1] == want, column


def test_a_missing_texts_warning_names_the_callers_line(solve_route):
    # Each route reaches the border through its own frames of the package; the warning skips them all, so
    # that the default filter shows it once per line of the caller's, as on the native route.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        solve_route("upper(x)", {"x": ["a", NAN]})
    assert [Path(warning.filename) for warning in caught] == [Path(__file__)]


def test_a_missing_texts_warning_made_an_error_stops_the_solve(solve_route):
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        with pytest.raises(UserWarning, match="^input x: texts with 1 NaN"):
            solve_route("upper(x)", {"x": np.array(["a", NAN], dtype=object)})


MISSING_CELLS = {
    "a pandas string column's to_numpy()": lambda: pd.Series(["a", None], dtype="string").to_numpy(),
    "a list holding pd.NA": lambda: [1.5, pd.NA],
    "pd.NA": lambda: pd.NA,
}


@pytest.mark.parametrize("value", list(MISSING_CELLS.values()), ids=list(MISSING_CELLS))
def test_pandas_missing_cells_are_refused_with_the_note_of_the_idiom(solve_route, value):
    value = value()
    error = _refusal_of(solve_route, "upper(x)", {"x": value})
    kind = "vectorial" if isinstance(value, (list, np.ndarray)) else "scalar"
    assert type(error) is ValueError
    assert str(error) == f"Invalid type for {kind} argument x, {value}, {type(value)}"
    _assert_noted(error, _notes.MISSING)


def test_the_idiom_of_the_notes_gives_the_missing_texts_as_none(solve_route):
    for column in (pd.Series(["Acme ", None]), pd.Series(["Acme ", None], dtype="string")):
        texts = column.to_numpy(dtype=object, na_value=None)
        assert _solved_with_warnings(solve_route, "upper(strip(x))", {"x": texts}) == (["ACME", None], [])


def test_a_pd_na_result_carries_no_note(solve_route, monkeypatch):
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"missing": lambda: pd.NA})
    error = _refusal_of(solve_route, "missing()", {})
    assert type(error) is ValueError and str(error).startswith("Invalid type for scalar argument None, ")
    assert not hasattr(error, "__notes__")


def _arrow(dtype):
    # pyarrow is no dependency of the kit nor of its test extra (a wheel of some 43 MB for these cases,
    # which reach the same refusal as pandas' other arrays): where it is installed, they run.
    pytest.importorskip(
        "pyarrow",
        reason="pyarrow is not installed (not in the test extra): arrow-backed pandas arrays are checked "
        "where it is, e.g. after pip install pyarrow",
    )
    return dtype


ZONED = pd.Series(pd.to_datetime(["2025-01-01 10:00", None]).tz_localize("America/Sao_Paulo"))

# pandas' own arrays (what a column's `.values` and `.array` give) and the date
# objects that a zoned column's `to_numpy()` holds, with the note each carries.
PANDAS_OBJECTS = {
    "a text column's .values": (lambda: pd.Series(["Acme", None, "Bolt"]).values, _notes.PANDAS_ARRAY),
    "a text column's .array": (lambda: pd.Series(["Acme", None]).array, _notes.PANDAS_ARRAY),
    "a string column's .values": (lambda: pd.Series(["a", None], dtype="string").values, _notes.PANDAS_ARRAY),
    "Int64": (lambda: pd.array([1, None], dtype="Int64"), _notes.PANDAS_ARRAY),
    "Float64": (lambda: pd.array([1.5, None], dtype="Float64"), _notes.PANDAS_ARRAY),
    "boolean": (lambda: pd.array([True, None], dtype="boolean"), _notes.PANDAS_ARRAY),
    "a float column's .array": (lambda: pd.Series([1.5, 2.0]).array, _notes.PANDAS_ARRAY),
    "categorical": (lambda: pd.Categorical(["a", "b", "a"]), _notes.PANDAS_ARRAY),
    "arrow-backed numbers": (lambda: pd.array([1, None], dtype=_arrow("int64[pyarrow]")), _notes.PANDAS_ARRAY),
    "arrow-backed texts": (lambda: pd.array(["a", None], dtype=_arrow("string[pyarrow]")), _notes.PANDAS_ARRAY),
    "arrow-backed dates": (
        lambda: pd.array([pd.Timestamp("2025-01-01")], dtype=_arrow("timestamp[s][pyarrow]")),
        _notes.NUMPY_DATES,
    ),
    "a date column's .array": (lambda: DATES.array, _notes.NUMPY_DATES),
    "a zoned column's .array": (lambda: ZONED.array, _notes.NUMPY_DATES),
    "a duration column's .array": (lambda: (DATES - DATES[0]).array, _notes.NUMPY_DATES),
    "a zoned column's to_numpy()": (lambda: ZONED.to_numpy(), _notes.NUMPY_DATES),
    "a zoned column's to_numpy(), NaT first": (lambda: ZONED[::-1].to_numpy(), _notes.NUMPY_DATES),
    "a list of zoned Timestamps": (lambda: ZONED.tolist(), _notes.NUMPY_DATES),
    "a zoned Timestamp": (lambda: ZONED[0], _notes.NUMPY_DATES),
    "a Timestamp": (lambda: pd.Timestamp("2025-01-01"), _notes.NUMPY_DATES),
    "pd.NaT": (lambda: pd.NaT, _notes.NUMPY_DATES),
    "a Timedelta": (lambda: pd.Timedelta(days=1), _notes.NUMPY_DATES),
    "a datetime": (lambda: datetime.datetime(2025, 1, 1, 10, 0), _notes.NUMPY_DATES),
    "a date in a tuple": (lambda: (1, datetime.date(2025, 1, 1)), _notes.NUMPY_DATES),
    "a timedelta in an object array": (
        lambda: np.array(["a", datetime.timedelta(hours=1)], dtype=object),
        _notes.NUMPY_DATES,
    ),
    "the kit's Date": (lambda: Date(2025, 1, 1), _notes.NUMPY_DATES),
    # A time of day is no date: no note names what it stands for.
    "a time of day": (lambda: datetime.time(10, 0), None),
    "a list holding a pandas array": (lambda: [pd.array([1], dtype="Int64")], None),
}


def _skip_a_plain_array(value):
    """Before pandas 3 a text column's ``.values`` is numpy's own object array, which every route takes."""
    if type(value) is np.ndarray and all(cell is None or isinstance(cell, str) for cell in value.tolist()):
        pytest.skip("this pandas gives numpy's object array, not one of its own")


@pytest.mark.parametrize("make, note", list(PANDAS_OBJECTS.values()), ids=list(PANDAS_OBJECTS))
def test_pandas_arrays_and_date_objects_are_refused_with_the_note_of_the_idiom(solve_route, make, note):
    value = make()
    _skip_a_plain_array(value)
    error = _refusal_of(solve_route, "upper(x)", {"x": value})
    kind = "vectorial" if isinstance(value, (list, tuple, np.ndarray)) else "scalar"
    assert type(error) is ValueError
    # The message is as it was: the note alone is new.
    assert str(error) == f"Invalid type for {kind} argument x, {value}, {type(value)}"
    _assert_noted(error, note)


@pytest.mark.parametrize("make", [make for make, note in PANDAS_OBJECTS.values() if note is not None][:3])
def test_a_pandas_array_or_date_result_carries_no_note(solve_route, monkeypatch, make):
    _skip_a_plain_array(make())
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"made": make})
    error = _refusal_of(solve_route, "made()", {})
    assert type(error) is ValueError and str(error).startswith("Invalid type for scalar argument None, ")
    assert not hasattr(error, "__notes__")


@pytest.mark.parametrize(
    "column, formula, expected",
    [
        (pd.Series(["acme ", None]), "upper(strip(x))", ["ACME", None]),
        (pd.Series(["acme ", None], dtype="string"), "upper(strip(x))", ["ACME", None]),
        (pd.Series([-1, None], dtype="Int64"), "abs(x)", [1, None]),
        (pd.Series([-1.5, None], dtype="Float64"), "abs(x)", [1.5, None]),
        (pd.Series([True, None], dtype="boolean"), "is_empty(x)", [False, True]),
    ],
    ids=["texts", "strings", "Int64", "Float64", "boolean"],
)
def test_the_idiom_of_the_pandas_array_note_answers(solve_route, column, formula, expected):
    # Before pandas 3 a text column's ``.values`` is numpy's object array, which has no such method.
    for value in (value for value in (column.values, column.array) if not isinstance(value, np.ndarray)):
        assert solve_route(formula, {"x": value.to_numpy(dtype=object, na_value=None)}) == expected


# Errors of library functions that said nothing of what to do: each keeps the
# class the function gives, with a message that names the value and why, or
# with a note naming the formula idiom.
FUNCTION_ERRORS = {
    "an amount wider than the precision": (
        'to_format(1.5, "N28")',
        {},
        decimal.InvalidOperation,
        "Format code 'N28' cannot write 1.5: it needs more than the 28 significant digits the decimal context "
        "holds at 28 decimal places; ask for fewer places",
        None,
    ),
    "a larger amount of a column at fewer places": (
        'to_format(x, "N25")',
        {"x": np.array([1.0, 1e10])},
        decimal.InvalidOperation,
        "Format code 'N25' cannot write 10000000000.0: it needs more than the 28 significant digits the decimal "
        "context holds at 25 decimal places; ask for fewer places",
        None,
    ),
    "an abbreviated amount": (
        'to_format(x, "$LN28")',
        {"x": np.array([None, 1234567.0])},
        decimal.InvalidOperation,
        "Format code '$LN28' cannot write 1234567.0: it needs more than the 28 significant digits the decimal "
        "context holds at 28 decimal places; ask for fewer places",
        None,
    ),
    # The abbreviated codes write the number in thousands: its whole part there is what must fit.
    "an abbreviated amount whose thousands fit at fewer places": (
        'to_format(1e40, "LN20")',
        {},
        decimal.InvalidOperation,
        "Format code 'LN20' cannot write 1e+40: it needs more than the 28 significant digits the decimal context "
        "holds at 20 decimal places; ask for fewer places",
        None,
    ),
    "an abbreviated amount whose thousands are wider than the precision": (
        'to_format(x, "$LN2")',
        {"x": np.array([10**45])},
        decimal.InvalidOperation,
        "Format code '$LN2' cannot write 1000000000000000000000000000000000000000000000: it needs more than the 28 "
        "significant digits the decimal context holds at 2 decimal places",
        None,
    ),
    # Fewer places would not help a whole part wider than the precision.
    "a whole part wider than the precision": (
        'to_format(x, "$2")',
        {"x": np.float32(1e30)},
        decimal.InvalidOperation,
        "Format code '$2' cannot write 1.0000000150474662e+30: it needs more than the 28 significant digits the "
        "decimal context holds at 2 decimal places",
        None,
    ),
    # 1e28 is a float of 28 whole digits, which the precision holds at 0 places; 1e29 of 29.
    "a whole part of the precision's digits": (
        'to_format(1e28, "N2")',
        {},
        decimal.InvalidOperation,
        "Format code 'N2' cannot write 1e+28: it needs more than the 28 significant digits the decimal context "
        "holds at 2 decimal places; ask for fewer places",
        None,
    ),
    "a whole part one digit wider than the precision": (
        'to_format(1e29, "N1")',
        {},
        decimal.InvalidOperation,
        "Format code 'N1' cannot write 1e+29: it needs more than the 28 significant digits the decimal context "
        "holds at 1 decimal place",
        None,
    ),
    # Rounded up, 28 nines carry into a 29th digit, which no number of places avoids.
    "a rounding that carries past the precision": (
        'to_format("9999999999999999999999999999.5", "N0")',
        {},
        decimal.InvalidOperation,
        "Format code 'N0' cannot write '9999999999999999999999999999.5': it needs more than the 28 significant "
        "digits the decimal context holds",
        None,
    ),
    "a whole part wider than the precision, no places": (
        'to_format(1e30, "N0")',
        {},
        decimal.InvalidOperation,
        "Format code 'N0' cannot write 1e+30: it needs more than the 28 significant digits the decimal context holds",
        None,
    ),
    # numpy's narrower floats are not the host's float, so no "NaN" cell: the
    # amount route refuses them as it refuses an infinite text.
    "an infinite float32": (
        'to_format(x, "N2")',
        {"x": np.float32("inf")},
        decimal.InvalidOperation,
        "Format code 'N2' writes finite numbers: inf is not one",
        None,
    ),
    "a not-a-number float16 cell of an abbreviated column": (
        'to_format(x, "$LN2")',
        {"x": np.array([1.0, np.nan], dtype=np.float16)},
        decimal.InvalidOperation,
        "Format code '$LN2' writes finite numbers: nan is not one",
        None,
    ),
    "a negative infinite float32 at no places": (
        'to_format(x, "$S0")',
        {"x": np.array([-np.inf], dtype=np.float32)},
        decimal.InvalidOperation,
        "Format code '$S0' writes finite numbers: -inf is not one",
        None,
    ),
    "a text under an amount code": (
        'to_format("abc", "$2")',
        {},
        decimal.InvalidOperation,
        "Format code '$2' writes numbers: 'abc' is not a number",
        None,
    ),
    "a text cell of a column": (
        'to_format(x, "N2")',
        {"x": np.array(["1.5", "1,234.5"])},
        decimal.InvalidOperation,
        "Format code 'N2' writes numbers: '1,234.5' is not a number",
        None,
    ),
    "an infinite text": (
        'to_format("-inf", "$S2")',
        {},
        decimal.InvalidOperation,
        "Format code '$S2' writes finite numbers: '-inf' is not one",
        None,
    ),
    "a None branch of where_np": (
        "where_np(x > 1, None, x)",
        X,
        ValueError,
        "operands could not be broadcast together with shapes (2,) (0,) (2,)",
        _notes.WHERE_NONE,
    ),
    "a None other branch of where_np": (
        "where_np(x > 1, x, None)",
        X,
        ValueError,
        "operands could not be broadcast together with shapes (2,) (2,) (0,)",
        _notes.WHERE_NONE,
    ),
    # An empty list is written as one, and None as the condition is no branch.
    "an empty branch of where_np": (
        "where_np(x > 1, [], x)",
        X,
        ValueError,
        "operands could not be broadcast together with shapes (2,) (0,) (2,)",
        None,
    ),
    "a None condition of where_np": (
        "where_np(None, x, x)",
        X,
        ValueError,
        "operands could not be broadcast together with shapes (0,) (2,) (2,)",
        None,
    ),
    "shift_ of a number": (
        "shift_(0, 1000000000)",
        {},
        AttributeError,
        "'int' object has no attribute 'dtype'",
        _notes.SHIFT_ARRAY,
    ),
    "shift of a text": (
        'shift("abc", 1)',
        {},
        AttributeError,
        "'str' object has no attribute 'dtype'",
        _notes.SHIFT_ARRAY,
    ),
    "shift of None": (
        "shift(None, 1, 0)",
        {},
        AttributeError,
        "'NoneType' object has no attribute 'dtype'",
        _notes.SHIFT_ARRAY,
    ),
    # A window refused before the array is looked at.
    "shift by None": ("shift(x, None)", X, TypeError, None, None),
}


@pytest.mark.parametrize(
    "formula, inputs, error_class, message, note", list(FUNCTION_ERRORS.values()), ids=list(FUNCTION_ERRORS)
)
def test_library_errors_name_the_value_and_the_idiom(route, formula, inputs, error_class, message, note):
    error = _refusal_of(route, formula, inputs)
    assert type(error) is error_class
    if message is not None:
        assert str(error).strip() == message
    _assert_noted(error, note)


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ("where_np(x > 1, [None], x)", X, [1.0, None]),
        ("where_np(x > 1, None, 1)", {"x": np.array([2.0])}, []),
        ("where_np(True, None, None)", {}, []),
        ('to_format(1.5, "N26")', {}, "1.50000000000000000000000000"),
        ('to_format(" 1_000 ", "N2")', {}, "1,000.00"),
        ("shift(x, 1, 0.0)", X, [0.0, 1.0]),
    ],
)
def test_the_forms_beside_the_refused_ones_answer_as_before(solve_route, formula, inputs, expected):
    assert solve_route(formula, inputs) == expected


@pytest.fixture
def zone_data_package(tmp_path, monkeypatch):
    """An installed ``tzdata`` package, where zoneinfo looks for a key its zone directories lack."""
    package = tmp_path / "site" / "tzdata"
    (package / "zoneinfo" / "America").mkdir(parents=True)
    for folder in (package, package / "zoneinfo", package / "zoneinfo" / "America"):
        (folder / "__init__.py").write_text("")
    for name in [name for name in sys.modules if name == "tzdata" or name.startswith("tzdata.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.syspath_prepend(str(tmp_path / "site"))
    yield tmp_path
    for name in [name for name in sys.modules if name == "tzdata" or name.startswith("tzdata.")]:
        del sys.modules[name]


@pytest.mark.parametrize(
    "key", ["ß" * 300, "a" * 300, "America", "Nowhere/Land"], ids=["long", "long ascii", "a folder", "unknown"]
)
def test_a_zone_key_that_names_no_zone_is_named_and_no_path_shown(solve_route, zone_data_package, key):
    for formula in (f'now("{key}")', f'time("{key}")'):
        error = _refusal_of(solve_route, formula, {})
        assert type(error) is zoneinfo.ZoneInfoNotFoundError
        assert error.args == (f"No time zone found with key {key}",)
        assert not isinstance(error.__context__, OSError) and error.__cause__ is None
        assert str(zone_data_package) not in "".join(traceback.format_exception(error))
    with pytest.raises(zoneinfo.ZoneInfoNotFoundError, match="^'No time zone found with key "):
        DateTime.now(tzinfo=key)
    # Keys that name zones still do.
    assert solve_route('get_year(now("America/Sao_Paulo"))', {}) >= 2025


class _DroppedWhenWritten:
    """A refused input that takes itself out of the caller's mapping while its message is written."""

    def __init__(self, inputs):
        self.inputs = inputs

    def __format__(self, spec):
        self.inputs.clear()
        return "dropped"


def test_a_refused_input_dropped_while_its_message_is_written_is_still_noted_soundly(solve_route):
    inputs = {}
    inputs["x"] = _DroppedWhenWritten(inputs)
    error = _refusal_of(solve_route, "x", inputs)
    assert type(error) is ValueError
    assert str(error) == f"Invalid type for scalar argument x, dropped, {_DroppedWhenWritten}"
    assert not hasattr(error, "__notes__")
