"""The expression engine: solve a formula over named inputs, list the inputs a
formula uses, and tell whether a formula parses."""

from typing import Any

from lark import Tree

from zentrim.config import settings
from zentrim.core.log import Logger

from . import validator
from .interpreter import REMOVE_QUOTE_TYPES, evaluate_expression, parser, tokenize_expression
from . import _native

log = Logger(name=__name__)


class ExpressionEngine:
    """Front door of the formula engine; it keeps nothing between calls."""

    def __init__(self):
        self.parser = parser.parse

    def _get_data(self, x: Tree) -> Any:
        """The input name of one node: its first token's text, quotes cut for quoted kinds."""
        value = x.children[0].value
        if x.data in REMOVE_QUOTE_TYPES:
            value = value[1:-1]
        return value

    def _sanitize_input(self, args: dict[str, Any]) -> dict[str, Any]:
        """Check the inputs, then return a new mapping of their engine values."""
        return validator._check_inputs(args)

    def _sanitize_output(self, result: Any) -> Any:
        """Check a formula's value, then return its plain form."""
        return validator._check_result(result)

    def get_tokens(
        self, expression: str, data_types: tuple[str] = settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES
    ) -> frozenset:
        """The names of the inputs that ``expression`` uses: those of the nodes whose kind is in ``data_types``."""
        tokens = self.tokenize(expression)
        if _reads_names_natively(self):
            return _native.input_names(tokens, data_types, REMOVE_QUOTE_TYPES)
        return frozenset(self._get_data(x) for x in tokens if x.data in data_types)

    def tokenize(self, expression: str) -> list[Tree]:
        """Every subtree of the formula's parse tree, in pre-order."""
        return tokenize_expression(expression)

    def is_valid_expression(self, expression: str) -> bool:
        """Whether ``expression`` parses; nothing is evaluated."""
        try:
            self.tokenize(expression)
        except Exception:
            return False
        return True

    def solve(self, expression: str, args: dict[str, Any]) -> Any:
        """Evaluate ``expression`` over the inputs of ``args`` that it names and
        return a plain value or a plain list."""
        tokens = self.tokenize(expression)
        data_types = settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES
        if _reads_names_natively(self):
            out = _native.select_inputs(tokens, data_types, REMOVE_QUOTE_TYPES, args)
        else:
            data_tokens = frozenset(self._get_data(x) for x in tokens if x.data in data_types)
            # Only a text key can name an input.
            out = {k: v for k, v in args.items() if isinstance(k, str) and k in data_tokens}
        value = evaluate_expression(expression, self._sanitize_input(out))
        return self._sanitize_output(value)


def _reads_names_natively(engine: ExpressionEngine) -> bool:
    # The native selection reads names exactly as the base `_get_data` does;
    # an engine that replaces `_get_data` gets its own reading.
    return getattr(engine._get_data, "__func__", None) is ExpressionEngine._get_data
