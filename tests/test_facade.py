import datetime
import inspect
import itertools
import math
import random
import textwrap
import tracemalloc
import warnings
import weakref
from decimal import Decimal

import numpy as np
import pytest
from lark import Token, Tree
from lark.exceptions import UnexpectedInput, UnexpectedToken

import zentrim.sdk.engines.expression as package
from zentrim.config import settings
from zentrim.core.datetime import Date, DateTime
from zentrim.core.log import Logger
from zentrim.sdk.engines.expression import Expression, base, validator
from zentrim.sdk.engines.expression.base import ExpressionEngine
from zentrim.sdk.engines.expression.interpreter import parse_expression
from comparisons import assert_same_outcome, outcome
from children import run_child

SETTING = "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES"
# One not-a-number, so that lists holding it compare equal cell by cell.
NAN = float("nan")


@pytest.fixture
def engine():
    return Expression()


@pytest.fixture
def data_types():
    """Lets a test change the input kinds; the import-time value comes back after."""
    saved = getattr(settings, SETTING)
    yield saved
    setattr(settings, SETTING, saved)


class Spy:
    """An input value that records whether the engine looked at it."""

    def __init__(self):
        self.looked_at = False

    @property
    def __class__(self):  # read by an instance test that fails on the real type
        self.looked_at = True
        return Spy


# ------------------------------------------------------------------ the class


def test_package_binds_only_the_engine():
    assert package.Expression is ExpressionEngine
    modules = {
        "base",
        "validator",
        "interpreter",
        "grammar",
        "functions",
        "_native",
        "_originals",
        "_notes",
        "_text_verdicts",
        "_number_readers",
    }
    public = {n for n in vars(package) if not n.startswith("__")} - modules
    assert public == {"Expression"}


def test_class_shape():
    assert ExpressionEngine.__bases__ == (object,)
    declared = [n for n, f in vars(ExpressionEngine).items() if inspect.isfunction(f)]
    assert declared == [
        "__init__",
        "_get_data",
        "_sanitize_input",
        "_sanitize_output",
        "get_tokens",
        "tokenize",
        "is_valid_expression",
        "solve",
    ]
    sig = inspect.signature(ExpressionEngine.get_tokens)
    assert list(sig.parameters) == ["self", "expression", "data_types"]
    assert sig.parameters["data_types"].default == ("cpp_var", "str_var")
    assert list(inspect.signature(ExpressionEngine.solve).parameters) == ["self", "expression", "args"]
    assert isinstance(base.log, Logger) and base.log.name == "zentrim.sdk.engines.expression.base"


def test_instance_holds_only_an_uncached_parser(engine):
    assert list(vars(engine)) == ["parser"]
    first, second = engine.parser("x + 1"), engine.parser("x + 1")
    assert first == parse_expression("x + 1") and first is not second


# ------------------------------------------------------------ solve, main road


@pytest.mark.parametrize(
    "formula, args, expected",
    [
        ("x + y", {"x": 1, "y": 2, "z": 3}, 3),
        ("x + y + 1", {"x": 1, "y": 2, "z": 3}, 4),
        ("True", {}, True),
        ("None", {}, None),
        ('"string"', {}, "string"),
        ("1 + 1", {"w": [[1, 2]]}, 2),
        ("1 + 1", {"w": Decimal(1)}, 2),
        ("x + y", {"x": 1, "y": 2, "z": Decimal(3)}, 3),
        ("'UNIDADE_TAXA'", {"UNIDADE_TAXA": float("nan")}, None),
        ("`a b` + 1", {"a b": 1.5}, 2.5),
        ("x", {"x": (1, 2)}, [1, 2]),
        ("x", {"x": [1.0, float("nan")]}, [1.0, None]),
        ("x", {"x": []}, []),
        ("x", {"x": np.int32(7)}, 7),
        ("X if True else Y", {"X": 1.0}, 1.0),
        ("x", {1: 5, "x": 6}, 6),
    ],
)
def test_solve(engine, formula, args, expected):
    got = engine.solve(formula, args)
    assert type(got) is type(expected) and got == expected


def test_solve_result_kinds(engine):
    assert type(engine.solve("x", {"x": np.float32(0.5)})) is float
    assert [type(c) for c in engine.solve("x", {"x": np.array([True, False])})] == [bool, bool]


def test_one_instance_serves_every_call(engine):
    for x in range(3):
        assert engine.solve("x * 2", {"x": x}) == x * 2


@pytest.mark.parametrize(
    "formula, args, error, message",
    [
        ("x / 2", {"x": Decimal(5)}, ValueError, "Invalid type for scalar argument x, 5, <class 'decimal.Decimal'>"),
        ("x", {"x": [[1]]}, ValueError, "Invalid type for vectorial argument x, [[1]], <class 'list'>"),
        ("x", {"x": Date(2025, 5, 27)}, ValueError, "Invalid type for scalar argument x, 20250527, "),
        ("x", {"x": {1, 2}}, ValueError, "Invalid type for scalar argument x, "),
        ("X if True else Y", {"X": 1.0, "Y": Decimal(2)}, ValueError, "Invalid type for scalar argument Y, "),
        ("d", {}, KeyError, "\"Variable not found: 'd'\""),
        ("f(1)", {}, KeyError, "\"Function not found: 'f'\""),
        ("f(x)", {"f": Decimal(1), "x": 1}, KeyError, "\"Function not found: 'f'\""),
        ("[[1]]", {}, ValueError, "Invalid type for vectorial argument None, [[1]], <class 'numpy.ndarray'>"),
        ("[[]]", {}, ValueError, "Invalid type for vectorial argument None, [], <class 'numpy.ndarray'>"),
        # Plain cells of an object array of two dimensions are no list of values either.
        ('[["a", None], ["b", "c"]]', {}, ValueError, "Invalid type for vectorial argument None, [['a' None]"),
    ],
)
def test_solve_failures(engine, formula, args, error, message):
    with pytest.raises(error) as caught:
        engine.solve(formula, args)
    assert str(caught.value).startswith(message)


