"""The shared parser, the parse cache and the node listing."""

import textwrap
import uuid

import pytest
from lark import Lark, Token, Tree
from lark.exceptions import UnexpectedToken
from lark.visitors import Visitor_Recursive

from zentrim.sdk.engines.expression import interpreter
from zentrim.sdk.engines.expression._native import list_subtrees
from zentrim.sdk.engines.expression.interpreter import (
    DEFAULT_DATA_TYPES,
    REMOVE_QUOTE_TYPES,
    ExpressionVisitor,
    parse_expression,
    parser,
    tokenize_expression,
)
from children import run_child


def fresh(prefix="v"):
    """A formula text no other test has parsed, so cache state is known."""
    return f"{prefix}_{uuid.uuid4().hex}"


def visitor_listing(tree):
    visitor = ExpressionVisitor()
    visitor.visit_topdown(tree)
    return visitor.nodes


@pytest.fixture
def counting_parser(monkeypatch):
    """Counts the parses that reach the parser, i.e. cache misses."""
    calls = []

    class Counting:
        def parse(self, text):
            calls.append(text)
            return parser.parse(text)

    monkeypatch.setattr(interpreter, "parser", Counting())
    return calls


# -- module tables and the parser ---------------------------------------------


def test_module_constants_and_parser():
    assert DEFAULT_DATA_TYPES == ("cpp_var", "str_var")
    assert type(DEFAULT_DATA_TYPES) is tuple
    assert REMOVE_QUOTE_TYPES == frozenset({"str_var", "string"})
    assert type(REMOVE_QUOTE_TYPES) is frozenset
    assert isinstance(parser, Lark)
    assert parser.options.parser == "lalr"
    assert parser.options.start == ["start"]
    assert issubclass(ExpressionVisitor, Visitor_Recursive)
    assert ExpressionVisitor().nodes == []


def test_direct_parse_is_never_cached():
    text = "a * (b + 1)"
    first, second = parser.parse(text), parser.parse(text)
    assert first is not second
    assert first == second == parse_expression(text)
    assert parse_expression(text) is not first


# -- the 18-row table -----------------------------------------------------------

TABLE_FORMULA = "X + Y + 1 + (-X) + cast_float(X, 0) + [1,2]"


def table_rows():
    """Rows 1 to 18 of the reference table, built bottom-up."""

    def name(text):
        return Token("NAME", text)

    def num(text):
        return Tree("number", [Token("NUMBER", text)])

    r6, r7, r8 = Tree("cpp_var", [name("X")]), Tree("cpp_var", [name("Y")]), num("1")
    r5 = Tree("add", [r6, r7])
    r4 = Tree("add", [r5, r8])
    r10 = Tree("cpp_var", [name("X")])
    r9 = Tree("atom_neg", [r10])
    r3 = Tree("add", [r4, r9])
    r13, r14 = Tree("cpp_var", [name("X")]), num("0")
    r12 = Tree("arguments_list", [r13, r14])
    r11 = Tree("function", [name("cast_float"), r12])
    r2 = Tree("add", [r3, r11])
    r17, r18 = num("1"), num("2")
    r16 = Tree("arguments_list", [r17, r18])
    r15 = Tree("array", [r16])
    r1 = Tree("add", [r2, r15])
    return [r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18]


def test_reference_table_tree_and_listing():
    rows = table_rows()
    tree = parse_expression(TABLE_FORMULA)
    assert tree == rows[0]
    listing = tokenize_expression(TABLE_FORMULA)
    assert len(listing) == 18
    assert listing[0] is tree
    for node, row in zip(listing, rows, strict=True):
        assert node == row
        assert [type(c) for c in node.children] == [type(c) for c in row.children]


LISTINGS = [
    ("x + y", ["add", "cpp_var", "cpp_var"]),
    ("x", ["cpp_var"]),
    ("[]", ["array", "arguments"]),
    ("f()", ["function", "arguments"]),
    ("'a' if c else \"b\"", ["conditional", "str_var", "cpp_var", "string"]),
    ("not (a < -b)", ["atom_not", "comparison_less_than", "cpp_var", "atom_neg", "cpp_var"]),
    (
        "f(g(1), [True, None])",
        [
            "function",
            "arguments_list",
            "function",
            "arguments_list",
            "number",
            "array",
            "arguments_list",
            "true",
            "null",
        ],
    ),
]


