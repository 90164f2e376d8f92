"""The column frame of the date functions' native routes: read a column, lift, merge the cells not read.

A one-dimensional column (a numpy text array, or an object array as a list or
a pandas column gives) is read at once by ``read_column``: every cell that is
a plain date text ("YYYYMMDD"), a date-and-time text ("YYYYMMDD HH:MM:SS") or a
``Date`` becomes a day number (and a second of the day), and the cells it does
not read (none, NaN, an unreadable text, a ``DateTime``, a nested array, any
other object) are listed by position. The calendar kernels compute the read
cells; ``merge`` then asks the per-cell function, the very call the
cell-by-cell route makes for that cell, for exactly the cells not read, in
order, and writes its answers into the native result. So each such cell logs
its own warning and gives its own default, in the order and count the
cell-by-cell route logs them, and the result's element type is the one that
route's gathering gives.

Another route takes a column this way in three steps::

    column = read_column(values)
    if column is None:
        return None  # the caller walks the cells itself
    native = compute(column.days, column.seconds)  # no Python code of the caller's runs here
    return merge(native, column.declined, lambda i: per_cell(values[i]))

``_routed`` puts such a route in front of the lifting of a function; a route
answers None where it does not take the call, or while a name it stands for
is replaced (``watch``). The caller then walks the array cell by cell through
the date service, which gives every result, warning and error of its own.
"""

from __future__ import annotations

from types import SimpleNamespace
from typing import Any, Callable, NamedTuple

import numpy as np

from zentrim.core.datetime import Date, DateTime

from .._originals import originals
from . import _held_bytes, _kernels, _weights
from .base import _check_arguments

_kernel = _kernels.date


class Column(NamedTuple):
    """A column as ``read_column`` reads it."""

    days: np.ndarray  # int64 day number of each cell; the cells not read repeat the first day read
    seconds: np.ndarray  # int64 second of the day; -1 for a plain date and for the cells not read
    declined: np.ndarray  # int64 positions of the cells not read, ascending


# The names the route stands for, in the module whose per-cell functions read
# them: while one is replaced, every call walks the cells.
_watched: list[tuple[dict[str, Any], SimpleNamespace]] = []


def watch(namespace: dict[str, Any], *names: str) -> None:
    """Makes the route stand aside while any of ``names`` of ``namespace`` is not what it is now."""
    _watched.append((namespace, originals(namespace, *names)))


def _unreplaced() -> bool:
    return all(
        namespace[name] is original for namespace, recorded in _watched for name, original in vars(recorded).items()
    )


def read_column(values: Any) -> Column | None:
    """The cells of a one-dimensional text or object array as day numbers, and which cells were not read.

    None when ``values`` is no such array, when it is empty, when no cell is
    read, or while a name the route stands for is replaced.
    """
    if type(values) is not np.ndarray or values.ndim != 1 or values.size == 0:
        return None
    if values.dtype.kind not in ("U", "O") or not _unreplaced():
        return None
    read = _kernel.read_cells(values, Date)
    return None if read is None else Column(*read)


# Per-cell answers that an object result takes as they are: numpy's gathering
# of the cell-by-cell results holds any list with one of them in an object array.
_OBJECT_CELLS = (type(None), Date, DateTime)
_INT64_LOW, _INT64_HIGH = -(2**63), 2**63


def _fits(kind: str, answer: Any) -> bool:
    if kind == "b":
        return type(answer) is bool
    if kind == "i":
        return type(answer) is int and _INT64_LOW <= answer < _INT64_HIGH
    if kind == "f":
        return type(answer) is float
    return kind == "O" and type(answer) in _OBJECT_CELLS


def merge(result: np.ndarray, declined: np.ndarray, answer: Callable[[int], Any]) -> np.ndarray:
    """``result`` with each cell at ``declined`` replaced by ``answer(position)``, asked in order.

    ``answer`` is the cell-by-cell route's call for that cell, logging what it
    logs; its errors propagate. The element type is the one numpy gives the
    list of every cell's answer, as the lifting gathers them: an object array
    once a none joins numbers, flags or names. ``result`` is never changed.
    The texts of an object array made of a text result are host texts, each
    made here: they count against the running evaluation's bound.
    """
    if declined.size == 0:
        return result
    positions = declined.tolist()
    answers = [answer(i) for i in positions]
    if all(a is None for a in answers):
        merged = result.astype(object)
        merged[declined] = None
        return _held(result, merged)
    kind = result.dtype.kind
    if all(_fits(kind, a) for a in answers):
        merged = result.copy()
        for i, a in zip(positions, answers, strict=True):
            merged[i] = a
        return merged
    cells = result.tolist()
    for i, a in zip(positions, answers, strict=True):
        cells[i] = a
    return _held(result, np.array(cells))


def _held(result: np.ndarray, merged: np.ndarray) -> np.ndarray:
    """``merged``, its host texts counted against the running evaluation's bound where they were made of the text
    array ``result``."""
    if result.dtype.kind == "U" and merged.dtype == object:
        _held_bytes.hold_texts(merged)
    return merged


def _as_lifted(wrapper: Callable, lifted: Callable) -> Callable:
    """``wrapper`` under the name, documentation and declaration of the lifted function it stands in front of.

    The module binds the wrapper in place of what ``lift`` returned; whoever
    looks at the function object sees what ``lift`` gives.
    """
    for name in ("__module__", "__name__", "__qualname__", "__doc__"):
        setattr(wrapper, name, getattr(lifted, name))
    wrapper.__annotations__ = dict(lifted.__annotations__)
    return wrapper


# What a route answers: the whole call, or None to leave it to the lifting. It
# is handed the column, the call's other arguments and the cell-by-cell
# route's call for the cell at a position.
Route = Callable[[np.ndarray, tuple, dict, Callable[[int], Any]], Any]


def _routed(lift: Callable, route: Route) -> Callable[[Callable], Callable]:
    """Lifts a function with ``lift`` and puts ``route`` in front of it for numpy arrays."""

    def decorate(func: Callable) -> Callable:
        lifted = lift(func)

        def wrapper(value: Any, *args: Any, **kwargs: Any) -> Any:
            if type(value) is np.ndarray:
                _check_arguments(func, value, *args, **kwargs)
                # The calls the route stands for, weighed as the walk weighs them.
                _weights.weigh_walk(value, args, kwargs)
                routed = route(value, args, kwargs, lambda i: func(value[i], *args, **kwargs))
                if routed is not None:
                    return routed
            return lifted(value, *args, **kwargs)

        return _as_lifted(wrapper, lifted)

    return decorate
