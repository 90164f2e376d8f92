"""The binding and guard of the native routes of the date functions that write and read date texts.

A one-dimensional column of texts (a caller's object column with missing
cells, or a text array) is read in one pass: the texts a route reads in full
become day numbers and seconds of the day, and the results are written
straight into the array the cell-by-cell route would build. Every other cell
(none, an unreadable text, a text spelt otherwise than in full, an object of
another kind) goes through the function's own per-cell body, alone and in
order, so its result, its warning and its error are the date service's own.

``routed`` puts a route in front of the lifting; an unusual call, or a name
the route stands for that has been replaced since ``bind``, leaves the whole
call to the lifting. A route answers None then.
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np

from zentrim.core.datetime import Date, DateTime, _types

from . import _date_columns, _given_data, _kernels, _size_limit
from . import base as _base

_kernel = _kernels.date_text

# Truth values whose test cannot fail or run code of the caller's.
_PLAIN_FLAGS = (bool, int, np.bool_, type(None))
_DAY, _MOMENT = 1, 2


def _found(owner: type, name: str) -> Any:
    """What ``owner.name`` finds: the entry of the first class of its order that holds ``name``."""
    for klass in owner.__mro__:
        if name in klass.__dict__:
            return klass.__dict__[name]
    return None


# What the per-cell bodies reach, and what the route writes in their place:
# the names of the date module, of the framework's cast and of the date
# service's module, and the operations of its classes.
_MODULE_NAMES = ("Date", "DateTime", "cast_date", "timedelta")
_CAST_NAMES = ("Date", "DateTime", "log", "DEFAULT_DATE_FORMAT_LEN", "DEFAULT_DATE_TIME_FORMAT_LEN")
_SERVICE_NAMES = ("_strftime", "padded_years", "_dt", "UTC")
_OPERATIONS = {
    Date: ("strptime", "strftime", "ensure", "isoformat", "fromisoformat", "__new__", "__init__", "__sub__"),
    DateTime: (
        "strptime",
        "strftime",
        "isoformat",
        "fromisoformat",
        "replace",
        "fromtimestamp",
        "timestamp",
        "date_to_date_time",
        "__new__",
        "__init__",
        "__add__",
    ),
}
# The readers and writers whose default format the bodies rely on.
_DEFAULTED = (
    (Date, "strptime"),
    (Date, "strftime"),
    (DateTime, "strptime"),
    (DateTime, "strftime"),
    (DateTime, "__new__"),
)


def _defaults(owner: type, name: str) -> tuple:
    found = _found(owner, name)
    func = getattr(found, "__func__", found)
    # Keyword-only defaults (the constructor's fold) live in a dict that can change in place: kept as a copy.
    return getattr(func, "__defaults__", None), dict(getattr(func, "__kwdefaults__", None) or {})


def _same_defaults(now: tuple, then: tuple) -> bool:
    (positional, keywords), (positional_then, keywords_then) = now, then
    return (
        positional is positional_then
        and keywords.keys() == keywords_then.keys()
        and all(keywords[name] is value for name, value in keywords_then.items())
    )


def _record(module_names: dict[str, Any]) -> tuple:
    return (
        {name: module_names[name] for name in _MODULE_NAMES},
        {name: vars(_base)[name] for name in _CAST_NAMES},
        {name: vars(_types)[name] for name in _SERVICE_NAMES},
        {(owner, name): _found(owner, name) for owner, names in _OPERATIONS.items() for name in names},
        {(owner, name): _defaults(owner, name) for owner, name in _DEFAULTED},
    )


_ORIGINALS: list[tuple] = []


def bind(module_names: dict[str, Any]) -> None:
    """Records what the date module's per-cell bodies reach, as the module holds it now."""
    _ORIGINALS[:] = [_record(module_names)]


def _unreplaced(module_names: dict[str, Any]) -> bool:
    if not _ORIGINALS:
        return False
    module, cast, service, operations, defaults = _ORIGINALS[0]
    return (
        all(module_names.get(name) is original for name, original in module.items())
        and all(vars(_base).get(name) is original for name, original in cast.items())
        and all(vars(_types).get(name) is original for name, original in service.items())
        and all(_found(owner, name) is original for (owner, name), original in operations.items())
        and all(_same_defaults(_defaults(owner, name), original) for (owner, name), original in defaults.items())
    )


def _make_values(days: np.ndarray, seconds: np.ndarray, kinds: np.ndarray) -> np.ndarray:
    # While its constructor is the kit's own (watched above), a DateTime is
    # what the host makes for the class at UTC: made without the call.
    return _kernel.make_values(days, seconds, kinds, Date, DateTime, _types.UTC)


# --- the route and the cells it leaves to the per-cell body -----------------------


# A route: the column, the call's other arguments, the per-cell body and the
# cell-by-cell route's call for the cell at a position.
Route = Callable[[np.ndarray, tuple, dict, Callable, Callable[[int], Any]], Any]


def routed(lift: Callable, module_names: dict[str, Any], route: Route) -> Callable[[Callable], Callable]:
    """Lifts a function with ``lift`` and puts ``route`` in front of it for columns.

    The route runs only while the names the per-cell body reaches are those
    it was bound with; it answers the whole call, or None to leave it to the
    lifting.
    """

    def decorate(func: Callable) -> Callable:
        def guarded(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> Any:
            if values.ndim != 1 or values.size == 0 or not _unreplaced(module_names):
                return None
            return route(values, args, kwargs, func, answer)

        return _date_columns._routed(lift, guarded)(func)

    return decorate


def _options(args: tuple, kwargs: dict, names: tuple[str, ...], defaults: tuple) -> tuple | None:
    """The further arguments of a call by position or by their names, or None for another call."""
    if len(args) > len(names) or any(name not in names[len(args) :] for name in kwargs):
        return None
    values = (
        list(args) + [kwargs.get(name, default) for name, default in zip(names, defaults, strict=True)][len(args) :]
    )
    return tuple(values)


def _weighed(
    values: np.ndarray, kinds: np.ndarray, declined: int, widths: tuple[int, int], widest: int, others: int
) -> bool:
    """Whether texts of ``widths`` (a day's, a moment's) for the cells read, and of up to ``widest`` for a cell
    not read, stay within what the lifting lets through: the size limit, or eight times the data given. Past
    both, the lifting weighs them cell by cell and refuses them where it does."""
    try:
        cap = _size_limit.limit()
    except ValueError:
        return False  # a setting the limit cannot read: each cell's body meets it in its turn, after its warnings
    if cap is None:
        return True
    if max(widths) > cap:
        return False  # a single text past the limit: the per-cell body weighs it
    # Texts alone make one text array, every cell as wide as the widest, which
    # the lifting weighs so. A cell not read may answer a text as wide as ``widest``.
    met = [width for width, kind in zip(widths, (_DAY, _MOMENT), strict=True) if np.any(kinds == kind)]
    if declined:
        met.append(widest)
    made = len(kinds) * max(met)
    return made <= cap or made <= _size_limit.allowed(cap, _given_data.given_size(values) + others)
