"""The reference the evaluator benches measure against: a plain lark
``Interpreter`` walk written in Python, covering the operators the bench
formulas use."""

from lark.visitors import Interpreter


class PlainWalk(Interpreter):
    def __init__(self, variables):
        super().__init__()
        self.variables = variables

    def _pair(self, tree):
        left, right = tree.children
        return self.visit(left), self.visit(right)

    def add(self, tree):
        left, right = self._pair(tree)
        return left + right

    def sub(self, tree):
        left, right = self._pair(tree)
        return left - right

    def mul(self, tree):
        left, right = self._pair(tree)
        return left * right

    def comparison_greater_than(self, tree):
        left, right = self._pair(tree)
        return left > right

    def conditional(self, tree):
        when_true, condition, when_false = tree.children
        return self.visit(when_true) if self.visit(condition) else self.visit(when_false)

    def number(self, tree):
        text = tree.children[0].value
        return int(text) if text.isdigit() else float(text)

    def cpp_var(self, tree):
        name = tree.children[0].value
        try:
            return self.variables[name]
        except KeyError as error:
            raise KeyError(f"Variable not found: '{name}'") from error
