"""Miscellaneous functions: tables, reductions, the conditional, display and the older forms."""

import logging
import math
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import miscellaneous as misc

from cells import obj
from comparisons import same_value

NAN = float("nan")
LIST_MESSAGE = "Input value must be a a NumPy array."


# --- tables -------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, filter, expected",
    [
        (np.array(["a", "b", "c"]), "a, c", [True, False, True]),
        (np.array(["b"]), " b ", [True]),
        (np.array([" b"]), "b", [False]),
        (np.array(["a"]), "A", [False]),
        (np.array(["", "a"]), "", [True, False]),
        (np.array(["", "a", "b", "c"]), "a,b,", [True, True, True, False]),
        (np.array(["", "a", "c"]), "a,,c", [True, True, True]),
        (np.array(["x"]), "a\t,\nx\n", [True]),
        (np.array([1, 2]), "1,2", [False, False]),
        (obj(None, "a"), "a", [False, True]),
        (["a", "x"], "a", [True, False]),
        ("ab", "a", [True, False]),
        (np.array([], dtype=str), "a", []),
    ],
)
def test_in_operator(data, filter, expected):
    result = misc.ENGINES_OPERATORS["in"](data, filter)
    assert result.dtype == bool and result.tolist() == expected


@pytest.mark.parametrize(
    "data, filter, error",
    [
        (np.array(["a"]), None, AttributeError),
        (1, "a", TypeError),
        (np.array([["a", "b"]]), "a", TypeError),
        (np.array("a"), "a", TypeError),
    ],
)
def test_in_operator_errors(data, filter, error):
    with pytest.raises(error):
        misc.ENGINES_OPERATORS["in"](data, filter)


def test_operator_table():
    operators = misc.ENGINES_OPERATORS
    assert list(operators) == ["=", "!=", ">", "<", ">=", "<=", "in"]
    assert operators["="](np.array([1, 2, 3]), 2).tolist() == [False, True, False]
    assert operators[">"](np.array([1, 5, 10]), 5).tolist() == [False, False, True]
    assert operators["<="](np.array(1.0), 2) is np.True_ or bool(operators["<="](np.array(1.0), 2))
    with pytest.raises(KeyError):
        operators["=="]
    for key in ("=", ">"):
        for data in ([1, 2, 3], 1, "a", None, np.int64(1)):
            with pytest.raises(TypeError):
                operators[key](data, 2)


def test_empty_cell_is_one_shared_mapping():
    assert list(misc.ENGINES_EMPTY_CELL.items()) == [("value", "-"), ("format", "S")]
    assert misc.ENGINES_EMPTY_CELL is misc.ENGINES_EMPTY_CELL


def test_loading_the_module_loads_its_siblings():
    code = (
        "import sys\n"
        "import zentrim.sdk.engines.expression.functions.miscellaneous as m\n"
        "print('zentrim.sdk.engines.expression.functions.math' in sys.modules,"
        " 'zentrim.sdk.engines.expression.functions.string' in sys.modules,"
        " m.math.__name__, m.string.__name__, m.log.name)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out == [
        "True",
        "True",
        "zentrim.sdk.engines.expression.functions.math",
        "zentrim.sdk.engines.expression.functions.string",
        "zentrim.sdk.engines.expression.functions.miscellaneous",
    ]


# --- reduction to one value -----------------------------------------------------


@pytest.mark.parametrize(
    "arr, default, expected",
    [
        (np.array([]), 0.0, 0.0),
        (np.array([1]), 0.0, 1),
        (np.array([1] * 5), 0.0, 1),
        (np.array([1.1] * 5), 0.0, 1.1),
        (np.array(["abc"] * 5), 0.0, "abc"),
        (np.array([True] * 5), 0.0, True),
        (obj(*[None] * 5), 0.0, None),
        (np.array([]), "-", "-"),
        (np.array([]), None, None),
        (np.array([]), False, False),
        (np.array([NAN, NAN]), 0.0, NAN),
        ("abc", 0.0, "abc"),
        (None, 0.0, 0.0),
        (5, 0.0, 5),
    ],
)
def test_port_attribute(arr, default, expected):
    assert same_value(misc.func_port_attribute(arr, default), expected)


