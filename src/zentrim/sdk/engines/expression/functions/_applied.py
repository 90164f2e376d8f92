"""``apply``'s answer from one call of the applied function over a column, where that is what the calls per cell give.

``apply`` calls its function once per cell and gathers the results (numpy's
array of them, texts too uneven for one fixed-width array kept as host
texts). Two kinds of library function give the same from one call over a
one-dimensional column, and this module says which, from how each is lifted:

- a function lifted by ``vectorize`` (its wrapper's code, or the code of a
  wrapper in front of one: the deprecated texts' that notes once, the dates'
  native route over a column): over cells that are no lists or arrays, the
  lifted function calls the function it wraps once per cell, as ``apply``
  does, and its native routes over a column are indistinguishable from that
  walk. Only the gathering differs, which is told here from the result;
- a text function of the table ``_TEXT_ROUTINES``, each one call of
  ``string_vectorize`` with an element-wise character routine: over the text
  and none cells of a column it gives each cell's answer, silently, so the
  column's other cells may be answered by their own calls. Per cell,
  ``string_vectorize`` gives numpy's scalars, which the gathering keeps in
  an object array where a none is among them.

Any other function or shape goes cell by cell, as does every function while
a name one of them reads is replaced. The results are weighed as the walk
weighs them against the size limit; what the call logs is held back until
it answers, and taken back uncounted when the walk runs instead. A
deprecation notice is a record once per call of ``apply``
(``once_per_apply``): the kit's loggers ask ``_keep`` before they count a
record, so a notice left out is never counted.
"""

import contextvars
import logging
import threading
from collections.abc import Iterator
from contextlib import contextmanager, nullcontext
from types import FunctionType
from typing import Any, Callable, NamedTuple, Optional

import numpy as np

from zentrim.core import log as _log
from zentrim.core.log import DEPRECATED

from .._originals import held_cells, names_read
from . import _date_arrays, _logged_records, _size_limit, _width_rule, base, date, logic, miscellaneous, string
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
_FRONT_CODES: tuple = ()


