"""The native route of the date functions that write date texts in a layout.

A layout is a format of the fields "%Y", "%m", "%d", "%H", "%M", "%S", "%a",
"%A", "%b", "%B", "%j", "%y", "%I", "%p", "%U", "%W", "%w", "%e", "%%" and
printable ASCII characters, its names and numbers written as the C library's
"C" locale writes them (and read: a format of the day of the year, the week
numbers or "%e" is written only); any other format, or one whose locale fields
the running locale writes otherwise, leaves the whole call to the lifting.
"""

from __future__ import annotations

import datetime as _dt
import locale
from typing import Any, Callable

import numpy as np

from . import _date_columns, _kernels
from ._date_text_route import _DAY, _MOMENT, _options, _weighed

_kernel = _kernels.date_text

_ISO_DAY = "%Y-%m-%d"
_ISO_MOMENT = "%Y-%m-%dT%H:%M:%S"
# The ISO text of the kit's date-times, always at UTC.
_ISO_UTC_MOMENT = _ISO_MOMENT + "+00:00"
# The widest ISO text of a date and time the per-cell body writes for a cell
# not read here: microseconds, and an offset to the microsecond.
_ISO_WIDEST = len("9999-12-31T23:59:59.999999+23:59:59.999999")


# --- the C library's names and numbers ------------------------------------------------

# The fields whose text the C library writes from its locale (the names, "AM"
# and "PM") or by rules of its own (the day of the year, the week numbers, the
# space-padded day, the two-digit year and the 12-hour clock). The kernel
# writes them as the C locale of the GNU C library does; the host writes them
# through the C library of the running process. Each locale is tried once on
# dates that meet every name and every turn of those numbers, and a format of
# such fields is taken here only where the two agree.
_LOCALE_FIELDS = "aAbBpjyIUWwe"
_PROBE_FORMAT = "%a %A %b %B %p %e %j %y %I %U %W %w"
_PROBE_MOMENTS = [
    _dt.datetime(year, month, day, hour)
    for year in (1, 5, 99, 100, 1900, 1999, 2000, 2023, 2100, 9999)
    for month, day in ((1, 1), (1, 7), (2, 28), (3, 9), (4, 15), (5, 20), (6, 30))
    for hour in (0, 11)
] + [
    _dt.datetime(2024, month, day, hour)
    for month in range(1, 13)
    for day in (1, 2, 3, 4, 5, 6, 7, 31 if month == 12 else 28)
    for hour in (12, 13, 23)
]
_PROBE_DAYS = np.array([moment.toordinal() for moment in _PROBE_MOMENTS], dtype=np.int64)
_PROBE_SECONDS = np.array([moment.hour * 3600 for moment in _PROBE_MOMENTS], dtype=np.int32)
_LOCALES: dict[str, bool] = {}
_LOCALES_KEPT = 64


def _c_locale_fields(fmt: str) -> bool:
    """Whether the kernel writes and reads ``fmt``'s locale fields as the host does in the running locale;
    true for a format of none."""
    if not any("%" + field in fmt for field in _LOCALE_FIELDS):
        return True
    try:
        name = locale.setlocale(locale.LC_TIME)
    except (locale.Error, ValueError):
        return False
    known = _LOCALES.get(name)
    if known is None:
        kinds = np.full(len(_PROBE_DAYS), _MOMENT, dtype=np.uint8)
        written = _kernel.write_texts(_PROBE_DAYS, _PROBE_SECONDS, kinds, _PROBE_FORMAT, _PROBE_FORMAT)
        try:
            host = [_dt.datetime.strftime(moment, _PROBE_FORMAT) for moment in _PROBE_MOMENTS]
        except (ValueError, UnicodeError):
            host = []
        known = written is not None and written.tolist() == host
        if len(_LOCALES) >= _LOCALES_KEPT:
            _LOCALES.clear()
        _LOCALES[name] = known
    return known


# --- writers: a date cast first, then its text ---------------------------------------


def _write(
    values: np.ndarray,
    formats: tuple[str, str],
    others: int,
    answer: Callable[[int], Any],
    widest: int | None = None,
) -> np.ndarray | None:
    """The texts of ``formats`` (a day's, a moment's) of the cells; ``widest``, the widest text the per-cell
    body may write for a cell not read here (by default the wider of the two)."""
    day_width, moment_width = (_kernel.layout_width(fmt, False) for fmt in formats)
    if day_width is None or moment_width is None:
        return None
    widths = (day_width, moment_width)
    widest = max(widths) if widest is None else widest
    column = _date_columns.read_column(values)
    if column is None:
        return None
    kinds = np.where(column.seconds < 0, _DAY, _MOMENT).astype(np.uint8)
    if not _weighed(values, kinds, column.declined.size, widths, widest, others):
        return None
    seconds = np.maximum(column.seconds, 0).astype(np.int32)
    result = _kernel.write_texts(column.days, seconds, kinds, formats[0], formats[1])
    if result is None:
        return None
    return _date_columns.merge(result, column.declined, answer)


def to_date_format(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("output_format",), (func.__defaults__ or (None,))[:1])
    if options is None or type(options[0]) is not str or not _c_locale_fields(options[0]):
        return None
    (fmt,) = options
    return _write(values, (fmt, fmt), len(fmt), answer)


def to_iso_format(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    if args or kwargs:
        return None
    return _write(values, (_ISO_DAY, _ISO_UTC_MOMENT), 0, answer, _ISO_WIDEST)
