"""Whole formulas through `solve`: conditionals, array literals and vector
inputs, logical results and column filters."""

import numpy as np
import pytest
from lark.exceptions import UnexpectedToken

from zentrim.sdk.engines.expression import Expression
from comparisons import assert_same

solve = Expression().solve


# ------------------------------------------------------------- conditionals


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1 if True else 0", 1),
        ("1 if True else 2 if False else 3", 1),
        ("1 if False else 2 if True else 3", 2),
        ("1 if False else 2 if True else 3 if True else 4", 2),
        ("1 if False else 2 if False else 3 if False else 4", 4),
        ("(1 if True else 2)", 1),
        ("(1 if False else 2)", 2),
        ("(1 if True else 2) if False else 3", 3),
        ("1 if (True or False) else 2", 1),
        ("1 if (False and True) else 2", 2),
        ("(1 if False else 2) if (False or True) else 3", 2),
        ("(1 if False else 2) if (False and True) else 3", 3),
        ("1 if (False if True else True) else 2", 2),
        ("(1 if (True if False else True) else 2)", 1),
        ("(1 if (False if False else True) else 2)", 1),
        ("(1 if (False if True else False) else 2)", 2),
        ("((1 if False else 2) if False else 3)", 3),
        ("(1 if (2 if False else 3) else 4)", 1),
        ("(True if 1 else False) + 1", 2),
        ("(True or False) + 1", 2),
        ("[True if 1 else False, 1]", [1, 1]),
        ('"yes" if 1 < 2 else "no"', "yes"),
        ("10 if False else 20", 20),
        ("None if False else 1", 1),
        ("0 if False else 42", 42),
        ("1 if 2 > 3 else 0", 0),
        ("1 if 2 == 2 else 0", 1),
        ("1 if not True else 0", 0),
        ("1 if (2 < 3 or 3 < 2) else 0", 1),
        ("1 if (2 in [1, 2, 3]) else 0", 1),
        ("1 if (2 not in [1, 2, 3]) else 0", 0),
        ("1 if (2 in [1, 2, 3] and 3 not in [4, 5]) else 0", 1),
        ("1 if (2 in [4, 5, 6] or not (3 in [1, 2, 3])) else 0", 0),
        ("1 if (2 in [1, 2, 3] and (3 in [4, 5] or 4 in [7, 8])) else 0", 0),
        ("1 if (2 in [1, 2, 3] and (3 in [4, 5] or 4 in [4, 5]) and not True) else 0", 0),
        ("1 if (2 in [1, 2, 3] and (3 in [4, 5] or 4 in [4, 5]) and (not (1 != 1))) else 0", 1),
        ("1 if [0] else 2", 2),
        ("1 if \"\" else 2", 2),
        ('1 if "False" else 2', 1),
        ("1 if 0.0 else 2", 2),
    ],
)
def test_conditionals_without_inputs(formula, expected):
    assert_same(solve(formula, {}), expected)


@pytest.mark.parametrize(
    "formula, y, expected",
    [
        ("(X+1) if True else (Y+1)", 2.0, 2.0),
        ("X+1 if True else Y+1", 2.0, 2.0),
        ("X+1 if True else Y+1 if False else 0", 2.0, 2.0),
        ("X+1 if False else Y+1 if False else 0", 2.0, 0),
        ("X+1 if False else Y+1 if True else 0", 2.0, 3.0),
        ("X+1 if False else Y+1 > 0", 2.0, True),
        ("X+1 if False else Y+1 > 0", [2.0, -1.0], [True, False]),
        ("X+1 if False else Y+1 > 0 if True else 0", [2.0, -1.0], [True, False]),
    ],
)
def test_conditionals_over_inputs(formula, y, expected):
    assert_same(solve(formula, {"X": 1.0, "Y": y}), expected)


@pytest.mark.parametrize("c, expected", [(3, [1, 2, 5]), (-1, [1, 2, -1])])
def test_conditional_as_list_item(c, expected):
    assert_same(solve("[a, b, 5 if c > 0 else -1]", {"a": 1, "b": 2, "c": c}), expected)