def test_port_attribute_with_several_values():
    with pytest.raises(ValueError, match=r"^Multiple values in a port attribute: \[1 2 3 4 5\]\.$"):
        misc.func_port_attribute(np.array([1, 2, 3, 4, 5]))
    with pytest.raises(ValueError, match="^Multiple values in a port attribute:"):
        misc.func_port_attribute(obj(1, "a", True, None))
    assert misc.func_port_attribute(np.array([])) == 0.0 and isinstance(misc.func_port_attribute(np.array([])), float)


def _answer_or_error(function, *args):
    try:
        return function(*args)
    except ValueError as error:
        return str(error)


def test_one_value_of_float_cells_honours_a_replaced_pandas_unique(monkeypatch):
    monkeypatch.setattr(pd, "unique", lambda array: array[-1:])
    column = obj(1.0, 2.0, None)
    assert misc.func_port_attribute(column) is None and misc.func_single_value(column, "d") == 1.0


def test_one_value_of_float_cells_as_the_object_route_reads_it(monkeypatch):
    rng = np.random.default_rng(14104)
    pool = [0.0, -0.0, 2.5, NAN, -NAN, None]
    columns = [obj(*[pool[i] for i in rng.integers(0, len(pool), int(rng.integers(0, 5)))]) for _ in range(150)]
    columns += [obj(*[float(v) for v in range(1500)], None), obj(1.0, 1), obj(None, "a")]
    calls = [(name, column) for name in ("func_port_attribute", "func_single_value") for column in columns]
    quick = [_answer_or_error(getattr(misc, name), column, "d") for name, column in calls]
    unique = misc.np_unique
    routed = []
    monkeypatch.setattr(misc, "np_unique", lambda array: routed.append(array) or unique(array))
    for (name, column), got in zip(calls, quick, strict=True):
        want = _answer_or_error(getattr(misc, name), column, "d")
        assert got is want or (isinstance(got, str) and got == want), (name, column)
    assert len(routed) == len(calls)


@pytest.mark.parametrize(
    "arr, args, expected",
    [
        (np.array([]), (), None),
        (np.array([1] * 5), (), 1),
        (np.array([1, 2, 3, 4, 5]), (), None),
        (np.array(["a"] * 5), (), "a"),
        (np.array(list("abcde")), (), None),
        (obj(*[None] * 5), (), None),
        (obj(1, "a", True, None), (), None),
        (np.array([1, 2, 3, 4, 5]), (10,), 10),
        (np.array(list("abcde")), ("default",), "default"),
        (np.array([NAN, NAN]), (), NAN),
        # A scalar or none counts as an array of one cell or of none.
        ("abc", (), "abc"),
        (None, (), None),
        (None, ("d",), "d"),
        (7, (), 7),
    ],
)
def test_single_value(arr, args, expected):
    assert same_value(misc.func_single_value(arr, *args), expected)


@pytest.mark.parametrize(
    "arr, expected",
    [
        (np.array([]), 0.0),
        (np.array([1] * 5), 1),
        (np.array([1, 2, 3, 4, 5]), 0.0),
        (obj(*[None] * 5), None),
        (np.array([NAN, NAN]), None),
        (obj(2.5, None), 0.0),
        (np.array(["1.5", "1.5"]), 1.5),
        ("abc", None),
        (None, 0.0),
        (3, 3),
    ],
)
def test_single_number(arr, expected):
    assert same_value(misc.func_single_number(arr), expected)


@pytest.mark.parametrize(
    "arr, expected",
    [
        (np.array([]), "-"),
        (np.array(["a"] * 5), "a"),
        (np.array(list("abcde")), "-"),
        (obj(*[None] * 5), None),
        (obj(1, "a", True, None), "-"),
        (np.array([NAN, NAN]), "nan"),
        (obj(1, "1"), "1"),
        ("abc", "abc"),
        (12, "12"),
        (None, "-"),
    ],
)
def test_single_text(arr, expected):
    assert same_value(misc.func_single_text(arr), expected)


