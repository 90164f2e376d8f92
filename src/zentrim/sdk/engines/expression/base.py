"""The expression engine: solve a formula over named inputs, list the inputs a
formula uses, and tell whether a formula parses."""

import sys
from typing import Any

from lark import Token, Tree

from zentrim.config import settings
from zentrim.core.log import Logger

from . import _native, _number_readers, validator
from ._originals import inherited, originals
from ._text_verdicts import applies_reading
from .interpreter import REMOVE_QUOTE_TYPES, evaluate_expression, parser, tokenize_expression

# Native code reads this from the module's globals (the native route of
# `solve`); without it every solve takes the slower Python route.
from .interpreter import parse_expression  # noqa: F401

# And this verdict on a list of texts; without it every such list becomes
# numpy's array of it.
from ._text_verdicts import texts_alike as _texts_alike  # noqa: F401

log = Logger(name=__name__)


class ExpressionEngine:
    """Front door of the formula engine; it keeps nothing between calls."""

    def __init__(self) -> None:
        self.parser = parser.parse

    def _get_data(self, x: Tree) -> Any:
        """The input name of one node: its first token's text, quotes cut for quoted kinds."""
        # An input node's first child is the token of its name.
        token: Token = x.children[0]  # type: ignore[assignment]
        value = token.value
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
        if inherited(self, "_get_data", _BASE._get_data):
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
        # The base engine's steps run in one native pass while nothing of
        # them has been replaced; the parse cache's tree then stands for the
        # listing of its nodes, whose input names are remembered.
        result = _native.solve_on_base_route(self, expression, args)
        if result is not _GENERAL_ROUTE:
            return result
        return _solve_step_by_step(self, expression, args)


# The library's text functions that read their arguments only and answer a
# new value, never an argument or a view of one, are marked beside them (the
# text module's `_READING_ONLY`, with every name each reads as it runs,
# recorded at its import): a formula made of calls of these alone (over
# inputs and literals), or of `apply` naming one of them
# (`_text_verdicts.applies_reading`), may read a caller's large text array
# where it lies instead of copying it, since nothing can tell the difference.
_TEXT_MODULE = __name__.rsplit(".", 1)[0] + ".functions.string"
# Its list functions that read an object column only and answer a new value
# are marked so too (the list module's `_READING_OBJECTS`): a formula of
# these alone may read a caller's large object column where it lies.
_LIST_MODULE = __name__.rsplit(".", 1)[0] + ".functions.list"


def _marked(table: dict, name: str, reading: dict) -> bool:
    """Whether ``table`` holds under ``name`` the library's own function marked so in ``reading``, with every name it
    reads unreplaced (a caller's replacement of either is not)."""
    read = reading.get(name)
    if read is None or table.get(name) is not read[0]:
        return False
    return all(getattr(owner, attribute, reading) is value for owner, attribute, value in read[1])


def _reads_only(table: dict, calls: tuple) -> bool:
    """Whether every call in ``calls`` (pairs of a name and the text handed second) is a marked reading text
    function (``_marked``), or ``apply`` of one (``applies_reading``)."""
    reading = getattr(sys.modules.get(_TEXT_MODULE), "_READING_ONLY", None)
    if type(reading) is not dict:
        return False
    return all(applies_reading(table, name, named, reading) or _marked(table, name, reading) for name, named in calls)


def _reads_objects_only(table: dict, calls: tuple) -> bool:
    """Whether every call in ``calls`` is a list function marked as reading an object column only (``_marked``)."""
    reading = getattr(sys.modules.get(_LIST_MODULE), "_READING_OBJECTS", None)
    if type(reading) is not dict:
        return False
    return all(_marked(table, name, reading) for name, _ in calls)


# The base operation that the native listing of input names stands in for
# (the native route of `solve` watches all four through the binding below).
_BASE = originals(vars(ExpressionEngine), "_get_data")
# What the native route of `solve` answers for an engine off the base route.
_GENERAL_ROUTE = object()
# Everything the native route reads, by role: the engine's operations and
# instance attribute, this module's globals, the setting, and the validator's
# globals. A rename here is all a rename needs.
# The input check reads a column as numbers as it copies it only where the
# formula's first reader of it reads numbers.
_native.bind_number_readers(_number_readers.number_read_inputs)
_native.bind_engine(
    ExpressionEngine,
    globals(),
    vars(validator),
    _GENERAL_ROUTE,
    {
        "tokenize": "tokenize",
        "get_data": "_get_data",
        "sanitize_input": "_sanitize_input",
        "sanitize_output": "_sanitize_output",
        "parser": "parser",
        "listing": "tokenize_expression",
        "parse": "parse_expression",
        "evaluate": "evaluate_expression",
        "settings": "settings",
        "data_types": "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES",
        "quote_types": "REMOVE_QUOTE_TYPES",
        "reads_only": "_reads_only",
        "reads_objects": "_reads_objects_only",
        "texts_alike": "_texts_alike",
        "check_inputs": "_check_inputs",
        "check_result": "_check_result",
        "external_scalar": "EXTERNAL_SCALAR_TYPES",
        "external_vectorial": "EXTERNAL_VECTORIAL_TYPES",
        "internal_scalar": "INTERNAL_SCALAR_TYPES",
        "result_extra": "_RESULT_EXTRA_TYPES",
        "internal_vectorial": "INTERNAL_VECTORIAL_TYPES",
    },
)


def _solve_step_by_step(engine: ExpressionEngine, expression: str, args: dict[str, Any]) -> Any:
    # `solve` through the engine's operations as they stand. Kept out of
    # `solve` itself, whose frame then makes no closure cells on the native
    # route.
    tokens = engine.tokenize(expression)
    data_types = settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES
    if inherited(engine, "_get_data", _BASE._get_data):
        inputs = engine._sanitize_input(_native.select_inputs(tokens, data_types, REMOVE_QUOTE_TYPES, args))
    else:
        data_tokens = frozenset(engine._get_data(x) for x in tokens if x.data in data_types)
        # Only a text key can name an input.
        out = {k: v for k, v in args.items() if isinstance(k, str) and k in data_tokens}
        inputs = engine._sanitize_input(out)
    return engine._sanitize_output(evaluate_expression(expression, inputs))