def test_named_inputs_are_checked_in_caller_order_and_others_never_looked_at(engine):
    unnamed, named = Spy(), Spy()
    args = {"u": unnamed, "b": Decimal(1), "a": named}
    with pytest.raises(ValueError, match="^Invalid type for scalar argument b, "):
        engine.solve("a + b", args)
    assert not unnamed.looked_at and not named.looked_at
    with pytest.raises(ValueError, match="^Invalid type for scalar argument a, "):
        engine.solve("a + b", {"u": unnamed, "a": named, "b": Decimal(1)})
    assert named.looked_at and not unnamed.looked_at


def test_evaluation_gets_new_converted_mapping(engine, monkeypatch):
    seen = {}

    def record(expression, variables):
        seen.update(expression=expression, variables=variables)
        return 0

    monkeypatch.setattr(base, "evaluate_expression", record)
    caller = {"b": [1, 2], "skip": 1, "a": (3,), "c": 1.5}
    engine.solve("a + b + c", caller)
    assert seen["expression"] == "a + b + c"
    assert list(seen["variables"]) == ["b", "a", "c"]
    assert all(type(seen["variables"][k]) is np.ndarray for k in "ab")
    assert caller == {"b": [1, 2], "skip": 1, "a": (3,), "c": 1.5}


@pytest.mark.parametrize(
    "prices, written",
    [
        (np.array([1, 2, 3]), [99, 2, 3]),
        # A pandas text column, and a view of one: copied as their cells are checked.
        (np.array(["a", None, "c"], dtype=object), [99, None, "c"]),
        (np.array(["a", "x", None, "y", "c"], dtype=object)[::2], [99, None, "c"]),
    ],
)
def test_a_write_into_an_input_array_never_reaches_the_caller(engine, monkeypatch, prices, written):
    real = base.evaluate_expression
    before = prices.tolist()
    seen = {}

    def writing(expression, variables):
        seen["array"] = variables["prices"]
        variables["prices"][0] = 99  # a library function writing into its argument
        return real(expression, variables)

    monkeypatch.setattr(base, "evaluate_expression", writing)
    assert engine.solve("'prices'", {"prices": prices}) == written
    assert prices.tolist() == before
    copy = seen["array"]
    assert type(copy) is np.ndarray and copy.dtype is prices.dtype and copy.flags.c_contiguous
    assert copy.flags.owndata and copy.flags.writeable


class ReadingDate(Date):
    """A date whose text Python code writes, reading the result array through a weak reference."""

    array = None
    seen: list = []

    def strftime(self, *args, **kwargs):
        ReadingDate.seen.append(ReadingDate.array().tolist())
        return super().strftime(*args, **kwargs)


@pytest.mark.parametrize("kept", [False, True], ids=["result alone", "result kept"])
@pytest.mark.parametrize(
    "cells, want",
    [
        (["x", None, 5, True, "y"], ["x", None, 5, True, "y"]),
        # A float is its own value, none where not finite.
        ([2.5, NAN, "x", -0.0, math.inf, None, -math.inf, 7], [2.5, None, "x", -0.0, None, None, None, 7]),
        (
            ["x", None, 5, True, ReadingDate(2025, 1, 2), "y", None, 2.5],
            ["x", None, 5, True, "20250102", "y", None, 2.5],
        ),
        # The cells listed before the date, a not-a-number left in its place among them, are back in the array.
        ([1.5, NAN, "x", ReadingDate(2025, 1, 2), math.inf], [1.5, None, "x", "20250102", None]),
    ],
    ids=["plain cells", "floats", "a date written by Python code", "a date after floats"],
)
def test_an_object_result_leaves_as_the_python_border_writes_it(engine, monkeypatch, kept, cells, want):
    """The result list takes the cells of an object array no one else holds; Python code that
    runs for a later cell, and whoever kept the array, still find every cell in it."""
    kept_arrays = []

    def evaluate(expression, variables):
        array = np.empty(len(cells), dtype=object)
        array[:] = cells
        ReadingDate.array = weakref.ref(array)
        if kept:
            kept_arrays.append(array)
        return array

    monkeypatch.setattr(base, "evaluate_expression", evaluate)
    monkeypatch.setattr(ReadingDate, "seen", [])
    assert engine.solve("s", {"s": 1}) == want
    assert ReadingDate.seen == ([cells] if any(isinstance(cell, ReadingDate) for cell in cells) else [])
    assert [array.tolist() for array in kept_arrays] == ([cells] if kept else [])


class TypesReadingDate(Date):
    """A date whose text Python code writes, noting the types of the result array's cells it finds."""

    array = None
    seen: list = []

    def strftime(self, *args, **kwargs):
        if TypesReadingDate.array is not None:
            TypesReadingDate.seen.append([type(cell) for cell in TypesReadingDate.array()])
        return super().strftime(*args, **kwargs)


@pytest.mark.parametrize("kept", [False, True], ids=["result alone", "result kept"])
@pytest.mark.parametrize("watched", [False, True], ids=["unwatched", "watched"])
def test_numpy_doubles_of_an_object_result_leave_as_host_floats(engine, monkeypatch, kept, watched):
    """numpy doubles that only the result holds, before and after cells whose text Python code writes: each
    is its float, none where not finite; an array watched or kept still holds every double."""
    values = [
        1.5,
        None,
        -0.0,
        math.nan,
        "x",
        TypesReadingDate(2025, 1, 2),
        2.5,
        math.inf,
        3.0,
        TypesReadingDate(2025, 1, 3),
    ]
    kept_arrays = []

    def evaluate(expression, variables):
        array = np.empty(len(values), dtype=object)
        for i, value in enumerate(values):
            array[i] = np.float64(value) if isinstance(value, float) else value
        TypesReadingDate.array = weakref.ref(array) if watched else None
        if kept:
            kept_arrays.append(array)
        return array

    monkeypatch.setattr(base, "evaluate_expression", evaluate)
    monkeypatch.setattr(TypesReadingDate, "seen", [])
    got = engine.solve("s", {"s": 1})
    assert got == [1.5, None, 0.0, None, "x", "20250102", 2.5, None, 3.0, "20250103"]
    assert [type(cell) for cell in got] == [
        float,
        type(None),
        float,
        type(None),
        str,
        str,
        float,
        type(None),
        float,
        str,
    ]
    assert math.copysign(1.0, got[2]) == -1.0
    types = [np.float64 if isinstance(value, float) else type(value) for value in values]
    assert TypesReadingDate.seen == ([types, types] if watched else [])
    assert [[type(cell) for cell in array] for array in kept_arrays] == ([types] if kept else [])


