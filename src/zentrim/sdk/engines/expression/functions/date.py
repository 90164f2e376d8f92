# Date functions of the formula language.
#
# Business days, moves by a period and counts of periods between dates, days
# named by date-expression texts, parts of a date, first and last days of
# periods, and conversions to and from ISO texts, timestamps, day numbers and
# format texts. The calendar work is the date service's; these functions read
# their arguments, spread scalars over arrays and hand back what it answers.
#
# A date column takes a native route for the heavy functions: its plain date
# and date-and-time texts (and ``Date`` objects) are read and computed at once,
# and each other cell (none, an unreadable text, any other object) goes alone
# through the per-cell function, so results, element types and warnings are
# the cell-by-cell route's. The date-expression functions over a column of
# positions ask each distinct position once.

import re
import sys
from datetime import time
from time import strftime as _c_strftime
from typing import Any

import numpy as np

from zentrim.core.datetime import Date, DateTime
from zentrim.core.datetime._types import C_FLAGS, padded_years
from zentrim.core.datetime.date_mixin import timedelta
from zentrim.core.datetime.date_settings import DEFAULT_DATE_FORMAT
from zentrim.core.log import Logger
from zentrim.sdk.engines.expression.functions import (
    _date_calendar_routes,
    _date_columns,
    _date_distinct,
    _date_numbers,
    _date_parts,
    _date_text_readers,
    _date_text_route,
    _date_text_writers,
    _size_limit,
    _weights,
)
from zentrim.sdk.engines.expression.functions.base import cast_date, cast_int, cast_np_array, cast_string, vectorize
from zentrim.sdk.engines.expression import _text_verdicts
from zentrim.sdk.engines.expression.functions._kernels import list as _list_kernels
from ._apply_marks import NO_DATA, answers_each_cell, walked_per_cell

log = Logger(name=__name__)

# The array route reads dates as the per-cell functions below read them through
# these names; while one is replaced, every cell goes through it.
_date_columns.watch(globals(), "cast_date", "cast_int", "cast_np_array", "cast_string", "Date")


# --- clock readings and the date cast -----------------------------------------


@_date_text_route.routed(vectorize, globals(), _date_text_readers.cast)
def func_cast_date(value: Any, default: Any = None, only_date: bool = False) -> Date | DateTime | None:
    """The value as a ``Date`` or ``DateTime``, or ``default`` (with a warning) when it is no date."""
    return cast_date(value, default=default, only_date=only_date)


@walked_per_cell(NO_DATA)
def func_now(tzinfo: str | None = None) -> DateTime:
    """The current date and time, in the time zone named by ``tzinfo`` (UTC by default)."""
    return DateTime.now(tzinfo=tzinfo)


def func_today() -> Date:
    """Today's date."""
    return Date.today()


@walked_per_cell(NO_DATA)
def func_time(tzinfo: str | None = None) -> time:
    """The current time of day, in the time zone named by ``tzinfo`` (UTC by default)."""
    return DateTime.now(tzinfo=tzinfo).time()


# --- parts of a date ------------------------------------------------------------


def _part(string_date: Any, name: str) -> Any:
    value = cast_date(string_date)
    if value is None:
        return None
    return getattr(value, name)


def _time_part(string_date: Any, name: str) -> int | None:
    value = cast_date(string_date)
    if isinstance(value, DateTime):
        return getattr(value, name)
    return None


@_date_parts.part_route(vectorize, "year")
def func_get_year(string_date: Any) -> int | None:
    """The year of a date."""
    return _part(string_date, "year")


@_date_parts.part_route(vectorize, "quarter")
def func_get_quarter(string_date: Any) -> int | None:
    """The quarter of the year of a date, 1 to 4."""
    return _part(string_date, "quarter")


@_date_parts.part_route(vectorize, "month")
def func_get_month(string_date: Any) -> int | None:
    """The month of a date, 1 to 12."""
    return _part(string_date, "month")


@_date_parts.part_route(vectorize, "month_name")
def func_get_month_name(string_date: Any) -> str | None:
    """The English name of the month of a date ("January")."""
    return _part(string_date, "month_name")


