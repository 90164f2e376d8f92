import itertools
import math
import warnings

import numpy as np
import pytest
from lark import Token, Tree

from zentrim.sdk.engines.expression import interpreter
from zentrim.sdk.engines.expression.interpreter import (
    Eval,
    atom_not,
    evaluate_expression,
    logical_and,
    logical_or,
    parse_expression,
    within_in,
    within_not_in,
)
from comparisons import assert_close


class RecordingInputs(dict):
    """An inputs mapping that records every lookup, in order."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.reads = []

    def __getitem__(self, key):
        self.reads.append(key)
        return super().__getitem__(key)


@pytest.fixture
def calls(monkeypatch):
    """A small function table standing in for the registry; records calls in order."""
    log = []

    def make(name, impl):
        def fn(*args):
            log.append(name)
            return impl(*args)

        return fn

    table = {
        "add3": make("add3", lambda a, b, c: a + b + c),
        "ident": make("ident", lambda x: x),
        "pack": make("pack", lambda *args: list(args)),
        "nothing": make("nothing", lambda: "none given"),
        "round": make("round", lambda v, p=0: round(v, p)),
        "boom": make("boom", lambda *a: {}["inner"]),
        "view": make("view", lambda arr: arr[:]),
    }
    monkeypatch.setattr(interpreter, "get_functions", lambda: table)
    return log


def ev(formula, **inputs):
    return evaluate_expression(formula, inputs)


# ---------------------------------------------------------------- literals and inputs


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("None", None),
        ("True", True),
        ("False", False),
        ("123", 123),
        ("007", 7),
        ("123.0", 123.0),
        ("123.", 123.0),
        (".123", 0.123),
        ("123.456e-2", 1.23456),
        ("1e3", 1000.0),
        ("123456789012345678901234567890", 123456789012345678901234567890),
        ('"hello"', "hello"),
        ('""', ""),
        (r'"a\"b"', 'a\\"b'),
        (r'"\d+"', "\\d+"),
    ],
)
def test_literals(formula, expected):
    assert_close(ev(formula), expected)


@pytest.mark.parametrize("formula", ["a", "'a'", "`a`"])
def test_input_references(formula):
    assert ev(formula, a=1, b=2) == 1


def test_input_array_is_the_same_object():
    arr = np.array([1, 2])
    assert ev("a", a=arr) is arr


def test_quoted_name_with_blanks():
    assert evaluate_expression("'my var' + 1", {"my var": 2}) == 3


@pytest.mark.parametrize("formula", ["d", "'d'", "1 + d", "[1, d]"])
def test_missing_input(formula):
    with pytest.raises(KeyError) as info:
        ev(formula, a=1)
    assert info.value.args == ("Variable not found: 'd'",)
    assert isinstance(info.value.__cause__, KeyError)
    assert info.value.__cause__.args == ("d",)


def test_input_lookup_errors_other_than_key_error_pass_through():
    class Failing(dict):
        def __getitem__(self, key):
            raise RuntimeError("backend down")

    with pytest.raises(RuntimeError, match="backend down"):
        evaluate_expression("a", Failing())


def test_mapping_subclass_missing_is_used():
    class Defaulting(dict):
        def __missing__(self, key):
            return 10

    assert evaluate_expression("a + 1", Defaulting()) == 11


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ("[]", {}, np.array([], dtype=float)),
        ("[1, 2, 3]", {}, np.array([1, 2, 3])),
        ("[1, -2, 3.3]", {}, np.array([1.0, -2.0, 3.3])),
        ("[True, True, True]", {}, np.array([True, True, True])),
        ("[None]", {}, np.array([None], dtype=object)),
        ('["a", "b"]', {}, np.array(["a", "b"])),
        ("[a, b, c]", {"a": "Hello", "b": " ", "c": "World"}, np.array(["Hello", " ", "World"])),
        ("['a', 'b']", {"a": "Hello", "b": "World"}, np.array(["Hello", "World"])),
        ("[[1, 2], [3, 4]]", {}, np.array([[1, 2], [3, 4]])),
        ("[[]]", {}, np.empty((1, 0))),
        ("[True if 1 else False, 1]", {}, np.array([1, 1])),
    ],
)
def test_list_literals(formula, inputs, expected):
    assert_close(evaluate_expression(formula, inputs), expected)


def test_mixed_list_literal_keeps_each_cell():
    value = evaluate_expression(
        '[None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, "Hello", a, \'b\']', {"a": " ", "b": "World"}
    )
    assert value.dtype == object
    expected = [None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, "Hello", " ", "World"]
    assert [type(v) for v in value] == [type(v) for v in expected]
    assert value.tolist() == expected


def test_ragged_list_literal_fails_before_right_operand():
    inputs = RecordingInputs(x=1)
    with pytest.raises(ValueError, match="setting an array element with a sequence"):
        evaluate_expression("[[1], 2] + [x]", inputs)
    assert inputs.reads == []


# ---------------------------------------------------------------- calls


def test_call_passes_arguments_positionally(calls):
    assert ev("add3(1, 2, 3)") == 6
    assert ev("pack()") == []
    assert ev("nothing()") == "none given"
    assert ev("round(a, 'b')", a=1.23456, b=3) == 1.235
    assert ev("add3(ident(1), ident(2), ident(3))") == 6
    assert calls[-4:] == ["ident", "ident", "ident", "add3"]


def test_call_of_unknown_name_is_looked_up_first(calls):
    for formula in ["unknown([1, 2, 3])", "unknown(d)", "unknown(ident(1))"]:
        with pytest.raises(KeyError) as info:
            ev(formula)
        assert info.value.args == ("Function not found: 'unknown'",)
        assert info.value.__cause__.args == ("unknown",)
    assert calls == []


def test_key_error_inside_a_function_passes_through(calls):
    with pytest.raises(KeyError) as info:
        ev("boom(1)")
    assert info.value.args == ("inner",)


def test_function_result_is_returned_unchanged(calls):
    arr = np.array([1.0, 2.0])
    assert ev("ident(a)", a=arr) is arr


def test_hand_built_call_with_node_without_method(calls):
    node = Tree(
        "function",
        [
            Token("NAME", "round"),
            Tree(Token("RULE", "paramlist"), [parse_expression("1.234567"), parse_expression("2")]),
        ],
    )
    assert Eval({}).visit(node) == 1.23
    assert Eval({}).function(node) == 1.23


@pytest.mark.parametrize(
    "argument, spread",
    [
        ('"ab"', ["a", "b"]),
        ("[1, 2]", [1, 2]),
        ("5", None),
        ("None", None),
    ],
)
def test_hand_built_call_spreads_the_argument_value(argument, spread, calls, monkeypatch):
    argument = parse_expression(argument)
    node = Tree("function", [Token("NAME", "pack"), argument])
    monkeypatch.setattr(interpreter, "parse_expression", lambda text: node)
    runs = (lambda: Eval({}).function(node), lambda: Eval({}).visit(node), lambda: ev("pack(...)"))
    if spread is not None:
        assert [run() for run in runs] == [spread] * 3
        return
    value = Eval({}).visit(argument)
    with pytest.raises(TypeError) as host:
        interpreter.get_functions()["pack"](*value)
    for run in runs:
        with pytest.raises(TypeError) as ours:
            run()
        assert str(ours.value) == str(host.value)


def test_default_rule_passes_tokens_through():
    node = Tree("paramlist", [Token("NAME", "x"), parse_expression("1 + 1")])
    assert Eval({}).visit(node) == ["x", 2]
    assert Eval({}).visit(Tree("arguments", [])) == []


# ---------------------------------------------------------------- arithmetic


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1 + 1 * 2", 3),
        ("2 - -3", 5),
        ("-2 * -3", 6),
        ("1.2 + 3.5", 4.7),
        ("True + True", 2),
        ("(True or False) + 1", 2),
        ('"Hello" + " World"', "Hello World"),
        ('"ab" * 3', "ababab"),
        ('3 * "ab"', "ababab"),
        ('"ab" * 0', ""),
        ('"ab" * True', "ab"),
        ("-5", -5),
        ("--5", 5),
        ("---1", -1),
        ("-0", 0),
        ("-True", -1),
        ("+False", 0),
        ("++1.23", 1.23),
        ("10 - 2 - 3", 5),
    ],
)
def test_scalar_arithmetic(formula, expected):
    value = ev(formula)
    assert type(value) is type(expected)
    assert value == pytest.approx(expected) if isinstance(expected, float) else value == expected


def test_negative_zero():
    value = ev("-0.0")
    assert value == 0.0 and math.copysign(1.0, value) == -1.0


@pytest.mark.parametrize(
    "formula",
    ['"a" - "b"', '"a" * "b"', '"a" + 1', '"a" * 1.5', "None + 1", "1 - None", "-None", '+"a"', "None * 2"],
)
def test_arithmetic_type_errors(formula):
    with pytest.raises(TypeError):
        ev(formula)


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ("[1, 2] + [3, 4]", {}, np.array([4, 6])),
        ("[1, 2] - [3, 4]", {}, np.array([-2, -2])),
        ("[1, 2] * [3, 4]", {}, np.array([3, 8])),
        ("[1, 2] * 3", {}, np.array([3, 6])),
        ("a + [1.1, -2.2, -3.3]", {"a": 1}, np.array([2.1, -1.2, -2.3])),
        ("[-1.1, 0] + a", {"a": np.array([1.1, -2.2])}, np.array([0.0, -2.2])),
        ("[1] + [1, 2, 3]", {}, np.array([2, 3, 4])),
        ("[True, False] + [True, True]", {}, np.array([True, True])),
        ("-[1, -2, 3, ---4, 0]", {}, np.array([-1, 2, -3, 4, 0])),
        ("+[+1, -2, +3, -4, 0]", {}, np.array([1, -2, 3, -4, 0])),
        ("[-(not 3)]", {}, np.array([0])),
    ],
)
def test_array_arithmetic(formula, inputs, expected):
    assert_close(evaluate_expression(formula, inputs), expected)


@pytest.mark.parametrize("formula", ["[1, 2] + [1, 2, 3]", "[1, 2] * [1, 2, 3]", "[1, 2] / [1, 2, 3]"])
def test_array_shapes_that_do_not_broadcast(formula):
    with pytest.raises(ValueError, match="^operands could not be broadcast together"):
        ev(formula)


def test_array_chains_match_numpy_and_leave_inputs_alone():
    rng = np.random.default_rng(1)
    a, b, c, d = (rng.normal(size=1000) for _ in range(4))
    copies = [x.copy() for x in (a, b, c, d)]
    for formula, expected in [
        ("a * b + c - d", a * b + c - d),
        ("c + a * b", c + a * b),
        ("d - a * b", d - a * b),
        ("-(a * b) * 2 + 1", -(a * b) * 2 + 1),
        ("(a + b) * (c - d)", (a + b) * (c - d)),
        ("a * b / c", a * b / c),
        ("c / (a * b)", c / (a * b)),
        ("(a - b) // c", (a - b) // c),
        ("(a + b) % c + 1", (a + b) % c + 1),
    ]:
        value = evaluate_expression(formula, {"a": a, "b": b, "c": c, "d": d})
        assert value.dtype == expected.dtype
        assert np.array_equal(value, expected)
    for x, copy in zip((a, b, c, d), copies, strict=True):
        assert np.array_equal(x, copy)


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("zd() + 1", np.float64(3.0)),
        ("1 - zd()", np.float64(-1.0)),
        ("zd() * zd()", np.float64(4.0)),
        ("zi() * 3", np.int64(0)),
        ("-zd()", np.float64(-2.0)),
        ("-zi()", np.int64(0)),
        ("zd() / 4", 0.5),
        ("zi() // 3", 0.0),
        ("7 % zd()", 1.0),
    ],
)
def test_zero_dimensional_temporaries_give_numpys_scalars(formula, expected, monkeypatch):
    # numpy answers a zero-dimensional array with a scalar; the walk must not
    # hand back an array by writing into the temporary.
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"zd": lambda: np.array(2.0), "zi": lambda: np.array(0)})
    value = ev(formula)
    assert type(value) is type(expected) and value == expected


def test_integer_array_chain_keeps_dtype_and_inputs(calls):
    a = np.array([1, 2, 3])
    value = evaluate_expression("view(a) * 2 + 1 - [1, 1, 1] + 0.5", {"a": a})
    assert value.dtype == float and value.tolist() == [2.5, 4.5, 6.5]
    assert a.tolist() == [1, 2, 3]
    value = evaluate_expression("-view(a) + a", {"a": a})
    assert value.tolist() == [0, 0, 0] and a.tolist() == [1, 2, 3]
    value = evaluate_expression("(a * 10) // [2, 0, 4] + (a * 10) % [0, 3, 4]", {"a": a})
    assert value.dtype == a.dtype and value.tolist() == [5 + 0, 0 + 2, 7 + 2]
    value = evaluate_expression("(a * 1.0) / [2, 0, 4]", {"a": a})
    assert value.tolist() == [0.5, 0.0, 0.75] and a.tolist() == [1, 2, 3]


# ---------------------------------------------------------------- division


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1 / 1", 1.0),
        ("(1 + 1) / 2", 1.0),
        ("5 / 2", 2.5),
        ("6 / -3", -2.0),
        ("-6 / -3", 2.0),
        ("0 / 5", 0.0),
        ("5 // 2", 2.0),
        ("-6 // -3", 2.0),
        ("0 // 0", 0.0),
        ("-6 % 3", 0.0),
        ("6 % -3", 0.0),
        ("0 % 0", 0.0),
        ("5 % 2", 1.0),
        ("6 // 3", 2.0),
        ("-7 // 2", -4.0),
        ("-7 % 2", 1.0),
        ("7 // -2", -4.0),
        ("7 % -2", -1.0),
        ("1.2 / 3.4", 0.35294117647058826),
        ("1.2 // 3.4", 0.0),
        ("1.2 % 3.4", 1.2),
        ("5 / 0", 0.0),
        ("5 // 0", 0.0),
        ("5 % 0", 0.0),
        ("5.5 // 0", 0.0),
        ("True / True", 1.0),
        ("(2 * (2 + 2)) / 2", 4.0),
        ("(1 + 2) * ((3 + 4) // 2)", 9.0),
        ("100000000000000000000 // 3", 33333333333333333333 * 1.0),
        ("100000000000000000000 % 7", float(100000000000000000000 % 7)),
        ("100000000000000000000 / 3", 100000000000000000000 / 3),
        ("100000000000000000000 // 0", 0.0),
        ("-9223372036854775808 // -1", 9223372036854775808.0),
        ("10" + "0" * 400 + " // 3", 0.0),
    ],
)
def test_scalar_division(formula, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        value = ev(formula)
    assert type(value) is float
    assert value == expected


@pytest.mark.parametrize(
    "value, op, expected",
    [
        (float("nan"), "/", 0.0),
        (float("nan"), "//", 0.0),
        (float("nan"), "%", 0.0),
        (float("inf"), "/", 0.0),
        (float("inf"), "%", 0.0),
        (np.float64(7.0), "/", 3.5),
        (np.int64(7), "//", 3.0),
    ],
)
def test_scalar_division_of_special_inputs(value, op, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = ev(f"x {op} 2", x=value)
    assert type(result) is float and result == expected


def test_finite_result_with_infinite_divisor_stands():
    assert ev("2 % x", x=float("inf")) == 2.0
    assert ev("2 / x", x=float("inf")) == 0.0


def test_zero_over_zero_warns_but_division_by_zero_does_not():
    with pytest.warns(RuntimeWarning, match="invalid value"):
        assert ev("0 / 0") == 0.0
    with pytest.warns(RuntimeWarning, match="invalid value"):
        assert ev("5.5 % 0.0") == 0.0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ev("5 / 0") == 0.0
        assert ev("5 // 0") == 0.0
        assert ev("[5, 6] // [2, 0]").tolist() == [2, 0]


def test_invalid_condition_raises_when_the_caller_asks_numpy_to():
    before = np.geterr()
    with np.errstate(invalid="raise"):
        with pytest.raises(FloatingPointError):
            ev("0 / 0")
        assert np.geterr()["invalid"] == "raise"
        assert np.geterr()["divide"] == before["divide"]
    with np.errstate(divide="raise"):
        assert ev("5 / 0") == 0.0
        assert np.geterr()["divide"] == "raise"
    assert np.geterr() == before


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("[1.0, 2.0, 0.0] / [3.0, 0.0, 4.0]", np.array([1 / 3, 0.0, 0.0])),
        ("[1.0, 2.0, 0.0] // [3.0, 0.0, 4.0]", np.array([0.0, 0.0, 0.0])),
        ("[1.0, 2.0, 0.0] % [3.0, 0.0, 4.0]", np.array([1.0, 0.0, 0.0])),
        ("[5, 7] // [2, 0]", np.array([2, 0])),
        ("[5, 7] % [2, 0]", np.array([1, 0])),
        ("[5, 7] / [2, 0]", np.array([2.5, 0.0])),
        ("[2, 4] / 0", np.array([0.0, 0.0])),
        ("1 / [2, 0]", np.array([0.5, 0.0])),
        ("[True, False] // [True, True]", np.array([1, 0], dtype=np.int8)),
        ("[True, True] % [True, False]", np.array([0, 0], dtype=np.int8)),
        ("[] / 2", np.array([], dtype=float)),
        ("[[1, 2], [3, 4]] / [[1, 0], [0, 1]]", np.array([[1.0, 0.0], [0.0, 4.0]])),
        ("[1.5, 0.0] // 0", np.array([0.0, 0.0])),
    ],
)
def test_array_division(formula, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        value = ev(formula)
    assert value.dtype == expected.dtype
    assert value.tolist() == expected.tolist()


def test_array_division_of_other_float_kinds():
    x = np.array([1.0, 0.0, -1.0], dtype=np.float32)
    with pytest.warns(RuntimeWarning, match="invalid value"):
        value = ev("x / 0", x=x)
    assert value.dtype == np.float32 and value.tolist() == [0.0, 0.0, 0.0]
    value = ev("x / y", x=np.array([1.0, 2.0], dtype=object), y=np.array([2.0, float("inf")], dtype=object))
    assert value.dtype == object and value.tolist() == [0.5, 0.0]


def test_array_division_leaves_operands_alone():
    x = np.array([1.0, float("nan"), 3.0])
    y = np.array([0.0, 1.0, 2.0])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        value = ev("x / y", x=x, y=y)
    assert value.tolist() == [0.0, 0.0, 1.5]
    assert np.isnan(x[1]) and y.tolist() == [0.0, 1.0, 2.0]


@pytest.mark.parametrize(
    "formula, error",
    [
        ('"a" / 2', TypeError),
        ("None / 2", TypeError),
        ("2 // None", TypeError),
        ("[1, None] / 2", TypeError),
        ('["a", "b"] / 2', TypeError),
        ("[1, None] / 0", ZeroDivisionError),
    ],
)
def test_division_errors(formula, error):
    before = np.geterr()
    with pytest.raises(error):
        ev(formula)
    assert np.geterr() == before


def test_fix_div_by_zero_directly():
    e = Eval({})
    assert e._fix_div_by_zero(np.true_divide, 1, 0) == 0.0
    result = e._fix_div_by_zero(np.floor_divide, np.array([4.0, 1.0]), np.array([2.0, 0.0]))
    assert result.tolist() == [2.0, 0.0]


# ---------------------------------------------------------------- comparison and membership


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1 < 2", True),
        ("3 <= 3", True),
        ("3 != 3", False),
        ('"test" == "Test"', False),
        ('"abc" < "abd"', True),
        ('1 == "1"', False),
        ("None == None", True),
        ("1 != None", True),
        ("1 < 2 < 3", False),
        ("3 > 2 > 1", True),
        ("2 == 2 == 2", False),
        ("(1 < 2) < 3", True),
        ("1 == 1 == 1 == 1 == 1 == 1 == 1 == 1", True),
        ("2 if 1 < sum3([1,2]) in [1,True] else 3", 3),
    ],
)
def test_scalar_comparisons(formula, expected, monkeypatch):
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"sum3": lambda a: int(a.sum())})
    value = ev(formula)
    assert type(value) is type(expected) and value == expected


@pytest.mark.parametrize("formula", ['1 < "a"', "None < None", "None >= 1", '"a" > 1'])
def test_ordering_unrelated_kinds(formula):
    with pytest.raises(TypeError):
        ev(formula)


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("[1, 2, 3, 4] < 3", [True, True, False, False]),
        ("3 < [1, 2, 3, 4]", [False, False, False, True]),
        ("3 >= [1, 2, 3, 4]", [True, True, True, False]),
        ("[1, 2, 3, 4] == [1, 2, 3, 5]", [True, True, True, False]),
        ("[1, 2, 3, 4] >= [2, 2, 2, 2]", [False, True, True, True]),
    ],
)
def test_array_comparisons(formula, expected):
    value = ev(formula)
    assert value.dtype == bool and value.tolist() == expected


def test_comparison_with_text_array_input():
    value = ev("x == y", x=np.array(["alpha", "beta"]), y="alpha")
    assert value.tolist() == [True, False]


S = '"o FIM da linha"'


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1 in [1, 2, 3]", True),
        ("1 not in [1, 2, 3]", False),
        ('"FIM" in ["FIA", "FIM", "FIRF"]', True),
        ('"FI" not in ["FIA", "FIM", "FIRF"]', True),
        (f'"FIM" in {S}', True),
        (f'"FIA" not in {S}', True),
        ('"" in "abc"', True),
        ("1 in []", False),
        ("1 not in []", True),
        ('1 in [1, "a"]', False),
        ('"1" in [1, "a"]', True),
        ("1 in [1.0, 2]", True),
        ("True in [1, 2]", True),
        ("1.5 in [1, 2]", False),
    ],
)
def test_scalar_membership(formula, expected):
    value = ev(formula)
    assert type(value) is bool and value is expected


@pytest.mark.parametrize(
    "formula, expected",
    [
        ('["FI", "FIA", "FIM"] in ["FIA", "FIM", "FIRF"]', [False, True, True]),
        ('["FI", "FIA", "FIM"] not in ["FIA", "FIM", "FIRF"]', [True, False, False]),
        (f'["FI", "FIA", "FIM"] in {S}', [True, False, True]),
        (f'["FI", "FIA", "FIM"] not in {S}', [False, True, False]),
        ("[1] in [1, 2]", [True]),
    ],
)
def test_array_membership(formula, expected):
    value = ev(formula)
    assert isinstance(value, np.ndarray) and value.tolist() == expected


@pytest.mark.parametrize("right", ["1", "None", "True", "[]"])
def test_empty_left_array_tests_nothing(right):
    value = ev(f"[] in {right}")
    assert isinstance(value, np.ndarray) and value.size == 0 and value.dtype == float
    assert ev(f"[] not in {right}").size == 0


@pytest.mark.parametrize(
    "formula",
    ['1 in "abc"', "1 in 2", "1 in None", '[1, 2] in "abc"', "1 in [[1, 2], [3, 4]]", "[] in [[1], [2]]"],
)
def test_membership_type_errors(formula):
    with pytest.raises(TypeError):
        ev(formula)


def test_membership_with_plain_lists_and_tuples():
    assert within_in(1, [1, 2]) is True
    assert within_not_in(3, (1, 2)) is True
    assert within_in([1, 2], [[1, 2], 3]) is True
    assert within_in(np.array([1, 5]), [1, 2]).tolist() == [True, False]
    right = np.array([1, 2])
    within_in(1, right)
    assert right.tolist() == [1, 2]


# ---------------------------------------------------------------- logic


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("True or False", True),
        ("False or False", False),
        ("True and False", False),
        ("True and True", True),
        ('True or "batata"', True),
        ('False or "batata"', "batata"),
        ('True and "batata"', "batata"),
        ('False and "batata"', False),
        ("0 or 5", 5),
        ("2 and 3", 3),
        ("None or 0", 0),
        ("not None", True),
        ('not ""', True),
        ('not "FIM"', False),
        ("not 0", True),
        ("not 5", False),
        ("not not 5", True),
        ("not (True and False)", True),
        ("(True or False) and False", False),
        ("True and False or not (1 > 2) and (2 < 3)", True),
        ("not (False or 0)", True),
    ],
)
def test_scalar_logic(formula, expected):
    value = ev(formula)
    assert type(value) is type(expected) and value == expected


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("[True, False, True, False] or [True, True, False, False]", [True, True, True, False]),
        ("[True, False, True, False] and [True, True, False, False]", [True, False, False, False]),
        ("[True, False, True, False] or False", [True, False, True, False]),
        ("True or [True, False, True, False]", [True, True, True, True]),
        ("[True, False, True, False] and False", [False, False, False, False]),
        ("True and [True, False, True, False]", [True, False, True, False]),
        ("True or [False, True]", [True, True]),
        ("False or [False, True]", [False, True]),
        ("[False, True] or True", [True, True]),
        ("False and [False, True]", [False, False]),
        ("[False, True] and True", [False, True]),
        ("[True, True] and [False, True]", [False, True]),
        ("[0, 1, 2] and 1", [False, True, True]),
        ("not [True, False]", [False, True]),
        ("[True, not False, True]", [True, True, True]),
        ("not [0]", [True]),
    ],
)
def test_array_logic(formula, expected):
    value = ev(formula)
    assert value.dtype == bool and value.tolist() == expected


def test_not_of_object_and_empty_arrays():
    value = ev('not [False, True, None, "", "FIM", 0, 1, 5]')
    assert value.dtype == object and all(type(cell) is bool for cell in value)
    assert value.tolist() == [True, False, True, True, False, True, False, False]
    assert ev("not []").size == 0
    with pytest.raises(TypeError):
        ev('not ["a", "b"]')
    with pytest.raises(ValueError, match="^operands could not be broadcast together"):
        ev("[True, False] and [True, False, True]")


@pytest.mark.parametrize("formula", ["False and q", "True or q", "q or True"])
def test_logic_never_skips_an_operand(formula):
    with pytest.raises(KeyError, match="Variable not found: 'q'"):
        ev(formula)


def test_operator_functions_are_module_functions():
    assert logical_or(0, "x") == "x"
    assert logical_and(0, "x") == 0
    assert atom_not([]) is True
    assert logical_or(np.array([0, 1]), 0).tolist() == [False, True]


def test_replaced_module_operator_is_honoured(monkeypatch):
    monkeypatch.setattr(interpreter, "within_in", lambda left, right: ("in", left, right))
    assert ev("1 in 2") == ("in", 1, 2)


# ---------------------------------------------------------------- conditional and order


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1 if True else 2", 1),
        ("1 if True else 2 if False else 3", 1),
        ("1 if False else 2 if True else 3", 2),
        ("1 if False else 2 if False else 3 if False else 4", 4),
        ("(1 if True else 2) if False else 3", 3),
        ("1 if (False if True else True) else 2", 2),
        ("(1 if (2 if False else 3) else 4)", 1),
        ("1 if [0] else 2", 2),
        ('1 if "0" else 2', 1),
        ("1 if 0.0 else 2", 2),
        ("(True if 1 else False) + 1", 2),
    ],
)
def test_conditionals(formula, expected):
    assert ev(formula) == expected


def test_conditional_reads_only_the_chosen_branch(calls):
    inputs = RecordingInputs(X=1.0, Y=2.0, c=True)
    assert evaluate_expression("X if c else Y", inputs) == 1.0
    assert inputs.reads == ["c", "X"]
    assert evaluate_expression("X if True else missing + unknown(1)", {"X": 1.0}) == 1.0
    assert evaluate_expression("ident(1) if False else 3", {}) == 3
    assert calls == []


def test_conditional_chain_evaluates_conditions_from_the_left():
    inputs = RecordingInputs(x=1, y=2, z=3, c=False, d=True)
    assert evaluate_expression("x if c else y if d else z", inputs) == 2
    assert inputs.reads == ["c", "d", "y"]


def test_conditional_with_many_cell_condition_evaluates_no_branch():
    inputs = RecordingInputs(v=np.array([1, 2, 3]), a=1, b=2)
    with pytest.raises(ValueError, match="ambiguous"):
        evaluate_expression("a if v > 0 else b", inputs)
    assert inputs.reads == ["v"]


def test_condition_is_evaluated_before_true_branch(calls):
    with pytest.raises(KeyError, match="Function not found: 'first'"):
        ev("second(1) if first(1) else 0")


def test_operands_are_evaluated_left_to_right(calls):
    inputs = RecordingInputs(a=1, b=2, c=3, d=4)
    evaluate_expression("a + b * c - d", inputs)
    assert inputs.reads == ["a", "b", "c", "d"]
    inputs.reads.clear()
    evaluate_expression("a or b or c and d", inputs)
    assert inputs.reads == ["a", "b", "c", "d"]
    inputs.reads.clear()
    evaluate_expression("[a, add3(b, c, 0), d] == a", inputs)
    assert inputs.reads == ["a", "b", "c", "d", "a"]
    with pytest.raises(KeyError, match="'zz'"):
        evaluate_expression("zz < yy", {})


# ---------------------------------------------------------------- hand-built nodes and overrides


def num(text):
    return Tree("number", [Token("NUMBER", text)])


@pytest.mark.parametrize(
    "text, expected",
    [
        ("123", 123),
        ("-123", -123.0),
        ("-123.", -123.0),
        ("-.123", -0.123),
        ("-123.456e-2", -1.23456),
        ("123.456", 123.456),
    ],
)
def test_hand_built_numbers(text, expected):
    assert_close(Eval({}).number(num(text)), expected)


def test_hand_built_number_that_is_no_number():
    with pytest.raises(ValueError, match="could not convert string to float:"):
        Eval({}).number(num("-123.456X"))


def test_helpers_on_their_own():
    e = Eval({"a": 1})
    assert e._str('"x"') == "x" and e._str("x") == "" and e._str("") == ""
    assert e._number("007") == 7 and e._number("1.5") == 1.5
    assert e._cpp_var("a") == 1
    assert e._binary_op_visit(Tree("x", [num("1"), num("2")])) == (1, 2)
    assert e._unary_op_visit(Tree("x", [num("1"), num("2")])) == 1
    with pytest.raises(KeyError, match="Variable not found: 'b'"):
        e._cpp_var("b")


@pytest.mark.parametrize("method", ["true", "false", "null"])
def test_constants_ignore_their_node(method):
    value = getattr(Eval({}), method)(parse_expression("false"))
    assert value is {"true": True, "false": False, "null": None}[method]


@pytest.mark.parametrize(
    "method, children, error",
    [
        ("add", [num("1")], "not enough values to unpack"),
        ("comparison_equal", [num("1"), num("2"), num("3")], "too many values to unpack"),
        ("logical_or", [], "not enough values to unpack"),
        ("conditional", [num("1"), num("2")], "not enough values to unpack"),
    ],
)
def test_wrong_child_counts(method, children, error):
    inputs = RecordingInputs()
    with pytest.raises(ValueError, match=error):
        getattr(Eval(inputs), method)(Tree(method, children))
    assert inputs.reads == []


def test_unary_node_without_children():
    with pytest.raises(IndexError):
        Eval({}).atom_neg(Tree("atom_neg", []))


@pytest.mark.parametrize(
    "method, children, error, message",
    [
        ("add", None, TypeError, "cannot unpack non-iterable NoneType object"),
        ("conditional", 5, TypeError, "cannot unpack non-iterable int object"),
        ("within_in", {"only": 1}, ValueError, "not enough values to unpack (expected 2, got 1)"),
        ("add", itertools.count(), ValueError, "too many values to unpack (expected 2)"),
        ("conditional", itertools.count(), ValueError, "too many values to unpack (expected 3)"),
        ("atom_neg", None, TypeError, "'NoneType' object is not subscriptable"),
        ("number", {"x": 1}, KeyError, 0),
        ("function", 5, TypeError, "'int' object is not subscriptable"),
        ("arguments_list", 5, TypeError, "'int' object is not iterable"),
    ],
)
def test_hand_built_children_fail_as_plain_python_reads_them(method, children, error, message):
    # A node's children are read by subscript, unpacking or a loop, and fail
    # with the host's own errors for each of these.
    node = Tree(method, [])
    node.children = children
    for run in (lambda: getattr(Eval({}), method)(node), lambda: Eval({}).visit(node)):
        with pytest.raises(error) as info:
            run()
        assert info.value.args == (message,)


def test_endless_pair_from_a_replaced_helper_fails_as_unpacking_does():
    class Endless(Eval):
        def _binary_op_visit(self, tree):
            return itertools.count()

    with pytest.raises(ValueError, match=r"^too many values to unpack \(expected 2\)$") as info:
        Endless({}).visit(parse_expression("1 + 2"))
    assert info.value.args == ("too many values to unpack (expected 2)",)


def test_hand_built_children_in_a_tuple():
    node = Tree("add", [])
    node.children = (parse_expression("1"), parse_expression("[2, 3]"))
    assert Eval({}).add(node).tolist() == [3, 4]


def test_methods_evaluate_whole_parsed_formulas():
    e = Eval({"a": 1, "b": 2, "c": 3})
    assert e.add(parse_expression("2 + 3")) == 5
    assert e.conditional(parse_expression("1 if False else 2 if True else 3")) == 2
    assert e.within_in(parse_expression("a in [1, 2]")) is True
    assert e.arguments_list(parse_expression("[a, b]").children[0]) == [1, 2]


def test_subclass_overrides_are_honoured():
    class Doubling(Eval):
        def number(self, tree):
            return 2 * super().number(tree)

    class Renaming(Eval):
        def _cpp_var(self, var_name):
            return super()._cpp_var(var_name.upper())

    tree = parse_expression("[1 + 2 * a, -(3)]")
    assert Doubling({"a": 5}).visit(tree).tolist() == [2 + 4 * 5, -6]
    assert Renaming({"A": 5}).visit(tree).tolist() == [11, -3]
    assert Eval({"a": 5}).visit(tree).tolist() == [11, -3]

    class Plain(Eval):
        pass

    assert Plain({"a": 5}).visit(tree).tolist() == [11, -3]


def test_attribute_access_override_is_honoured():
    class Hooked(Eval):
        def __getattribute__(self, name):
            if name == "number":
                return lambda tree: 100
            return super().__getattribute__(name)

    tree = parse_expression("1 + 2")
    assert Hooked({}).visit(tree) == 200
    assert Hooked({}).add(tree) == 200


def test_instance_attribute_override_is_honoured():
    e = Eval({})
    e.number = lambda tree: 10
    assert e.visit(parse_expression("1 + 2")) == 20


def test_class_patch_is_honoured(monkeypatch):
    assert ev("1 + 2") == 3
    monkeypatch.setattr(Eval, "number", lambda self, tree: 7)
    assert ev("1 + 2") == 14
    monkeypatch.undo()
    assert ev("1 + 2") == 3


def test_class_patch_is_honoured_once_the_class_has_been_read_again(monkeypatch):
    # Reading the patched class before the next evaluation gives it a new version at once.
    assert ev("1 + 2") == 3
    monkeypatch.setattr(Eval, "number", lambda self, tree: 7)
    assert Eval.number is not None and hasattr(Eval, "visit")
    assert ev("1 + 2") == 14
    monkeypatch.undo()
    assert Eval.number is not None
    assert ev("1 + 2") == 3


def test_parse_trees_are_not_changed():
    tree = parse_expression("a * 2 if a > 1 else [a, 1]")
    before = repr(tree)
    ev("a * 2 if a > 1 else [a, 1]", a=3)
    ev("a * 2 if a > 1 else [a, 1]", a=np.array([5.0]))
    assert repr(tree) == before


# ---------------------------------------------------------------- depth and error state


def test_deep_formula_raises_recursion_error():
    formula = "-" * 100_000 + "1"
    try:
        tree = parse_expression(formula)
    except RecursionError:
        tree = num("1")
        for _ in range(100_000):
            tree = Tree("atom_neg", [tree])
    else:
        # The native program needs no C stack per level: it evaluates.
        assert ev(formula) == 1
    with pytest.raises(RecursionError):
        Eval({}).visit(tree)
    with pytest.raises(RecursionError):
        Eval({}).atom_neg(tree)
    with pytest.raises(RecursionError):
        Faithful({}).visit(tree)
    assert ev("-" * 50 + "1") == 1
    assert ev("(" * 300 + "1" + ")" * 300) == 1


def test_deep_hand_built_tree_raises_recursion_error():
    tree = num("1")
    for _ in range(100_000):
        tree = Tree("add", [num("0"), tree])
    with pytest.raises(RecursionError):
        Eval({}).visit(tree)
    with pytest.raises(RecursionError):
        Eval({}).add(tree)


@pytest.mark.parametrize(
    "formula",
    ["0 / 0", "1 / 0", "[1.0, 0.0] // [0.0, 0.0]", '"a" / 1', "[1, None] / 0", "d / 0", "1 / [1, 2] / [1, 2, 3]"],
)
def test_numpy_error_state_is_restored(formula):
    before = np.geterr()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            ev(formula)
        except Exception:
            pass
    assert np.geterr() == before


# ---------------------------------------------------------------- native walk against the faithful one


class Faithful(Eval):
    """Overrides one method, which sends every step of the walk through Python."""

    def visit(self, tree):
        return super().visit(tree)


AGREEMENT_FORMULAS = [
    "1 + 1 * 2",
    "7 // 3 + 10 % 3 - 5 / 2",
    "5 / 0",
    "[1.0, 2.0, 0.0] / [3.0, 0.0, 4.0]",
    "[5, 7] % [2, 0]",
    "a * b + c if x > 0 else d",
    "a * b + c if x < 0 else d",
    "-a + +b - --c",
    '"x" + "y" if "a" in "cat" else "z"',
    "[a, b, 5 if c > 0 else -1]",
    "1 < 2 < 3",
    "[1, 2, 3] in [2, 3]",
    "not [0, 1] or [1, 0] and True",
    "'a' == `a`",
    "add3(a, b, c) * 2",
    "pack() == []",
    "[None, 1] == [None, 2]",
    "True and False or not (1 > 2) and (2 < 3)",
    "[[1, 2], [3, 4]] * 2",
    "[]",
    "100000000000000000000 // 3",
]


@pytest.mark.parametrize("formula", AGREEMENT_FORMULAS)
def test_native_walk_agrees_with_faithful_walk(formula, calls):
    inputs = {"a": 1.5, "b": 2, "c": 3.0, "d": -1, "x": 1}
    fast = evaluate_expression(formula, inputs)
    tree = parse_expression(formula)
    slow = Faithful(inputs).visit(tree)
    direct = Eval(inputs).visit(tree)
    for value in (slow, direct):
        assert type(value) is type(fast)
        if isinstance(fast, np.ndarray):
            assert value.dtype == fast.dtype and value.tolist() == fast.tolist()
        else:
            assert value == fast


def test_faithful_walk_reports_the_same_errors(calls):
    for formula, error in [("d", KeyError), ("unknown(1)", KeyError), ('1 < "a"', TypeError)]:
        with pytest.raises(error) as fast:
            ev(formula)
        with pytest.raises(error) as slow:
            Faithful({}).visit(parse_expression(formula))
        assert fast.value.args == slow.value.args


def test_nested_evaluations_inside_a_function(monkeypatch):
    def inner(x):
        # Enough distinct formulas to cycle every remembered parse.
        total = 0
        for i in range(200):
            total += evaluate_expression(f"x + {i}", {"x": x})
        return total

    monkeypatch.setattr(interpreter, "get_functions", lambda: {"inner": inner})
    value = ev("a * 2 + inner(a) + a", a=1)
    assert value == 2 + sum(1 + i for i in range(200)) + 1
    assert ev("a * 2 + inner(a) + a", a=2) == 4 + sum(2 + i for i in range(200)) + 2


def test_replaced_parse_expression_is_used(monkeypatch):
    monkeypatch.setattr(interpreter, "parse_expression", lambda text: Tree("number", [Token("NUMBER", "41")]))
    assert ev("anything at all") == 41
    hand = Tree("paramlist", [Tree("number", [Token("NUMBER", "1")]), Token("NAME", "x")])
    monkeypatch.setattr(interpreter, "parse_expression", lambda text: hand)
    assert ev("whatever") == [1, "x"]


def test_replaced_evaluator_class_is_used(monkeypatch):
    class Tripling(Eval):
        def number(self, tree):
            return 3 * super().number(tree)

    monkeypatch.setattr(interpreter, "Eval", Tripling)
    assert ev("1 + 2") == 9


class _Tripling(Eval):
    def number(self, tree):
        return 3 * super().number(tree)


def _refuse_table():
    raise RuntimeError("no table")


@pytest.mark.parametrize(
    "name, replacement, formula, before, after",
    [
        ("parse_expression", lambda text: Tree("number", [Token("NUMBER", "41")]), "1 + 2", 3, 41),
        ("Eval", _Tripling, "1 + 2", 3, 9),
        ("get_functions", lambda: {"abs": lambda value: "patched"}, "abs(-2)", 2, "patched"),
        ("logical_or", lambda left, right: "or", "a or b", True, "or"),
        ("atom_not", lambda value: "not", "not b", True, "not"),
        ("within_in", lambda left, right: "in", "a in [1]", True, "in"),
    ],
)
def test_a_name_replaced_after_warm_evaluations_is_honoured(monkeypatch, name, replacement, formula, before, after):
    # The evaluator remembers what it read from the module while nothing in
    # it changes: a replacement after many runs must still be read.
    inputs = {"a": True, "b": False}
    for _ in range(3):
        assert evaluate_expression(formula, inputs) == before
    monkeypatch.setattr(interpreter, name, replacement)
    assert evaluate_expression(formula, inputs) == after
    monkeypatch.undo()
    assert evaluate_expression(formula, inputs) == before


def test_a_replaced_function_table_is_asked_even_when_no_function_is_called(monkeypatch):
    asked = []

    def table():
        asked.append(1)
        return {}

    assert ev("1 + 2") == 3
    monkeypatch.setattr(interpreter, "get_functions", table)
    assert ev("1 + 2") == 3 and ev("x * 2", x=2) == 4
    assert len(asked) == 2
    monkeypatch.setattr(interpreter, "get_functions", _refuse_table)
    with pytest.raises(RuntimeError, match="no table"):
        ev("1 + 2")


@pytest.fixture
def fresh_function_table():
    from zentrim.sdk.engines.expression.functions.base import get_functions

    get_functions.cache_clear()
    yield get_functions
    get_functions.cache_clear()


def test_the_function_table_is_collected_anew_after_its_cache_is_cleared(monkeypatch, fresh_function_table):
    from zentrim.sdk.engines.expression.functions import math as math_functions

    assert ev("abs(-2) + 1") == 3 and ev("1 + 1") == 2
    monkeypatch.setattr(math_functions, "func_abs", lambda value: 40)
    fresh_function_table.cache_clear()
    assert ev("1 + 1") == 2
    assert ev("abs(-2) + 1") == 41


class SevenParser:
    """A parser that reads every text as the number 7."""

    def parse(self, text):
        return Tree("number", [Token("NUMBER", "7")])


def test_a_replaced_parser_serves_texts_that_the_parse_cache_dropped(monkeypatch):
    assert ev("3 + 4 * 0") == 3
    monkeypatch.setattr(interpreter, "parser", SevenParser())
    parse_expression.cache_clear()
    try:
        assert ev("3 + 4 * 0") == 7
    finally:
        monkeypatch.undo()
        parse_expression.cache_clear()
    assert ev("3 + 4 * 0") == 3


def on_route(route, text):
    """``text`` evaluated by ``evaluate_expression`` ("evaluate") or by the facade's ``solve`` ("solve")."""
    from zentrim.sdk.engines.expression.base import ExpressionEngine

    return ev(text) if route == "evaluate" else ExpressionEngine().solve(text, {})


