"""Which inputs the input check reads as numbers as it copies them: those whose first reader reads numbers.

The verdict is told from how each function reads its arguments; it decides
only where the reading is made. Where it is made, the formula's first reader
of the column takes it; elsewhere the reader walks the cells itself, and
every answer stays what the step-by-step route gives.
"""

import sys
import types

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import _native as engine_native
from zentrim.sdk.engines.expression import _number_readers
from zentrim.sdk.engines.expression import base as engine_base
from zentrim.sdk.engines.expression.functions import _shared_math
from zentrim.sdk.engines.expression.functions import base
from zentrim.sdk.engines.expression.functions import math as m
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import REMOVE_QUOTE_TYPES, parse_expression
from zentrim.config import settings

from comparisons import assert_same_outcome, outcome

ENGINE = Expression()


# Functions read the way a registry function may read its argument.
def _lifted(value):
    return base.float_vectorize(np.fabs, False, None, value)


def _measured_first(value):
    if len(value) == 0:
        return 0.0
    return m.func_mean(value)


def _lifting_handed_on(value):
    # The lifting reaches the reader as an argument of a shared step.
    return _shared_math.checked_reduce(base.float_vectorize, value, np.nansum, "sum")


def _imported_inside(value):
    from zentrim.sdk.engines.expression.functions import _native as readers

    numbers = readers.read_number_cells(value)
    return numbers


def _module_imported_inside(value):
    import zentrim.sdk.engines.expression.functions._native

    return zentrim.sdk.engines.expression.functions._native.read_number_cells(value)


def _either_way(value, listed=False):
    if listed:
        return value.tolist()
    return m.func_sum(value)


def _looked_at_first(value):
    if value is None:
        return None
    return m.func_sum(value)


def _inner_call_first(value):
    return m.func_cast_float(np.asarray(value))


def _lifted_as_a_further_argument(value, numbers):
    return base.float_vectorize(np.add, False, None, numbers, value)


def _read_twice_in_one_call(value):
    return base.float_vectorize(np.add, False, None, value, value)


def _renamed_first(value):
    numbers = value
    return m.func_sum(numbers)


def _itself(value):
    return _itself(value)


class _Readers:
    @staticmethod
    def summed(value):
        return m.func_sum(value)


def _through_a_static_method(value):
    return _Readers.summed(value)


def _spread_before(value, head):
    # Where the value lands depends on how many cells the spread hands on.
    return base.float_vectorize(*head, False, None, value)


@pytest.mark.parametrize(
    "function, position, reads",
    [
        (m.func_sum, 0, True),
        (m.func_round, 0, True),
        (m.func_round, 1, False),
        (m.func_floor, 0, True),
        (m.func_correlate, 1, True),
        (m.func_correlate, 2, False),
        (m.func_cast_float, 0, True),
        (get_functions()["any"], 0, False),
        (get_functions()["upper"], 0, False),
        (_lifted, 0, True),
        (_measured_first, 0, True),
        (_lifting_handed_on, 0, True),
        (_imported_inside, 0, True),
        (_module_imported_inside, 0, True),
        (_either_way, 0, True),
        (_looked_at_first, 0, False),
        (_inner_call_first, 0, False),
        (_read_twice_in_one_call, 0, False),
        (_lifted_as_a_further_argument, 0, False),
        (_lifted_as_a_further_argument, 1, True),
        (_itself, 0, False),
        (_spread_before, 0, False),
        (_through_a_static_method, 0, True),
        (_renamed_first, 0, False),
        (_renamed_first, 1, False),  # a local, not an argument
        (lambda value: m.func_sum(value), 0, False),
        (len, 0, False),
        (np.fabs, 0, False),
        (None, 0, False),
    ],
)
def test_a_function_reads_an_argument_as_numbers_where_its_first_use_hands_it_to_a_number_reader(
    function, position, reads
):
    assert _number_readers.reads_numbers(function, position) is reads


def _verdict(formula):
    data_types = settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES
    return _number_readers.number_read_inputs(
        parse_expression(formula), get_functions(), data_types, REMOVE_QUOTE_TYPES
    )