def _front_codes() -> tuple:
    return (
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
    if not _FRONT_CODES and not _bind():
        return None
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


def _routes() -> dict[Any, _Route]:
    """The route of every function of the library one call may answer, with what the names they read hold now.

    The routes watch every name any of them reads (one reading of them all
    shares the functions they call, where a reading each would walk those
    again): a name replaced for one sends them all cell by cell.
    """
    kinds: dict[Any, str] = {}
    for module in (base, date, logic, miscellaneous, string):
        for name, function in vars(module).items():
            kind = lifting_of(function) if name.startswith("func_") else None
            if kind is not None:
                kinds[function] = kind
    watched = tuple(names_read(*kinds))
    return {function: _Route(kind, watched) for function, kind in kinds.items()}


_ROUTES: dict[Any, _Route] = {}
_BOUND = threading.RLock()


def _bind() -> bool:
    """Records the routes, with what the names they read hold now; false while a function module is still being
    imported (the string module imports the list module midway), for a later call to record them."""
    global _FRONT_CODES, _ROUTES
    with _BOUND:
        if _ROUTES:
            return True
        try:
            _FRONT_CODES = _front_codes()
            _ROUTES = _routes()
        except AttributeError:
            _FRONT_CODES = ()
            return False
        return True


# Bound at import where the function modules are whole, as every shortcut's
# originals are; else at the first call of ``apply``.
_bind()


# --- deprecation notices once per call ---------------------------------------------


class _Call:
    """The records of one call of ``apply`` running on this thread (or task)."""

    __slots__ = ("notices", "held", "held_notices", "counted")

    def __init__(self) -> None:
        # The deprecation notices written (or to be written) in this call.
        self.notices: set[str] = set()
        # The records held back while a call over the column runs, each as
        # (logger, level, text); None while none are held.
        self.held: Optional[list[tuple[logging.Logger, int, Any]]] = None
        # The notices among them, and how many records were counted for them.
        self.held_notices: set[str] = set()
        self.counted = 0


_RUNNING: contextvars.ContextVar[Optional[_Call]] = contextvars.ContextVar("zentrim_apply_call", default=None)


def _keep(level: int, text: Any) -> "bool | list":
    """The kit's loggers ask this first about every record: within a call of ``apply`` a deprecation notice is a
    record once (the rest are none, and count nothing), and the records of a call over the column are held back."""
    call = _RUNNING.get()
    if call is None:
        return True
    held = call.held
    if level == DEPRECATED:
        notice = str(text)
        if notice in call.notices or (held is not None and notice in call.held_notices):
            return False
        if held is None:
            call.notices.add(notice)
        else:
            call.held_notices.add(notice)
    if held is None:
        return True
    # Counted now, as it is made: taken back if the walk runs instead.
    call.counted += 1
    return held


_log.keep_records(_keep)


@contextmanager
def once_per_apply() -> Iterator[_Call]:
    """While it runs, each deprecation notice is a record once."""
    call = _Call()
    token = _RUNNING.set(call)
    try:
        yield call
    finally:
        _RUNNING.reset(token)


class _Holding:
    """The records a call over the column makes, held back: written when it ends, unless dropped."""

    def __init__(self, call: _Call) -> None:
        self.call = call
        self.dropped = False

    def __enter__(self) -> "_Holding":
        self.call.held = []
        self.call.held_notices = set()
        self.call.counted = 0
        return self

    def drop(self) -> None:
        """The walk runs instead, and makes the records itself."""
        self.dropped = True

    def __exit__(self, *exc: object) -> None:
        call = self.call
        held, call.held = call.held or [], None
        if self.dropped:
            # Never records: the walk makes and counts them again.
            _logged_records.take_back_records(call.counted)
            return
        call.notices |= call.held_notices
        # An error passes through after what was written before it, as in the walk.
        for logger, level, text in held:
            logger.log(level, "%s", text)


# --- the walk's bound ----------------------------------------------------------------


def _size_of_cell(value: Any) -> int:
    """Characters or cells of one element or result, as the walk weighs it against the limit."""
    if isinstance(value, (str, bytes)):
        return len(value)
    if isinstance(value, np.ndarray):
        kind = value.dtype.kind
        width = max(value.dtype.itemsize // 4, 1) if kind == "U" else max(value.dtype.itemsize, 1) if kind == "S" else 1
        return int(value.size) * width
    return 1


def _cell_sizes(values: np.ndarray) -> np.ndarray:
    """``_size_of_cell`` of each element of a one-dimensional array."""
    if values.dtype.kind in "US":
        return _text_lengths(values)
    if values.dtype == object:
        return _object_sizes(values)[0]
    return np.ones(values.size, dtype=np.int64)


def _object_sizes(values: np.ndarray) -> tuple[np.ndarray, bool]:
    """``_size_of_cell`` of each cell of a one-dimensional object array, and whether all are texts."""
    sizes = _kernels.cell_sizes(_plain_object(values))
    assert sizes is not None
    return sizes


class _Results(NamedTuple):
    """What the walk weighs of the results: each one's size, and whether all are texts, and the longest."""

    sizes: np.ndarray
    texts_alone: bool
    widest: int


def _refused_at(arr: np.ndarray, results: _Results) -> Optional[int]:
    """The size at which the walk refuses these results of ``arr``'s cells, or None when it answers.

    The walk weighs the results as it gathers them, against the limit or the
    data it was given, then once more against the limit's allowance: a result
    is refused where the results so far pass the bound and the elements they
    came from; texts alone even enough for one array are weighed once more,
    every cell as wide as the widest.
    """
    cap = _size_limit.limit()
    if cap is None:
        return None
    largest = int(results.sizes.max(initial=0))
    if largest > cap and not _size_limit.evaluating():
        # Called on its own, each call of the walk earns its allowance from
        # its own cell alone, which one call over the column cannot tell.
        return largest
    given = _size_limit.size_of(arr)
    count = arr.size
    made_total = int(results.sizes.sum())
    fits = results.texts_alone and _width_rule.fits_fixed_width(count, max(results.widest, 1), made_total)
    first = max(cap, given)
    if made_total <= first and (not fits or count * results.widest <= first):
        return None
    made = np.cumsum(results.sizes)
    read = np.cumsum(_cell_sizes(arr))

    def refused(most: Optional[int]) -> Optional[int]:
        if most is None:
            return None
        over = np.flatnonzero((made > most) & (made > read))
        if over.size:
            return int(made[over[0]])
        size = count * results.widest
        if fits and size > most and size > int(read[-1]):
            return size
        return None

    bound = _size_limit.native_bound(first)
    size = refused(bound)
    if size is None:
        return None
    allowed = _size_limit.native_bound(max(_size_limit.allowed(cap, given), given))
    return refused(allowed) if allowed != bound else size


def _answer(arr: np.ndarray, gathered: np.ndarray, results: _Results, holding: _Holding) -> Optional[np.ndarray]:
    """``gathered``, unless the walk refuses the results: then None, and the walk refuses them itself."""
    if _refused_at(arr, results) is None:
        return gathered
    holding.drop()
    return None


# --- one call over the column ------------------------------------------------------


def _plain_object(arr: np.ndarray) -> np.ndarray:
    """``arr`` as a one-dimensional object array the cell kernels read (a copy of a view's cells)."""
    plain = type(arr) is np.ndarray and arr.flags.c_contiguous and arr.flags.aligned
    return arr if plain else np.ascontiguousarray(arr)


def _text_lengths(texts: np.ndarray) -> np.ndarray:
    if texts.size == 0:
        return np.zeros(0, dtype=np.int64)
    return np.char.str_len(texts).astype(np.int64, copy=False)


def _gathered_texts(texts: np.ndarray, lengths: np.ndarray, host_texts: bool) -> Optional[np.ndarray]:
    """What the walk's gathering makes of the texts of the text array ``texts`` (numpy's texts, or host texts when
    ``host_texts``), or None when that cannot be told from the array."""
    longest = max(1, int(lengths.max(initial=0)))
    held = int(lengths.sum())
    if _width_rule.fits_fixed_width(texts.size, longest, held):
        if texts.dtype.itemsize // 4 == longest:
            return texts
        if host_texts:
            # numpy's array of the texts is as wide as the longest; a result
            # wider than that came from numbers written beside texts.
            return None
        return texts.astype(f"<U{longest}")
    # Too uneven: the texts as host texts.
    return texts.astype(object)


def _holds_nul(arr: np.ndarray, args: tuple) -> bool:
    """Whether a text cell of ``arr`` or a text argument holds a NUL: a result made of it may end in one, which
    the walk's host texts keep and the lifting's gathering reads without, as a text array's cell."""
    if any(isinstance(arg, str) and "\x00" in arg for arg in args):
        return True
    if arr.dtype.kind == "U":
        return bool((np.char.find(arr, "\x00") >= 0).any())
    return any(isinstance(cell, str) and "\x00" in cell for cell in arr.reshape(-1).tolist())


def _over_cells(arr: np.ndarray, function: Callable, args: tuple, holding: _Holding) -> Optional[np.ndarray]:
    if arr.dtype == object:
        arr = _plain_object(arr)
        if _kernels.holds_sub_arrays(arr):
            return None
    try:
        result = function(arr, *args)
    except MemoryError:
        # The results together past the limit: the walk weighs them as it
        # gathers, result by result, with the allowance the data given earns.
        holding.drop()
        return None
    if type(result) is not np.ndarray or result.ndim != 1 or result.size != arr.size:
        holding.drop()
        return None
    if result.dtype.kind == "U":
        lengths = _text_lengths(result)
        gathered = _gathered_texts(result, lengths, host_texts=True)
        if gathered is None or gathered.dtype == object:
            # Host texts too uneven for one array keep what numpy's array of
            # them drops (trailing NULs), and numbers beside texts are written
            # at their own width: only the walk knows them.
            holding.drop()
            return None
        results = _Results(lengths, True, int(lengths.max(initial=0)))
    elif result.dtype == object:
        sizes, texts_alone = _object_sizes(result)
        # numpy's array of host texts alone is a text array: a result of
        # host texts alone kept them for their unevenness, which the
        # gathering weighs again.
        gathered = _width_rule.text_array(result.tolist()) if texts_alone else result
        if texts_alone and gathered.dtype == object and _holds_nul(arr, args):
            # Host texts too uneven for one array: those the walk makes of a
            # text holding a NUL may keep it at their end; only the walk knows them.
            holding.drop()
            return None
        results = _Results(sizes, texts_alone, int(sizes.max(initial=0)) if texts_alone else 0)
    else:
        gathered = result
        results = _Results(np.ones(result.size, dtype=np.int64), False, 0)
    return _answer(arr, gathered, results, holding)


def _over_texts(arr: np.ndarray, function: Callable, args: tuple, holding: _Holding) -> Optional[np.ndarray]:
    """One call over the text and none cells (as a column holds them, so the function's own pass over such a
    column runs), each other cell by its own call, in order."""
    text: Optional[np.ndarray] = None
    if arr.dtype.kind == "U":
        column = arr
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
            column, text = arr, None
        else:
            taken = text | (kinds == 1)
            column = arr if taken.all() else arr[taken]
    else:
        return None
    try:
        answers = function(column, *args)
    except MemoryError:
        holding.drop()
        return None
    if type(answers) is not np.ndarray or answers.shape != column.shape:
        holding.drop()
        return None
    if text is None:
        # Text cells alone: numpy's array of the answers per cell.
        return _gathered_answers(arr, answers, holding)
    # Per cell each text's answer is numpy's scalar, kept as it is in the
    # object array a none among them makes; the other cells are answered by
    # their own calls, in order (the text cells' calls are silent).
    positions = np.flatnonzero(text)
    picks = np.flatnonzero(text[taken]) if column is not arr else positions
    out = _kernels.scalars_at(answers, picks, positions, arr.size)
    if out is None:
        holding.drop()
        return None
    sizes = np.ones(arr.size, dtype=np.int64)
    sizes[positions], answer_texts = _object_sizes(out[positions])
    nones = np.flatnonzero(kinds == 1)
    none_answer: Any = function(None, *args) if len(nones) else None
    answered = []
    for position in np.flatnonzero(~text).tolist():
        cell = arr[position]
        if cell is None and none_answer is None:
            continue
        answered.append((position, function(cell, *args)))
    for position, answer in answered:
        sizes[position] = _size_of_cell(answer)
    some_none = bool(len(nones)) and none_answer is None or any(answer is None for _, answer in answered)
    texts_alone = answer_texts and not some_none and all(isinstance(answer, str) for _, answer in answered)
    widest = int(sizes.max(initial=0)) if texts_alone else 0
    # numpy's array of answers one of which is none holds them as they are,
    # unless an answer is a sequence, which it would read into.
    if some_none and not any(isinstance(answer, (list, tuple, np.ndarray)) for _, answer in answered):
        for position, answer in answered:
            out[position] = answer
        gathered = out
    else:
        entries = out.tolist()
        for position, answer in answered:
            entries[position] = answer
        gathered = _width_rule.text_array(entries)
    return _answer(arr, gathered, _Results(sizes, texts_alone, widest), holding)


def _gathered_answers(arr: np.ndarray, answers: np.ndarray, holding: _Holding) -> Optional[np.ndarray]:
    """What the walk gathers of the answers of a text routine over text cells alone (numpy's texts, host texts too
    uneven for one array, or numbers and truths), or None."""
    if answers.dtype == object:
        lengths, all_texts = _object_sizes(answers)
        if all_texts:
            widest = int(lengths.max(initial=0))
            fits = _width_rule.fits_fixed_width(answers.size, max(1, widest), int(lengths.sum()))
            gathered = np.array(answers.tolist()) if fits else answers
            return _answer(arr, gathered, _Results(lengths, True, widest), holding)
    elif answers.dtype.kind == "U":
        lengths = _text_lengths(answers)
        texts = _gathered_texts(answers, lengths, host_texts=False)
        assert texts is not None  # numpy's texts are always told
        return _answer(arr, texts, _Results(lengths, True, int(lengths.max(initial=0))), holding)
    elif answers.dtype.kind in "biuf":
        return _answer(arr, answers, _Results(np.ones(answers.size, dtype=np.int64), False, 0), holding)
    holding.drop()
    return None


def one_call(arr: Any, function: Callable, args: tuple) -> Optional[np.ndarray]:
    """``apply``'s result from one call of ``function`` over ``arr``, ``args`` after it, or None to walk the cells.

    What the call logs is written once it answers, and dropped when the walk
    runs instead (which writes it again).
    """
    if type(arr) is not np.ndarray or arr.ndim != 1 or arr.size == 0:
        return None
    if not _ROUTES and not _bind():
        return None
    try:
        route = _ROUTES.get(function)
    except TypeError:  # an unhashable callable
        return None
    if route is None or not route.unreplaced():
        return None
    running = _RUNNING.get()
    # Within ``apply``, its own count of notices; called on its own, one of its own.
    with once_per_apply() if running is None else nullcontext(running) as call, _Holding(call) as holding:
        if route.kind == CELLS:
            return _over_cells(arr, function, args, holding)
        return _over_texts(arr, function, args, holding)
