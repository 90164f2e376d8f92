"""The size limit on results whose size a formula chooses.

A count, a width or a length given to a function, or one argument repeated
inside another, lets a formula of a few characters ask for gigabytes. The
functions measure such a result from their arguments and call ``check``
before anything is built; the limit is the one the ``*`` operator keeps, in
the operator's words.

A size may pass the limit by up to eight times the data the call was given:
the variables of the running evaluation (recorded by the evaluator's
extension, for its program and Python's walk alike), or, for a function
called outside any evaluation, its own arguments (the ``given`` of
``check``). The caller's own data and what a formula makes of it in
proportion are never refused for their size; a size the formula builds adds
nothing to the allowance. The allowance is read only for a size already past
the limit.
"""

import threading
from collections.abc import Iterable

import numpy as np

from zentrim.config import settings
from zentrim.core import log as _log

# The evaluator's extension, where the running evaluation records its data.
from .. import _native as _evaluation
from . import _native

_SETTING = "ENGINES_EXPRESSION_REPETITION_LIMIT"

# The evaluation's counts themselves, not names looked up at each call.
_held = _evaluation.evaluation_hold
_logged = _evaluation.evaluation_log
_unlogged = _evaluation.evaluation_unlog


def limit() -> int | None:
    """The limit as the settings hold it at this moment; none when it is lifted.

    Read by the engine's one reader of integer settings: anything but a
    non-negative integer (Python's or numpy's) or None raises ``ValueError``.
    """
    return _native.size_limit(settings, _SETTING)


# How many times the data given a size may pass the limit by; the native
# code's twin is ``settings::kGivenTimes`` (with ``allowed_size``) of
# native/common/integer_setting.hpp: a change goes in both.
GIVEN_TIMES = 8


def evaluating() -> bool:
    """Whether an evaluation runs on this thread (its data is the allowance, not a call's own arguments)."""
    return _evaluation.evaluation_given_size() is not None


def allowed(cap: int, given: int = 0) -> int:
    """The largest size the limit ``cap`` lets through: ``cap`` and eight times the data given.

    The data given is the running evaluation's variables; ``given`` (the
    arguments of a function called on its own) counts only outside any
    evaluation.
    """
    data = _evaluation.evaluation_given_size()
    return cap + GIVEN_TIMES * (given if data is None else data)


def check(size: int, given: int = 0) -> None:
    """Raise ``MemoryError`` when a result of ``size`` characters or cells exceeds the limit and its allowance."""
    cap = limit()
    if cap is not None and size > cap and size > allowed(cap, given):
        refuse(size, cap)


# A text array is made fixed-width, every cell as wide as its longest text,
# only while that holds little more than its texts: at most this many times
# the characters they hold, and this many more, so that a small array always
# is. Past that a text result is an object array of host texts, and no
# fixed-width copy of a caller's texts is made. The native code's twin is
# ``settings::kFixedWidthTimes`` and ``kFixedWidthFloor`` (with
# ``fits_fixed_width``) of native/common/integer_setting.hpp: a change goes in both.
FIXED_WIDTH_TIMES = 4
FIXED_WIDTH_FLOOR = 1024


def fits_fixed_width(cells: int, width: int, held: int) -> bool:
    """Whether ``cells`` texts holding ``held`` characters in all may be one array ``width`` characters wide.

    The engine's one rule for text arrays (natively ``settings::fits_fixed_width``
    of ``common/integer_setting.hpp``).
    """
    return int(cells) * int(width) <= FIXED_WIDTH_TIMES * int(held) + FIXED_WIDTH_FLOOR


def text_array(values: list) -> np.ndarray:
    """numpy's array of a list of texts (numbers beside them written as texts), host texts where too uneven.

    The border's rule for a list of texts (``fits_fixed_width``), as the
    evaluator's extension applies it.
    """
    uneven = _evaluation.uneven_text_list(values)
    return np.array(values) if uneven is None else uneven


def hold(size: int) -> None:
    """Count ``size`` bytes of host texts a function made against the running evaluation's bound.

    numpy's hook, which the bound counts by, sees only numpy's buffers; the
    texts an object array points to are counted here as they are made, and
    stay counted until the evaluation ends (their freeing cannot be seen).
    Past the bound, ``refuse_held``'s ``MemoryError``; outside an evaluation,
    nothing.
    """
    _held(size)


def hold_texts(texts: Iterable) -> None:
    """Count the host texts among ``texts`` (a list, or an array of objects), just made, against the running
    evaluation's bound (``hold``), weighed in one native pass about as ``sys.getsizeof`` weighs them."""
    hold(_native.text_bytes(texts))


def refuse(size: int, cap: int) -> None:
    """Raise the ``MemoryError`` of a result of ``size`` characters or cells past the limit ``cap``.

    The message's one text: the native operators and liftings call this function, bound at import.
    """
    raise MemoryError(f"repetition of {size} characters or items exceeds the limit of {cap} (settings.{_SETTING})")


def refuse_held(held: int, bound: int, cap: int) -> None:
    """Raise the ``MemoryError`` of an evaluation whose arrays would hold ``held`` bytes at once, past its ``bound``.

    The bound, for the limit ``cap``, backs every function's own check: the
    evaluator's extension counts what the evaluation's arrays hold and calls
    this function when an allocation would pass it.
    """
    raise MemoryError(
        f"an evaluation holding {held} bytes at once exceeds its bound of {bound} bytes"
        f" for the limit of {cap} (settings.{_SETTING})"
    )