def _peek(value):
    _seen.append(engine_native.take_number_reading(value))
    return 0.0


def _pass_on(value):
    # Reads nothing: hands its argument back.
    return value


_seen: list = []


@pytest.mark.parametrize(
    "formula, numbered",
    [
        ("x", set()),
        ("any(x)", set()),
        ("sum(x)", {"x"}),
        ("round(mean(x), 2)", {"x"}),
        ("correlate(x, y)", {"x", "y"}),
        ("x + sum(x)", {"x"}),  # the call runs before the operator reads the input
        ("sum(x) / len(x)", {"x"}),
        ("len(x) + sum(x)", set()),
        ("pass_on(x) + sum(x)", set()),
        ("sum(pass_on(x))", set()),
        ("sum([x, 1])", set()),
        ("len([x, 1]) + sum(x)", set()),  # the list reads it first
        ("sum('x y')", {"x y"}),
        ("peek(x)", {"x"}),
        ("peek(x) + pass_on(y)", {"x"}),
    ],
)
def test_the_inputs_read_as_numbers_are_those_whose_first_reader_reads_numbers(library, formula, numbered):
    library(peek=_peek, pass_on=_pass_on)
    assert _verdict(formula) == numbered


@pytest.mark.parametrize("form", [lambda cells: np.array(cells, dtype=object), list, tuple])
@pytest.mark.parametrize(
    "formula, read",
    [
        ("peek(x)", True),
        ("peek(x) + peek(x)", True),  # the first peek takes it; the second finds none
        ("len(pass_on(x)) + peek(x)", False),
        ("peek(pass_on(x))", False),
        ("peek(y) + peek(x)", True),  # the first reader of x is the second call
    ],
)
def test_the_reading_is_made_only_where_the_first_reader_takes_it(library, form, formula, read):
    library(peek=_peek, pass_on=_pass_on)
    _seen.clear()
    ENGINE.solve(formula, {"x": form([1.5, None, -2.0]), "y": 3.0})
    taken = [numbers for numbers in _seen if numbers is not None]
    if read:
        assert len(taken) == 1 and taken[0].tobytes() == np.array([1.5, np.nan, -2.0]).tobytes()
    else:
        assert taken == []


@pytest.mark.parametrize("form", [lambda cells: np.array(cells, dtype=object), list])
def test_a_column_first_read_otherwise_is_not_read_beside_one_that_is(library, form):
    library(peek=_peek, pass_on=_pass_on)
    _seen.clear()
    ENGINE.solve("len(pass_on(y)) + peek(x) + peek(y)", {"x": form([1.5, None]), "y": form([2.5, None])})
    assert [numbers is not None for numbers in _seen] == [True, False]


def _raises(value):
    raise ValueError("refused")


def _scrub_then_sum(value):
    value[0] = 100.0
    return m.func_sum(value)


@pytest.mark.parametrize(
    "name, replacement",
    [("sum", _raises), ("sum", _scrub_then_sum), ("sum", _pass_on), ("any", m.func_sum), ("abs", _lifted)],
    ids=["raising", "writing then reading", "reading nothing", "a reader under another name", "a lifted one"],
)
@pytest.mark.parametrize(
    "cells",
    [
        [1.5, None, -2.0],
        [None, None],
        [1.5, "2.5", None],
        [1.5, np.float64(2.5)],
        [1.5, True],
        [1.5, float("nan"), float("inf")],
        [1.5, 2],
        [],
    ],
    ids=[
        "floats and none",
        "none alone",
        "a text",
        "a numpy float",
        "a boolean",
        "nan and infinity",
        "an int",
        "empty",
    ],
)
def test_a_replaced_registry_name_answers_as_the_step_by_step_route(library, name, replacement, cells):
    formula = f"{name}(x) + 0"
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    before = list(column)
    # Solved first as the library stands, then with the name replaced.
    outcome(ENGINE.solve, formula, {"x": column.copy()})
    library(**{name: replacement})
    got = outcome(ENGINE.solve, formula, {"x": column})
    assert_same_outcome(got, outcome(engine_base._solve_step_by_step, ENGINE, formula, {"x": column}), formula)
    assert list(column) == before or (cells == [] and list(column) == [])