@pytest.mark.parametrize("watched", [False, True], ids=["unwatched", "watched"])
def test_numpy_doubles_an_object_result_alone_holds_give_their_memory_to_their_floats(engine, monkeypatch, watched):
    """Each double goes before its float is made, so that the list of floats needs little more than its
    own pointers; an array watched through a weak reference keeps its doubles, and the floats come on top."""
    count = 20_000
    held = []

    def evaluate(expression, variables):
        array = np.empty(count, dtype=object)
        array[:] = [np.float64(i + 0.5) for i in range(count)]
        if watched:
            held.append(weakref.ref(array))
        # What the evaluation holds from here on is the border's.
        tracemalloc.reset_peak()
        held.append(tracemalloc.get_traced_memory()[0])
        return array

    monkeypatch.setattr(base, "evaluate_expression", evaluate)
    tracemalloc.start()
    try:
        got = engine.solve("s", {"s": 1})
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert got == [i + 0.5 for i in range(count)]
    per_cell = (peak - held[-1]) / count
    # A list's pointer is 8 bytes a cell, a host float 24.
    assert per_cell > 24 if watched else per_cell < 16, per_cell


@pytest.mark.parametrize("kept", [False, True], ids=["result alone", "result kept"])
@pytest.mark.parametrize(
    "cells", [["x", None, 5, True, object(), "y"], [2.5, NAN, "x", -math.inf, object(), 1.5]], ids=["plain", "floats"]
)
def test_an_object_result_with_a_refused_cell_is_refused_whole(engine, monkeypatch, kept, cells):
    """Cells listed before the refused one are back in the array that the refusal shows."""
    kept_arrays = []

    def evaluate(expression, variables):
        array = np.empty(len(cells), dtype=object)
        array[:] = cells
        if kept:
            kept_arrays.append(array)
        return array

    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, ") as want:
        validator.validate_internal_values(evaluate("", {}))
    kept_arrays.clear()
    monkeypatch.setattr(base, "evaluate_expression", evaluate)
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, ") as got:
        engine.solve("s", {"s": 1})
    assert str(got.value) == str(want.value)
    assert [array.tolist() for array in kept_arrays] == ([cells] if kept else [])


class Real(float):
    """A float of a derived kind: never listed as the host's own float."""


def mixed_cells(rng):
    """Cells of an object result, mostly the plain ones listed in one walk, often one object in two cells."""
    plain = ["x", "", None, 0, -7, 2**70, True, False, 2.5, -0.0, 0.0, NAN, math.inf, -math.inf, 1e308]
    other = [Real(1.5), Real("nan"), np.float64(2.5), np.float64("nan"), np.int64(3), Date(2025, 1, 2)]
    other += [[1, 2], object()]
    share = rng.random()
    return [rng.choice(plain if rng.random() < share else other) for _ in range(rng.choice([0, 1, 2, 5, 12]))]


def evaluating(cells, holding, kept):
    """An evaluation whose result is an object array of ``cells``: the array alone, kept (in ``kept``)
    or a view of a larger one."""

    def evaluate(expression, variables):
        whole = np.empty(len(cells) * (2 if holding == "view" else 1), dtype=object)
        array = whole[::2] if holding == "view" else whole
        for i, cell in enumerate(cells):
            array[i] = cell
        if holding == "kept":
            kept.append(array)
        return array

    return evaluate


@pytest.mark.parametrize("seed", range(3))
def test_object_results_of_mixed_cells_leave_as_the_step_by_step_route_writes_them(engine, monkeypatch, seed):
    """Whatever the cells and whoever holds the array: the list, or the refusal, of the route that
    lends the cells, and a kept array's cells all still in it."""
    rng = random.Random(seed)
    for _ in range(150):
        cells = mixed_cells(rng)
        holding = rng.choice(["alone", "kept", "view"])
        kept: list = []
        monkeypatch.setattr(base, "evaluate_expression", evaluating(cells, holding, kept))
        want = outcome(base._solve_step_by_step, engine, "s", {"s": 1})
        kept.clear()
        assert_same_outcome(outcome(engine.solve, "s", {"s": 1}), want, (cells, holding))
        for array in kept:
            assert all(got is cell for got, cell in zip(array, cells, strict=True)), (cells, array)


def test_floats_of_an_object_result_are_refused_where_the_tables_refuse_them(engine, monkeypatch):
    def evaluate(expression, variables):
        array = np.empty(3, dtype=object)
        array[:] = ["x", 1.5, None]
        return array

    monkeypatch.setattr(base, "evaluate_expression", evaluate)
    assert engine.solve("s", {"s": 1}) == ["x", 1.5, None]
    without = tuple(kind for kind in validator.INTERNAL_SCALAR_TYPES if kind is not float)
    monkeypatch.setattr(validator, "INTERNAL_SCALAR_TYPES", without)
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, ") as want:
        validator.validate_internal_values(evaluate("", {}))
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, ") as got:
        engine.solve("s", {"s": 1})
    assert str(got.value) == str(want.value)


class Rewriting:
    """A cell whose instance test runs Python code: it rewrites a column already checked."""

    def __init__(self, column):
        self.column = column

    @property
    def __class__(self):
        self.column[0] = "rewritten"
        return str


@pytest.mark.parametrize("holder", [list, lambda cells: np.array(cells, dtype=object)])
def test_a_column_rewritten_by_a_later_check_is_read_as_it_then_stands(engine, holder):
    """Inputs are converted once all are checked: code a later check runs is seen by the copy."""
    column = np.array(["a", "bb", None], dtype=object)
    args = {"s": column, "odd": holder([Rewriting(column)])}
    assert engine.solve("where_np(len(odd) > 0, str_len(s), 0)", args) == [9, 2, None]


def test_a_column_rewritten_by_its_missing_text_warning_is_read_as_it_then_stands(engine):
    column = np.array(["a", float("nan"), "ccc"], dtype=object)

    def rewrite(*args, **kwargs):
        column[0] = "rewritten"

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = rewrite
        assert engine.solve("str_len(s)", {"s": column}) == [9, 3, 3]


