"""``apply``'s answer from one call of the applied function over a column, where that is what the calls per cell give.

``apply`` calls its function once per cell and gathers the results (numpy's
array of them, texts too uneven for one fixed-width array kept as host
texts). Two kinds of library function give the same from one call over the
whole column, and this module says which, from how each is lifted:

- a function lifted by ``vectorize`` (its wrapper's code, or the deprecated
  texts' wrapper that notes once around it): over a one-dimensional array
  whose cells are no lists or arrays, the lifted function calls the function
  it wraps once per cell, exactly as ``apply`` does, and its native
  whole-array routes are indistinguishable from that walk. Only the
  gathering differs, which is repaired here from the result;
- a text function of the table ``_TEXT_ROUTINES``, each one call of
  ``string_vectorize`` with an element-wise character routine: over the text
  cells of a column it gives each text's answer, and silently, so its cells
  may be answered apart from the others. Per cell, ``string_vectorize``
  gives numpy's scalars, which the gathering keeps in an object array.

Any other function, any other shape, and a function while a name its route
reads is replaced, go cell by cell. Deprecation notices are logged once per
call of ``apply`` (``once_per_apply``).
"""

import contextvars
import logging
import sys
import threading
from collections.abc import Iterator
from contextlib import contextmanager
from types import FunctionType
from typing import Any, Callable, NamedTuple, Optional

import numpy as np

from zentrim.core.log import DEPRECATED, Logger

from .._originals import held_cells, names_read
from . import _date_arrays, _limits, base, string
from ._kernels import list as _kernels

# The text functions whose one call over text cells gives each cell's
# answer: each hands its data argument to ``string_vectorize`` with an
# element-wise routine of numpy's character arrays (or the length kernel)
# and fixed further arguments. ``group_by`` reduces, and the functions
# that read their data argument themselves first, are not among them.
_TEXT_ROUTINES = (
    "capitalize",
    "cast_string",
    "center",
    "endswith",
    "expand_tabs",
    "find",
    "is_alnum",
    "is_alpha",
    "is_decimal",
    "is_digit",
    "is_lower",
    "is_numeric",
    "is_space",
    "is_title",
    "is_upper",
    "ljust",
    "lower",
    "lstrip",
    "replace",
    "rfind",
    "rjust",
    "rstrip",
    "startswith",
    "str_len",
    "strip",
    "swapcase",
    "title",
    "upper",
    "zfill",
)

# The code of the wrapper ``vectorize`` makes, and of the wrappers put in
# front of one: the deprecated texts' (noting once, then the lifting) and the
# dates' (a native route over a column, indistinguishable from the lifting,
# else the lifting).
_LIFTED_CODE = base.vectorize(len).__code__
_FRONT_CODES = (
    string._noting_once("")(len).__code__,
    _date_arrays._routed(base.vectorize, lambda *_: None)(len).__code__,
)

CELLS = "cells"
TEXTS = "texts"


class _Route(NamedTuple):
    """How one call of a function stands for its calls per cell."""

    kind: str
    # Every name the function's route reads, with what it held when the
    # route was first asked for.
    watched: tuple[tuple[Any, str, Any], ...]

    def unreplaced(self) -> bool:
        for owner, name, held in self.watched:
            now = getattr(owner, name, None)
            # A class's class methods are bound anew at every read: the same
            # function bound to the same class is the same method.
            if now is not held and not (isinstance(owner, type) and type(now) is type(held) and now == held):
                return False
        return True


def lifting_of(function: Any) -> Optional[str]:
    """``CELLS`` for a function lifted element-wise, ``TEXTS`` for a text routine of the table, else None."""
    if type(function) is not FunctionType:
        return None
    if function.__code__ is _LIFTED_CODE:
        return CELLS
    if function.__code__ in _FRONT_CODES and any(
        type(held) is FunctionType and held.__code__ is _LIFTED_CODE for held in held_cells(function)
    ):
        return CELLS
    if any(getattr(string, "func_" + name, None) is function for name in _TEXT_ROUTINES):
        return TEXTS
    return None


_ROUTES: dict[Any, Optional[_Route]] = {}