def test_branch_not_taken_is_never_evaluated():
    assert solve("1 if True else missing_input", {}) == 1
    assert solve("1 if True else not_a_function(2)", {}) == 1
    assert solve("x if c else y if d else z", {"x": 1, "c": True}) == 1
    assert solve("x if c else y if d else z", {"c": False, "d": True, "y": 2}) == 2


@pytest.mark.parametrize(
    "formula, args, error, message",
    [
        ("nope(1) if undefined(2) else 3", {}, KeyError, "Function not found: 'undefined'"),
        ("1 if c else 2", {}, KeyError, "Variable not found: 'c'"),
        ("1 if c else 2", {"c": [1, 2]}, ValueError, "truth value"),
        ("1 if [1, 2] else 2", {}, ValueError, "truth value"),
    ],
)
def test_conditional_failures(formula, args, error, message):
    with pytest.raises(error, match=message):
        solve(formula, args)


@pytest.mark.parametrize("formula", ["x if c", "else 1", "1 if True"])
def test_conditional_syntax_errors(formula):
    assert not Expression().is_valid_expression(formula)


@pytest.mark.parametrize("text, expected", [("", 2), ("x", 1)])
def test_text_condition(text, expected):
    assert solve("1 if c else 2", {"c": text}) == expected


# ----------------------------------------------------------- array literals


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("[]", []),
        ("[1]", [1]),
        ("[1, 2, 3]", [1, 2, 3]),
        ("[1+2,3]", [3, 3]),
        ("[1 + 2, 3 * 4, 5 // 2, 10 % 3]", [3.0, 12.0, 2.0, 1.0]),
        ("[not 3]", [False]),
        ("[-(not 3)]", [0]),
        ("[(4<1)]", [False]),
        ("[True, False, None]", [True, False, None]),
        ("[None, None]", [None, None]),
        ("[True, False, not False, True and False, True or False]", [True, False, True, False, True]),
        ("[1 < 2, 2 > 1, 2 <= 2, 3 >= 2, 2 == 2, 2 != 3]", [True] * 6),
        ('[2 in [1, 2, 3], 4 not in [1, 2, 3], "a" in "cat", "z" not in "cat"]', [True] * 4),
        ("[1 if True else 0, 2 if False else 3, 4]", [1, 3, 4]),
        ('["1", 2, 3]', ["1", "2", "3"]),
        ('["test", 2, 3]', ["test", "2", "3"]),
        ("[1.0, 2, 3]", [1.0, 2.0, 3.0]),
        ('[1 if True else 2, "yes" if 1 < 2 else "no", 10 if False else 20]', ["1", "yes", "20"]),
        ("[1, 2 if 1 < 2 else 3, 4]", [1, 2, 4]),
        ("[1 if True else 2, 3 if False else 4, 5, (2 if 1 < 2 else 3) + (4 if 2 < 3 else 5)]", [1, 4, 5, 6]),
    ],
)
def test_array_literals(formula, expected):
    assert_same(solve(formula, {}), expected)


def test_list_literal_of_many_kinds_with_inputs():
    got = solve('[None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, "Hello", a, b]', {"a": " ", "b": "World"})
    assert_same(got, [None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, "Hello", " ", "World"])


@pytest.mark.parametrize(
    "formula, a, expected",
    [("a + [1.1, -2.2, -3.3]", 1, [2.1, -1.2, -2.3]), ("[-1.1, 0] + a", [1.1, -2.2], [0.0, -2.2])],
)
def test_arrays_meet_operators(formula, a, expected):
    np.testing.assert_array_almost_equal(solve(formula, {"a": a}), expected, decimal=7)


