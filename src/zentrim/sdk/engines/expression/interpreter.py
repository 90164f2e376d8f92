"""Parsing and evaluation of formulas."""

from functools import lru_cache

import numpy as np
from lark import Lark, Tree
from lark.visitors import Interpreter, Visitor_Recursive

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
    return parser.parse(expr_str)


def tokenize_expression(expr_str: str) -> list:
    visitor = ExpressionVisitor()
    visitor.visit_topdown(parse_expression(expr_str))
    return visitor.nodes