@pytest.mark.parametrize(
    "arr, args, expected",
    [
        (np.array(["a"] * 5), (), "a"),
        (np.array(list("abcde")), (), "a, b, c, d, e"),
        (obj(*[None] * 5), (), "-"),
        (obj("a", "b", None, "d", "e"), (), "a, b, d, e"),
        (np.array(list("abcde")), (" &",), "a & b & c & d & e"),
        (np.array(list("abcde")), (" |",), "a | b | c | d | e"),
        (np.array([]), (), "-"),
        (np.array([NAN, NAN]), (), "nan, nan"),
        (obj(1, "1"), (), "1, 1"),
        (obj(1, 2.5, 1), (), "1.0, 2.5"),
        (np.array([1, 2]), (0,), "10 2"),
        ("abc", (), "abc"),
        (None, (), "-"),
        (5, (), "5"),
    ],
)
def test_multiple_text(arr, args, expected):
    result = misc.func_multiple_text(arr, *args)
    assert result == expected and type(result) is str


def test_multiple_text_with_unhashable_cells():
    with pytest.raises(TypeError, match="unhashable"):
        misc.func_multiple_text(obj([1], "a"))


def test_reductions_through_formulas():
    engine = Expression()
    assert engine.solve("single_value(x)", {"x": ["a", "a"]}) == "a"
    assert engine.solve("single_value(x, 0)", {"x": ["a", "b"]}) == 0
    assert engine.solve("single_value(x)", {"x": "abc"}) == "abc"
    assert engine.solve("single_number(x)", {"x": ["2.5", 2.5]}) == 2.5
    assert engine.solve("single_text(x)", {"x": [None, None]}) is None
    assert engine.solve("multiple_text(x, \" /\")", {"x": ["a", None, "b", "a"]}) == "a / b"
    assert engine.solve("port_attribute(x)", {"x": [3, 3]}) == 3
    with pytest.raises(ValueError, match=r"Multiple values in a port attribute: \['a' 'b'\]\."):
        engine.solve("port_attribute(x)", {"x": ["a", "b"]})


# --- conditional and drop_none ----------------------------------------------------


@pytest.mark.parametrize(
    "args, expected",
    [
        ((False, "a", False, "b", "c"), "c"),
        ((True, "a", False, "b", "c"), "a"),
        ((False, "a", True, "b", "c"), "b"),
        ((True, "a", True, "b", "c"), "a"),
        (("c",), "c"),
        ((True, "x"), "x"),
        ((False, "a", True, "d"), "d"),
        ((0, "a", "", "b", "c"), "c"),
        ((NAN, "a", "b"), "a"),
        ((None, "a", "b"), "b"),
        ((np.array([True]), "a", "b"), "a"),
        ((np.False_, "a", "b"), "b"),
    ],
)
def test_conditional(args, expected):
    assert misc.func_conditional(*args) == expected


def test_conditional_returns_its_arguments_themselves_and_fails_as_the_host():
    value = np.array([1, 2])
    args = (False, "a", True, value, "c")
    assert misc.func_conditional(*args) is value
    with pytest.raises(ValueError, match="truth value"):
        misc.func_conditional(False, "a", np.array([True, False]), "b", "c")
    # Pairs after the first true condition are not tested.
    assert misc.func_conditional(True, "a", np.array([True, False]), "b", "c") == "a"
    with pytest.raises(IndexError):
        misc.func_conditional()


@pytest.mark.parametrize(
    "arr, expected, dtype",
    [
        (np.array([]), [], np.float64),
        (obj(None, None), [], object),
        (obj(1, "abc", None, "123", False, True), [1, "abc", "123", False, True], object),
        (np.array(["abc", "123"]), ["abc", "123"], np.dtype("<U3")),
        (np.array([1, 2, 3]), [1, 2, 3], np.int64),
        (obj(None, 5, None, 5.5, None), [5.0, 5.5], object),
        (np.array([[1, None], [None, 2]]), [1, 2], object),
        # A scalar counts as an array of one cell, none as no cells.
        ("abc", ["abc"], np.dtype("<U3")),
        (5, [5], np.int64),
        (None, [], np.float64),
    ],
)
def test_drop_none(arr, expected, dtype):
    result = misc.func_drop_none(arr)
    assert result.tolist() == expected and result.dtype == dtype


def test_drop_none_keeps_not_a_number_and_leaves_its_argument():
    arr = obj(NAN, None, 1.0)
    result = misc.func_drop_none(arr)
    assert math.isnan(result[0]) and result[1] == 1.0 and len(result) == 2
    assert arr[1] is None
    with pytest.raises(TypeError):
        misc.func_drop_none(arr, 1)