@pytest.mark.parametrize(
    "formula, args, error, message",
    [
        ("[[]]", {"x": [1, 2, 3]}, ValueError, "^Invalid type for vectorial argument"),
        ("[[1]]", {"x": [1, 2, 3]}, ValueError, "^Invalid type for vectorial argument"),
        ("[[], []]", {}, ValueError, "^Invalid type for vectorial argument"),
        ("[x]", {"x": [1, 2, 3]}, ValueError, "^Invalid type for vectorial argument None"),
        ("[[], [1], [1, 2], [1, 2, 3]]", {}, ValueError, "^setting an array element with a sequence."),
        ("[x, 1]", {"x": [1, 2, 3]}, ValueError, "^setting an array element with a sequence."),
        ("[[x], 2]", {"x": [1, 2, 3]}, ValueError, "^setting an array element with a sequence."),
        ("[1,2,[]]", {}, ValueError, "^setting an array element with a sequence."),
        ("[1,2[]]", {}, UnexpectedToken, "^Unexpected token Token"),
        ("[-not 3]", {}, UnexpectedToken, "^Unexpected token Token"),
        ("a", {"a": [[1]]}, ValueError, "^Invalid type for vectorial argument a, "),
    ],
)
def test_array_failures(formula, args, error, message):
    with pytest.raises(error, match=message):
        solve(formula, args)


# ---------------------------------------------------------- logical results


@pytest.mark.parametrize(
    "a, b, either, both",
    [
        ("True", "True", True, True),
        ("True", "False", True, False),
        ("False", "False", False, False),
        ("False", "True", True, False),
        ("True", '"batata"', True, "batata"),
        ("False", '"batata"', "batata", False),
        ("True", "[False, True]", [True, True], [False, True]),
        ("False", "[False, True]", [False, True], [False, False]),
        ("[False, True]", "True", [True, True], [False, True]),
        ("[False, True]", "False", [False, True], [False, False]),
        ("[True, True]", "[False, True]", [True, True], [False, True]),
    ],
)
def test_or_and(a, b, either, both):
    assert_same(solve(f"{a} or {b}", {}), either)
    assert_same(solve(f"{a} and {b}", {}), both)


@pytest.mark.parametrize(
    "formula, args, expected",
    [
        ("[True] and [False, True]", {}, [False, True]),
        ("[] or True", {}, []),
        ("False or [0, 2]", {}, [False, True]),
        ("x or False", {"x": [0, 2]}, [False, True]),
        ("0 or 2.5", {}, 2.5),
        ("None and 5", {}, None),
        ("2 and None", {}, None),
        ("not [False, True]", {}, [True, False]),
        ('not "batata"', {}, False),
        ("not None", {}, True),
        ("not 0", {}, True),
    ],
)
def test_logical_results(formula, args, expected):
    assert_same(solve(formula, args), expected)


def test_both_operands_are_always_evaluated():
    with pytest.raises(KeyError, match="Variable not found: 'x'"):
        solve("True or x", {})
    with pytest.raises(ValueError, match="^operands could not be broadcast together"):
        solve("[True, False] or [True, False, True]", {})


# ------------------------------------------------------------ column filters


@pytest.fixture(scope="module")
def portfolio():
    rows = 43
    asset = ["Other Asset Class"] + ["Equity"] * 38 + ["Alternatives"] * 3 + ["Currency"]
    kind = ["Repurchase"] + ["Stock"] * 36 + ["Future"] * 2 + ["Provision"] * 3 + ["Cash"]
    shares = ["Ordinary Share", "Preferred Share", "Unit", "Subscription Right"]
    subtype = ["Repurchase"] + [shares[i % 4] for i in range(36)] + ["Equity Future"] * 2
    subtype += ["Provision"] * 3 + ["Cash"]
    issuer = ["KVRA"] + [f"C{i:03d}" for i in range(36)] + ["B3SA"] * 2 + [None] * 4
    return {
        "sec_information_asset_class": np.array(asset),
        "sec_information_instrument_type": np.array(kind),
        "sec_information_instrument_subtype": np.array(subtype),
        "sec_attribute_issuer": np.array(issuer, dtype=object),
        "sec_attribute_market_value": np.arange(rows, dtype=float),
        "sec_attribute_symbol": np.array([f"S{i}" for i in range(rows)]),
        "sec_information_bdr_level": np.array([None] * rows, dtype=object),
        "port_nlv": [[1.0]],  # refused if it were ever named
    }


