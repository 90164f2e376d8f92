"""The formula grammar: tree shapes, nesting, the lexer's keyword rules and
the syntax errors, checked through the engine's parser (no cache)."""

import pytest
from lark import Token, Tree
from lark.exceptions import UnexpectedCharacters, UnexpectedToken

from zentrim.sdk.engines.expression import grammar
from zentrim.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR
from zentrim.sdk.engines.expression.interpreter import parser


@pytest.fixture
def parse():
    return parser.parse


# -- expected trees ---------------------------------------------------------


def t(kind, *children):
    return Tree(kind, list(children))


def v(name):
    return t("cpp_var", Token("NAME", name))


def n(text):
    return t("number", Token("NUMBER", str(text)))


def s(text):
    return t("string", Token("ESCAPED_STRING_DOUBLE", text))


def q(text):
    kind = "ESCAPED_STRING_SINGLE" if text.startswith("'") else "ESCAPED_STRING_BACKTICKS"
    return t("str_var", Token(kind, text))


def args(*items):
    return t("arguments_list", *items) if items else t("arguments")


def arr(*items):
    return t("array", args(*items))


def call(name, *items):
    return t("function", Token("NAME", name), args(*items))


TRUE, FALSE, NONE = t("true"), t("false"), t("null")


def shape(node):
    """A comparable form that also pins the classes and token types, which
    lark's own equality would let pass for plain strings."""
    if type(node) is Token:
        return (node.type, str(node))
    assert type(node) is Tree, f"unexpected child {node!r}"
    return (str(node.data), tuple(shape(child) for child in node.children))


def assert_tree(actual, expected):
    assert shape(actual) == shape(expected)


# -- every node kind --------------------------------------------------------

NODE_KINDS = [
    ("None", NONE),
    ("True", TRUE),
    ("False", FALSE),
    ("1", n(1)),
    ("1.2", n("1.2")),
    ("my_var", v("my_var")),
    ("'my_var'", q("'my_var'")),
    ("`my var`", q("`my var`")),
    ('"Hello"', s('"Hello"')),
    ("[]", arr()),
    ("[1]", arr(n(1))),
    ("[1, 2, 3]", arr(n(1), n(2), n(3))),
    ("[1, -2, -3]", arr(n(1), t("atom_neg", n(2)), t("atom_neg", n(3)))),
    ("[1.1, -2.2]", arr(n("1.1"), t("atom_neg", n("2.2")))),
    ('["a", "b"]', arr(s('"a"'), s('"b"'))),
    ("[a, 'b', `c`]", arr(v("a"), q("'b'"), q("`c`"))),
    ("[None, True, False]", arr(NONE, TRUE, FALSE)),
    (
        "[None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, \"Hello\", a, 'b']",
        arr(
            NONE,
            TRUE,
            FALSE,
            n(0),
            n("0.0"),
            n(1),
            t("atom_neg", n(1)),
            n("1.1"),
            t("atom_neg", n("1.1")),
            s('"Hello"'),
            v("a"),
            q("'b'"),
        ),
    ),
    ("[[1, 2], [3]]", arr(arr(n(1), n(2)), arr(n(3)))),
    ("f()", call("f")),
    ("f(x)", call("f", v("x"))),
    ("f(x, 1, g())", call("f", v("x"), n(1), call("g"))),
    ("a if c else b", t("conditional", v("a"), v("c"), v("b"))),
    ("a or b", t("logical_or", v("a"), v("b"))),
    ("a and b", t("logical_and", v("a"), v("b"))),
    ("not a", t("atom_not", v("a"))),
    ("a == b", t("comparison_equal", v("a"), v("b"))),
    ("a != b", t("comparison_not_equal", v("a"), v("b"))),
    ("a <= b", t("comparison_less_equal", v("a"), v("b"))),
    ("a < b", t("comparison_less_than", v("a"), v("b"))),
    ("a >= b", t("comparison_greater_equal", v("a"), v("b"))),
    ("a > b", t("comparison_greater_than", v("a"), v("b"))),
    ("a not in b", t("within_not_in", v("a"), v("b"))),
    ("a not\t  in b", t("within_not_in", v("a"), v("b"))),
    ("a in b", t("within_in", v("a"), v("b"))),
    ("a + b", t("add", v("a"), v("b"))),
    ("a - b", t("sub", v("a"), v("b"))),
    ("a * b", t("mul", v("a"), v("b"))),
    ("a / b", t("div", v("a"), v("b"))),
    ("a // b", t("floor_div", v("a"), v("b"))),
    ("a % b", t("mod", v("a"), v("b"))),
    ("+a", t("atom_pos", v("a"))),
    ("-a", t("atom_neg", v("a"))),
]


@pytest.mark.parametrize(("formula", "expected"), NODE_KINDS, ids=[f for f, _ in NODE_KINDS])
def test_node_kind_shapes(parse, formula, expected):
    assert_tree(parse(formula), expected)


def test_empty_arguments_node_is_shared_by_calls_and_lists(parse):
    # Both come from the one empty rule and carry its name.
    assert parse("[]").children[0].data == "arguments"
    assert parse("f()").children[1].data == "arguments"
    assert parse("[]").children[0].children == []