def test_conditional_and_drop_none_through_formulas():
    engine = Expression()
    assert engine.solve("conditional(x > 1, \"big\", x > 0, \"small\", \"none\")", {"x": 0.5}) == "small"
    assert engine.solve("drop_none(x)", {"x": [1, None, 2]}) == [1, 2]
    assert engine.solve("drop_none(x)", {"x": "abc"}) == ["abc"]
    assert engine.solve("drop_none(5)", {}) == [5]


# --- display formatting and pass-through ------------------------------------------


@pytest.mark.parametrize(
    "value, code, expected",
    [
        (None, "N0", None),
        (1.2345, "N0", "1"),
        (1.2345, "N2", "1.23"),
        (0.234567, "%2", "23.46%"),
        (123.456, "$0", "$123"),
        (123.456, "$2", "$123.46"),
        (123456.789, "LN0", "123K"),
        (123456.789, "LN2", "123.46K"),
        (123456.789, "$LN0", "$123K"),
        (123456.789, "$LN2", "$123.46K"),
        (123456.789, "$S0", "$123 457"),
        (123456.789, "$S2", "$123 456.79"),
        (NAN, "$", "NaN"),
        ("2024-01-11", "D", "Jan. 11, 2024"),
        ("bold", "T", "<b>bold</b>"),
        (5, "n2", 5),
        (5, "", 5),
        ("a<b & c>", "T", "<b>a&lt;b &amp; c&gt;</b>"),
        ("x", "E", "&nbsp;"),
    ],
)
def test_to_format(value, code, expected):
    result = misc.func_to_format(value, code)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "arr, expected, kind",
    [
        (np.array([]), [], "f"),
        (obj(None, None, None), [None, None, None], "O"),
        (np.array([1.2345, 0.234567, 123.456, 123456.789]), ["1.23", "0.23", "123.46", "123,456.79"], "U"),
        (obj(None, NAN, 1.5), [None, "NaN", "1.50"], "O"),
    ],
)
def test_to_format_over_arrays(arr, expected, kind):
    result = misc.func_to_format(arr, "N2")
    assert result.tolist() == expected and result.dtype.kind == kind


def test_to_format_errors():
    with pytest.raises(TypeError, match="^func_to_format takes 2 arguments but 1 was given.$"):
        misc.func_to_format(np.array([1.0]))
    with pytest.raises(ValueError, match=LIST_MESSAGE):
        misc.func_to_format([1.0], "N2")
    with pytest.raises(ValueError, match=r"invalid literal for int\(\) with base 10: 'x'"):
        misc.func_to_format(1.0, "Nx")
    with pytest.raises(AttributeError):
        misc.func_to_format(1.0, None)


@pytest.mark.parametrize("func", [misc.func_global, misc.func_first_day])
def test_pass_through(func):
    array = np.array([1, 2, 3])
    for value in (None, True, 12345, "20230606", array):
        assert func(value) is value
    with pytest.raises(TypeError):
        func(1, 2)


def test_display_forms_through_formulas():
    engine = Expression()
    assert engine.solve("to_format(x, \"$2\")", {"x": [1234.5, None]}) == ["$1,234.50", None]
    assert engine.solve("to_format(x, \"T\")", {"x": "<i>"}) == "<b>&lt;i&gt;</b>"
    assert engine.solve("global(x)", {"x": 3}) == 3
    assert engine.solve("first_day(\"20230606\")", {}) == "20230606"


# --- older forms ------------------------------------------------------------------


@pytest.fixture
def deprecations(caplog):
    caplog.set_level(logging.DEBUG, logger=misc.__name__)

    def texts():
        return [r.getMessage() for r in caplog.records if r.name == misc.__name__]

    return texts


WHERE = "Expression Engine 'where' is deprecated, use 'filter'."
SUM_WHERE = "Expression Engine 'sum_where' is deprecated, use 'filter' and 'sum'."
COUNT_WHERE = "Expression Engine 'count_where' is deprecated, use 'filter' and 'len'"
DISPLAY = "Expression Engine 'display' is deprecated, just remove the function."
CONDITIONAL_DISPLAY = "Expression Engine 'conditional_display' is deprecated, use 'conditional' or 'map'"


