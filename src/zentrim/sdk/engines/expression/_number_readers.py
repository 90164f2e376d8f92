"""Which inputs of a formula are first read as numbers, told from how each function reads its arguments.

The input check copies an object column (or makes a list's array) in one
walk over its cells, and can read the cells as numbers in that same walk.
That reading pays only where the first function to read the column reads it
as numbers: elsewhere it is made, held and dropped for nothing. So the walk
reads numbers only for the inputs named here.

A function reads its argument as numbers first when the first thing its code
does with that parameter (past ``len`` of it, which reads no cell) is to
hand it to the lifting over numbers (``float_vectorize``'s data), to the
number reader of object columns (or to the taking of the check's reading
itself), or to another function that reads that argument so, told the same
way. A statement under a test that does not read the parameter counts where
either way may read the numbers first.

Nothing here runs code of the functions or modules it reads: their source is
read from its file, and a name is looked up in the dictionaries that hold it
(never through a module's or a class's own lookup).

The verdict only decides where the reading is made: the reader takes it
only while every cell is still the one read, and reads the column itself
otherwise, so a wrong verdict costs time, never a different answer.
"""

import ast
import importlib.util
import inspect
import linecache
import sys
import textwrap
from types import CodeType, FunctionType, ModuleType
from typing import Any, Optional

from lark import Token, Tree

# Deeper chains of calls are not followed: the library's are two or three deep.
_DEPTH = 6
# Verdicts by function and argument position, and parsed definitions; each cleared when it grows past this.
_KEPT = 4096
_verdicts: dict[tuple[Any, int], bool] = {}
_definitions: dict[CodeType, Optional[ast.FunctionDef]] = {}
# First readers by parsed formula, each held with its tree so that no other takes its id: the parser hands
# the same tree for the same text, so a formula solved again is not walked again.
_FORMULAS = 256
_formulas: dict[int, tuple[Any, Any, Any, dict[str, tuple[Optional[str], int]]]] = {}


def number_read_inputs(root: Any, table: Any, data_types: Any, quote_types: Any) -> frozenset:
    """The names of the inputs of the parsed formula ``root`` whose first reader, in the order the
    evaluation calls them, is a function of ``table`` that reads that argument as numbers."""
    try:
        return frozenset(
            name
            for name, (function, position) in _first_readers(root, data_types, quote_types).items()
            if function is not None and reads_numbers(table.get(function), position)
        )
    except Exception:
        # A hint only: any doubt reads nothing ahead.
        return frozenset()


def _input_name(node: Any, data_types: Any, quote_types: Any) -> Optional[str]:
    if not isinstance(node, Tree) or node.data not in data_types or not node.children:
        return None
    token = node.children[0]
    if not isinstance(token, Token):
        return None
    return token.value[1:-1] if node.data in quote_types else token.value


def _first_readers(root: Any, data_types: Any, quote_types: Any) -> dict[str, tuple[Optional[str], int]]:
    """Each input's first reader: the called function's name and the argument's position, or no name where
    an operator, a list or the formula's answer reads it first."""
    kept = _formulas.get(id(root))
    if kept is not None and kept[0] is root and kept[1] == data_types and kept[2] == quote_types:
        return kept[3]
    readers = _walked_readers(root, data_types, quote_types)
    if len(_formulas) >= _FORMULAS:
        _formulas.clear()
    _formulas[id(root)] = (root, data_types, quote_types, readers)
    return readers


def _walked_readers(root: Any, data_types: Any, quote_types: Any) -> dict[str, tuple[Optional[str], int]]:
    readers: dict[str, tuple[Optional[str], int]] = {}
    # Post-order, children left to right: a call runs once its arguments are evaluated.
    stack: list[tuple[Any, bool]] = [(root, False)]
    while stack:
        node, done = stack.pop()
        if not isinstance(node, Tree) or _input_name(node, data_types, quote_types) is not None:
            continue
        if not done:
            stack.append((node, True))
            stack.extend((child, False) for child in reversed(node.children))
            continue
        function = None
        arguments: list = node.children
        if node.data == "function" and len(node.children) == 2 and isinstance(node.children[0], Token):
            function = node.children[0].value
            arguments = node.children[1].children if isinstance(node.children[1], Tree) else []
        elif node.data == "arguments_list":
            # Read by the call (or the list) that holds it.
            continue
        elif node.data == "array":
            arguments = node.children[0].children if node.children and isinstance(node.children[0], Tree) else []
        for position, argument in enumerate(arguments):
            read = _input_name(argument, data_types, quote_types)
            if read is not None:
                readers.setdefault(read, (function, position))
    bare = _input_name(root, data_types, quote_types)
    if bare is not None:
        readers.setdefault(bare, (None, 0))
    return readers


