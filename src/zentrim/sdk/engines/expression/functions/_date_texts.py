"""The native route of the date functions that write and read date texts.

A one-dimensional column of texts (a caller's object column with missing
cells, or a text array) is read in one pass: the texts the date cast or a
format's layout reads in full ("20230704", "20230704 12:30:00", "04/07/2023")
become day numbers and seconds of the day, and the results are written
straight into the array the cell-by-cell route would build. Every other cell
(none, an unreadable text, a text spelt otherwise than in full, an object of
another kind) goes through the function's own per-cell body, alone and in
order, so its result, its warning and its error are the date service's own.

A layout is a format of the fields "%Y", "%m", "%d", "%H", "%M", "%S", "%a",
"%A", "%b", "%B", "%j", "%y", "%I", "%p", "%U", "%W", "%w", "%e", "%%" and
printable ASCII characters, its names and numbers written as the C library's
"C" locale writes them (and read: a format of the day of the year, the week
numbers or "%e" is written only); any other format, one whose locale fields the
running locale writes otherwise, an unusual call, or a name the route stands
for that has been replaced, leaves the whole call to the lifting. The route
answers None then.

Numbers are read as the date service's constructors read them: a float's
fraction of a day or of a second rounded as the host rounds it, and a float
the host refuses (not a number, an infinity, a date outside years 1 to 9999)
answered none here, as its per-cell call answers it.
"""

from __future__ import annotations

import datetime as _dt
import locale
from typing import Any, Callable

import numpy as np

from zentrim.core.datetime import Date, DateTime, _types
from zentrim.core.datetime import date_settings as _settings

from . import _date_arrays, _given_data, _held_bytes, _kernels, _size_limit
from . import base as _base

_kernel = _kernels.date_text

# Truth values whose test cannot fail or run code of the caller's.
_PLAIN_FLAGS = (bool, int, np.bool_, type(None))
_DAY, _MOMENT = 1, 2
_ISO_DAY = "%Y-%m-%d"
_ISO_MOMENT = "%Y-%m-%dT%H:%M:%S"
# The ISO texts read here, the host's reader taking any other: extended and
# basic dates, and dates and times of either separator.
_ISO_LAYOUTS = (_ISO_DAY, _ISO_MOMENT, "%Y%m%d", "%Y-%m-%d %H:%M:%S")
# The ISO text of the kit's date-times, always at UTC.
_ISO_UTC_MOMENT = _ISO_MOMENT + "+00:00"
# The widest ISO text of a date and time the per-cell body writes for a cell
# not read here: microseconds, and an offset to the microsecond.
_ISO_WIDEST = len("9999-12-31T23:59:59.999999+23:59:59.999999")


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

        return _date_arrays._routed(lift, guarded)(func)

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
    column = _date_arrays.read_column(values)
    if column is None:
        return None
    kinds = np.where(column.seconds < 0, _DAY, _MOMENT).astype(np.uint8)
    if not _weighed(values, kinds, column.declined.size, widths, widest, others):
        return None
    seconds = np.maximum(column.seconds, 0).astype(np.int32)
    result = _kernel.write_texts(column.days, seconds, kinds, formats[0], formats[1])
    if result is None:
        return None
    return _date_arrays.merge(result, column.declined, answer)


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


# --- the date cast ----------------------------------------------------------------


def cast(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("default", "only_date"), (None, False))
    if options is None or type(options[1]) not in _PLAIN_FLAGS:
        return None
    # Dates given as values are left to the per-cell body, which hands them over as they are.
    read = _kernel.read_cast(values)
    if read is None:
        return None
    days, seconds, kinds = read
    if not kinds.any():
        return None  # nothing read here: the lifting builds what the defaults make
    if options[1]:
        kinds = np.minimum(kinds, _DAY)
    result = _make_values(days, seconds, kinds)
    return _date_arrays.merge(result, np.flatnonzero(kinds == 0), answer)


# --- readers: a text read in a format, none for what does not read -----------------