def _route_of(function: Any) -> Optional[_Route]:
    try:
        return _ROUTES[function]
    except KeyError:
        pass
    except TypeError:  # an unhashable callable
        return None
    kind = lifting_of(function)
    route = None if kind is None else _Route(kind, tuple(names_read(function)))
    _ROUTES[function] = route
    return route


# --- deprecation notices once per call ---------------------------------------------


class _Call:
    """What the loggers of the library saw while one call of ``apply`` ran on this thread."""

    __slots__ = ("notices", "records")

    def __init__(self) -> None:
        self.notices: set[str] = set()
        self.records = 0


_RUNNING: contextvars.ContextVar[Optional[_Call]] = contextvars.ContextVar("zentrim_apply_call", default=None)


class _OncePerApply(logging.Filter):
    """Passes a deprecation notice once per call of ``apply``, on the thread (or task) running it; counts the rest."""

    def filter(self, record: logging.LogRecord) -> bool:
        call = _RUNNING.get()
        if call is None:
            return True
        call.records += 1
        if record.levelno != DEPRECATED:
            return True
        text = record.getMessage()
        if text in call.notices:
            return False
        call.notices.add(text)
        return True


_FILTER = _OncePerApply()
_INSTALLED: set[str] = set()
_INSTALLING = threading.Lock()


def _install_filter() -> None:
    """The filter on the logger of every function module (a filter sees only its own logger's records)."""
    package = __name__.rsplit(".", 1)[0] + "."
    with _INSTALLING:
        for name, module in list(sys.modules.items()):
            if not name.startswith(package) or module is None:
                continue
            log = getattr(module, "log", None)
            if isinstance(log, Logger) and log.name not in _INSTALLED:
                logging.getLogger(log.name).addFilter(_FILTER)
                _INSTALLED.add(log.name)


@contextmanager
def once_per_apply() -> Iterator[_Call]:
    """While it runs, each deprecation notice passes once; what was logged is counted."""
    if len(_INSTALLED) == 0:
        _install_filter()
    call = _Call()
    token = _RUNNING.set(call)
    try:
        yield call
    finally:
        _RUNNING.reset(token)


# --- one call over the column ------------------------------------------------------


def _within_bound(made: int, arr: np.ndarray) -> bool:
    """Whether results of ``made`` characters or cells pass the walk's first bound (beyond it, the walk decides)."""
    cap = _limits.limit()
    return cap is None or made <= max(cap, _limits.size_of(arr))


def _plain_object(arr: np.ndarray) -> np.ndarray:
    """``arr`` as a one-dimensional object array the cell kernels read (a copy of a view's cells)."""
    return arr if _kernels.holds_sub_arrays(arr) is not None else np.ascontiguousarray(arr)


def _text_lengths(texts: np.ndarray) -> np.ndarray:
    return np.char.str_len(texts) if texts.size else np.zeros(0, dtype=np.int64)


def _gathered_texts(texts: np.ndarray, host_texts: bool) -> Optional[np.ndarray]:
    """What the walk's gathering makes of the texts of the text array ``texts`` (numpy's texts, or host texts when
    ``host_texts``), or None when that cannot be told from the array."""
    lengths = _text_lengths(texts)
    longest = max(1, int(lengths.max(initial=0)))
    held = int(lengths.sum())
    if _limits.fits_fixed_width(texts.size, longest, held):
        if texts.dtype.itemsize // 4 == longest:
            return texts
        if host_texts:
            # numpy's array of the texts is as wide as the longest; a result
            # wider than that came from numbers written beside texts.
            return None
        return texts.astype(f"<U{longest}")
    # Too uneven: the texts as host texts.
    return texts.astype(object)