def reads_numbers(function: Any, position: int) -> bool:
    """Whether ``function`` first reads its positional argument ``position`` as numbers."""
    if type(function) is not FunctionType:
        # No code to read; and another callable's own hash (the verdicts' key) would run code.
        return bool(_number_entry(function, position))
    try:
        return _verdicts[(function, position)]
    except KeyError:
        pass
    try:
        verdict = _reads(function, position, {}, 0)
    except Exception:
        verdict = False
    if len(_verdicts) >= _KEPT:
        _verdicts.clear()
    _verdicts[(function, position)] = verdict
    return verdict


def _number_entry(function: Any, position: int) -> Optional[bool]:
    """The verdict for the library's own readers of numbers, none for any other function."""
    from . import _native as engine
    from .functions import _native, base

    if function is base.float_vectorize:
        # float_vectorize(func, coerce_inf, default, data, ...)
        return position == 3
    if function is _native.read_number_cells or function is engine.take_number_reading:
        return position == 0
    return None


def _reads(function: Any, position: int, bound: dict[str, Any], depth: int) -> bool:
    entry = _number_entry(function, position)
    if entry is not None:
        return entry
    if type(function) is not FunctionType or depth > _DEPTH:
        return False
    code = function.__code__
    if position >= code.co_argcount:
        return False
    definition = _definition(function)
    if definition is None:
        return False
    scope = _Scope(function, bound)
    return bool(_first_reading(definition.body, code.co_varnames[position], scope, depth))


def _definition(function: FunctionType) -> Optional[ast.FunctionDef]:
    code = function.__code__
    if code in _definitions:
        return _definitions[code]
    found = None
    try:
        # The code's own lines, read from its file: inspect's getsource would follow the function's
        # __wrapped__ to another's source, and look for the code's module asking every module for its file,
        # lookups that may run code.
        lines = linecache.getlines(code.co_filename)[code.co_firstlineno - 1 :]
        tree = ast.parse(textwrap.dedent("".join(inspect.getblock(lines))))
        first = tree.body[0] if tree.body else None
        if isinstance(first, ast.FunctionDef) and first.name == code.co_name:
            found = first
    except Exception:
        # Source unreadable, or odd: no verdict but "no".
        pass
    if len(_definitions) >= _KEPT:
        _definitions.clear()
    _definitions[code] = found
    return found


def _measured(node: ast.AST, name: str) -> bool:
    """``len(name)``: reads the length, no cell."""
    return (
        isinstance(node, ast.Call)
        and isinstance(node.func, ast.Name)
        and node.func.id == "len"
        and len(node.args) == 1
        and not node.keywords
        and isinstance(node.args[0], ast.Name)
        and node.args[0].id == name
    )


def _mentions(node: ast.AST, name: str) -> bool:
    """Whether ``node`` reads ``name`` other than by its length."""
    if _measured(node, name):
        return False
    if isinstance(node, ast.Name):
        return node.id == name and isinstance(node.ctx, ast.Load)
    return any(_mentions(child, name) for child in ast.iter_child_nodes(node))