def _read_values(
    values: np.ndarray, layouts: tuple[str, ...], with_time: Any, answer: Callable[[int], Any]
) -> np.ndarray | None:
    if type(with_time) not in _PLAIN_FLAGS:
        return None
    first = _kernel.read_texts(values, layouts[0])
    if first is None:
        return None
    days, seconds, cells = first
    for layout in layouts[1:]:
        if not (cells == 2).any():
            break
        read = _kernel.read_texts(values, layout)
        if read is None:
            return None
        # A cell the first layout left is read in the next one.
        more = (cells == 2) & (read[2] == 0)
        days = np.where(more, read[0], days)
        seconds = np.where(more, read[1], seconds)
        cells = np.where(more, 0, cells)
    kinds = np.where(cells == 0, _MOMENT if with_time else _DAY, 0).astype(np.uint8)
    result = _make_values(days, seconds, kinds)
    # None itself is no text: the constructor refuses it, and the body answers none without a word.
    return _date_arrays.merge(result, np.flatnonzero(cells == 2), answer)


def from_date_format(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("input_format", "with_time"), (_REQUIRED, False))
    if options is None or type(options[0]) is not str or _kernel.layout_width(options[0], True) is None:
        return None
    if not _c_locale_fields(options[0]):
        return None
    try:
        cap = _size_limit.limit()
    except ValueError:
        return None  # a setting the limit cannot read: the body meets it at the first text it weighs
    if cap is not None and _read_format_size(options[0]) > cap:
        return None  # the per-cell body weighs it against the limit and its allowance
    return _read_values(values, (options[0],), options[1], answer)


def from_iso_format(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("with_time",), (False,))
    if options is None:
        return None
    return _read_values(values, _ISO_LAYOUTS, options[0], answer)


# The host's reader builds the pattern of a format directive by directive,
# copying the rest of the format and the pattern built so far at each one,
# and does it again for every text when the pattern does not compile (a
# directive given twice): a format of many directives costs the square of its
# length. A directive's pattern runs to a few dozen characters ("%%" to one).
_DIRECTIVE_PATTERN = 64


def weigh_read_format(input_format: str, text: str) -> None:
    """Refuses, past the size limit, the building of the pattern the host's reader makes of ``input_format``.

    A format of L characters, D directives of which F are fields (any but
    "%%"), is weighed at D L + 64 F F: the format copied once per directive,
    and each field's pattern once per field after it. A size no larger than
    the text and its format together is never refused.
    """
    size = _read_format_size(input_format)
    if size:
        _size_limit.check_cells(1, size, len(input_format) + len(text))


def _read_format_size(input_format: str) -> int:
    directives = input_format.count("%")
    literal = input_format.count("%%")
    fields = directives - 2 * literal
    return (literal + fields) * len(input_format) + _DIRECTIVE_PATTERN * fields * fields


# --- timestamps and day numbers ----------------------------------------------------

_EPOCH_DAY = 719163  # 1 January 1970
_LAST_DAY = 3652059  # 31 December 9999
_SECONDS_PER_DAY = 86400
# The timestamps of the calendar's first and last second, at UTC.
_FIRST_SECOND = (1 - _EPOCH_DAY) * _SECONDS_PER_DAY
_LAST_SECOND = (_LAST_DAY + 1 - _EPOCH_DAY) * _SECONDS_PER_DAY - 1


def _plain_column(values: np.ndarray, args: tuple, kwargs: dict) -> _date_arrays.Column | None:
    """The dates of ``values`` as ``_date_arrays.read_column`` reads them; None with any argument or for a
    column it does not read."""
    if args or kwargs:
        return None
    return _date_arrays.read_column(values)


def to_timestamp(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    column = _plain_column(values, args, kwargs)
    if column is None:
        return None
    # A plain date counts from its midnight, UTC; whole seconds are exact as floats.
    seconds = (column.days - _EPOCH_DAY) * _SECONDS_PER_DAY + np.maximum(column.seconds, 0)
    return _date_arrays.merge(seconds.astype(np.float64), column.declined, answer)


def to_ordinal_days(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    column = _plain_column(values, args, kwargs)
    if column is None:
        return None
    return _date_arrays.merge(column.days, column.declined, answer)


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
    return _date_arrays.merge(result, declined, answer)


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
    return _date_arrays.merge(result, np.flatnonzero(kinds == _OTHER), answer)


_DAY_TEXT = _settings.DEFAULT_DATE_FORMAT

# A required argument not given: no format, so the call is left to the lifting.
_REQUIRED = object()
