"""Parsing and evaluation of formulas."""

from functools import lru_cache

import numpy as np
from lark import Lark, Tree
from lark.visitors import Interpreter, Visitor_Recursive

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