class _Scope:
    """What the names of one function's body stand for: its parameters bound by the caller, the values of
    the plain aliases and imports it has run, and its module's globals."""

    def __init__(self, function: FunctionType, bound: dict[str, Any]) -> None:
        self.function = function
        self.local = set(function.__code__.co_varnames) | set(function.__code__.co_cellvars)
        self.known = dict(bound)

    def copy(self) -> "_Scope":
        made = _Scope.__new__(_Scope)
        made.function, made.local, made.known = self.function, self.local, dict(self.known)
        return made

    def resolve(self, node: ast.AST) -> Any:
        if isinstance(node, ast.Name):
            if node.id in self.known:
                return self.known[node.id]
            if node.id in self.local:
                return None
            return self.function.__globals__.get(node.id)
        if isinstance(node, ast.Attribute):
            return _attribute(self.resolve(node.value), node.attr)
        return None

    def learn(self, statement: ast.stmt) -> None:
        if isinstance(statement, ast.Import):
            for alias in statement.names:
                if alias.asname:
                    self.known[alias.asname] = sys.modules.get(alias.name)
                else:
                    top = alias.name.split(".")[0]
                    self.known[top] = sys.modules.get(top)
        elif isinstance(statement, ast.ImportFrom):
            module = None
            try:
                package = self.function.__module__.rpartition(".")[0]
                module = sys.modules.get(
                    importlib.util.resolve_name("." * statement.level + (statement.module or ""), package)
                )
            except (ImportError, ValueError):
                pass
            for alias in statement.names:
                self.known[alias.asname or alias.name] = _attribute(module, alias.name)
        elif isinstance(statement, ast.Assign):
            value = self.resolve(statement.value) if len(statement.targets) == 1 else None
            for target in statement.targets:
                for named in ast.walk(target):
                    if isinstance(named, ast.Name):
                        self.known[named.id] = value if named is target else None


def _attribute(owner: Any, name: str) -> Any:
    """The attribute ``name`` of a module or class as its dictionaries hold it, or none: looked up without
    a module's ``__getattr__`` or a class's descriptors, which would run code."""
    if not issubclass(type(owner), (ModuleType, type)):
        return None
    found = inspect.getattr_static(owner, name, None)
    return found.__func__ if type(found) is staticmethod else found


def _first_reading(statements: list, name: str, scope: _Scope, depth: int) -> Optional[bool]:
    """Whether the first of ``statements`` to read ``name`` reads it as numbers; none where none reads it."""
    for index, statement in enumerate(statements):
        if not _mentions(statement, name):
            scope.learn(statement)
            continue
        if isinstance(statement, ast.If) and not _mentions(statement.test, name):
            taken = _first_reading(statement.body, name, scope.copy(), depth)
            passed = _first_reading(statement.orelse + statements[index + 1 :], name, scope.copy(), depth)
            return bool(taken) or bool(passed)
        if isinstance(statement, (ast.Return, ast.Expr, ast.Assign)) and statement.value is not None:
            return _call_reads(statement.value, name, scope, depth)
        return False
    return None


def _call_reads(expression: ast.AST, name: str, scope: _Scope, depth: int) -> bool:
    """Whether the call ``expression`` reads ``name`` first as numbers: directly as one of its positional
    arguments, or through the first of its arguments that reads it, itself a call."""
    if not isinstance(expression, ast.Call) or _mentions(expression.func, name):
        return False
    for index, argument in enumerate(expression.args):
        if not _mentions(argument, name):
            if isinstance(argument, ast.Starred):
                return False
            continue
        if not (isinstance(argument, ast.Name) and argument.id == name):
            # Evaluated before the call, so read there first.
            return _call_reads(argument, name, scope, depth)
        later = expression.args[index + 1 :]
        if any(_mentions(other, name) for other in later) or any(
            _mentions(keyword, name) for keyword in expression.keywords
        ):
            return False
        callee = scope.resolve(expression.func)
        return _reads(callee, index, _bound_arguments(callee, expression.args, scope), depth + 1)
    return False


def _bound_arguments(callee: Any, arguments: list, scope: _Scope) -> dict[str, Any]:
    """The callee's parameters that the call hands a known function or module, by name."""
    if type(callee) is not FunctionType:
        return {}
    names = callee.__code__.co_varnames[: callee.__code__.co_argcount]
    bound = {}
    for parameter, argument in zip(names, arguments, strict=False):
        if isinstance(argument, ast.Starred):
            break
        value = scope.resolve(argument)
        if callable(value) or issubclass(type(value), ModuleType):
            bound[parameter] = value
    return bound