# The records an evaluation may log beyond ``GIVEN_TIMES`` for each cell of
# the data it was given, while the limit is set; the bound is kept by the
# evaluator's extension, whose ``settings::kLoggedFloor`` of
# native/common/integer_setting.hpp names it back: a change goes in both.
LOGGED_FLOOR = 10_000


def count_record() -> None:
    """Count one record about to be logged against the running evaluation; past its bound, ``refuse_logged``.

    Called by the kit's logger for every record, before logging decides
    whether to write it, so that what an evaluation may do does not depend on
    the caller's logging set-up. A record names one cell: ``LOGGED_FLOOR``
    records and ``GIVEN_TIMES`` for each cell the evaluation was given are
    allowed, so that a caller's column is logged in full, through several
    functions, while the records a formula multiplies out of a few cells are
    refused in the limit's words before they flood the log. Outside an
    evaluation only ``apply`` counts (``records_of_call``): another function
    called on its own logs for the cells of its own arguments, while ``apply``
    calls a function once for each cell with the same further arguments.
    """
    past = _logged()
    if past is not None:
        refuse_logged(*past)
    call = getattr(_calls, "records", None)
    if call is not None:
        call.count()


def uncount_records(records: int) -> None:
    """Take back ``records`` records counted by ``count_record`` that were never written after all (and are made
    again by what runs instead); nothing outside an evaluation."""
    if records:
        _unlogged(records)


def refuse_logged(records: int, bound: int, cap: int) -> None:
    """Raise the ``MemoryError`` of an evaluation logging its ``records``-th record, past its ``bound``."""
    raise MemoryError(
        f"an evaluation logging {records} records exceeds its bound of {bound} records"
        f" for the limit of {cap} (settings.{_SETTING})"
    )


def _cells(value: object) -> int:
    """Cells of a value given: an array's cells, a list's or tuple's items, else one."""
    if isinstance(value, np.ndarray):
        return int(value.size)
    if isinstance(value, (list, tuple)):
        return len(value)
    return 1


# The records of the call counted on this thread outside any evaluation.
_calls = threading.local()


class _CallRecords:
    """The records logged while a function called on its own runs, bounded as an evaluation's are."""

    __slots__ = ("logged", "cells")

    def __init__(self, cells: int):
        self.logged = 0
        self.cells = cells

    def count(self) -> None:
        self.logged += 1
        if self.logged <= LOGGED_FLOOR:
            return
        cap = limit()
        if cap is None:
            return
        bound = LOGGED_FLOOR + GIVEN_TIMES * self.cells
        if self.logged > bound:
            refuse_logged(self.logged, bound, cap)


class records_of_call:
    """Counts the records logged while a function called on its own runs, against its ``arguments``' cells.

    For ``apply``, which calls a function once for each cell of its array with
    the same further arguments, so that its records may multiply those cells
    by the further ones'. Within an evaluation, or within a call already
    counted, nothing more is counted: the outer count holds these records.
    """

    __slots__ = ("arguments", "opened")

    def __init__(self, *arguments: object):
        self.arguments = arguments
        self.opened = False

    def __enter__(self) -> None:
        if getattr(_calls, "records", None) is None and _evaluation.evaluation_given_part(None) is None:
            _calls.records = _CallRecords(sum(_cells(value) for value in self.arguments))
            self.opened = True

    def __exit__(self, *exc: object) -> None:
        if self.opened:
            _calls.records = None
            self.opened = False


_log.count_records(count_record)


def width(dtype: np.dtype) -> int:
    """Characters held by one cell of ``dtype``: its width for texts and bytes, one for any other cell."""
    if dtype.kind == "U":
        return max(dtype.itemsize // 4, 1)
    if dtype.kind == "S":
        return max(dtype.itemsize, 1)
    return 1


def check_cells(cells: int, chars: int = 1, given: int = 0) -> None:
    """``check`` of ``cells`` cells of ``chars`` characters each, unless that is no more than the ``given`` size.

    A result no larger than the values it is made from was not chosen by the
    formula, however large those values are.
    """
    size = int(cells) * int(chars)
    if size > given:
        check(size, int(given))


# The largest size bound the native kernels read; no size reaches it.
_NATIVE_MOST = 2**64 - 1


def native_bound(size: int | None) -> int | None:
    """``size`` as a native kernel's size bound: none (no bound) where a 64-bit size cannot pass it."""
    return None if size is None or size >= _NATIVE_MOST else size


def is_given(value: object) -> bool:
    """Whether ``value`` is data given, which a result no larger than it may match without being refused.

    Within an evaluation only its inputs (or views of them) were given; what
    the formula built is weighed like any other result. Outside one, a
    function called on its own was given all its arguments.
    """
    given = _evaluation.evaluation_given_part(value)
    return given is None or given


def given_size(value: object) -> int:
    """``size_of(value)`` when ``value`` is data given (``is_given``), else 0: a join's part as its own allowance."""
    return size_of(value) if is_given(value) else 0


def size_of(value: object) -> int:
    """Characters or cells that ``value`` holds: a text's length, an array's cells times their width, else one."""
    if isinstance(value, (str, bytes)):
        return len(value)
    if isinstance(value, np.ndarray):
        return int(value.size) * width(value.dtype)
    return 1