@pytest.mark.parametrize(
    "value, expected",
    [
        (datetime.time(12, 30), "12:30:00"),
        (Date(2025, 1, 1), "20250101"),
        (DateTime(2025, 7, 4, 12, 30), "20250704 12:30:00"),
        (np.array([datetime.time(9, 5), None], dtype=object), ["09:05:00", None]),
        (Tree("true", []), None),
        (np.float64("inf"), None),
    ],
)
def test_results_of_library_kinds(engine, monkeypatch, value, expected):
    monkeypatch.setattr(base, "evaluate_expression", lambda expression, variables: value)
    assert engine.solve("1", {}) == expected


@pytest.mark.parametrize("value", [[1, 2, "3"], {"a": 1}, Decimal("2.5")])
def test_results_outside_the_tables_are_refused(engine, monkeypatch, value):
    monkeypatch.setattr(base, "evaluate_expression", lambda expression, variables: value)
    with pytest.raises(ValueError, match=r"^Invalid type for scalar argument None, "):
        engine.solve("1", {})


# ------------------------------------------------------- order of the steps


def test_syntax_error_comes_before_the_setting_and_the_inputs(engine, data_types):
    delattr(settings, SETTING)
    with pytest.raises(UnexpectedToken, match="^Unexpected token Token"):
        engine.solve("x + y +", {"x": Decimal(1)})
    with pytest.raises(AttributeError):
        engine.solve("x + y", {"x": 1, "y": 2})


def test_mapping_without_items_fails_after_the_parse(engine):
    with pytest.raises(UnexpectedInput):
        engine.solve("x +", [1])
    with pytest.raises(AttributeError, match="items"):
        engine.solve("x", [1])


def test_empty_formula_is_a_parse_error(engine):
    with pytest.raises(UnexpectedInput):
        engine.solve("", {})


# ---------------------------------------------------------- input selection


def test_setting_is_read_at_every_call(engine, data_types):
    args = {"x": 1, "y": 2}
    setattr(settings, SETTING, ("cpp_var",))
    with pytest.raises(KeyError, match="Variable not found: 'y'"):
        engine.solve("x + 'y'", args)
    setattr(settings, SETTING, data_types)
    assert engine.solve("x + 'y'", args) == 3
    # The default of get_tokens stays the value read at import.
    setattr(settings, SETTING, ("string",))
    assert engine.get_tokens("x + 'y'") == frozenset({"x", "y"})


def test_string_kind_keeps_inputs_named_by_text_literals(engine, data_types):
    setattr(settings, SETTING, ("cpp_var", "str_var", "string"))
    assert engine.solve('"w"', {"w": 5}) == "w"  # the literal is still a text
    with pytest.raises(ValueError, match="^Invalid type for scalar argument w, "):
        engine.solve('x + "w"', {"x": "a", "w": Decimal(5)})
    setattr(settings, SETTING, data_types)
    assert engine.solve('x + "w"', {"x": "a", "w": Decimal(5)}) == "aw"


def test_setting_may_be_any_collection(engine, data_types):
    setattr(settings, SETTING, frozenset({"cpp_var"}))
    assert engine.solve("x", {"x": 2}) == 2


@pytest.mark.parametrize(
    "formula, data_types, expected",
    [
        ("x + y", ("cpp_var", "str_var"), {"x", "y"}),
        ("X if True else Y", ("cpp_var", "str_var"), {"X", "Y"}),
        ("f(x, 'y y', `z`) + x", ("cpp_var", "str_var"), {"x", "y y", "z"}),
        ('x + y + "hello" + z', ("string",), {"hello"}),
        ("1 + 2", ("cpp_var", "str_var"), set()),
        (r"'a\'b'", ("str_var",), {r"a\'b"}),  # escapes stay as written
        ("f(x)", ("function",), {"f"}),
        ("1.5 + x", ("number",), {"1.5"}),
    ],
)
def test_get_tokens(engine, formula, data_types, expected):
    got = engine.get_tokens(formula, data_types)
    assert type(got) is frozenset and got == expected


@pytest.mark.parametrize(
    "kind, formula, error",
    [("true", "True", IndexError), ("add", "x + 1", AttributeError), ("null", "None", IndexError)],
)
def test_kinds_without_a_leading_token_fail_alike_on_both_readings(engine, kind, formula, error):
    class OwnReading(ExpressionEngine):
        def _get_data(self, x):
            return super()._get_data(x)

    with pytest.raises(error) as native:
        engine.get_tokens(formula, (kind,))
    with pytest.raises(error) as python:
        OwnReading().get_tokens(formula, (kind,))
    assert str(native.value) == str(python.value)


def test_get_data(engine):
    node = Tree("str_var", [Token("ESCAPED_STRING_SINGLE", "'Hello'")])
    assert engine._get_data(node) == "Hello"
    assert engine._get_data(Tree("no_remove_quote", node.children)) == "'Hello'"
    assert engine._get_data(Tree(Token("RULE", "string"), [Token("X", '"a"')])) == "a"


# ---------------------------------------------------------------- inspection


def test_tokenize(engine):
    nodes = engine.tokenize("x + y")
    x = Tree("cpp_var", [Token("NAME", "x")])
    y = Tree("cpp_var", [Token("NAME", "y")])
    assert nodes == [Tree("add", [x, y]), x, y]
    assert nodes[0] is parse_expression("x + y")
    assert [n.data for n in engine.tokenize("X if True else Y")] == ["conditional", "cpp_var", "true", "cpp_var"]
    with pytest.raises(UnexpectedToken, match="^Unexpected token Token"):
        engine.tokenize("x + y +")


@pytest.mark.parametrize(
    "formula, valid",
    [
        ("x + y", True),
        ("x + y +", False),
        ("", False),
        (None, False),
        (42, False),
        ("x if c", False),
        ("a\nb", False),
        ("undefined_function(x)", True),
    ],
)
def test_is_valid_expression(engine, formula, valid):
    assert engine.is_valid_expression(formula) is valid


def test_is_valid_expression_lets_interruptions_through():
    class Interrupted(ExpressionEngine):
        def tokenize(self, expression):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        Interrupted().is_valid_expression("x")