def rows(*true_rows, count=43):
    return [i + 1 in true_rows for i in range(count)]


@pytest.mark.parametrize(
    "formula, expected",
    [
        (
            "'sec_information_instrument_subtype' in [\"Ordinary Share\", \"Preferred Share\", "
            '"Bonus Issue", "Subscription Receipt", "Subscription Right", "Unit"]',
            rows(*range(2, 38)),
        ),
        ("'sec_information_instrument_type' == \"ETF\" and 'sec_information_asset_class' == \"Equity\"", rows()),
        ("'sec_attribute_issuer' == \"KVRA\"", rows(1)),
        ("`sec_attribute_issuer` == \"KVRA\"", rows(1)),
        ("'sec_information_instrument_type' == \"Repurchase\" and 'sec_attribute_issuer' == \"KVRA\"", rows(1)),
        ("'sec_information_instrument_type' in [\"Future\", \"Option\", \"Forward\", \"Swap\"]", rows(38, 39)),
    ],
)
def test_portfolio_filters(portfolio, formula, expected):
    assert_same(solve(formula, portfolio), expected)


SIX = {
    "sec_attribute_instrument_subtype": ["LFT", "Debenture", "FIRF", "FIDC", "Provision", "Cash"],
    "sec_attribute_instrument_type": ["Government Bond", "Corporate Bond", "Fund", "Fund", "Provision", "Cash"],
}
FIDC = 'sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]'


@pytest.mark.parametrize(
    "formula, expected",
    [
        (
            f'sec_attribute_instrument_type in ["Corporate Bond", "Synthetical Bond", "Bank Note"] or {FIDC}',
            [False, True, False, True, False, False],
        ),
        (
            f'"Government Bond" in ["Corporate Bond", "Synthetical Bond", "Bank Note"] or {FIDC}',
            [False, False, False, True, False, False],
        ),
        (f"True or {FIDC}", [True] * 6),
        (f"False or {FIDC}", [False, False, False, True, False, False]),
        (f"True and {FIDC}", [False, False, False, True, False, False]),
        (f"False and {FIDC}", [False] * 6),
        ('"FIDC" in sec_attribute_instrument_subtype', True),
        ('sec_attribute_instrument_subtype in "FIDC-NP LFT"', [True, False, False, True, False, False]),
    ],
)
def test_six_row_filters(formula, expected):
    assert_same(solve(formula, SIX), expected)


def test_filter_agrees_with_host_row_by_row():
    kind = ["Government Bond", "Repurchase"] + ["Fund"] * 7 + ["Provision"] * 9 + ["Cash"]
    subtype = ["X"] * 8 + ["FIRF"] + ["Y"] * 10
    issuer = ["Banco Central"] * 9 + [None] * 10
    columns = {
        "sec_attribute_instrument_type": kind,
        "sec_attribute_instrument_subtype": subtype,
        "sec_attribute_issuer_type": issuer,
    }
    formula = (
        'sec_attribute_instrument_type in ["Government Bond", "Corporate Bond", "Bank Note", '
        '"Synthetical Bond", "Repurchase"] or sec_attribute_instrument_subtype == "FIRF" and '
        'sec_attribute_issuer_type == "Instituicao Financeira" and sec_attribute_instrument_type != "Stock"'
    )
    got = solve(formula, columns)
    host = [
        eval(formula, {"__builtins__": {}}, {k: v[i] for k, v in columns.items()})  # noqa: S307
        for i in range(19)
    ]
    assert got == host == rows(1, 2, count=19)
    second = 'sec_attribute_issuer_type == "Instituicao Financeira" and sec_attribute_instrument_type != "Stock"'
    assert solve(second, columns) == [False] * 19


def test_missing_column_and_empty_column():
    with pytest.raises(KeyError, match="Variable not found: 'col'"):
        solve("'col' == \"A\"", {})
    assert solve('col in ["A"]', {"col": []}) == []