@pytest.mark.parametrize(
    "args, expected",
    [
        ((np.array([]), ">", 1), []),
        ((obj(1, None, 3), "!=", None), [1, 3]),
        (([1, None, 3], "!=", None), [1, 3]),
        ((np.array([1, 2, 3]), ">", 1), [2, 3]),
        ((np.array([1, 2, 3]), ">", 1, np.array(["a", "b", "c"])), ["b", "c"]),
        ((np.array([1, 2, 3]), ">", 1, ["a", "b", "c"]), ["b", "c"]),
        ((np.array([1, 2, 3]), "<=", 2, None), [1, 2]),
        ((np.array([1, 2]), ">", 1, []), []),
        ((np.array(["a", "b", "c"]), "in", "a, c"), ["a", "c"]),
    ],
)
def test_where(deprecations, args, expected):
    result = misc.func_where(*args)
    assert isinstance(result, np.ndarray) and result.tolist() == expected
    assert deprecations() == [WHERE]


def test_where_returns_an_empty_array_itself():
    empty = np.array([])
    assert misc.func_where(empty, ">", 1) is empty


@pytest.mark.parametrize(
    "args, expected",
    [
        ((np.array([]), ">", 3), 0.0),
        (([1, 2, 3, 4, 5], ">", 3), 9.0),
        ((np.array([1, 2, 3, 4, 5]), ">", 3), 9.0),
        ((np.array([1, 2, 3, 4, 5]), ">", 3, [6, 7, 8, 9, 10]), 19.0),
        ((np.array([1, 2, 3, 4, 5]), ">", 3, np.array([6, 7, 8, 9, 10])), 19.0),
        ((np.array([1, 2, 3, 4, 5]), ">", 10), 0.0),
        ((np.array([1, 2, 3, 4, 5]), "<=", 10), 15.0),
        # A total past 64 bits is not wrapped around.
        ((np.array([2**62, 2**62, 2**62]), ">", 0), 3 * 2.0**62),
        ((np.array([1, 2]), ">", 0, np.array([2**63 - 1, 2**63 - 1])), 2.0**64),
    ],
)
def test_sum_where(deprecations, args, expected):
    result = misc.func_sum_where(*args)
    assert result == expected and type(result) is float
    assert deprecations() == [SUM_WHERE]


@pytest.mark.parametrize(
    "args, expected",
    [
        ((np.array([]), "<=", 3), 0),
        ((np.array([1, 2, 3, 4, 5]), ">", 2), 3),
        ((np.array([1, 2, 3, 4, 5]), "!=", 2), 4),
        ((np.array([1, 2, 3, 4, 5]), "<=", 3), 3),
        (([1, 2, 3, 4, 5], ">", 2), 3),
        (([1, 2, 3, 4, 5], "<=", 3), 3),
    ],
)
def test_count_where(deprecations, args, expected):
    result = misc.func_count_where(*args)
    assert result == expected and type(result) is int
    assert deprecations() == [COUNT_WHERE]


@pytest.mark.parametrize(
    "func, args, error, text",
    [
        (misc.func_where, (np.array([1]), "==", 1), KeyError, WHERE),
        (misc.func_sum_where, (np.array([1]), "==", 1), KeyError, SUM_WHERE),
        (misc.func_count_where, (np.array([1]), "==", 1), KeyError, COUNT_WHERE),
        (misc.func_count_where, (np.array([1]), ">", 1, 4), TypeError, None),
        (misc.func_where, (5, ">", 1), TypeError, WHERE),
        (misc.func_where, (np.array([1, 2]), ">", 1, 7), TypeError, WHERE),
        (misc.func_where, (np.array([1, 2]), ">", 1, [1, 2, 3]), IndexError, WHERE),
        (misc.func_sum_where, (obj(1, None), "!=", 1), TypeError, SUM_WHERE),
        (misc.func_conditional_display, (np.array([1]), "==", 1), KeyError, CONDITIONAL_DISPLAY),
        (misc.func_conditional_display, (np.array([1, 2, 3]), ">", 2), TypeError, CONDITIONAL_DISPLAY),
        (misc.func_conditional_display, (10, ">", np.array([1, 2])), ValueError, CONDITIONAL_DISPLAY),
        (misc.func_display, (1, 2), TypeError, None),
    ],
)
def test_older_forms_log_once_also_when_they_fail(deprecations, func, args, error, text):
    with pytest.raises(error):
        func(*args)
    assert deprecations() == ([text] if text else [])


def test_display(deprecations):
    array = np.array([1, 2, 3])
    for value in (None, True, 12345, "20230606", array):
        assert misc.func_display(value) is value
    assert deprecations() == [DISPLAY] * 5


