"""Parsing and evaluation of formulas."""

from functools import lru_cache
from typing import Any, Callable

import numpy as np
from lark import Lark, Tree
from lark.visitors import Interpreter, Visitor_Recursive

from . import _native
from ._native import list_subtrees
from .functions.base import get_functions
from .grammar import EXPRESSION_GRAMMAR

DEFAULT_DATA_TYPES = ("cpp_var", "str_var")
REMOVE_QUOTE_TYPES = frozenset({"str_var", "string"})

parser = Lark(EXPRESSION_GRAMMAR, parser="lalr")


class ExpressionVisitor(Visitor_Recursive):
    """Collects every subtree of a parse tree, in pre-order."""

    def __init__(self):
        self.nodes = []

    def __default__(self, tree):
        self.nodes.append(tree)


_node = _native.eval_node


def within_in(left: Any, right: Any) -> Any:
    """Whether ``left`` is in ``right``; an array on the left is tested item by item."""
    return _native.eval_within_in(left, right)


def within_not_in(left: Any, right: Any) -> Any:
    """Whether ``left`` is not in ``right``; an array on the left is tested item by item."""
    return _native.eval_within_not_in(left, right)


def logical_or(left: Any, right: Any) -> Any:
    """``left or right``, cell by cell through numpy when either side is an array."""
    return _native.eval_logical_or(left, right)


def logical_and(left: Any, right: Any) -> Any:
    """``left and right``, cell by cell through numpy when either side is an array."""
    return _native.eval_logical_and(left, right)


def atom_not(value: Any) -> Any:
    """``not value``, cell by cell through numpy for an array."""
    return _native.eval_atom_not(value)


class Eval(Interpreter):
    """Computes the value of a parsed formula over named inputs.

    Each node kind is evaluated by the method of the same name; a kind without
    a method evaluates to the list of its children's values.
    """

    functions: dict[str, Callable]
    variables: dict[str, Any]

    def __init__(self, variables):
        super().__init__()
        self.functions = get_functions()
        self.variables = variables

    def _unary_op_visit(self, tree):
        """The value of the node's first child."""
        return _native.eval_unary_op_visit(self, tree)

    def _binary_op_visit(self, tree):
        """The values of the node's two children, left first, as a pair."""
        return _native.eval_binary_op_visit(self, tree)

    def _cpp_var(self, var_name):
        """The input named ``var_name``."""
        return _native.eval_cpp_var(self, var_name)

    def _str(self, name):
        """``name`` without its first and last character."""
        return _native.eval_strip_quotes(name)

    def _number(self, value):
        """The integer (all digits) or float spelled by ``value``."""
        return _native.eval_to_number(value)

    def _fix_div_by_zero(self, div_func: Callable, left: Any, right: Any) -> Any:
        """``div_func(left, right)`` with every non-finite result turned into 0.0."""
        return _native.eval_fix_div_by_zero(div_func, left, right)

    def conditional(self, tree: Tree) -> Any:
        return _node(self, tree, "conditional")

    def add(self, tree: Tree) -> Any:
        return _node(self, tree, "add")

    def sub(self, tree: Tree) -> Any:
        return _node(self, tree, "sub")

    def mul(self, tree: Tree) -> Any:
        return _node(self, tree, "mul")

    def div(self, tree: Tree) -> Any:
        return _node(self, tree, "div")

    def floor_div(self, tree: Tree) -> Any:
        return _node(self, tree, "floor_div")

    def mod(self, tree: Tree) -> Any:
        return _node(self, tree, "mod")

    def logical_or(self, tree: Tree) -> Any:
        return _node(self, tree, "logical_or")

    def logical_and(self, tree: Tree) -> Any:
        return _node(self, tree, "logical_and")

    def comparison_equal(self, tree: Tree) -> Any:
        return _node(self, tree, "comparison_equal")

    def comparison_not_equal(self, tree: Tree) -> Any:
        return _node(self, tree, "comparison_not_equal")

    def comparison_less_equal(self, tree: Tree) -> Any:
        return _node(self, tree, "comparison_less_equal")

    def comparison_less_than(self, tree: Tree) -> Any:
        return _node(self, tree, "comparison_less_than")

    def comparison_greater_equal(self, tree: Tree) -> Any:
        return _node(self, tree, "comparison_greater_equal")

    def comparison_greater_than(self, tree: Tree) -> Any:
        return _node(self, tree, "comparison_greater_than")

    def within_not_in(self, tree: Tree) -> Any:
        return _node(self, tree, "within_not_in")

    def within_in(self, tree: Tree) -> Any:
        return _node(self, tree, "within_in")

    def atom_not(self, tree: Tree) -> Any:
        return _node(self, tree, "atom_not")

    def atom_neg(self, tree: Tree) -> Any:
        return _node(self, tree, "atom_neg")

    def atom_pos(self, tree: Tree) -> Any:
        return _node(self, tree, "atom_pos")

    def function(self, tree: Tree) -> Any:
        return _node(self, tree, "function")

    def array(self, tree: Tree) -> Any:
        return _node(self, tree, "array")

    def arguments_list(self, tree: Tree) -> Any:
        return _node(self, tree, "arguments_list")

    def number(self, tree: Tree) -> Any:
        return _node(self, tree, "number")

    def cpp_var(self, tree: Tree) -> Any:
        return _node(self, tree, "cpp_var")

    def str_var(self, tree: Tree) -> Any:
        return _node(self, tree, "str_var")

    def string(self, tree: Tree) -> Any:
        return _node(self, tree, "string")

    def null(self, tree: Tree) -> Any:
        return None

    def true(self, tree: Tree) -> Any:
        return True

    def false(self, tree: Tree) -> Any:
        return False


_native.eval_register(Eval, globals())


def evaluate_expression(expr_str: str, variables: dict) -> Any:
    """The value of the formula ``expr_str`` over the inputs ``variables``, unconverted.

    The formula is parsed through ``parse_expression`` and walked by a new
    ``Eval(variables)``.
    """
    return _native.eval_expression(expr_str, variables)


@lru_cache(maxsize=32)
def parse_expression(expr_str: str) -> Tree:
    if not isinstance(expr_str, str):
        # lark fails on other objects deep inside its lexer, with errors that
        # do not name the cause; a failed parse is never cached either way.
        raise TypeError(f"expr_str must be str, not {type(expr_str).__name__}")
    return parser.parse(expr_str)


def tokenize_expression(expr_str: str) -> list:
    """Every subtree of the parse of `expr_str`, root first, in pre-order.

    The nodes belong to the shared cached tree; the list is the caller's.
    Lists the same nodes as ``ExpressionVisitor().visit_topdown``, without
    its recursion limit.
    """
    return list_subtrees(parse_expression(expr_str))