def test_inspection_loads_no_function_module():
    script = textwrap.dedent(
        """
        import sys
        from zentrim.sdk.engines.expression import Expression
        from zentrim.sdk.engines.expression.functions.base import get_functions
        prefix = "zentrim.sdk.engines.expression.functions."
        e = Expression()
        e.tokenize("f(x) + 1")
        assert e.get_tokens("f(x) if y else g('z')") == {"x", "y", "z"}
        assert e.is_valid_expression("sum([1, 2])") and not e.is_valid_expression("x +")
        private = ("_", "base")
        loaded = sorted(m for m in sys.modules if m.startswith(prefix) and not m[len(prefix) :].startswith(private))
        assert loaded == [], loaded
        assert get_functions.cache_info().currsize == 0
        print("clean")
        """
    )
    # The child finds the package where this process found it.
    done = run_child(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "clean"


# ----------------------------------------------------------- derived engines


def test_derived_get_data_changes_what_solve_keeps():
    class Upper(ExpressionEngine):
        def _get_data(self, x):
            return super()._get_data(x).upper()

    args = {"X": 1, "x": Decimal(2)}  # the lower-case input is never chosen
    assert Upper().get_tokens("x") == {"X"}
    with pytest.raises(KeyError, match="Variable not found: 'x'"):
        Upper().solve("x", args)


def test_instance_level_get_data_is_honoured(engine):
    engine._get_data = lambda x: "other"
    assert engine.get_tokens("x") == {"other"}


def test_derived_tokenize_is_used_by_every_operation():
    class Padded(ExpressionEngine):
        def tokenize(self, expression):
            return super().tokenize(expression.strip())

    engine = Padded()
    assert engine.is_valid_expression("  x ")
    assert engine.get_tokens(" x ") == {"x"}
    assert engine.solve(" x ", {"x": 1}) == 1


def test_derived_sanitizers_are_used_by_solve():
    class Defaults(ExpressionEngine):
        def _sanitize_input(self, args):
            return super()._sanitize_input({"y": 10, **args})

        def _sanitize_output(self, result):
            return ("raw", result)

    assert Defaults().solve("x + y", {"x": 1}) == ("raw", 11)


def test_patched_base_operation_is_honoured(engine, monkeypatch):
    monkeypatch.setattr(ExpressionEngine, "_get_data", lambda self, x: "y")
    with pytest.raises(ValueError, match="^Invalid type for scalar argument y, "):
        engine.solve("x", {"y": Decimal(5)})
    assert engine.get_tokens("x") == {"y"}
    monkeypatch.setattr(ExpressionEngine, "_sanitize_input", lambda self, args: {"x": 7})
    assert engine.solve("x", {}) == 7


def test_derived_tokenize_nodes_are_read_afresh_every_call():
    root = Tree("add", [])

    class HandBuilt(ExpressionEngine):
        name = "a"

        def tokenize(self, expression):
            return [root, Tree("cpp_var", [Token("NAME", self.name)])]

    engine = HandBuilt()
    for name in ["a", "b", "a"]:
        engine.name = name
        with pytest.raises(ValueError, match=f"^Invalid type for scalar argument {name}, "):
            engine.solve("1", {"a": Decimal(1), "b": Decimal(2)})


def test_input_names_follow_the_setting_for_one_formula(engine, data_types):
    formula = "x + 'y' + \"z\""
    args = {"x": Decimal(1), "y": Decimal(2), "z": Decimal(3)}
    for kinds, first in [(("string",), "z"), (("str_var",), "y"), (("cpp_var",), "x"), (("string",), "z")]:
        setattr(settings, SETTING, kinds)
        with pytest.raises(ValueError, match=f"^Invalid type for scalar argument {first}, "):
            engine.solve(formula, args)


def test_patched_listing_function_is_honoured(engine, monkeypatch):
    calls = []
    real = base.tokenize_expression

    def listing(expression):
        calls.append(expression)
        return real(expression)

    engine.solve("x + 1", {"x": 1})  # its names are now remembered
    monkeypatch.setattr(base, "tokenize_expression", listing)
    assert engine.solve("x + 1", {"x": 1}) == 2
    assert calls == ["x + 1"]


def test_names_follow_the_text_when_parse_is_replaced(engine, monkeypatch):
    shared = parse_expression("x + 1")

    def one_tree(text):
        parse_expression(text)  # the syntax check still happens
        return shared

    monkeypatch.setattr(base, "parse_expression", one_tree)
    assert engine.solve("x + 1", {"x": 1}) == 2
    assert engine.solve("y + 1", {"x": Decimal(1), "y": 1}) == 2


def test_deep_formula_never_crashes(engine):
    # An even count of negations: the value unchanged, however deep the nesting.
    formula = "-" * 50000 + "x"
    assert engine.solve(formula, {"x": 1}) == 1
    assert engine.get_tokens(formula) == frozenset({"x"})


def test_any_mapping_serves_as_inputs(engine):
    from types import MappingProxyType

    assert engine.solve("x + 1", MappingProxyType({"x": 1, "y": Decimal(1)})) == 2

    class Pairs:
        def __init__(self, *pairs):
            self.pairs = pairs

        def items(self):
            return iter(self.pairs)

    assert engine.solve("x", Pairs(("x", 2), ("y", 3))) == 2
    with pytest.raises(ValueError, match="^not enough values to unpack"):
        engine.solve("x", Pairs(("x",)))
    with pytest.raises(ValueError, match="^too many values to unpack"):
        engine.solve("x", Pairs(("x", 1, 2)))


def test_non_finite_results_come_back_as_none(engine):
    assert engine.solve("x", {"x": float("inf")}) is None
    got = engine.solve("x", {"x": [float("-inf"), 2.5]})
    assert got[0] is None and math.isclose(got[1], 2.5)


@pytest.mark.parametrize(
    "name, replacement, formula, args, expected",
    [
        ("tokenize", lambda expression: [Tree("cpp_var", [Token("NAME", "y")])], "1", {"y": Decimal(1)}, "y"),
        ("_get_data", lambda x: "y", "x", {"y": Decimal(1)}, "y"),
        ("_sanitize_input", lambda args: {"x": 7}, "x", {}, 7),
        ("_sanitize_output", lambda result: ("raw", result), "1", {}, ("raw", 1)),
    ],
)
def test_lone_instance_operation_is_honoured(name, replacement, formula, args, expected):
    engine = Expression()
    del engine.parser  # the operation is then the instance's only attribute
    setattr(engine, name, replacement)
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=f"^Invalid type for scalar argument {expected}, "):
            engine.solve(formula, args)
    else:
        assert engine.solve(formula, args) == expected