@pytest.mark.parametrize(("formula", "kinds"), LISTINGS, ids=[f for f, _ in LISTINGS])
def test_listing_order(formula, kinds):
    listing = tokenize_expression(formula)
    assert [node.data for node in listing] == kinds
    assert all(type(node) is Tree for node in listing)


def test_listing_of_x_plus_y_names_its_tokens():
    root, left, right = tokenize_expression("x + y")
    assert left.children == [Token("NAME", "x")]
    assert right.children == [Token("NAME", "y")]
    assert root.children == [left, right]


SAME_AS_VISITOR = [
    TABLE_FORMULA,
    "a if b if c else d else e",
    "1 if False else 2 if True else 3",
    "[None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, \"Hello\", a, 'b']",
    "f(x, g(y, [1, [2, [3]]]), h()) // -+-z % 2",
    "not a in b and c not in [d] or e != f(`q`)",
    "2 if (1 < sum([1,2])) in [1,True] else 3",
]


@pytest.mark.parametrize("formula", SAME_AS_VISITOR)
def test_native_listing_equals_expression_visitor(formula):
    tree = parse_expression(formula)
    native = tokenize_expression(formula)
    expected = visitor_listing(tree)
    assert len(native) == len(expected)
    assert all(a is b for a, b in zip(native, expected, strict=True))


# -- hand-built trees: the walk follows lark's rules, not the parser's --------


class SubTree(Tree):
    pass


class Other:
    children = []


leaf = Tree("leaf", [])
shared = Tree("shared", [Token("NAME", "s")])

HAND_BUILT = [
    pytest.param(Tree("r", []), id="lone root"),
    pytest.param(Tree("r", [Token("A", "a"), "text", 5, None, Other(), leaf]), id="non-tree children"),
    pytest.param(Tree("r", [SubTree("sub", [leaf]), leaf]), id="Tree subclass"),
    pytest.param(Tree("r", [shared, Tree("m", [shared])]), id="shared subtree twice"),
    pytest.param(Tree("r", (leaf, Tree("t", ()))), id="tuple children"),
    pytest.param(SubTree("r", [Tree("a", [Tree("b", [leaf])]), leaf]), id="subclass root"),
]


@pytest.mark.parametrize("tree", HAND_BUILT)
def test_native_walk_matches_visitor_on_hand_built_trees(tree):
    native = list_subtrees(tree)
    expected = visitor_listing(tree)
    assert len(native) == len(expected)
    assert all(a is b for a, b in zip(native, expected, strict=True))


def test_native_walk_follows_python_iteration_of_children():
    class Reversed(list):
        def __iter__(self):
            return iter(self[::-1])

    a, b = Tree("a", []), Tree("b", [])
    tree = Tree("r", Reversed([a, b]))
    assert [n.data for n in list_subtrees(tree)] == [n.data for n in visitor_listing(tree)]


BROKEN = [
    pytest.param(Token("NAME", "x"), TypeError, id="token root"),
    pytest.param(None, TypeError, id="none root"),
    pytest.param(Tree("r", None), TypeError, id="children none"),
    pytest.param(Tree("r", [Tree("c", 5)]), TypeError, id="nested children not iterable"),
]


@pytest.mark.parametrize(("tree", "error"), BROKEN)
def test_native_walk_raises_python_errors(tree, error):
    with pytest.raises(error):
        list_subtrees(tree)


def test_native_walk_propagates_attribute_errors():
    class NoChildren(Tree):
        @property
        def children(self):
            raise RuntimeError("children unavailable")

        @children.setter
        def children(self, value):
            pass

    with pytest.raises(RuntimeError, match="children unavailable"):
        list_subtrees(Tree("r", [NoChildren("x", [])]))


# -- the parse cache ------------------------------------------------------------