# -- precedence and nesting -------------------------------------------------

NESTING = [
    ("a < b < c", t("comparison_less_than", v("a"), t("comparison_less_than", v("b"), v("c")))),
    ("a == b < c", t("comparison_equal", v("a"), t("comparison_less_than", v("b"), v("c")))),
    ("a in b in c", t("within_in", v("a"), t("within_in", v("b"), v("c")))),
    ("a == b not in c", t("comparison_equal", v("a"), t("within_not_in", v("b"), v("c")))),
    ("(a < b) < c", t("comparison_less_than", t("comparison_less_than", v("a"), v("b")), v("c"))),
    ("a or b or c", t("logical_or", v("a"), t("logical_or", v("b"), v("c")))),
    ("a and b and c", t("logical_and", v("a"), t("logical_and", v("b"), v("c")))),
    (
        "a or b or c or d",
        t("logical_or", v("a"), t("logical_or", v("b"), t("logical_or", v("c"), v("d")))),
    ),
    (
        "a if b else c if d else e",
        t("conditional", v("a"), v("b"), t("conditional", v("c"), v("d"), v("e"))),
    ),
    (
        "a if b if c else d else e",
        t("conditional", v("a"), t("conditional", v("b"), v("c"), v("d")), v("e")),
    ),
    (
        "1 if False else 2 if True else 3",
        t("conditional", n(1), FALSE, t("conditional", n(2), TRUE, n(3))),
    ),
    (
        "(1 if True else 2) if False else 3",
        t("conditional", t("conditional", n(1), TRUE, n(2)), FALSE, n(3)),
    ),
    ("a - b - c", t("sub", t("sub", v("a"), v("b")), v("c"))),
    ("a / b * c", t("mul", t("div", v("a"), v("b")), v("c"))),
    ("a - (b - c)", t("sub", v("a"), t("sub", v("b"), v("c")))),
    ("1 + 1 * 2", t("add", n(1), t("mul", n(1), n(2)))),
    ("a % b // c", t("floor_div", t("mod", v("a"), v("b")), v("c"))),
    ("- - a", t("atom_neg", t("atom_neg", v("a")))),
    ("-(-5)", t("atom_neg", t("atom_neg", n(5)))),
    ("+-a", t("atom_pos", t("atom_neg", v("a")))),
    ("-123", t("atom_neg", n(123))),
    ("-a * b", t("mul", t("atom_neg", v("a")), v("b"))),
    ("not a == b", t("atom_not", t("comparison_equal", v("a"), v("b")))),
    ("not not a", t("atom_not", t("atom_not", v("a")))),
    ("not a and b", t("logical_and", t("atom_not", v("a")), v("b"))),
    ("a or b and c", t("logical_or", v("a"), t("logical_and", v("b"), v("c")))),
    ("a or b if c else d", t("conditional", t("logical_or", v("a"), v("b")), v("c"), v("d"))),
    ("a + b < c * d", t("comparison_less_than", t("add", v("a"), v("b")), t("mul", v("c"), v("d")))),
    ("1 > 2 or True", t("logical_or", t("comparison_greater_than", n(1), n(2)), TRUE)),
    ("(x)", v("x")),
    ("((f(x)))", call("f", v("x"))),
    ("[True, not False, True]", arr(TRUE, t("atom_not", FALSE), TRUE)),
    (
        "[True if 1 else False, 1]",
        arr(t("conditional", TRUE, n(1), FALSE), n(1)),
    ),
    ("[[1], 2] + [[3], 4]", t("add", arr(arr(n(1)), n(2)), arr(arr(n(3)), n(4)))),
    (
        "2 if 1 < sum([1,2]) in [1,True] else 3",
        t(
            "conditional",
            n(2),
            t("comparison_less_than", n(1), t("within_in", call("sum", arr(n(1), n(2))), arr(n(1), TRUE))),
            n(3),
        ),
    ),
    (
        "2 if (1 < sum([1,2])) in [1,True] else 3",
        t(
            "conditional",
            n(2),
            t("within_in", t("comparison_less_than", n(1), call("sum", arr(n(1), n(2)))), arr(n(1), TRUE)),
            n(3),
        ),
    ),
    (
        "X + Y + 1 + (-X) + cast_float(X, 0) + [1,2]",
        t(
            "add",
            t(
                "add",
                t("add", t("add", t("add", v("X"), v("Y")), n(1)), t("atom_neg", v("X"))),
                call("cast_float", v("X"), n(0)),
            ),
            arr(n(1), n(2)),
        ),
    ),
]


@pytest.mark.parametrize(("formula", "expected"), NESTING, ids=[f for f, _ in NESTING])
def test_precedence_and_nesting(parse, formula, expected):
    assert_tree(parse(formula), expected)


def test_infix_nodes_keep_two_children_in_long_chains(parse):
    for op in (" or ", " and ", " < ", " in ", " + ", " * "):
        tree = parse(op.join("abcdefg"))
        for node in tree.iter_subtrees():
            if node.data != "cpp_var":
                assert len(node.children) == 2


# -- lexer: keywords, names, tokens, blanks -----------------------------------