class Derived(ExpressionEngine):
    pass


@pytest.mark.parametrize("engine_class", [ExpressionEngine, Derived])
@pytest.mark.parametrize(
    "name, formula, args, seen",
    [
        ("validate_external_values", "x + 1", {"x": 1, "u": 2}, [{"x": 1}]),
        ("convert_to_internal_value", "x", {"x": [1, 2]}, [[1, 2]]),
        ("validate_internal_values", "x", {"x": 2}, [2]),
        ("convert_to_external_value", "x", {"x": 2}, [2]),
        ("_validate_value", "x", {"x": 2}, [2, 2]),
        ("sanitize", "x", {"x": [1, 2]}, [1, 2]),
    ],
)
def test_patched_border_functions_are_used_by_solve(monkeypatch, engine_class, name, formula, args, seen):
    from zentrim.sdk.engines.expression import validator

    calls = []
    real = getattr(validator, name)

    def spy(*values, **named):
        calls.append(values[0])
        return real(*values, **named)

    monkeypatch.setattr(validator, name, spy)
    expected = engine_class().solve(formula, {k: v for k, v in args.items() if k != "u"})
    calls.clear()
    assert engine_class().solve(formula, args) == expected
    assert calls == seen


def test_a_conversion_of_one_parameter_replaced_is_called_with_the_value_alone(monkeypatch, size_limit):
    from zentrim.sdk.engines.expression import validator

    seen = []

    def convert(value):
        seen.append(value)
        return np.array(value)

    monkeypatch.setattr(validator, "convert_to_internal_value", convert)
    assert Expression().solve("len(x)", {"x": ["a", "bb"]}) == 2
    assert seen == [["a", "bb"]]
    # An uneven list goes to the replaced conversion as it is, at any limit.
    size_limit(0)
    uneven = ["a" * 2000] + [""] * 64
    assert Expression().solve("len(x)", {"x": uneven}) == 65
    assert seen == [["a", "bb"], uneven]


def test_rebound_tables_take_effect_from_the_next_solve(engine, monkeypatch):
    from zentrim.sdk.engines.expression import validator

    args = {"x": Decimal("2.5")}
    with pytest.raises(ValueError, match="^Invalid type for scalar argument x, "):
        engine.solve("x > 1", args)
    with monkeypatch.context() as patch:
        patch.setattr(validator, "EXTERNAL_SCALAR_TYPES", validator.EXTERNAL_SCALAR_TYPES + (Decimal,))
        assert engine.solve("x > 1", args) is True
        patch.setattr(validator, "INTERNAL_VECTORIAL_TYPES", ())
        with pytest.raises(ValueError, match=r"^Invalid type for scalar argument None, \[1\]"):
            engine.solve("[1]", {})
    with pytest.raises(ValueError, match="^Invalid type for scalar argument x, "):
        engine.solve("x > 1", args)
    assert engine.solve("[1]", {}) == [1]


# A scalar table of abstract classes beside a vectorial table of ordinary
# ones: numbers are admitted by each class's own instance test, which a
# subclass test of the plain types would not pass (int and float are only
# registered with numbers.Real).
@pytest.mark.parametrize("value, answer", [(2, True), (0.5, False), (True, False), ("a", None)], ids=repr)
def test_a_table_of_abstract_classes_is_asked_beside_an_ordinary_one(engine, monkeypatch, value, answer):
    import numbers

    from zentrim.sdk.engines.expression import validator

    engine.solve("x > 1", {"x": 2})  # the ordinary tables' kinds, remembered
    monkeypatch.setattr(validator, "EXTERNAL_SCALAR_TYPES", (type(None), numbers.Real))
    if answer is None:
        with pytest.raises(ValueError, match="^Invalid type for scalar argument x, "):
            engine.solve("x > 1", {"x": value})
    else:
        assert engine.solve("x > 1", {"x": value}) is answer


@pytest.mark.parametrize("engine_class", [ExpressionEngine, Derived])
@pytest.mark.parametrize(
    "make_entry",
    [lambda: ("x",), lambda: ("x", 1, 2), lambda: 5, lambda: iter(["x"]), lambda: itertools.count()],
    ids=["short", "long", "not iterable", "short iterator", "endless iterator"],
)
def test_malformed_mapping_entries_fail_as_unpacking_does(engine_class, make_entry):
    class Entries:
        def items(self):
            return iter([make_entry()])

    # The host's own unpacking error is the reference: a too-short or too-long
    # entry raises ValueError, one that is no iterable TypeError.
    with pytest.raises((TypeError, ValueError)) as host:
        for _key, _value in Entries().items():
            pass
    with pytest.raises(type(host.value)) as caught:
        engine_class().solve("x", Entries())
    assert str(caught.value) == str(host.value)


def test_the_native_route_of_solve_finds_every_name_it_reads(monkeypatch):
    # The route reads the base module's and the validator's globals, some of
    # them imported only for it; one that is missing sends every solve down
    # the slower Python route, with the same answers, so only the route
    # itself tells.
    engine = ExpressionEngine()
    assert base._native.solve_on_base_route(engine, "x + 1", {"x": 1}) == 2
    assert base._native.validator_functions_intact()
    monkeypatch.delattr(base, "parse_expression")
    assert base._native.solve_on_base_route(engine, "x + 1", {"x": 1}) is base._GENERAL_ROUTE
    assert engine.solve("x + 1", {"x": 1}) == 2


@pytest.mark.parametrize("name, seen", [("_check_inputs", [{"x": 1}]), ("_check_result", [2])])
def test_patched_border_checks_are_used_by_solve(engine, monkeypatch, name, seen):
    from zentrim.sdk.engines.expression import validator

    calls = []
    real = getattr(validator, name)

    def spy(value):
        calls.append(value)
        return real(value)

    monkeypatch.setattr(validator, name, spy)
    assert engine.solve("x + 1", {"x": 1, "u": 2}) == 2
    assert calls == seen


