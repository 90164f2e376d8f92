"""Errors whose message names no formula idiom carry one note that does.

Each error keeps its class and message, whichever route raises it, and
carries the note once, however many layers it passes.
"""

import numpy as np
import pandas as pd
import pytest
from lark.exceptions import UnexpectedInput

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
    assert getattr(error, "__notes__", []) == ([note] if note else [])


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
    assert getattr(error, "__notes__", []) == ([note] if note else [])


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
    assert ambiguous.error.__notes__ == [_notes.WHERE]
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
    assert error.__notes__ == [_notes.PANDAS]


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
