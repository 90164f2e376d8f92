"""Which library functions ``apply`` may answer with one call over a column, read from how each is lifted.

Two kinds of library function give, from one call over a one-dimensional
column, what their calls per cell give:

- a function lifted by ``vectorize`` (its wrapper's code, or the code of a
  wrapper in front of one: the deprecated texts' that notes once, the dates'
  native route over a column): over cells that are no lists or arrays, the
  lifted function calls the function it wraps once per cell, as ``apply``
  does, and its native routes over a column are indistinguishable from that
  walk. Only the gathering differs, which is told from the result;
- a text function of the table ``_TEXT_ROUTINES``, each one call of
  ``string_vectorize`` with an element-wise character routine: over the text
  and none cells of a column it gives each cell's answer, silently, so the
  column's other cells may be answered by their own calls.

Any other function that takes a column carries a mark beside its
definition (``_apply_marks``): that its one call answers each cell (each
float cell, for a function that reads a column's numbers together), or why
``apply`` calls it per cell. Every function goes cell by cell while a name
one of the routes reads is replaced.
"""

import operator
import threading
from collections.abc import Iterable
from types import FunctionType, ModuleType
from typing import Any, NamedTuple, Optional

from .. import _text_verdicts
from .._originals import held_cells, names_read
from . import _apply_marks, _date_columns, _text_passes, base, date, logic, miscellaneous, string
from . import list as list_functions
from . import math as math_functions

# The text functions whose one call over text cells gives each cell's
# answer: each hands its data argument to ``string_vectorize`` with an
# element-wise routine of numpy's character arrays (or the length kernel)
# and fixed further arguments. ``group_by`` reduces, and the functions
# that read their data argument themselves first, are not among them.
_TEXT_ROUTINES = _text_passes.ONE_CALL_TEXT_FUNCTIONS

# The code of the wrapper ``vectorize`` makes, and of the wrappers put in
# front of one: the deprecated texts' (noting once, then the lifting) and the
# dates' (a native route over a column, indistinguishable from the lifting,
# else the lifting).
_LIFTED_CODE = base.vectorize(len).__code__
_FRONT_CODES: tuple = ()


def _front_codes() -> tuple:
    return (
        string._noting_once("")(len).__code__,
        _date_columns._routed(base.vectorize, lambda *_: None)(len).__code__,
    )


CELLS = "cells"
TEXTS = "texts"
FLOATS = "floats"


class Watched:
    """Names read, with what each held when first read, told unreplaced together.

    A module's names are looked up in its namespace all at once (the routes
    read some hundreds, asked at every call of ``apply``); any other owner's
    name, and a module's name its namespace does not hold, by reading it.
    """

    def __init__(self, names: Iterable[tuple[Any, str, Any]]) -> None:
        self.names = tuple(names)
        by_module: dict[int, tuple[dict, list[str], list[Any]]] = {}
        read: list[tuple[Any, str, Any]] = []
        for owner, name, held in self.names:
            if isinstance(owner, ModuleType) and vars(owner).get(name) is held:
                namespace = by_module.setdefault(id(owner), (vars(owner), [], []))
                namespace[1].append(name)
                namespace[2].append(held)
            else:
                read.append((owner, name, held))
        # Each module name as its namespace, its name and what it held, in three lines of one order.
        self.namespaces = tuple(namespace for namespace, names, _ in by_module.values() for _ in names)
        self.module_names = tuple(name for _, names, _ in by_module.values() for name in names)
        self.module_helds = tuple(held for _, _, helds in by_module.values() for held in helds)
        self.read = tuple(read)

    def unreplaced(self) -> bool:
        if not all(map(operator.is_, map(dict.get, self.namespaces, self.module_names), self.module_helds)):
            return False
        for owner, name, held in self.read:
            now = getattr(owner, name, None)
            # A class's class methods are bound anew at every read: the same
            # function bound to the same class is the same method.
            if now is not held and not (isinstance(owner, type) and type(now) is type(held) and now == held):
                return False
        return True


class Route(NamedTuple):
    """How one call of a function stands for its calls per cell."""

    kind: str
    # Every name the function's route reads, with what it held when the
    # route was first asked for.
    watched: Watched

    def unreplaced(self) -> bool:
        return self.watched.unreplaced()


def lifting_of(function: Any) -> Optional[str]:
    """``CELLS`` for a function lifted element-wise (or marked as answering each cell), ``TEXTS`` for a text
    routine of the table, ``FLOATS`` for one marked as answering each float cell, else None."""
    if not _FRONT_CODES and not _bind():
        return None
    if type(function) is not FunctionType:
        return None
    if function.__code__ is _LIFTED_CODE or getattr(function, _apply_marks.ONE_CALL, False):
        return CELLS
    if function.__code__ in _FRONT_CODES and any(
        type(held) is FunctionType and held.__code__ is _LIFTED_CODE for held in held_cells(function)
    ):
        return CELLS
    if any(getattr(string, "func_" + name, None) is function for name in _TEXT_ROUTINES):
        return TEXTS
    if getattr(function, _apply_marks.FLOATS_CALL, False):
        return FLOATS
    return None


def _routes() -> dict[Any, Route]:
    """The route of every function of the library one call may answer, with what the names they read hold now.

    The routes watch every name any of them reads (one reading of them all
    shares the functions they call, where a reading each would walk those
    again): a name replaced for one sends them all cell by cell.
    """
    kinds: dict[Any, str] = {}
    for module in (base, date, logic, list_functions, math_functions, miscellaneous, string):
        for name, function in vars(module).items():
            kind = lifting_of(function) if name.startswith("func_") else None
            if kind is not None:
                kinds[function] = kind
    # A column form answers for its function: the names it reads are watched too.
    forms = [
        getattr(function, _apply_marks.COLUMN_FORM) for function in kinds if hasattr(function, _apply_marks.COLUMN_FORM)
    ]
    watched = Watched(names_read(*kinds, *forms))
    return {function: Route(kind, watched) for function, kind in kinds.items()}


_ROUTES: dict[Any, Route] = {}
_BOUND = threading.RLock()


def _bind() -> bool:
    """Records the routes, with what the names they read hold now; false while a function module is still being
    imported (the string module imports the list module midway), for the last of them to record them."""
    global _FRONT_CODES, _ROUTES
    with _BOUND:
        if _ROUTES:
            return True
        modules = (base, date, logic, list_functions, math_functions, miscellaneous, string)
        if not all(getattr(module, "_WHOLE", False) for module in modules):
            # A function module midway through its own lines (it imported this one): its later functions, and
            # the names they read, are not there yet.
            return False
        try:
            _FRONT_CODES = _front_codes()
            _ROUTES = _routes()
        except AttributeError:
            _FRONT_CODES = ()
            return False
        return True


def route_of(function: Any) -> Optional[Route]:
    """The route of ``function`` while every name the routes read is unreplaced, else None."""
    if not _ROUTES and not _bind():
        return None
    try:
        route = _ROUTES.get(function)
    except TypeError:  # an unhashable callable
        return None
    if route is None or not route.unreplaced():
        return None
    return route


# Bound at import, as every shortcut's originals are: here where the function
# modules are whole, else by the last of them to finish its lines (each calls
# `_text_verdicts.record_apply` last).
_bind()


# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