@pytest.mark.parametrize("name", ["_check_inputs", "_check_result"])
def test_solve_without_a_border_check_fails_as_the_step_by_step_route_does(engine, monkeypatch, name):
    from zentrim.sdk.engines.expression import validator

    for _ in range(3):
        assert engine.solve("x + 1", {"x": 1}) == 2
    monkeypatch.delattr(validator, name)
    with pytest.raises(AttributeError) as by_steps:
        base._solve_step_by_step(engine, "x + 1", {"x": 1})
    with pytest.raises(AttributeError) as solved:
        engine.solve("x + 1", {"x": 1})
    assert str(solved.value) == str(by_steps.value) and name in str(solved.value)
    monkeypatch.undo()
    assert engine.solve("x + 1", {"x": 1}) == 2


def test_an_operation_replaced_during_the_evaluation_answers_the_result(engine, monkeypatch):
    from zentrim.sdk.engines.expression.functions.base import get_functions

    functions = get_functions()
    upper = functions["upper"]

    def replacing(*args):
        monkeypatch.setattr(ExpressionEngine, "_sanitize_output", lambda self, result: ("sanitized", result))
        return upper(*args)

    assert engine.solve("upper(x)", {"x": "ab"}) == "AB"
    monkeypatch.setitem(functions, "upper", replacing)
    assert engine.solve("upper(x)", {"x": "ab"}) == ("sanitized", "AB")


def test_result_tables_rebound_while_the_result_is_checked_stay_alive_for_the_check(engine, monkeypatch):
    # A table's class that answers instance tests in Python may rebind the
    # tables and solve again before the check has finished with the table it
    # is testing, which must stay held until then. Each rebinding adds a
    # class, so that the tables are told apart by their lengths.
    import gc
    from datetime import time

    from zentrim.sdk.engines.expression import interpreter, validator

    class Marker:
        pass

    alive = []

    def tables(cls, size):
        return [t for t in gc.get_referrers(cls) if type(t) is tuple and int in t and len(t) == size]

    class Answering(type):
        def __instancecheck__(cls, instance):
            if not alive:
                size = len(validator.INTERNAL_SCALAR_TYPES + validator._RESULT_EXTRA_TYPES)
                assert len(tables(cls, size)) == 1
                monkeypatch.setattr(validator, "_RESULT_EXTRA_TYPES", validator._RESULT_EXTRA_TYPES + (float,))
                assert engine.solve("1 + 1", {}) == 2
                alive.append(len(tables(cls, size)) == 1)
            return isinstance(instance, Marker)

    class Admitted(metaclass=Answering):
        pass

    def make():
        # Rebound during the evaluation: the check reads the tables anew.
        monkeypatch.setattr(validator, "_RESULT_EXTRA_TYPES", validator._RESULT_EXTRA_TYPES + (int,))
        return Marker()

    monkeypatch.setattr(validator, "_RESULT_EXTRA_TYPES", (time, Admitted))
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"make": make})
    assert engine.solve("1 + 2", {}) == 3
    solved = outcome(engine.solve, "make()", {})
    assert alive == [True], "the table under test was released by the re-entrant solve"
    monkeypatch.setattr(validator, "_RESULT_EXTRA_TYPES", (time, Admitted))
    assert_same_outcome(solved, outcome(Derived().solve, "make()", {}))


# ------------------------------------------------- the native route of solve


class TextKey(str):
    """A text key of a derived kind: a lookup by an equal plain text finds it."""


def _random_formula(rng, depth=0):
    leaves = ["a", "b", "c", "'a'", "1", "2.5", "0", "True", "None", '"t"']
    if depth > 2 or rng.random() < 0.3:
        return "missing" if rng.random() < 0.03 else leaves[rng.integers(len(leaves))]
    left, right = _random_formula(rng, depth + 1), _random_formula(rng, depth + 1)
    shapes = [
        "{} + {}",
        "{} - {}",
        "{} * {}",
        "{} / {}",
        "{} > {}",
        "{} == {}",
        "{} or {}",
        "{} and {}",
        "not {}",
        "-{}",
        "abs({})",
        "[{}, {}]",
        "{} in [1, {}]",
        "{} if {} else c",
    ]
    shape = shapes[rng.integers(len(shapes))]
    return shape.format(*([left, right][: shape.count("{}")]))


def _random_args(rng):
    values = [0, 1, -3, 2**70, 1.5, -0.0, float("nan"), float("inf"), True, False, None, "t", ""]
    others = [[1, 2], np.array([1.0, 2.0]), np.float64(2.0), Decimal(1), (3,)]
    args = {}
    for name in ("a", "b", "c", "unused"):
        if rng.random() < 0.95:
            pool = others if rng.random() < 0.1 else values
            args[name] = pool[rng.integers(len(pool))]
    if rng.random() < 0.1:
        args[7] = "not a name"
    if rng.random() < 0.1 and "a" in args:
        args[TextKey("a")] = args.pop("a")
    return dict(args) if rng.random() < 0.9 else type("Args", (dict,), {})(args)


def test_native_route_answers_as_the_general_route():
    # The base engine reads plain inputs where they are; a derived engine
    # takes the general route, which builds, checks and converts the inputs'
    # mapping and hands it to the interpreter's evaluation.
    rng = np.random.default_rng(20)
    native, general = Expression(), Derived()
    for _ in range(600):
        formula, args = _random_formula(rng), _random_args(rng)
        expected = outcome(general.solve, formula, args)
        got = outcome(native.solve, formula, args)
        assert_same_outcome(got, expected, (formula, args))


@pytest.mark.parametrize("used", [1, 3, 16, 17, 40])
def test_plain_inputs_are_found_by_their_text_among_many(engine, used):
    # Keys made at run time are equal to the formula's names, not the same
    # objects; past a handful of inputs the lookup changes its way.
    args = {f"v{i}": i * 1.5 for i in range(40)}
    args["text"] = "t"
    formula = " + ".join(f"v{i}" for i in range(40 - used, 40))
    assert engine.solve(formula, args) == sum(i * 1.5 for i in range(40 - used, 40))
    with pytest.raises(KeyError, match="Variable not found: 'missing'"):
        engine.solve(formula + " + missing", args)
    with pytest.raises(TypeError):
        engine.solve(formula + " + text", args)