def warm(route):
    """The caches of the route filled with the text the parse-cache tests read."""
    for _ in range(3):
        assert on_route(route, "3 + 4 * 0") == 3


@pytest.mark.parametrize("route", ["evaluate", "solve"])
def test_a_text_the_parse_cache_dropped_meets_the_parser_bound_since(monkeypatch, route):
    # Other texts parsed directly push the text out of the parse cache, and nothing clears a cache:
    # the parser bound since is the one the text must meet.
    warm(route)
    for i in range(parse_expression.cache_info().maxsize + 1):
        parse_expression(f"{i} + 0")
    monkeypatch.setattr(interpreter, "parser", SevenParser())
    try:
        assert on_route(route, "3 + 4 * 0") == 7
    finally:
        monkeypatch.undo()
        parse_expression.cache_clear()
    assert on_route(route, "3 + 4 * 0") == 3


@pytest.mark.parametrize("route", ["evaluate", "solve"])
def test_a_parser_changed_in_place_serves_texts_after_the_parse_cache_is_cleared(monkeypatch, route):
    # The parser changed without rebinding any module name: only the parse
    # cache stands between it and a text, and clearing the cache lets it in.
    warm(route)
    _ = interpreter.parser.parse  # loaded before its attribute is replaced
    monkeypatch.setattr(interpreter.parser, "parse", lambda text: Tree("number", [Token("NUMBER", "7")]))
    parse_expression.cache_clear()
    try:
        assert on_route(route, "3 + 4 * 0") == 7
    finally:
        monkeypatch.undo()
        parse_expression.cache_clear()
    assert on_route(route, "3 + 4 * 0") == 3


