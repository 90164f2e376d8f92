"""Parsing and evaluation of formulas."""

import os
import threading
import zlib
from functools import lru_cache
from typing import Any, Callable

import numpy as np
from lark import Lark, Token, Tree
from lark import __version__ as lark_version
from lark.exceptions import UnexpectedInput
from lark.visitors import Interpreter, Visitor_Recursive

from zentrim.config import settings

from . import _native, _notes
from ._native import list_subtrees
from .functions import _held_bytes, _logged_records, _size_limit
from .functions.base import get_functions
from .grammar import EXPRESSION_GRAMMAR

DEFAULT_DATA_TYPES = ("cpp_var", "str_var")
REMOVE_QUOTE_TYPES = frozenset({"str_var", "string"})

# lark's node and token classes, which the native listing of subtrees
# recognises by type.
_native.bind_node_types(Tree, Token)


# A few facts are read faster from private fields than through the public C
# API: the version tags of a type and of a dict (telling that nothing of them
# changed since the last check) and numpy's error-state context variable.
# Each use has a public fallback, and a Python or numpy release that drops a
# field runs on it at once. `_native.use_private_fast_paths(False)`, called
# before the first formula, forces the fallbacks everywhere so that they can
# be tested (the test suite's --public-api-only option does so).
def _numpy_error_state():
    # numpy's context variable of the error state and its maker, or None.
    try:
        from numpy._core._ufunc_config import _extobj_contextvar, _make_extobj
    except ImportError:
        return None
    return (_extobj_contextvar, _make_extobj)


class _SharedParser(Lark):
    """lark's parser, pickled as a reference to this module's one instance.

    An engine holds the bound ``parser.parse``; pickling it (to send the
    engine to a worker process) then names the receiving process's own
    parser instead of lark's internals, which pickle refuses.
    """

    def __reduce__(self):
        return (_shared_parser, ())


def _shared_parser() -> Lark:
    return parser


def _load_parser(path: str = os.path.join(os.path.dirname(__file__), "_parser.lark")) -> Lark:
    # The tables serialised by the build, when they were built from this
    # grammar by this lark; otherwise built here (the slow part of an import).
    key = f"{lark_version} {zlib.crc32(EXPRESSION_GRAMMAR.encode()):08x} {len(EXPRESSION_GRAMMAR)}\n".encode()
    try:
        with open(path, "rb") as tables:
            if tables.readline() == key:
                return _SharedParser.load(tables)
    except Exception:
        pass
    return _SharedParser(EXPRESSION_GRAMMAR, parser="lalr")


class _DeferredParser(_SharedParser):
    """The shared parser, its tables read on first use rather than at import.

    It is a lark parser like any other once touched: the first attribute
    that it lacks (``parse`` reaching for its frontend, ``options``, ...)
    loads the tables into it, under a lock, so that importing the package
    costs nothing for a parser not yet used.
    """

    def __init__(self):  # lark's constructor runs on first use instead
        pass

    def __getattr__(self, name):
        # While this thread loads, a missing attribute is just missing;
        # another thread waits for the load to finish.
        if name.startswith("__") or _PARSER_STATE.get("loader") == threading.get_ident():
            raise AttributeError(name)
        with _PARSER_LOADING:
            if not _PARSER_STATE.get("loaded"):
                _PARSER_STATE["loader"] = threading.get_ident()
                try:
                    vars(self).update(vars(_load_parser()))
                finally:
                    _PARSER_STATE["loader"] = None
                _PARSER_STATE["loaded"] = True
        return object.__getattribute__(self, name)


_PARSER_LOADING = threading.Lock()
_PARSER_STATE: dict = {}
parser = _DeferredParser()


