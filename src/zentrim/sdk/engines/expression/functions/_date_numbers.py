"""The native route of the date functions that turn dates into numbers of days and timestamps, and back.

Numbers are read as the date service's constructors read them: a float's
fraction of a day or of a second rounded as the host rounds it, and a float
the host refuses (not a number, an infinity, a date outside years 1 to 9999)
answered none here, as its per-cell call answers it.
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np

from zentrim.core.datetime import Date, DateTime, _types
from zentrim.core.datetime import date_settings as _settings

from . import _date_columns, _held_bytes, _kernels
from ._date_text_route import _DAY, _MOMENT, _PLAIN_FLAGS, _options, _weighed

_kernel = _kernels.date_text

# --- timestamps and day numbers ----------------------------------------------------

_EPOCH_DAY = 719163  # 1 January 1970
_LAST_DAY = 3652059  # 31 December 9999
_SECONDS_PER_DAY = 86400
# The timestamps of the calendar's first and last second, at UTC.
_FIRST_SECOND = (1 - _EPOCH_DAY) * _SECONDS_PER_DAY
_LAST_SECOND = (_LAST_DAY + 1 - _EPOCH_DAY) * _SECONDS_PER_DAY - 1

_DAY_TEXT = _settings.DEFAULT_DATE_FORMAT


def _plain_column(values: np.ndarray, args: tuple, kwargs: dict) -> _date_columns.Column | None:
    """The dates of ``values`` as ``_date_columns.read_column`` reads them; None with any argument or for a
    column it does not read."""
    if args or kwargs:
        return None
    return _date_columns.read_column(values)


def to_timestamp(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    column = _plain_column(values, args, kwargs)
    if column is None:
        return None
    # A plain date counts from its midnight, UTC; whole seconds are exact as floats.
    seconds = (column.days - _EPOCH_DAY) * _SECONDS_PER_DAY + np.maximum(column.seconds, 0)
    return _date_columns.merge(seconds.astype(np.float64), column.declined, answer)


def to_ordinal_days(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    column = _plain_column(values, args, kwargs)
    if column is None:
        return None
    return _date_columns.merge(column.days, column.declined, answer)


_NONE, _READ, _OTHER = 0, 1, 2


def _integers(values: np.ndarray, kinds: np.ndarray, low: int, high: int) -> tuple[np.ndarray, np.ndarray]:
    """The cells of ``values`` that are whole numbers from ``low`` to ``high`` as int64, and which cells they
    are, marked read in ``kinds``: every such cell of an integer column, the host's integers and whole floats
    of an object column, none of a float column (its floats are read as floats)."""
    if values.dtype.kind == "i":
        numbers = values.astype(np.int64)
        taken = (numbers >= low) & (numbers <= high)
    elif values.dtype == object and (read := _kernel.read_whole_numbers(values, low, high)) is not None:
        numbers, taken = read
    else:
        return np.zeros(len(values), dtype=np.int64), np.zeros(len(values), dtype=bool)
    kinds[taken] = _READ
    return np.where(taken, numbers, 0), taken


def _number_column(values: np.ndarray) -> np.ndarray | None:
    """``values`` as the number readers take it (an integer, float64 or object column in one block), or
    None for a column of another type."""
    if values.dtype.kind != "i" and values.dtype != np.float64 and values.dtype != object:
        return None
    return np.ascontiguousarray(values)


def from_ordinal_days(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    if args or kwargs:
        return None
    column = _number_column(values)
    if column is None:
        return None
    if column.dtype.kind == "i":
        days, kinds = np.ones(len(column), dtype=np.int64), np.full(len(column), _OTHER, dtype=np.uint8)
    else:
        # A float counts its fraction of a day too, rounded to the microsecond as the host's span is: its day
        # is read here, or none where the span or the sum leaves the calendar.
        read_floats = _kernel.read_float_days(column)
        if read_floats is None:
            return None
        days, kinds = read_floats
        del read_floats  # what a caller's column may hold at once is bounded: no array is kept past its use
    if column.dtype != np.float64:
        numbers, taken = _integers(column, kinds, 1, _LAST_DAY)
        days = np.where(taken, numbers, days)
        del numbers, taken
    read = kinds == _READ
    if not read.any():
        return None
    # The lifting weighs the texts it gathers against the size limit: each cell is taken for a day's text here.
    width = _kernel.layout_width(_DAY_TEXT, False)
    if width is None or not _weighed(values, np.full(len(days), _DAY, dtype=np.uint8), 0, (width, width), width, 0):
        return None
    seconds = np.zeros(len(days), dtype=np.int32)
    # A float the host refuses is none, which its per-cell call answers without a word: with one, the answer is
    # an object array, of the texts of the days read alone (host texts, counted against the evaluation's
    # bound); without, one text array. The other cells are the per-cell call's, in order.
    refused = bool((kinds == _NONE).any())
    written = read.astype(np.uint8) if refused else np.ones(len(days), np.uint8)
    result = _kernel.write_texts(np.where(read, days, 1), seconds, written, _DAY_TEXT, _DAY_TEXT)
    if result is None:
        return None
    if refused:
        _held_bytes.hold_texts(result)
    declined = np.flatnonzero(kinds == _OTHER)
    del days, kinds, read, seconds, written  # the answers of the other cells are held beside the result alone
    return _date_columns.merge(result, declined, answer)


def from_timestamp(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("with_time",), (False,))
    if options is None or type(options[0]) not in _PLAIN_FLAGS:
        return None
    column = _number_column(values)
    if column is None:
        return None
    n = len(column)
    if column.dtype.kind == "i":
        days, seconds = np.ones(n, dtype=np.int64), np.zeros(n, dtype=np.int32)
        microseconds, kinds = np.zeros(n, dtype=np.int32), np.full(n, _OTHER, dtype=np.uint8)
    else:
        # The host reads a float's fraction to the microsecond, rounded half to even; none out of the calendar.
        read_floats = _kernel.read_float_timestamps(column)
        if read_floats is None:
            return None
        days, seconds, microseconds, kinds = read_floats
    numbers, taken = _integers(column, kinds, _FIRST_SECOND, _LAST_SECOND)
    days = np.where(taken, numbers // _SECONDS_PER_DAY + _EPOCH_DAY, days)
    seconds = np.where(taken, numbers % _SECONDS_PER_DAY, seconds).astype(np.int32)
    microseconds = np.where(taken, 0, microseconds).astype(np.int32)
    read = kinds == _READ
    if not read.any():
        return None
    made = np.where(read, _MOMENT if options[0] else _DAY, 0).astype(np.uint8)
    result = _kernel.make_values(np.where(read, days, 1), seconds, made, Date, DateTime, _types.UTC, microseconds)
    return _date_columns.merge(result, np.flatnonzero(kinds == _OTHER), answer)