def test_a_verdict_that_fails_reads_nothing_ahead(monkeypatch):
    def broken(*_):
        raise RuntimeError("no verdict")

    monkeypatch.setattr(_number_readers, "_first_readers", broken)
    assert _verdict("sum(x)") == frozenset()
    assert ENGINE.solve("sum(x)", {"x": [1.5, None]}) == 1.5


def _made(index):
    # A fresh function of code of its own, as a caller may make many.
    return types.FunctionType((lambda value: value).__code__.replace(co_name=f"made_{index}"), {})


@pytest.mark.parametrize(
    "kept, bound, fill",
    [
        ("_verdicts", "_KEPT", lambda i: _number_readers.reads_numbers(_made(i), 0)),
        ("_definitions", "_KEPT", lambda i: _number_readers.reads_numbers(_made(i), 0)),
        ("_formulas", "_FORMULAS", lambda i: _verdict(f"sum(x{i})")),
    ],
)
def test_what_the_verdict_keeps_stays_bounded(kept, bound, fill):
    for index in range(getattr(_number_readers, bound) + 10):
        fill(index)
    assert 0 < len(getattr(_number_readers, kept)) <= getattr(_number_readers, bound)


# Lookups that run code of their own: a module's __getattr__ (as modules that serve names lazily, or warn
# of a moved name, have), a class's attribute served by its metaclass, and a function naming an object
# as the one it wraps. The verdict reads code; it runs none of these.
_served: list = []


def _lazily_served(name):
    _served.append(name)
    if name == "reader":
        return m.func_sum
    raise AttributeError(name)


_lazy = types.ModuleType("zentrim_lazily_served")
_lazy.__getattr__ = _lazily_served  # type: ignore[attr-defined]


class _Serving(type):
    def __getattr__(cls, name):
        return _lazily_served(name)


class _Served(metaclass=_Serving):
    pass


class _Wrapping:
    def __getattr__(self, name):
        return _lazily_served(name)


def _through_a_module(value):
    return _lazy.reader(value)


def _through_a_class(value):
    return _Served.reader(value)


def _imported_from_a_module(value):
    from zentrim_lazily_served import reader  # type: ignore[import-not-found]

    return reader(value)


def _wrapping_another(value):
    return m.func_sum(value)


_wrapping_another.__wrapped__ = _Wrapping()  # type: ignore[attr-defined]


@pytest.mark.parametrize(
    "function, served",
    [
        (_through_a_module, ["reader"]),
        (_through_a_class, ["reader"]),
        (_imported_from_a_module, ["__path__", "reader"]),  # the import asks whether it is a package
        (_wrapping_another, []),
    ],
)
def test_the_verdict_runs_no_lookup_of_the_code_it_reads(library, monkeypatch, function, served):
    monkeypatch.setitem(sys.modules, _lazy.__name__, _lazy)
    # A fresh function: no verdict kept for it.
    fresh = types.FunctionType(function.__code__, function.__globals__)
    fresh.__dict__.update(function.__dict__)
    library(lazy_sum=fresh)
    _served.clear()
    assert ENGINE.solve("lazy_sum(x)", {"x": [1.5, None, 2.0]}) == 3.5
    # The call's own lookups alone.
    assert _served == served


class _Answering:
    # A callable a caller may put in the registry, whose hash, comparison and lookups are code of its own.
    def __call__(self, value):
        return m.func_sum(value)

    def __hash__(self):
        _served.append("__hash__")
        return 1

    def __eq__(self, other):
        _served.append("__eq__")
        return self is other

    def __getattr__(self, name):
        return _lazily_served(name)


def test_the_verdict_runs_no_code_of_a_callable_that_is_no_function(library):
    library(answering=_Answering())
    _served.clear()
    assert ENGINE.solve("answering(x)", {"x": [1.5, None, 2.0]}) == 3.5
    assert _served == []