@_date_parts.part_route(vectorize, "week_of_year")
def func_get_week_of_year(string_date: Any) -> int | None:
    """The week of the year of a date; weeks run Sunday to Saturday, the week of 1 January is 1."""
    return _part(string_date, "week_of_year")


@_date_parts.part_route(vectorize, "week_of_month")
def func_get_week_of_month(string_date: Any) -> int | None:
    """The week of the month of a date: days 1 to 7 are week 1, 8 to 14 week 2, and so on."""
    return _part(string_date, "week_of_month")


@_date_parts.part_route(vectorize, "day")
def func_get_day(string_date: Any) -> int | None:
    """The day of the month of a date."""
    return _part(string_date, "day")


@_date_parts.part_route(vectorize, "day_name")
def func_get_day_name(string_date: Any) -> str | None:
    """The English name of the day of a date ("Monday")."""
    return _part(string_date, "day_name")


@_date_parts.part_route(vectorize, "weekday")
def func_get_day_of_week(string_date: Any) -> int | None:
    """The day of the week of a date, 0 for Monday to 6 for Sunday."""
    value = cast_date(string_date)
    if value is None:
        return None
    return value.weekday()


@_date_parts.part_route(vectorize, "day_of_year")
def func_get_day_of_year(string_date: Any) -> int | None:
    """The day of the year of a date, 1 for 1 January."""
    return _part(string_date, "day_of_year")


@_date_parts.part_route(vectorize, "hour")
def func_get_hour(string_date: Any) -> int | None:
    """The hour of a date and time; none for a plain date."""
    return _time_part(string_date, "hour")


@_date_parts.part_route(vectorize, "minute")
def func_get_minute(string_date: Any) -> int | None:
    """The minute of a date and time; none for a plain date."""
    return _time_part(string_date, "minute")


@_date_parts.part_route(vectorize, "second")
def func_get_second(string_date: Any) -> int | None:
    """The second of a date and time; none for a plain date."""
    return _time_part(string_date, "second")


# --- first and last days of periods -------------------------------------------


def _bound(string_date: Any, name: str, bdays: bool, calendar: str | None) -> Date | None:
    value = cast_date(string_date, only_date=True)
    if value is None:
        return None
    return getattr(value, name)(bizdays=bdays, calendar=calendar)


def _is_bound(string_date: Any, name: str, bdays: bool, calendar: str | None) -> bool:
    value = cast_date(string_date, only_date=True)
    if value is None:
        return False
    return getattr(value, name)(bizdays=bdays, calendar=calendar)