@pytest.mark.parametrize(
    "x, y, z, w, expected",
    [
        (np.array([1, 2, 3]), ">", 2, 10, [1, 2, 10]),
        (np.array([1, 2, 3]), "!=", 2, 5, [5, 2, 5]),
        (np.array([1, 2, 3]), "<=", 2, 2, [2, 2, 3]),
        (np.array([1, 2, 3]), ">", 2, 2.5, [1, 2, 2]),
        (np.array(["a", "b", "c"]), "in", "a, c", "x", ["x", "b", "x"]),
        (obj(1, 2, None), "=", None, 0, [1, 2, 0]),
        (np.array([], dtype=np.int64), ">", 1, 9, []),
    ],
)
def test_conditional_display_over_arrays(deprecations, x, y, z, w, expected):
    original = x.tolist()
    result = misc.func_conditional_display(x, y, z, w)
    assert result.tolist() == expected and result.dtype == x.dtype
    # The argument itself is never written to.
    assert result is not x and x.tolist() == original
    assert deprecations() == [CONDITIONAL_DISPLAY]


def test_conditional_display_of_a_float_array_with_no_replacement():
    result = misc.func_conditional_display(np.array([1.0, 2.0, 3.0]), ">", 2)
    assert result[:2].tolist() == [1.0, 2.0] and math.isnan(result[2])


def test_conditional_display_of_a_scalar():
    assert misc.func_conditional_display(10, ">", 5, "greater") == "greater"
    assert misc.func_conditional_display(10, "<", 5, "less") == 10
    assert misc.func_conditional_display(10, ">", 5) is misc.ENGINES_EMPTY_CELL
    assert misc.func_conditional_display(10, ">", 5) is misc.func_conditional_display(11, ">", 5)
    assert misc.func_conditional_display(10, "<", 5) == 10
    with pytest.raises(TypeError):
        misc.func_conditional_display("a", "in", "a")


def test_older_forms_through_formulas():
    engine = Expression()
    x = [1, 2, 3]
    assert engine.solve("where(x, \">\", 1)", {"x": x}) == [2, 3]
    assert engine.solve("sum_where(x, \">\", 1)", {"x": x}) == 5.0
    assert engine.solve("count_where(x, \">\", 1)", {"x": x}) == 2
    # A later read of the same input sees it unchanged.
    assert engine.solve("where(conditional_display(x, \">\", 2, 10), \">\", 0) + x", {"x": x}) == [2, 4, 13]
    assert x == [1, 2, 3]
    with pytest.raises(ValueError, match="^Invalid type for scalar argument "):
        engine.solve("conditional_display(10, \">\", 5)", {})


# Columns of not-a-number cells that are separate objects, of several float kinds: one value.
NAN_KIND_COLUMNS = [
    [np.float64("nan"), np.float64("nan")],
    [float("nan"), np.float64("nan"), np.float32("nan")],
    [np.float32("nan"), float("nan")],
    [float("nan"), float("nan"), np.float64("nan")],
]


@pytest.mark.parametrize("cells", NAN_KIND_COLUMNS)
def test_one_value_of_not_a_number_cells_of_every_float_kind(cells):
    column = obj(*cells)
    assert misc.func_port_attribute(column) is cells[0]
    assert misc.func_single_value(column, "d") is cells[0]
    # Two values: the first not-a-number, in its own form, and the none.
    two = r"^Multiple values in a port attribute: \[(nan|np\.float\d+\(nan\)) None\]\.$"
    with pytest.raises(ValueError, match=two):
        misc.func_port_attribute(obj(*cells, None))
    assert misc.func_single_value(obj(*cells, 1.0), "d") == "d"


def test_one_value_of_not_a_number_cells_through_the_engine():
    engine = Expression()
    cells = [float("nan"), np.float32("nan"), None]
    assert engine.solve("unique(x)", {"x": cells}) == [None, None]
    assert engine.solve("count(unique(x))", {"x": cells}) == 2
    assert engine.solve("single_value(x)", {"x": cells[:2]}) is None
    assert engine.solve("port_attribute(x, 5)", {"x": cells[:2]}) is None
    with pytest.raises(ValueError, match=r"^Multiple values in a port attribute: \[nan None\]\.$"):
        engine.solve("port_attribute(x)", {"x": cells})