LEXER = [
    # Only the capitalised words are keywords.
    ("true", v("true")),
    ("false", v("false")),
    ("none", v("none")),
    ("'True'", q("'True'")),
    # Words that merely begin with a keyword are names.
    ("index", v("index")),
    ("notice", v("notice")),
    ("Trueness", v("Trueness")),
    ("None1", v("None1")),
    ("iffy or elsewhere", t("logical_or", v("iffy"), v("elsewhere"))),
    # Infix keywords are names where an operand may start.
    ("in + 1", t("add", v("in"), n(1))),
    ("or(1)", call("or", n(1))),
    ("if", v("if")),
    ("f(and, else)", call("f", v("and"), v("else"))),
    # After a sign, not is an ordinary name.
    ("-not", t("atom_neg", v("not"))),
    ("x < not", t("comparison_less_than", v("x"), v("not"))),
    ("_a1 + B_2", t("add", v("_a1"), v("B_2"))),
    # Numbers: unsigned, read as far as their form allows.
    ("1.", n("1.")),
    (".5", n(".5")),
    ("1e5", n("1e5")),
    ("1.5e3", n("1.5e3")),
    ("1E-5", n("1E-5")),
    (".5e+3", n(".5e+3")),
    ("007", n("007")),
    # Quoted tokens keep their quotes and backslashes; the other quote
    # characters stand freely inside.
    ('regex(s, "\\d+")', call("regex", v("s"), s('"\\d+"'))),
    ('"a\\"b"', s('"a\\"b"')),
    ("'it\\'s'", q("'it\\'s'")),
    ('"it\'s `x`"', s('"it\'s `x`"')),
    ("'say \"hi\"'", q("'say \"hi\"'")),
    ('"a\\\\"', s('"a\\\\"')),
    ('""', s('""')),
    # A call may have blanks before its parenthesis.
    ("f (x) + g  ()", t("add", call("f", v("x")), call("g"))),
    # Fixed texts: the longer wins.
    ("a//b", t("floor_div", v("a"), v("b"))),
    ("a<=b", t("comparison_less_equal", v("a"), v("b"))),
    ("a>=b", t("comparison_greater_equal", v("a"), v("b"))),
    ("a==b", t("comparison_equal", v("a"), v("b"))),
    ("a!=b", t("comparison_not_equal", v("a"), v("b"))),
    # Blanks and tabs anywhere change nothing.
    (" \t x\t+ \t y  \t", t("add", v("x"), v("y"))),
    ("[ 1 ,\t2 ]", arr(n(1), n(2))),
]


@pytest.mark.parametrize(("formula", "expected"), LEXER, ids=[f for f, _ in LEXER])
def test_lexer_rules(parse, formula, expected):
    assert_tree(parse(formula), expected)


def test_backslash_string_token_text_is_verbatim(parse):
    token = parse('regex(s, "\\d+")').children[1].children[1].children[0]
    assert str(token) == '"\\d+"'
    assert len(token) == 5


# -- failures ---------------------------------------------------------------

UNEXPECTED_TOKEN = [
    "x + y +",
    "[1,2[]]",
    "[-not 3]",
    "2 ** 3",
    "[1,]",
    "f(a,)",
    "(1, 2)",
    "()",
    "x True",
    "a not b",
    "",
    "   ",
    "\t",
    "[1,,2]",
    "[1, 2][0]",
    "f(x)(y)",
    "(x)(y)",
    "1 2",
    "x y",
    "'a' 'b'",
    "True False",
    "not",
    "f(",
    "[1",
    "a if b",
    "a and",
    "1e",
]


@pytest.mark.parametrize("formula", UNEXPECTED_TOKEN)
def test_unexpected_token(parse, formula):
    with pytest.raises(UnexpectedToken, match=r"^Unexpected token Token"):
        parse(formula)


UNEXPECTED_CHARACTERS = [
    "=",
    "a = b",
    "!",
    "a ! b",
    "$",
    "#",
    ";",
    ":",
    "a & b",
    "a | b",
    "{",
    "}",
    ".",
    "x.y",
    "x\ny",
    "x\n",
    "x\r",
    "x\fy",
    "x\vy",
    "x\u00a0y",
    "é",
    "'abc",
    '"abc',
    "`abc",
    '"a\nb"',
    "x @ y",
    "x ^ y",
    "~x",
]


@pytest.mark.parametrize("formula", UNEXPECTED_CHARACTERS, ids=repr)
def test_unexpected_characters(parse, formula):
    with pytest.raises(UnexpectedCharacters):
        parse(formula)


# -- the module -------------------------------------------------------------


def test_grammar_module_defines_only_the_grammar():
    names = [name for name in vars(grammar) if not name.startswith("__")]
    assert names == ["EXPRESSION_GRAMMAR"]


def test_grammar_sections_in_order():
    banners = ["START", "EXPRESSIONS", "ARITHMETIC OPERATORS", "PRIMITIVES", "COMMON TOKENS"]
    positions = [EXPRESSION_GRAMMAR.find(banner) for banner in banners]
    assert -1 not in positions
    assert positions == sorted(positions)
