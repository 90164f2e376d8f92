"""The corners a newcomer meets first: numpy's `where`, a `group_by` that counts, arithmetic over a missing
date. Each error keeps its class and message on every route and carries one note naming the formula idiom,
and the idiom it names answers."""

import operator

import numpy as np
import pytest

from zentrim.sdk.engines.expression import _notes
from tests.test_error_notes import EVALUATION_ROUTES, SOLVE_ROUTES, _assert_noted, _refusal_of, _route


@pytest.fixture(params=list((SOLVE_ROUTES | EVALUATION_ROUTES).values()), ids=list(SOLVE_ROUTES | EVALUATION_ROUTES))
def route(request, monkeypatch):
    """Runs a formula over inputs on one route of the engine: native program and Python walk."""
    return _route(request, monkeypatch)


GAPS = np.array([366.0, None, 30], dtype=object)


def test_numpy_style_where_keeps_its_key_error_and_names_where_np(route):
    error = _refusal_of(route, 'where(x > 5, "HIGH", "LOW")', {"x": np.array([1, 7])})
    assert type(error) is KeyError and error.args == ("HIGH",)
    _assert_noted(error, _notes.WHERE)
    # The deprecated form itself, and the idiom the note names, answer.
    assert list(route('where(x, ">", 5)', {"x": np.array([1, 7])})) == [7]
    assert list(route('where_np(x > 5, "HIGH", "LOW")', {"x": np.array([1, 7])})) == ["LOW", "HIGH"]


@pytest.mark.parametrize("agg", ["count", "Size", "cumsum"])
def test_a_refused_aggregation_keeps_its_message_and_names_size(route, agg):
    error = _refusal_of(route, f'group_by(c, a, "{agg}")', {"c": ["a", "b", "a"], "a": [1, 2, 3]})
    assert type(error) is ValueError
    assert str(error) == (
        f"`agg='{agg}'` is not a valid permitted NumPy function name. "
        "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'"
    )
    _assert_noted(error, _notes.GROUP_BY_NAMES)
    assert list(route('group_by(c, a, "size")', {"c": ["a", "b", "a"], "a": [1, 2, 3]})) == [2, 1]


def _host_error(operate, *operands):
    """The host's own TypeError of ``operate`` over ``operands``, with no note."""
    with pytest.raises(TypeError) as caught:
        operate(*operands)
    assert not hasattr(caught.value, "__notes__")
    return caught.value


@pytest.mark.parametrize(
    "formula, inputs, operate, operands",
    [
        ("dates_diff(a, b) / 365", {"a": ["20240101", None], "b": "20250101"}, operator.truediv, (None, 365)),
        ("d / 365", {"d": GAPS}, operator.truediv, (None, 365)),
        ("d // 7", {"d": GAPS}, operator.floordiv, (None, 7)),
        ("d % 7", {"d": GAPS}, operator.mod, (None, 7)),
        ("d * 2", {"d": GAPS}, operator.mul, (None, 2)),
        ("d + 1", {"d": GAPS}, operator.add, (None, 1)),
        ("d - 1.5", {"d": GAPS}, operator.sub, (None, 1.5)),
        ("1 - d", {"d": GAPS}, operator.sub, (1, None)),
        ("-d", {"d": GAPS}, operator.neg, (None,)),
        ("+d", {"d": GAPS}, operator.pos, (None,)),
        ("d / 365", {"d": None}, operator.truediv, (None, 365)),
        ("2 * d", {"d": None}, operator.mul, (2, None)),
        ("-d", {"d": None}, operator.neg, (None,)),
        ("d * (1 / 365)", {"d": np.array([None])}, operator.mul, (None, 1 / 365)),
        # A nested list is a two-dimensional object array.
        ("[[1, None], [2, 3]] / 365", {}, operator.truediv, (None, 365)),
        ("-[[1, 2], [None, 3]]", {}, operator.neg, (None,)),
    ],
)
def test_an_operator_over_a_missing_value_keeps_its_type_error_and_names_the_idiom(
    route, formula, inputs, operate, operands
):
    error = _refusal_of(route, formula, inputs)
    host = _host_error(operate, *operands)
    assert type(error) is TypeError and str(error) == str(host)
    _assert_noted(error, _notes.MISSING_OPERAND)


@pytest.mark.parametrize(
    "formula, inputs",
    [
        ('d - "a"', {"d": np.array([1.0, 2.0])}),
        ('d - "a"', {"d": np.array([1, "x"], dtype=object)}),
        ("-d", {"d": "text"}),
        ('"a" / 2', {}),
        # A none beside the cell that fails, or turned into a text before the failure: the error is not the none's.
        ("d - 1", {"d": np.array(["x", None], dtype=object)}),
        ("upper(d) + 1", {"d": np.array(["x", None], dtype=object)}),
        ("d % None", {"d": "a%s"}),
    ],
)
def test_other_operator_errors_carry_no_note(route, formula, inputs):
    error = _refusal_of(route, formula, inputs)
    assert isinstance(error, TypeError)
    _assert_noted(error, None)


def test_an_error_of_another_kind_over_a_missing_value_carries_no_note(route):
    # The host divides an object column cell by cell: its first cell's ZeroDivisionError comes first.
    error = _refusal_of(route, "x / 0", {"x": np.array([1.5, None], dtype=object)})
    assert type(error) is ZeroDivisionError
    _assert_noted(error, None)


def test_the_idiom_the_missing_value_note_names_keeps_the_gaps(route):
    formula = "where_np(is_empty(dates_diff(a, b)), [None], cast_float(dates_diff(a, b), 0) / 365)"
    answer = route(formula, {"a": ["20250101", None, "20240101"], "b": "20260101"})
    assert list(answer) == [1.0, None, 731 / 365]
    assert "where_np(is_empty(x), [None], cast_float(x, 0) / 365)" in _notes.MISSING_OPERAND


def test_a_none_beside_cells_that_compare_as_arrays_is_found(route):
    # A cell holding an array makes numpy's `None in column` fail; the none is found all the same.
    column = np.empty(2, dtype=object)
    column[:] = [np.array([1.0, 2.0]), None]
    error = _refusal_of(route, "d / 2", {"d": column})
    # `solve` refuses such a column before any operator; `evaluate_expression` checks no input.
    assert type(error) in (TypeError, ValueError)
    _assert_noted(error, _notes.MISSING_OPERAND if type(error) is TypeError else None)