@_date_calendar_routes.bound_route(vectorize, "week", True)
def func_get_last_day_of_week(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The last day of the date's Sunday-to-Saturday week; with ``bdays`` the last business day."""
    return _bound(string_date, "get_last_day_of_week", bdays, calendar)


@_date_calendar_routes.bound_route(vectorize, "month", True)
def func_get_last_day_of_month(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The last day (or business day) of the date's month."""
    return _bound(string_date, "get_last_day_of_month", bdays, calendar)


@_date_calendar_routes.bound_route(vectorize, "quarter", True)
def func_get_last_day_of_quarter(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The last day (or business day) of the date's quarter."""
    return _bound(string_date, "get_last_day_of_quarter", bdays, calendar)


@_date_calendar_routes.bound_route(vectorize, "year", True)
def func_get_last_day_of_year(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The last day (or business day) of the date's year."""
    return _bound(string_date, "get_last_day_of_year", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "week", True)
def func_is_last_day_of_week(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the last day (or business day) of its week; false for no date."""
    return _is_bound(string_date, "is_last_day_of_week", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "month", True)
def func_is_last_day_of_month(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the last day (or business day) of its month; false for no date."""
    return _is_bound(string_date, "is_last_day_of_month", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "quarter", True)
def func_is_last_day_of_quarter(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the last day (or business day) of its quarter; false for no date."""
    return _is_bound(string_date, "is_last_day_of_quarter", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "year", True)
def func_is_last_day_of_year(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the last day (or business day) of its year; false for no date."""
    return _is_bound(string_date, "is_last_day_of_year", bdays, calendar)


@_date_calendar_routes.bound_route(vectorize, "week", False)
def func_get_first_day_of_week(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The first day of the date's Sunday-to-Saturday week; with ``bdays`` the first business day."""
    return _bound(string_date, "get_first_day_of_week", bdays, calendar)


@_date_calendar_routes.bound_route(vectorize, "month", False)
def func_get_first_day_of_month(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The first day (or business day) of the date's month."""
    return _bound(string_date, "get_first_day_of_month", bdays, calendar)


@_date_calendar_routes.bound_route(vectorize, "quarter", False)
def func_get_first_day_of_quarter(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The first day (or business day) of the date's quarter."""
    return _bound(string_date, "get_first_day_of_quarter", bdays, calendar)


@_date_calendar_routes.bound_route(vectorize, "year", False)
def func_get_first_day_of_year(string_date: Any, bdays: bool = False, calendar: str | None = None) -> Date | None:
    """The first day (or business day) of the date's year."""
    return _bound(string_date, "get_first_day_of_year", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "week", False)
def func_is_first_day_of_week(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the first day (or business day) of its week; false for no date."""
    return _is_bound(string_date, "is_first_day_of_week", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "month", False)
def func_is_first_day_of_month(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the first day (or business day) of its month; false for no date."""
    return _is_bound(string_date, "is_first_day_of_month", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "quarter", False)
def func_is_first_day_of_quarter(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the first day (or business day) of its quarter; false for no date."""
    return _is_bound(string_date, "is_first_day_of_quarter", bdays, calendar)


@_date_calendar_routes.is_bound_route(vectorize, "year", False)
def func_is_first_day_of_year(string_date: Any, bdays: bool = False, calendar: str | None = None) -> bool:
    """Whether the date is the first day (or business day) of its year; false for no date."""
    return _is_bound(string_date, "is_first_day_of_year", bdays, calendar)


# --- conversions ----------------------------------------------------------------


@_date_text_route.routed(vectorize, globals(), _date_text_readers.from_iso_format)
def func_from_iso_format(input_date: Any, with_time: bool = False) -> Date | DateTime | None:
    """An ISO text as a ``Date`` (a ``DateTime`` with ``with_time``); none when it cannot be read."""
    try:
        value = DateTime.fromisoformat(input_date)
    except Exception:
        return None
    return value if with_time else Date.ensure(value)


@_date_text_route.routed(vectorize, globals(), _date_text_writers.to_iso_format)
def func_to_iso_format(input_date: Any) -> str | None:
    """A date written as its ISO text ("2023-06-30")."""
    value = cast_date(input_date)
    if value is None:
        return None
    return value.isoformat()


@_date_text_route.routed(vectorize, globals(), _date_numbers.from_timestamp)
def func_from_timestamp(input_date: Any, with_time: bool = False) -> Date | DateTime | None:
    """A POSIX timestamp as a ``Date`` (a UTC ``DateTime`` with ``with_time``); none when it cannot be read."""
    try:
        value = DateTime.fromtimestamp(input_date)
    except Exception:
        return None
    return value if with_time else Date.ensure(value)


@_date_text_route.routed(vectorize, globals(), _date_numbers.to_timestamp)
def func_to_timestamp(input_date: Any) -> float | None:
    """A date as its POSIX timestamp; a plain date counts from its midnight, UTC."""
    value = cast_date(input_date)
    if value is None:
        return None
    if isinstance(value, Date):
        value = DateTime.date_to_date_time(value, "FIRST_MINUTE")
    return value.timestamp()


@_date_text_route.routed(vectorize, globals(), _date_numbers.from_ordinal_days)
def func_from_ordinal_days(input_date: Any) -> str | None:
    """An ordinal day number (1 January of year 1 is day 1) as the date text of that day."""
    start = DateTime.fromisoformat("00010101")
    try:
        moment = start + timedelta(days=input_date - 1)
    except Exception:
        return None
    return Date.ensure(moment).strftime().rjust(8, "0")


@_date_text_route.routed(vectorize, globals(), _date_numbers.to_ordinal_days)
def func_to_ordinal_days(input_date: Any) -> int | None:
    """A date as its ordinal day number (1 January of year 1 is day 1)."""
    value = cast_date(input_date, only_date=True)
    if value is None:
        return None
    return (value - Date.fromisoformat("00010101")).days + 1


@_date_text_route.routed(vectorize, globals(), _date_text_readers.from_date_format)
def func_from_date_format(input_date: Any, input_format: Any, with_time: bool = False) -> Date | DateTime | None:
    """A text read with ``input_format`` as a ``Date`` (a ``DateTime`` with ``with_time``); none on no match."""
    if isinstance(input_date, str) and isinstance(input_format, str):
        _date_text_readers.weigh_read_format(input_format, input_date)
    try:
        value = DateTime.strptime(input_date, input_format)
    except Exception:
        return None
    return value if with_time else Date.ensure(value)


# What writes a date's text: the kit writes "%Y" of a year before 1000 itself
# (``padded_years``); Python reads the format up to a NUL character, two
# characters at a time, and writes %z, %Z and %f (and %:z from 3.12) itself,
# a "%" in their text doubled; the C library writes the rest into a buffer
# that Python grows from 1024 characters by doubling until it holds 256 times
# the format's length, and gives the empty text when the text fills even that
# one. The weighing follows each step, since a format of a few characters asks
# for any length (a directive repeated, or given a width).
_PYTHON_DIRECTIVE = re.compile(r"%:z|%." if sys.version_info >= (3, 12) else r"%.", re.DOTALL)
_PYTHON_WRITES = frozenset({"%z", "%Z", "%f", "%:z"})
_FIRST_BUFFER = 1024
_BUFFER_PER_CHARACTER = 256
# The C library reads a width past the largest int as the largest int.
_LARGEST_WIDTH = 2**31 - 1

_DAY = Date(2000, 1, 1)

# A directive as the C library reads it: flags, a width, a modifier, the
# conversion (a lone "%" ends a format). Read exactly: a "%" taken into one
# directive too many starts the next one in the C library's reading.
_FLAGS = C_FLAGS
_DIRECTIVE = rf"%[{_FLAGS}]*[0-9]*[EO]?."
# Up to 4096 whole directives or other characters.
_PIECE = re.compile(rf"(?:[^%]|{_DIRECTIVE}){{1,4096}}|%$", re.DOTALL)
# One directive, or a run of other characters, written as they stand.
_PART = re.compile(rf"[^%]+|{_DIRECTIVE}|%$", re.DOTALL)
_WIDTHS = re.compile(rf"%[{_FLAGS}]*([0-9]*)[EO]?.", re.DOTALL)
# A directive cut around its width.
_WIDTH_OF = re.compile(rf"(%[{_FLAGS}]*)([0-9]*)(.*)", re.DOTALL)
# No locale writes one directive in more characters than this, or than its
# width when that is larger.
_NATURAL_WIDTH = 128


# A width of three digits or more, found without reading the format in order.
_WIDE = re.compile(rf"%[{_FLAGS}]*[0-9]{{3}}")


def _width(digits: str) -> int:
    """The width the C library reads from ``digits``."""
    digits = digits.lstrip("0")
    return _LARGEST_WIDTH if len(digits) > 10 else min(int(digits or 0), _LARGEST_WIDTH)


def _most_written(text: str) -> int:
    """At least the most characters the C library writes for ``text``: every character, and for each "%"
    the longest a locale writes, and its width where a directive has one of three digits or more."""
    most = len(text) + text.count("%") * _NATURAL_WIDTH
    if _WIDE.search(text) is not None:
        most += sum(_width(width) for width in _WIDTHS.findall(text) if len(width) >= 3)
    return most


def _c_format(value: Date | DateTime, output_format: str) -> str:
    """The format the C library is given to write ``value`` in ``output_format``."""
    fmt = padded_years(value, output_format)
    if "\0" in fmt and _NUL_ENDS_FORMAT:
        fmt = fmt[: fmt.index("\0")]
    return _PYTHON_DIRECTIVE.sub(lambda pair: _python_written(value, pair.group()), fmt)


# Short formats read for the weighing (the most they write as given, whether
# Python rewrites them, whether they hold "%Y"), by format, since each cell of
# an array reads the same format; bounded, and cleared whole when full.
_FORMATS: dict[str, tuple[int, bool, bool]] = {}
_FORMATS_LIMIT = 256
_FORMAT_KEPT = 1024


def _read_format(output_format: str) -> tuple[int, bool, bool]:
    read = (
        _most_written(output_format),
        any(mark in output_format for mark in ("%z", "%Z", "%f", "%:z", "\0")),
        "%Y" in output_format,
    )
    if len(output_format) <= _FORMAT_KEPT:
        if len(_FORMATS) >= _FORMATS_LIMIT:
            _FORMATS.clear()
        _FORMATS[output_format] = read
    return read


def _python_written(value: Date | DateTime, pair: str) -> str:
    return value.strftime(pair).replace("%", "%%") if pair in _PYTHON_WRITES else pair


def _directive_written(directive: str, timetuple: Any) -> int:
    """The characters the C library writes for one directive, also where that is more than the buffer
    ``strftime`` gives the directive alone, which answers the empty text for it."""
    written = len(_c_strftime(directive, timetuple))
    cut = _WIDTH_OF.fullmatch(directive)
    if written or cut is None or not cut[2]:
        return written
    head, digits, tail = cut.groups()
    # No locale's text fills a buffer of 1024, so the width did: the same
    # directive at a width of its natural size tells whether it pads to it.
    padded = len(_c_strftime(f"{head}{_NATURAL_WIDTH}{tail}", timetuple))
    return padded if padded < _NATURAL_WIDTH else max(_width(digits), padded)


def _buffer_for(length: int) -> int:
    """The last buffer Python gives the C library for a format of ``length`` characters."""
    buffer = _FIRST_BUFFER
    while buffer < _BUFFER_PER_CHARACTER * length:
        buffer *= 2
    return buffer


# Whether this Python and C library write as described above: Python stops
# at a NUL character, and the C library's text that fills the buffer gives
# the empty text. Where they do not, a text is weighed as written in full.
_NUL_ENDS_FORMAT = _DAY.strftime("a\0b") == "a"
_EMPTY_PAST_BUFFER = len(_DAY.strftime("%2047Y")) == 2047 and _DAY.strftime("%2048Y") == ""


def _check_date_format(value: Date | DateTime, output_format: str, input_date: Any) -> None:
    """Refuses the text of ``value`` in ``output_format`` past the size limit, never building more.

    The text is weighed as the whole format writes it. When the most it can
    write passes the limit, the format the C library is given is written
    piece by piece, each piece measured and dropped; a piece that could pass
    the limit, or the buffer its own call gets, is measured a directive at a
    time, and a directive that fills its own buffer is measured at a smaller
    width. A text that fills the last buffer Python gives the whole format is
    the empty text, weighed at what the C library writes into that buffer
    before it finds it full. A text no longer than the format and the date it
    is made from (a date that is no text counts 32) is never refused.
    """
    cap = _size_limit.limit()
    if cap is None:
        return
    given = len(output_format) + (len(input_date) if isinstance(input_date, str) else 32)
    most = max(cap, given)
    read = _FORMATS.get(output_format)
    if read is None:
        read = _read_format(output_format)
    bound, rewritten, years = read
    c_format = output_format
    if rewritten or (years and value.year < 1000):
        c_format = _c_format(value, output_format)
        bound = _most_written(c_format)
    if bound <= most:
        return
    if not output_format.isascii():
        # Python's refusal of a text it cannot encode comes first.
        output_format.encode()
    buffer = _buffer_for(len(c_format)) if _EMPTY_PAST_BUFFER and (_NUL_ENDS_FORMAT or "\0" not in c_format) else None
    timetuple = value.timetuple()
    size = 0
    for piece in _PIECE.finditer(c_format):
        text = piece.group()
        piece_most = _most_written(text)
        before = size
        if size + piece_most <= most and piece_most < max(_FIRST_BUFFER, _BUFFER_PER_CHARACTER * len(text)):
            size += len(_c_strftime(text, timetuple))
        else:
            for part in _PART.finditer(text):
                size += _part_written(part.group(), timetuple)
        if buffer is not None and size >= buffer:
            # The whole text fills the last buffer: the empty text, once the
            # C library has written into it what fits.
            _size_limit.check_cells(1, _written_before_full(text, before, buffer, timetuple), given)
            return
        if size > most:
            # Written whole, or into the buffer before it is found full: at
            # least this much either way.
            _size_limit.check_cells(1, size, given)
    _size_limit.check_cells(1, size, given)


def _part_written(part: str, timetuple: Any) -> int:
    return _directive_written(part, timetuple) if part[0] == "%" else len(part)


def _written_before_full(text: str, size: int, buffer: int, timetuple: Any) -> int:
    """What the C library writes into ``buffer`` before it gives up on a text that fills it: ``size`` written
    before ``text``, then each directive of ``text`` that still leaves room for the closing NUL, and each
    character, one at a time."""
    for part in _PART.finditer(text):
        written = _part_written(part.group(), timetuple)
        if size + written >= buffer:
            return size if part.group()[0] == "%" else buffer - 1
        size += written
    return size


@_date_text_route.routed(vectorize, globals(), _date_text_writers.to_date_format)
def func_to_date_format(input_date: Any, output_format: str = DEFAULT_DATE_FORMAT) -> str | None:
    """A date written as text in ``output_format`` (the date text by default)."""
    value = cast_date(input_date)
    if value is None:
        return None
    if isinstance(output_format, str):
        _check_date_format(value, output_format, input_date)
    return value.strftime(output_format)


# --- moves and counts by a period -------------------------------------------------


@answers_each_cell
def func_date_delta(
    string_date: str | Date | np.ndarray | None,
    period: int | float | np.ndarray | None,
    periodicity: str = "D",
    calendar: str | None = None,
) -> Date | np.ndarray | None:
    """A date, or each date of an array, moved by ``period`` days ("D"), business days ("B"),
    weeks ("W"), months ("M") or years ("Y") under ``calendar``.

    A single date beside an array of periods is moved by each of them, an array of
    dates beside a single period cell by cell, and two arrays pair by pair. An
    unreadable date or period gives none.
    """
    if string_date is None or period is None:
        return None
    if isinstance(string_date, (str, DateTime)):
        date = cast_date(string_date, only_date=True)
    elif isinstance(string_date, (Date, list, np.ndarray)):
        date = string_date
    else:
        date = None
    if not isinstance(period, (list, np.ndarray)):
        period = cast_int(period)
    if isinstance(date, Date) and isinstance(period, int):
        return date.delta(period=period, periodicity=periodicity, calendar=calendar)
    single_period = None
    if isinstance(date, Date) and isinstance(period, (list, np.ndarray)):
        date = [string_date] * len(period)
    if isinstance(period, int) and isinstance(date, (list, np.ndarray)):
        single_period = period
        period = [period] * len(date)
    if isinstance(date, (list, np.ndarray)) and isinstance(period, (list, np.ndarray)):
        if len(date) != len(period):
            raise ValueError("`date` and `period` must have the same length")
        if len(date) == 0:
            return cast_np_array([])
        if cast_np_array(period).dtype.kind in ("S", "U"):
            raise ValueError("`period` array cannot have string type")

        def cell(i: int) -> Any:
            return func_date_delta(date[i], period[i], periodicity, calendar)

        # A call per cell, which the native route stands for.
        _weights.weigh_calls(len(date), string_date, period)
        routed = _date_calendar_routes.delta(
            date, period if single_period is None else single_period, periodicity, calendar, cell
        )
        if routed is not None:
            return routed
        results = [cell(i) for i in range(len(date))]
        return cast_np_array(results)
    return None


@answers_each_cell
def func_dates_diff(
    start_date: str | Date | np.ndarray | None,
    end_date: str | Date | np.ndarray | None,
    periodicity: str = "D",
    calendar: str | None = None,
) -> int | np.ndarray | None:
    """The signed count of whole periods ("D", "B", "W", "M", "Y") from ``start_date`` to
    ``end_date`` under ``calendar``, or of each pair of dates of arrays.

    A single date beside an array is compared with every cell. Only texts are
    read as dates: a ``DateTime`` (the result of ``now``), like a number, is no
    date here and gives none, as does an unreadable date.
    """
    if start_date is None or end_date is None:
        return None
    # Only texts are cast: unlike the other date functions, a count between
    # dates does not reduce a DateTime to its day, which then is no Date here.
    if isinstance(start_date, str):
        start_date = cast_date(start_date, only_date=True)
    if isinstance(end_date, str):
        end_date = cast_date(end_date, only_date=True)
    if isinstance(start_date, Date) and isinstance(end_date, Date):
        return Date.diff(start_date, end_date, periodicity, calendar)
    # The native route takes a single Date as it is, before it is spread.
    routed_start, routed_end = start_date, end_date
    if isinstance(start_date, Date) and isinstance(end_date, (list, np.ndarray)):
        start_date = [start_date] * len(end_date)
    if isinstance(end_date, Date) and isinstance(start_date, (list, np.ndarray)):
        end_date = [end_date] * len(start_date)
    if isinstance(start_date, (list, np.ndarray)) and isinstance(end_date, (list, np.ndarray)):
        if len(start_date) != len(end_date):
            raise ValueError("`start_date` and `end_date` must have the same length")
        if len(start_date) == 0:
            return cast_np_array([])

        def cell(i: int) -> Any:
            return func_dates_diff(start_date[i], end_date[i], periodicity, calendar)

        # A call per cell, which the native route stands for.
        _weights.weigh_calls(len(start_date), routed_start, routed_end)
        routed = _date_calendar_routes.diff(routed_start, routed_end, periodicity, calendar, cell)
        if routed is not None:
            return routed
        results = [cell(i) for i in range(len(start_date))]
        return cast_np_array(results)
    return None


# --- business days from date expressions ----------------------------------------


def _neighbour_bizday(text: str, date: Any, calendar: str | None) -> Date | None:
    value = cast_date(date, only_date=True)
    if value is None:
        return None
    return Date.get_date_from_expression(text, value.year, value.month, value.day, calendar)


def _nth_day(suffix: str, day: Any, month: Any, year: Any, calendar: str | None) -> Date | None:
    day = cast_string(day)
    month = cast_int(month)
    year = cast_int(year)
    if day is None or month is None or year is None:
        return None
    return Date.get_date_from_expression(day + suffix, year, month, calendar=calendar)


@_date_calendar_routes.neighbour_route(vectorize, -1)
def func_previous_bizday(date: Any, calendar: str | None = None) -> Date | None:
    """The latest business day of ``calendar`` strictly before the date."""
    return _neighbour_bizday("previous bizday", date, calendar)


@_date_calendar_routes.neighbour_route(vectorize, 1)
def func_next_bizday(date: Any, calendar: str | None = None) -> Date | None:
    """The earliest business day of ``calendar`` strictly after the date."""
    return _neighbour_bizday("next bizday", date, calendar)


@_date_distinct.distinct_route(vectorize)
def func_nth_bizday(day: str, month: int, year: int, calendar: str | None = None) -> Date | None:
    """The n-th business day of a month, the position an ordinal text such as "15th" or "first"."""
    return _nth_day(" bizday", day, month, year, calendar)


@_date_distinct.distinct_route(vectorize)
def func_nth_normal_day(day: str, month: int, year: int, calendar: str | None = None) -> Date | None:
    """The n-th calendar day of a month, the position an ordinal text such as "15th"."""
    return _nth_day(" day", day, month, year, calendar)


def _relative_bizday(
    direction: str, bizday_position: Any, weekday: Any, date: Any, calendar: str | None, with_weekday: bool
) -> Date | None:
    position = cast_string(bizday_position)
    if with_weekday:
        weekday = cast_string(weekday)
    value = cast_date(date, only_date=True)
    if position is None or weekday is None or value is None:
        return None
    prefix = f"{position} {weekday}" if with_weekday else position
    text = prefix + " bizday " + direction + " " + str(value.day) + "th day"
    return Date.get_date_from_expression(text, value.year, value.month, calendar=calendar)


@_date_distinct.distinct_route(vectorize, _date_distinct.clean_date_argument)
def func_bizday_after_specific_day(bizday_position: str, date: Any, calendar: str | None = None) -> Date | None:
    """The business day at a position ("first", "second", ...) strictly after the date."""
    return _relative_bizday("after", bizday_position, "", date, calendar, False)


@_date_distinct.distinct_route(vectorize, _date_distinct.clean_date_argument)
def func_bizday_before_specific_day(bizday_position: str, date: Any, calendar: str | None = None) -> Date | None:
    """The business day at a position ("first", "second", ...) strictly before the date."""
    return _relative_bizday("before", bizday_position, "", date, calendar, False)


@vectorize
def func_bizday_after_specific_weekday(
    bizday_position: str, weekday: str, date: Any, calendar: str | None = None
) -> Date | None:
    """The business day at a position among those on ``weekday`` ("Wed"), counted from the date on."""
    return _relative_bizday("after", bizday_position, weekday, date, calendar, True)


@vectorize
def func_bizday_before_specific_weekday(
    bizday_position: str, weekday: str, date: Any, calendar: str | None = None
) -> Date | None:
    """The business day at a position among those on ``weekday`` ("Wed"), strictly before the date."""
    return _relative_bizday("before", bizday_position, weekday, date, calendar, True)


# --- business-day test and the older day count ------------------------------------


@_date_calendar_routes.is_bday_route(vectorize)
def func_is_bday(string_date: str | np.ndarray | None, calendar: str | None = None) -> bool | np.ndarray | None:
    """Whether a date is a business day of ``calendar`` (weekends only without one); none for no date."""
    value = cast_date(string_date, only_date=True)
    if value is None:
        return None
    return Date.is_business_day(value, calendar=calendar)


# numpy's own, to tell when a caller has put another in its place.
_NUMPY_UNIQUE = np.unique


def _smallest_is_true(value: np.ndarray) -> bool:
    """Whether the first of ``np.unique(value)`` is true, read without sorting the cells where they allow.

    Sorted, the first distinct value is the smallest: numbers (not-a-number
    sorts last) and host floats without not-a-number give it by a minimum, and
    host texts are false there only for the empty text. Any other array, and
    object cells of mixed kinds (whose sort may fail, with its own error), go
    through ``np.unique``.
    """
    if np.unique is _NUMPY_UNIQUE and type(value) is np.ndarray:
        if value.dtype.kind in "biu" and value.size:
            return bool(value.min())
        if value.dtype.kind == "f" and value.size:
            numbers = value[~np.isnan(value)]
            # All not-a-number: the first sorted value is one, and true.
            return bool(numbers.min()) if numbers.size else True
        cells = _list_kernels.float_cells(value) if value.dtype == object else None
        if cells is not None and len(cells[1]):
            numbers, kinds = cells
            if not (kinds != 0).any() and not np.isnan(numbers).any():
                return bool(numbers.min())
            if ((kinds == 3) | (kinds == 4)).all():
                return not (kinds == 3).any()
    return bool(np.unique(value)[0])


@walked_per_cell("a deprecated count between two dates, whose one call takes a column as a range of dates")
def func_days_range(
    string_start_date: str,
    string_end_date: str | None = None,
    periodicity: str = "D",
    calendar: str | None = None,
) -> float:
    """Deprecated signed count of days ("D") or business days ("B") from one date to another, as a float.

    Dates are read leniently (a date text, a float or a text with ".0", the first cell
    of an array); when either cannot be read the count is 0.
    """
    log.deprecated("Expression Engine 'days_range' is deprecated use 'dates_diff' instead.")
    if periodicity not in ("D", "B"):
        raise ValueError("Invalid periodicity. Please choose one of the following: D, B.")

    def sanitize_value(value: str | float | np.ndarray | None) -> str | None:
        if Date.is_string_date(value):
            return value
        try:
            holds_zero_decimal = isinstance(value, float) or ".0" in value
        except TypeError:
            # Neither a text nor a container: no date to read.
            holds_zero_decimal = False
        if holds_zero_decimal:
            return sanitize_value(str(value).replace(".0", ""))
        if isinstance(value, np.ndarray) and value.any() and _smallest_is_true(value):
            return sanitize_value(str(value[0]))
        return None

    start = sanitize_value(string_start_date)
    end = sanitize_value(string_end_date)
    if start is None or end is None:
        return 0
    start_moment = DateTime.fromisoformat(start)
    end_moment = DateTime.fromisoformat(end)
    factor = 1.0
    if start_moment > end_moment:
        start_moment, end_moment = end_moment, start_moment
        factor = -1.0
    if periodicity == "D":
        days = DateTime.days_range(start_moment, end_moment)
    else:
        days = DateTime.bizdays_range(start_moment, end_moment, calendar)
    return float(factor * len(days))


# What the date-text route stands for, as this module holds it once every function is defined.
_date_text_route.bind(globals())

# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
