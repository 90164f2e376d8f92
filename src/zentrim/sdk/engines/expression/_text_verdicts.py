"""The border's verdicts on a formula's calls over a caller's texts, beside its copy skip (the base module's
`_reads_only`).

A list of texts: numpy's array of it is a fixed-width text array, every cell
as wide as the longest text: about ten times the bytes of the object array of
the same texts, and a copy of every character. Where every function a formula
calls answers alike over both forms (the same values, element types,
warnings and errors), the border hands the list over as an object array of
the caller's own texts instead (`texts_alike`). The functions known to do so
are marked beside them, with every name each reads as it runs, recorded at
their module's import: the text module's reading routines (its
`_READING_ONLY`, derived from its table of text-cell operations, whose passes
read a cell of either form alike) and the logic module's `_TEXTS_ALIKE`. Any
other function, or a caller's replacement of a marked one or of a name it
reads, keeps numpy's array.

`apply` of a reading text routine: `apply(x, "upper")` reads its column as
the routine does, and answers new arrays only, so it may read a caller's
text array where it lies as the routine called directly does
(`applies_reading`), while `apply` (the list module's `_APPLYING`) and the
code it reads are the library's own and its function is named by a text
written in the formula.
"""

import sys
from types import ModuleType
from typing import Any, Callable

from ._originals import names_read

_FUNCTIONS = __name__.rsplit(".", 1)[0] + ".functions"
# The marks of the functions answering alike over both forms of a list of texts, by module and name.
_ALIKE_MARKS = ((f"{_FUNCTIONS}.string", "_READING_ONLY"), (f"{_FUNCTIONS}.logic", "_TEXTS_ALIKE"))
_LIST_MODULE = f"{_FUNCTIONS}.list"
_MISSING = object()


def code_read(function: Callable) -> tuple[tuple[Any, str, Any], ...]:
    """The names ``function`` reads as it runs that hold code (functions, classes, modules), each with the object
    it holds now; a bound method by its function, since every read makes a new one. Tables a module fills as it
    goes are data, not code, and are left out."""
    return tuple(
        (owner, name, getattr(value, "__func__", value))
        for owner, name, value in names_read(function)
        if callable(value) or isinstance(value, ModuleType)
    )


def _unreplaced(read) -> bool:
    for owner, attribute, value in read:
        now = getattr(owner, attribute, _MISSING)
        if now is not value and getattr(now, "__func__", _MISSING) is not value:
            return False
    return True


def _marked(table: dict, name: Any, marks: list) -> bool:
    # The library's own function of that name among the marks, with every name it reads unreplaced.
    mark = next((found[name] for found in marks if name in found), None)
    return mark is not None and table.get(name) is mark[0] and _unreplaced(mark[1])


def texts_alike(table: dict, calls: tuple) -> bool:
    """Whether every call in ``calls`` (pairs of a name and the text handed second) finds in ``table`` the library's
    own function of that name among the marked ones, with every name it reads unreplaced (a caller's replacement of
    either is not)."""
    marks = [getattr(sys.modules.get(module), name, None) for module, name in _ALIKE_MARKS]
    if any(type(found) is not dict for found in marks):
        return False
    return all(_marked(table, name, marks) for name, _ in calls)


# What apply reads, recorded at import, before a caller's code can replace any
# of it: its routes once every function module has run all its lines, its
# code once every module of its import cycle has (one midway, which imported
# another, has not bound the names its functions read yet). Each of those
# modules calls `record_apply` last, so the last of them to finish records.
_APPLY_CYCLE = tuple(
    f"{_FUNCTIONS}.{name}" for name in ("list", "string", "_applied", "_apply_routes", "_apply_digit_texts")
)
_ROUTES_MODULE = f"{_FUNCTIONS}._apply_routes"
_applying: list = []


def record_apply() -> None:
    """Records, once each, apply's routes (where their module has defined them and every function module is whole)
    and the code ``apply`` reads (when the last module of its import cycle has run all its lines)."""
    bind_routes = getattr(sys.modules.get(_ROUTES_MODULE), "_bind", None)
    if bind_routes is not None:
        bind_routes()
    if _applying or not all(getattr(sys.modules.get(module), "_WHOLE", False) for module in _APPLY_CYCLE):
        return
    _applying.append(code_read(sys.modules[_LIST_MODULE]._APPLYING))


def applies_reading(table: dict, name: str, named: Any, reading: dict) -> bool:
    """Whether the call of ``name`` is the library's own ``apply``, with the code it reads unreplaced, of the
    function named by the text ``named``, which finds in ``table`` the library's own function of that name among
    ``reading`` (the text module's marks), with every name it reads unreplaced."""
    applying = getattr(sys.modules.get(_LIST_MODULE), "_APPLYING", None)
    if type(named) is not str or applying is None or table.get(name) is not applying:
        return False
    return bool(_applying) and _unreplaced(_applying[0]) and _marked(table, named, [reading])