def test_inputs_are_read_as_they_stood_when_the_evaluation_began(engine, monkeypatch):
    from zentrim.sdk.engines.expression import interpreter

    args = {"x": 1, "y": 2}

    def bump():
        args.update(x=100, y=200)
        return 0

    monkeypatch.setattr(interpreter, "get_functions", lambda: {"bump": bump})
    assert engine.solve("x + bump() + y", args) == 3
    assert args == {"x": 100, "y": 200}


def test_replaced_evaluation_after_warm_solves_is_honoured(engine, monkeypatch):
    for _ in range(3):
        assert engine.solve("x * 2", {"x": 2}) == 4
    seen = []
    real = base.evaluate_expression

    def spy(expression, variables):
        seen.append((expression, dict(variables)))
        return real(expression, variables)

    monkeypatch.setattr(base, "evaluate_expression", spy)
    assert engine.solve("x * 2", {"x": 2, "u": 1}) == 4
    assert seen == [("x * 2", {"x": 2})]


class _NativeStandIn:
    """The interpreter's extension, its evaluation answering 99."""

    def __init__(self, native):
        self._native = native

    def __getattr__(self, name):
        return getattr(self._native, name)

    def eval_expression(self, expression, variables):
        return 99


@pytest.mark.parametrize("replaced", ["extension", "its evaluation"])
@pytest.mark.parametrize("inputs", [{"x": 2}, {"x": np.float64(2.0)}], ids=["plain", "numpy"])
def test_what_evaluate_expression_calls_is_honoured_after_warm_solves(engine, monkeypatch, replaced, inputs):
    # `evaluate_expression` reaches the evaluation through its module's
    # extension: replacing either in between warm solves sends the solve
    # through them.
    from zentrim.sdk.engines.expression import interpreter

    for _ in range(3):
        assert engine.solve("x * 2", inputs) == 4
    if replaced == "extension":
        monkeypatch.setattr(interpreter, "_native", _NativeStandIn(interpreter._native))
    else:
        monkeypatch.setattr(interpreter._native, "eval_expression", lambda expression, variables: 99)
    assert engine.solve("x * 2", inputs) == 99
    monkeypatch.undo()
    assert engine.solve("x * 2", inputs) == 4


# ----------------------------------------------------------- text inputs widened at the border


class Spied:
    """Sends solve's input check through the validator's Python functions."""

    def __init__(self, monkeypatch):
        from zentrim.sdk.engines.expression import validator

        real = validator.validate_external_values
        monkeypatch.setattr(validator, "validate_external_values", lambda values: real(values))

    def solve(self, formula, args):
        return Expression().solve(formula, args)


BORDER_ROUTES = {
    "native": lambda monkeypatch: Expression(),
    "general": lambda monkeypatch: Derived(),
    "python": Spied,
}


@pytest.mark.parametrize(
    "texts",
    [
        # One long text among many empty ones: host texts, never refused.
        ["a" * 2000] + [""] * 64,
        # Numbers and bools among them written as numpy writes them beside texts.
        ["a" * 2000] + [1, 2.5, True, np.int64(3), np.float64(0.5), np.bool_(False)] + [""] * 95,
        # None makes an object array, bytes a bytes array or texts, an int past 64 bits an object array:
        # as numpy makes them.
        ["a" * 2000, None] + [""] * 98,
        [np.bytes_(b"a" * 2000)] + [np.bytes_(b"")] * 99,
        ["a" * 2000, np.bytes_(b"bc")] + [""] * 98,
        ["a" * 2000, 2**70] + [""] * 98,
        # Even texts: one text array.
        ["a" * 100] * 10,
        ["a" * 10] + [""] * 64,
    ],
)
@pytest.mark.parametrize("container", [list, tuple])
@pytest.mark.parametrize("route", BORDER_ROUTES)
def test_a_list_of_uneven_texts_is_never_refused_and_reads_as_numpy_writes_it(
    monkeypatch, size_limit, route, container, texts
):
    from zentrim.sdk.engines.expression import validator

    expected = validator.convert_to_external_value(np.array(texts))
    engine = BORDER_ROUTES[route](monkeypatch)
    size_limit(0)
    x = container(texts)
    assert engine.solve("x", {"x": x}) == expected
    assert x == container(texts)  # the caller's value is left as it was


def test_the_validator_makes_an_uneven_list_host_texts():
    from zentrim.sdk.engines.expression import validator

    for container in (list, tuple):
        uneven = container(["a" * 2000, "", "ß", 7] + ["b"] * 10)
        got = validator.convert_to_internal_value(uneven)
        assert got.dtype == object and got.tolist() == ["a" * 2000, "", "ß", "7"] + ["b"] * 10
        assert all(type(cell) is str for cell in got)
    # 65 cells of 10 for the 10 given are within four times them and the floor: one text array.
    assert validator.convert_to_internal_value(["a" * 10] + [""] * 64).dtype == "<U10"
    # An array is already as wide as it is.
    assert validator.convert_to_internal_value(np.array(["a" * 10] + [""] * 9)).dtype == "<U10"
    # numpy's dates make an object array, whose cells keep their own texts (solve refuses them as inputs).
    dates = ["a" * 10, np.datetime64("2020-01-01"), np.timedelta64(1, "D")] + [""] * 7
    assert validator.convert_to_internal_value(dates).dtype == object


@pytest.mark.parametrize("route", ["Expression", "Derived", "spied"])
@pytest.mark.parametrize("container", ["list", "tuple"])
def test_one_long_text_among_many_answers_without_building_a_wide_array(route, container):
    script = textwrap.dedent(
        f"""
        import resource
        from zentrim.sdk.engines.expression import Expression, validator
        from zentrim.sdk.engines.expression.base import ExpressionEngine

        class Derived(ExpressionEngine):
            pass

        if {route!r} == "spied":
            real = validator.validate_external_values
            validator.validate_external_values = lambda values: real(values)
        engine = Derived() if {route!r} == "Derived" else Expression()
        x = {container}(["a" * 1_000_000] + ["b"] * 999)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            engine.solve("len(x)", {{"x": x}})
            print("built")
        except MemoryError as error:
            print("refused", error)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
        """
    )
    done = run_child(script, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    answer, grown_mb = done.stdout.splitlines()
    assert answer == "built"
    # As one text array it would take 4,000 MB.
    assert int(grown_mb) < 100