def test_repeated_text_yields_the_same_tree_and_equal_new_lists():
    text = fresh() + " + 1"
    assert parse_expression(text) is parse_expression(text)
    first, second = tokenize_expression(text), tokenize_expression(text)
    assert first is not second
    assert first == second
    assert all(a is b for a, b in zip(first, second, strict=True))


def test_texts_differing_in_blanks_are_separate_entries():
    name = fresh()
    tight, loose = parse_expression(f"{name}+1"), parse_expression(f"{name} + 1")
    assert tight == loose
    assert tight is not loose


def test_cache_keeps_the_32_most_recently_used(counting_parser):
    first_text = fresh("first")
    first = parse_expression(first_text)
    others = [fresh("other") for _ in range(63)]

    for text in others[:31]:
        parse_expression(text)
    # 31 other texts later, the first is still held; this use refreshes it.
    assert parse_expression(first_text) is first
    for text in others[31:62]:
        parse_expression(text)
    assert parse_expression(first_text) is first
    assert counting_parser.count(first_text) == 1

    # The 32nd distinct text since its last use pushes it out.
    for text in others[:32]:
        parse_expression(text)
    again = parse_expression(first_text)
    assert again is not first
    assert again == first
    assert counting_parser.count(first_text) == 2


@pytest.mark.parametrize("formula", ["x + y +", "[1,2[]]", "[-not 3]"])
def test_syntax_errors_pass_through_and_are_not_cached(counting_parser, formula):
    for call in (parse_expression, tokenize_expression, parse_expression):
        with pytest.raises(UnexpectedToken, match=r"^Unexpected token Token"):
            call(formula)
    assert counting_parser.count(formula) == 3


@pytest.mark.parametrize("value", [5, None, 1.5, b"x + y", ("x",)])
def test_non_text_formula_raises_type_error_and_is_not_cached(counting_parser, value):
    for call in (parse_expression, tokenize_expression, parse_expression):
        with pytest.raises(TypeError, match="must be str"):
            call(value)
    assert counting_parser == []


def test_unhashable_formula_raises_type_error():
    with pytest.raises(TypeError):
        parse_expression(["x"])


def test_str_subclass_is_a_formula_text():
    text = fresh()
    token = Token("NAME", text)
    assert parse_expression(token) == parse_expression(text)


# -- depth: no recursion limit, no crash ------------------------------------------

DEEP_SCRIPT = textwrap.dedent(
    """
    from lark import Tree
    from lark.exceptions import UnexpectedToken
    from zentrim.sdk.engines.expression._native import list_subtrees
    from zentrim.sdk.engines.expression.interpreter import (
        ExpressionVisitor, parse_expression, tokenize_expression)

    depth = 100_000
    nodes = tokenize_expression("-" * depth + "x")
    assert len(nodes) == depth + 1, len(nodes)
    assert [n.data for n in nodes[:2]] == ["atom_neg", "atom_neg"]
    assert nodes[-1].data == "cpp_var" and nodes[-2].children == [nodes[-1]]
    assert nodes[0] is parse_expression("-" * depth + "x")
    try:
        ExpressionVisitor().visit_topdown(nodes[0])
    except RecursionError:
        print("visitor: RecursionError")

    assert len(tokenize_expression("(" * depth + "x" + ")" * depth)) == 1
    try:
        tokenize_expression("(" * depth + "x")
    except UnexpectedToken:
        print("unclosed: UnexpectedToken")

    # A hand-built chain far deeper than any formula.
    root = tip = Tree("n", [])
    for _ in range(1_000_000):
        child = Tree("n", [])
        tip.children.append(child)
        tip = child
    assert len(list_subtrees(root)) == 1_000_001
    print("ok")
    """
)


def run_python(code):
    return run_child(code, timeout=300)


def test_formula_nested_100000_deep_is_listed_without_crash():
    # In a child process: a stack overflow would kill it, not the test run.
    result = run_python(DEEP_SCRIPT)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines() == ["visitor: RecursionError", "unclosed: UnexpectedToken", "ok"]