def test_equal_texts_of_many_formulas_keep_their_own_values():
    # More formulas than any remembered set, each given as the same text
    # object and as an equal copy, in turns.
    texts = [f"x * {i} + {i}" for i in range(40)]
    for _ in range(2):
        for i, text in enumerate(texts):
            copy = "".join(list(text))
            assert copy is not text
            assert evaluate_expression(text, {"x": 2}) == 3 * i
            assert evaluate_expression(copy, {"x": 3}) == 4 * i


SPECIAL_SCALARS = [
    0,
    1,
    -1,
    7,
    -7,
    2**53 + 1,
    2**62,
    -(2**63),
    2**63 - 1,
    0.0,
    -0.0,
    1.5,
    -2.5,
    3.0,
    float("inf"),
    float("-inf"),
    float("nan"),
    1e308,
    1e-308,
    5e-324,
]


def reference_division(fn, left, right):
    """The division rule spelt out with numpy, as the walk must reproduce it."""
    with np.errstate(divide="ignore"):
        result = fn(left, right)
    return float(result) if np.isfinite(result) else 0.0


@pytest.mark.parametrize("fn", [np.true_divide, np.floor_divide, np.mod], ids=["div", "floor_div", "mod"])
def test_scalar_division_matches_numpy_with_its_warnings(fn):
    e = Eval({})
    for left in SPECIAL_SCALARS:
        for right in SPECIAL_SCALARS:
            if fn is np.floor_divide and left == -(2**63) and right == -1 and type(left) is type(right):
                continue  # the one integer quotient numpy overflows on; see test_scalar_division
            with warnings.catch_warnings(record=True) as ours:
                warnings.simplefilter("always")
                value = e._fix_div_by_zero(fn, left, right)
            with warnings.catch_warnings(record=True) as theirs:
                warnings.simplefilter("always")
                expected = reference_division(fn, left, right)
            assert type(value) is float
            assert value == expected and math.copysign(1, value) == math.copysign(1, expected), (left, right)
            assert [str(w.message) for w in ours] == [str(w.message) for w in theirs], (left, right)
            with np.errstate(all="raise"):
                try:
                    reference_division(fn, left, right)
                except FloatingPointError:
                    with pytest.raises(FloatingPointError):
                        e._fix_div_by_zero(fn, left, right)


@pytest.mark.parametrize("depth", [14, 15, 16, 17, 300])
def test_operands_waiting_deeper_than_the_stack_buffer(depth):
    # Right-nested sums keep every left operand waiting on the value stack.
    nested = "x" + "".join(" + (x" for _ in range(depth)) + ")" * depth
    assert ev(nested, x=1.5) == 1.5 * (depth + 1)
    cells = ev("[" + ", ".join(["x"] * depth) + ", x * 2]", x=3)
    assert cells.tolist() == [3] * depth + [6]
    failing = "x" + "".join(" + (x" for _ in range(depth)) + " + missing" + ")" * depth
    with pytest.raises(KeyError, match="Variable not found: 'missing'"):
        ev(failing, x=1)