def _over_cells(arr: np.ndarray, function: Callable, args: tuple, call: _Call) -> Optional[np.ndarray]:
    if arr.dtype == object:
        arr = _plain_object(arr)
        if _kernels.holds_sub_arrays(arr):
            return None
    logged = call.records
    try:
        result = function(arr, *args)
    except MemoryError:
        # The results together past the limit: the walk weighs them as it
        # gathers, result by result, with the allowance the data given earns.
        return None
    if type(result) is not np.ndarray:
        return None
    if result.dtype.kind == "U" and result.ndim == 1:
        gathered = _gathered_texts(result, host_texts=True)
        if gathered is None or gathered.dtype == object:
            if call.records != logged and gathered is not None:
                # The walk would log again: its host texts, too uneven for
                # one array, are the result's texts.
                return gathered
            # Host texts too uneven for one array keep what numpy's array of
            # them drops (trailing NULs), and numbers beside texts are written
            # at their own width: only the walk knows them.
            return None
        made = gathered.size * (gathered.dtype.itemsize // 4)
    elif result.dtype == object:
        cells = result.reshape(-1).tolist()
        made = sum(len(cell) if type(cell) is str else 1 for cell in cells)
        # numpy's array of host texts alone is a text array: a result of
        # host texts alone kept them for their unevenness, which the
        # gathering weighs again.
        texts_alone = result.ndim == 1 and all(type(cell) is str for cell in cells)
        gathered = _limits.text_array(cells) if texts_alone else result
    else:
        gathered = result
        made = int(result.size)
    if not _within_bound(made, arr):
        return None
    return gathered


def _over_texts(arr: np.ndarray, function: Callable, args: tuple) -> Optional[np.ndarray]:
    nones: Optional[np.ndarray] = None
    others: Optional[np.ndarray] = None
    if arr.dtype.kind == "U":
        texts, text = arr, None
    elif arr.dtype == object:
        arr = _plain_object(arr)
        cells = _kernels.float_cells(arr)
        if cells is None:
            return None
        kinds = cells[1]
        text = kinds >= 3
        if not text.any():
            return None
        if text.all():
            texts, text = arr, None
        else:
            texts = arr[text]
            nones = np.flatnonzero(kinds == 1)
            others = np.flatnonzero((kinds != 1) & ~text)
    else:
        return None
    try:
        answers = function(texts, *args)
    except MemoryError:
        return None
    if type(answers) is not np.ndarray or answers.shape != texts.shape:
        return None
    count = answers.size
    if answers.dtype == object:
        # Host texts too uneven for one array.
        items = answers.tolist()
        if not all(type(item) is str for item in items):
            return None
        lengths = [len(item) for item in items]
        made = sum(lengths)
        fits = _limits.fits_fixed_width(count, max([1, *lengths]), made)
        gathered = np.array(items) if fits else answers
        scalars: Any = (np.str_(item) for item in items)
    elif answers.dtype.kind == "U":
        lengths = _text_lengths(answers)
        longest = max(1, int(lengths.max(initial=0)))
        made = int(lengths.sum())
        if _limits.fits_fixed_width(count, longest, made):
            made = count * longest
        gathered = _gathered_texts(answers, host_texts=False)
        scalars = iter(answers)
    elif answers.dtype.kind in "biuf":
        made = count
        gathered = answers
        scalars = iter(answers)
    else:
        return None
    if not _within_bound(made, arr):
        return None
    if text is None:
        return gathered
    # Per cell each text's answer is numpy's scalar, kept as it is in the
    # object array a none among them makes; the other cells are answered by
    # their own calls, in order (the text cells' calls are silent).
    entries: list[Any] = [None] * arr.size
    for position, answer in zip(np.flatnonzero(text).tolist(), scalars):
        entries[position] = answer
    rest = np.sort(np.concatenate([nones, others])) if len(nones) else others
    none_answer: Any = function(None, *args) if len(nones) else None
    for position in rest.tolist():
        cell = arr[position]
        if cell is None and none_answer is None:
            continue
        entries[position] = function(cell, *args)
    return _limits.text_array(entries)


def one_call(arr: Any, function: Callable, args: tuple) -> Optional[np.ndarray]:
    """``apply``'s result from one call of ``function`` over ``arr``, ``args`` after it, or None to walk the cells."""
    if type(arr) is not np.ndarray or arr.ndim != 1 or arr.size == 0:
        return None
    route = _route_of(function)
    if route is None or not route.unreplaced():
        return None
    call = _RUNNING.get()
    if route.kind == CELLS:
        return _over_cells(arr, function, args, call if call is not None else _Call())
    return _over_texts(arr, function, args)