class ExpressionVisitor(Visitor_Recursive):
    """Collects every subtree of a parse tree, in pre-order."""

    def __init__(self):
        self.nodes = []

    def __default__(self, tree):
        self.nodes.append(tree)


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
    a method evaluates to the list of its children's values. These methods are
    the walk of an evaluator whose class or instance replaces any of them;
    ``evaluate_expression`` runs the same operations as one native program
    while nothing has been replaced.
    """

    functions: dict[str, Callable]
    variables: dict[str, Any]

    def __init__(self, variables):
        super().__init__()
        self.functions = get_functions()
        self.variables = variables

    def visit(self, tree: Tree) -> Any:
        """The value of ``tree``; the walk records its inputs as the data it was given, for the size limit."""
        # The record belongs to the evaluation on this thread, not to the
        # instance: two threads walking one instance each keep their own.
        if _native.walking(self):
            return super().visit(tree)
        return _native.walk_given(self, getattr(self, "variables", None), super().visit, tree)

    def _unary_op_visit(self, tree):
        """The value of the node's first child."""
        return self.visit(tree.children[0])

    def _binary_op_visit(self, tree):
        """The values of the node's two children, left first, as a pair."""
        left, right = tree.children
        return self.visit(left), self.visit(right)

    def _cpp_var(self, var_name):
        """The input named ``var_name``."""
        try:
            value = self.variables[var_name]
        except KeyError as e:
            raise KeyError(f"Variable not found: '{var_name}'") from e
        if isinstance(value, np.ndarray):
            # The compiled program reads the thread count with every array
            # input; this walk refuses the same counts.
            _native.array_mode_threads()
        return value

    def _str(self, name):
        """``name`` without its first and last character."""
        return _native.eval_strip_quotes(name)

    def _number(self, value):
        """The integer (all digits) or float spelled by ``value``."""
        return _native.eval_to_number(value)

    def _fix_div_by_zero(self, div_func: Callable, left: Any, right: Any) -> Any:
        """``div_func(left, right)`` with every non-finite result turned into 0.0."""
        try:
            return _native.eval_fix_div_by_zero(div_func, left, right)
        except TypeError as error:
            _notes.note_missing_operand(error, left, right)
            raise

    def conditional(self, tree: Tree) -> Any:
        if_true, condition, if_false = tree.children
        test = self.visit(condition)
        try:
            chosen = if_true if test else if_false
        except ValueError as error:
            # numpy's refusal of an array's truth names no formula idiom.
            _notes.add_once(error, _notes.WHERE)
            raise
        return self.visit(chosen)

    def add(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        # Python's `+`, refused before it joins a text array past the limit.
        try:
            return _native.eval_add(left, right)
        except TypeError as error:
            _notes.note_missing_operand(error, left, right)
            raise

    def sub(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        # An n x 1 array against n cells broadcasts to n x n: weighed first.
        _native.eval_weigh_broadcast(left, right)
        try:
            return left - right
        except TypeError as error:
            _notes.note_missing_operand(error, left, right)
            raise

    def mul(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        # Python's `*`, refused before it allocates a repetition past the limit.
        try:
            return _native.eval_multiply(left, right)
        except TypeError as error:
            _notes.note_missing_operand(error, left, right)
            raise

    def div(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        return self._fix_div_by_zero(np.true_divide, left, right)

    def floor_div(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        return self._fix_div_by_zero(np.floor_divide, left, right)

    def mod(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        return self._fix_div_by_zero(np.mod, left, right)

    def logical_or(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        return logical_or(left, right)

    def logical_and(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        return logical_and(left, right)

    def comparison_equal(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        _native.eval_weigh_broadcast(left, right)
        return left == right

    def comparison_not_equal(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        _native.eval_weigh_broadcast(left, right)
        return left != right

    def comparison_less_equal(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        _native.eval_weigh_broadcast(left, right)
        return left <= right

    def comparison_less_than(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        _native.eval_weigh_broadcast(left, right)
        return left < right

    def comparison_greater_equal(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        _native.eval_weigh_broadcast(left, right)
        return left >= right

    def comparison_greater_than(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        _native.eval_weigh_broadcast(left, right)
        return left > right

    def within_not_in(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        return within_not_in(left, right)

    def within_in(self, tree: Tree) -> Any:
        left, right = self._binary_op_visit(tree)
        return within_in(left, right)

    def atom_not(self, tree: Tree) -> Any:
        return atom_not(self._unary_op_visit(tree))

    def atom_neg(self, tree: Tree) -> Any:
        value = self._unary_op_visit(tree)
        try:
            return -value
        except TypeError as error:
            _notes.note_missing_operand(error, value)
            raise

    def atom_pos(self, tree: Tree) -> Any:
        value = self._unary_op_visit(tree)
        try:
            return +value
        except TypeError as error:
            _notes.note_missing_operand(error, value)
            raise

    def function(self, tree: Tree) -> Any:
        name = tree.children[0].value
        try:
            func = self.functions[name]
        except KeyError as e:
            error = KeyError(f"Function not found: '{name}'")
            # `NOT (x > 1)` parses as a call of a function NOT.
            if name.lower() == "not":
                _notes.add_once(error, _notes.NOT)
            raise error from e
        return func(*self.visit(tree.children[1]))

    def array(self, tree: Tree) -> Any:
        cells = self.visit(tree.children[0])
        # Arrays among the items, joined as rows: weighed unless given.
        _native.eval_weigh_list(cells)
        # One long text among the items makes an object array of host texts, as an input list does.
        uneven = _native.uneven_text_list(cells)
        return np.array(cells) if uneven is None else uneven

    def arguments_list(self, tree: Tree) -> Any:
        return [self.visit(child) for child in tree.children]

    def number(self, tree: Tree) -> Any:
        return self._number(tree.children[0].value)

    def cpp_var(self, tree: Tree) -> Any:
        return self._cpp_var(tree.children[0].value)

    def str_var(self, tree: Tree) -> Any:
        quoted = tree.children[0].value
        try:
            return self._cpp_var(self._str(quoted))
        except KeyError as error:
            # A name in single quotes is most often a text meant in double ones.
            if quoted.startswith("'"):
                _notes.add_once(error, _notes.SINGLE_QUOTED_NAME)
            raise

    def string(self, tree: Tree) -> Any:
        return self._str(tree.children[0].value)

    def null(self, tree: Tree) -> Any:
        return None

    def true(self, tree: Tree) -> Any:
        return True

    def false(self, tree: Tree) -> Any:
        return False


def kinds_known_to_one_route(evaluator: type = Eval) -> tuple[set[str], set[str]]:
    """The node kinds only the native program knows, and those only ``evaluator``'s walk has a method for.

    The native side's kinds come from its one table (``_native.node_kinds``:
    name and shape, in the order of its enum). ``arguments``, lark's default
    rule, has no method: the walk gives it the list of its children's values.
    """
    native = {name for name, _shape in _native.node_kinds if name != "arguments"}
    walked = {
        name
        for cls in evaluator.__mro__
        if cls not in Interpreter.__mro__
        for name, value in vars(cls).items()
        # An override of lark's own walking (``visit``) walks no kind.
        if not name.startswith("_") and callable(value) and not hasattr(Interpreter, name)
    }
    return native - walked, walked - native


# A kind the native program runs that the walk does not, or the reverse,
# would make the two routes answer one formula differently.
_native_only, _walk_only = kinds_known_to_one_route()
if _native_only or _walk_only:
    raise ImportError(f"node kinds only the native evaluator knows: {_native_only}; only Eval walks: {_walk_only}")


@lru_cache(maxsize=32)
def parse_expression(expr_str: str) -> Tree:
    if not isinstance(expr_str, str):
        # lark fails on other objects deep inside its lexer, with errors that
        # do not name the cause; a failed parse is never cached either way.
        raise TypeError(f"expr_str must be str, not {type(expr_str).__name__}")
    try:
        return parser.parse(expr_str)
    except UnexpectedInput as error:
        # The parser's refusal of `**` or of `[` names no formula function.
        note = _notes.syntax_note(error, expr_str)
        if note is not None:
            _notes.add_once(error, note)
        raise


_clear_parse_cache = parse_expression.cache_clear


def _clear_parse_caches() -> None:
    # The native evaluator remembers the trees of recent texts beside the
    # cache: a cleared cache parses every text anew, so both are emptied.
    _clear_parse_cache()
    _native.forget_parsed_texts()


parse_expression.cache_clear = _clear_parse_caches  # type: ignore[method-assign]


def evaluate_expression(expr_str: str, variables: dict) -> Any:
    """The value of the formula ``expr_str`` over the inputs ``variables``, unconverted.

    The formula is parsed through ``parse_expression`` and walked by a new
    ``Eval(variables)``. While neither ``Eval`` nor the operator functions
    have been replaced, the walk is one native program that needs no C stack
    per level of nesting; otherwise the methods above run as Python.
    """
    return _native.eval_expression(expr_str, variables)


# Everything the native evaluator reads, handed over here and only here. The
# module attributes it looks up at call time (so that a replacement is
# honoured) are named by the roles below; the attributes of `Eval` whose
# replacement sends a walk through Python are listed as well. The cached
# `parse_expression` and `get_functions` bound here are the originals: while
# a call finds them in place, the trees of recent texts are remembered
# natively, and a formula that calls no function skips the table once it has
# been collected. `native` and `native_evaluate` name what
# `evaluate_expression` calls (this module's `_native`, and its attribute):
# while both stand, the native route of `solve` evaluates without that frame.
_native.bind_evaluator(
    globals(),
    {
        "evaluator": "Eval",
        "parse": "parse_expression",
        "functions": "get_functions",
        "native": "_native",
        "native_evaluate": "eval_expression",
        "within_in": "within_in",
        "within_not_in": "within_not_in",
        "logical_or": "logical_or",
        "logical_and": "logical_and",
        "atom_not": "atom_not",
    },
    Eval,
    tuple(name for name in vars(Eval) if not name.startswith("__") or name == "__init__")
    + ("visit", "_visit_tree", "visit_children", "__default__", "__getattr__", "__getattribute__"),
    {
        "array": np.array,
        "true_divide": np.true_divide,
        "floor_divide": np.floor_divide,
        "mod": np.mod,
        "logical_and": np.logical_and,
        "logical_or": np.logical_or,
        "logical_not": np.logical_not,
        "isfinite": np.isfinite,
        "add": np.add,
        "subtract": np.subtract,
        "multiply": np.multiply,
        "negative": np.negative,
        "isin": np.isin,
        "errstate": np.errstate,
        "error_state": _numpy_error_state(),
    },
    Tree,
    settings,
    "ENGINES_EXPRESSION_REPETITION_LIMIT",
    # The texts of the evaluator's own errors, which native code never spells.
    {
        "refuse": _size_limit.refuse,
        "refuse_held": _held_bytes.refuse_held,
        "refuse_logged": _logged_records.refuse_logged,
        "where": _notes.WHERE,
        "single_quoted_name": _notes.SINGLE_QUOTED_NAME,
        "not": _notes.NOT,
        "missing_operand": _notes.MISSING_OPERAND,
    },
)

# The array mode: element-wise parts of a formula over numeric numpy arrays
# run as one pass over the cells instead of one numpy call per operator,
# with numpy's results. It reads numpy's error state (a pass that raises a
# condition numpy would not ignore runs again per operator, which warns or
# raises as numpy does) and the thread count in the settings.
# `_native.use_array_mode(False)` turns it off.
_native.bind_array_mode(np.geterr, settings, "ENGINES_EXPRESSION_THREADS")


def tokenize_expression(expr_str: str) -> list:
    """Every subtree of the parse of `expr_str`, root first, in pre-order.

    The nodes belong to the shared cached tree; the list is the caller's.
    Lists the same nodes as ``ExpressionVisitor().visit_topdown``, without
    its recursion limit.
    """
    return list_subtrees(parse_expression(expr_str))
