"""The native array route of the date functions, taken cell by cell.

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
route's gathering gives. The holidays come from the date service's holiday
source, ``calendar.get_holidays``, read once per call for the years the read
cells need.

Another route takes a column this way in three steps::

    column = read_column(values)
    if column is None:
        return None  # the caller walks the cells itself
    native = compute(column.days, column.seconds)  # no Python code of the caller's runs here
    return merge(native, column.declined, lambda i: per_cell(values[i]))

Every route here answers None where it does not take the call: no cell it
reads, an argument it does not cover, a holiday source that fails, a result
past the calendar or past the holidays read, or a name the route stands for
replaced (``watch``). The caller then walks the array cell by cell through
the date service, which gives every result, warning and error of its own.
"""

from __future__ import annotations

import datetime as _dt
from types import SimpleNamespace
from typing import Any, Callable, NamedTuple

import numpy as np

from zentrim.core.datetime import Date, DateTime
from zentrim.core.datetime import calendar as _calendar

from .._originals import originals
from . import _held_bytes, _kernels, _weights
from .base import _check_arguments

_kernel = _kernels.date

_PERIODICITY_CODES = {"D": 0, "B": 1, "W": 2, "M": 3, "Y": 4}
_PERIOD_CODES = {"week": 0, "month": 1, "quarter": 2, "year": 3}
_NO_HOLIDAYS: np.ndarray = np.empty(0, dtype=np.int64)
_NO_TIME: np.ndarray = np.array([-1], dtype=np.int64)
_FIRST_DAY = 1
_LAST_DAY = _dt.date.max.toordinal()
# Truth values whose test cannot fail or run code of the caller's.
_PLAIN_FLAGS = (bool, int, np.bool_, type(None))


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


def _periodicity_code(periodicity: Any) -> int | None:
    if type(periodicity) is not str:
        return None
    return _PERIODICITY_CODES.get(periodicity)


def _holidays(calendar: Any, years: list[int]) -> np.ndarray | None:
    """Day numbers of the holidays of ``calendar`` in ``years``, read from the holiday source once.

    None when the source fails, or answers a key that is no date or lies
    outside the years asked: the date service asks for fewer years at a time,
    and such a source may answer it otherwise.
    """
    if calendar is None or not years:
        return _NO_HOLIDAYS
    asked = set(years)
    try:
        mapping = _calendar.get_holidays(calendar, years=years)
        days = []
        for key in mapping:
            # A date and time counts by its day, as the service counts it.
            if not isinstance(key, _dt.date) or key.year not in asked:
                return None
            days.append(key.toordinal())
    except Exception:
        return None  # the cell-by-cell route meets the same failure and raises it
    return np.array(days, dtype=np.int64)


def _year_span(first_day: int, last_day: int) -> list[int]:
    first = _dt.date.fromordinal(max(_FIRST_DAY, first_day)).year
    last = _dt.date.fromordinal(min(_LAST_DAY, last_day)).year
    return list(range(first, last + 1))


def _keep_unmoved_dates(values: np.ndarray, periods: np.ndarray, result: np.ndarray) -> None:
    # A move by 0 hands back the very Date it was given.
    if values.dtype.kind != "O":
        return
    unmoved = np.flatnonzero(np.broadcast_to(periods == 0, values.shape))
    for i in unmoved:
        if type(values[i]) is Date:
            result[i] = values[i]


def delta(date: Any, period: Any, periodicity: Any, calendar: Any, answer: Callable[[int], Any]) -> np.ndarray | None:
    """``date_delta`` of an array of dates by one period (a host integer) or an integer array of periods.

    ``answer(i)`` is the cell-by-cell route's call for the date at ``i``.
    """
    code = _periodicity_code(periodicity)
    if code is None:
        return None
    if type(period) is int:
        if not -(2**62) < period < 2**62:
            return None
        periods = np.array([period], dtype=np.int64)
    elif type(period) is np.ndarray and period.ndim == 1 and period.dtype.kind == "i":
        periods = period.astype(np.int64)
    else:
        return None
    column = read_column(date)
    if column is None:
        return None
    moved = _moved(column.days, periods, code, calendar)
    if moved is None:
        return None
    result = _kernel.make_dates(moved, Date)
    _keep_unmoved_dates(date, periods, result)
    return merge(result, column.declined, answer)


def _moved(days: np.ndarray, periods: np.ndarray, code: int, calendar: Any) -> np.ndarray | None:
    """The days moved by their periods (one, or one per day), or None where the route does not take the move."""
    if int(np.abs(periods).max()) > _LAST_DAY or int(periods.min()) < -_LAST_DAY:
        return None  # past the calendar whatever the day: the date service raises its error
    covered_first, covered_last = _FIRST_DAY, _LAST_DAY
    holidays = _NO_HOLIDAYS
    if code == _PERIODICITY_CODES["B"] and calendar is not None:
        # Weekends alone take a move of n business days about 1.4 n days away;
        # the margin leaves room for the holidays on the way, and a move that
        # still ends outside the years read goes cell by cell.
        reach = 2 * int(np.abs(periods).max()) + 60
        years = _year_span(int(days.min()) - reach, int(days.max()) + reach)
        read = _holidays(calendar, years)
        if read is None:
            return None
        holidays = read
        covered_first = _dt.date(years[0], 1, 1).toordinal()
        covered_last = _dt.date(years[-1], 12, 31).toordinal()
    return _kernel.shift(days, periods, code, holidays, covered_first, covered_last)


def _side(value: Any) -> Column | None:
    if type(value) is Date:
        return Column(np.array([value.toordinal()], dtype=np.int64), _NO_TIME, _NO_HOLIDAYS)
    return read_column(value)


def diff(start: Any, end: Any, periodicity: Any, calendar: Any, answer: Callable[[int], Any]) -> np.ndarray | None:
    """``dates_diff`` of arrays of dates, or of one ``Date`` against an array.

    ``answer(i)`` is the cell-by-cell route's call for the pair at ``i``,
    asked for every pair of which either date is not read.
    """
    code = _periodicity_code(periodicity)
    if code is None:
        return None
    starts, ends = _side(start), _side(end)
    if starts is None or ends is None:
        return None
    holidays = _NO_HOLIDAYS
    if code == _PERIODICITY_CODES["B"] and calendar is not None:
        low = min(int(starts.days.min()), int(ends.days.min()))
        high = max(int(starts.days.max()), int(ends.days.max()))
        read = _holidays(calendar, _year_span(low, high))
        if read is None:
            return None
        holidays = read
    result = _kernel.diff(starts.days, ends.days, code, holidays)
    return merge(result, np.union1d(starts.declined, ends.declined), answer)


def _options(args: tuple, kwargs: dict) -> tuple[Any, Any] | None:
    """``bdays`` and ``calendar`` of a call of a period-bound function, or None for an unusual call."""
    names = ("bdays", "calendar")
    if len(args) > 2 or any(name not in names for name in kwargs):
        return None
    values = dict(zip(names, args, strict=False))
    for name, value in kwargs.items():
        if name in values:
            return None
        values[name] = value
    return values.get("bdays", False), values.get("calendar")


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


def bound_route(lift: Callable, period: str, latest: bool) -> Callable[[Callable], Callable]:
    """Lifts a first- or last-day function with ``lift`` and puts the native route in front of it."""
    period_code = _PERIOD_CODES[period]
    return _routed(
        lift, lambda values, args, kwargs, answer: _bounds(values, args, kwargs, period_code, latest, answer)
    )


def _bound_days(
    values: np.ndarray, args: tuple, kwargs: dict, period_code: int, latest: bool
) -> tuple[np.ndarray, Column] | None:
    """The first or last qualifying day of each cell's period (0 where none qualifies), and the column read."""
    options = _options(args, kwargs)
    if options is None:
        return None
    bdays, calendar = options
    if type(bdays) not in _PLAIN_FLAGS:
        return None
    bizdays = bool(bdays)
    column = read_column(values)
    if column is None:
        return None
    holidays = _NO_HOLIDAYS
    if bizdays or calendar is not None:
        years = _kernel.years(column.days, period_code == _PERIOD_CODES["week"])
        read = _holidays(calendar, years)
        if read is None:
            return None
        holidays = read
    found = _kernel.bounds(column.days, period_code, latest, bizdays, calendar is not None, holidays)
    return found, column


def _bounds(
    values: np.ndarray, args: tuple, kwargs: dict, period_code: int, latest: bool, answer: Callable[[int], Any]
) -> np.ndarray | None:
    found = _bound_days(values, args, kwargs, period_code, latest)
    if found is None:
        return None
    days, column = found
    return merge(_kernel.make_dates(days, Date), column.declined, answer)


def is_bound_route(lift: Callable, period: str, latest: bool) -> Callable[[Callable], Callable]:
    """Lifts an is-first- or is-last-day test with ``lift`` and puts the native route in front of it."""
    period_code = _PERIOD_CODES[period]

    def route(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> np.ndarray | None:
        found = _bound_days(values, args, kwargs, period_code, latest)
        if found is None:
            return None
        days, column = found
        # The day qualifies when it is its period's own first or last qualifying day.
        return merge(days == column.days, column.declined, answer)

    return _routed(lift, route)


def is_bday_route(lift: Callable) -> Callable[[Callable], Callable]:
    """Lifts the business-day test with ``lift`` and puts the native route in front of it."""
    return _routed(lift, _is_bday)


def _calendar_argument(args: tuple, kwargs: dict) -> tuple[bool, Any]:
    """The ``calendar`` of a call whose only option it is; (False, None) for an unusual call."""
    if (args and kwargs) or len(args) > 1 or any(name != "calendar" for name in kwargs):
        return False, None
    return True, args[0] if args else kwargs.get("calendar")


def _is_bday(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> np.ndarray | None:
    usual, calendar = _calendar_argument(args, kwargs)
    if not usual:
        return None
    column = read_column(values)
    if column is None:
        return None
    holidays = _holidays(calendar, _kernel.years(column.days)) if calendar is not None else _NO_HOLIDAYS
    if holidays is None:
        return None
    return merge(_kernel.is_business_day(column.days, holidays), column.declined, answer)


def neighbour_route(lift: Callable, step: int) -> Callable[[Callable], Callable]:
    """Lifts ``previous_bizday`` (step -1) or ``next_bizday`` (step 1) with ``lift``, the native route in front."""
    periods = np.array([step], dtype=np.int64)

    def route(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> np.ndarray | None:
        usual, calendar = _calendar_argument(args, kwargs)
        column = read_column(values) if usual else None
        if column is None:
            return None
        moved = _moved(column.days, periods, _PERIODICITY_CODES["B"], calendar)
        return None if moved is None else merge(_kernel.make_dates(moved, Date), column.declined, answer)

    return _routed(lift, route)


_PART_CODES = {
    "year": 0,
    "quarter": 1,
    "month": 2,
    "day": 3,
    "weekday": 4,
    "day_of_year": 5,
    "week_of_year": 6,
    "week_of_month": 7,
}
# The names as the date service writes them (1 January 2001 was a Monday).
_NAMES = {
    "month_name": ("month", np.array([Date(2001, m, 1).month_name for m in range(1, 13)])),
    "day_name": ("weekday", np.array([Date(2001, 1, d).day_name for d in range(1, 8)])),
}
# Each time part as (seconds per unit, units per next part).
_TIME_PARTS = {"hour": (3600, 24), "minute": (60, 60), "second": (1, 60)}


def part_route(lift: Callable, part: str) -> Callable[[Callable], Callable]:
    """Lifts a part getter with ``lift`` and puts the native route in front of it."""
    return _routed(lift, lambda values, args, kwargs, answer: None if args or kwargs else _part(values, part, answer))


def _part(values: np.ndarray, part: str, answer: Callable[[int], Any]) -> np.ndarray | None:
    column = read_column(values)
    if column is None:
        return None
    if part in _TIME_PARTS:
        unit, count = _TIME_PARTS[part]
        seconds = column.seconds
        result = seconds // unit % count
        plain = seconds < 0
        plain[column.declined] = False
        if plain.any():
            # A plain date has no time of day.
            result = result.astype(object)
            result[plain] = None
        return merge(result, column.declined, answer)
    if part in _NAMES:
        source, table = _NAMES[part]
        index = _kernel.parts(column.days, _PART_CODES[source]) - (1 if source == "month" else 0)
        names = table[index]
        # As numpy builds it from the names themselves: as wide as the longest one present.
        width = int(np.char.str_len(table)[np.unique(index)].max())
        return merge(names.astype(f"<U{width}"), column.declined, answer)
    return merge(_kernel.parts(column.days, _PART_CODES[part]), column.declined, answer)


# Single arguments whose reading cannot log, fail differently from call to
# call, or run code of the caller's.
# Exactly these types: a subclass may read itself otherwise on every call.
_PLAIN_SINGLES = (type(None), bool, int, float, str)
_NUMPY_SINGLES = (np.integer, np.floating, np.str_, np.bool_)


def _plain_single(value: Any) -> bool:
    kind = type(value)
    return kind in _PLAIN_SINGLES or (issubclass(kind, _NUMPY_SINGLES) and kind.__module__ == "numpy")


def _plain_singles(args: tuple, kwargs: dict) -> bool:
    return all(_plain_single(value) for value in (*args, *kwargs.values()))


# Cells whose text is the same for equal cells; the texts hash and compare alike.
_TEXT_KEYS = (str, np.str_)
_NUMBER_KEYS = (int, float, bool)


def distinct_route(
    lift: Callable, clean: Callable[[tuple, dict], bool] = _plain_singles
) -> Callable[[Callable], Callable]:
    """Lifts a function over a column of texts (positions such as "first" or "15th") with ``lift``, each
    distinct cell asked once.

    For the date-expression functions, whose answer for a cell depends on the
    cell's text alone while the other arguments are single values that
    ``clean`` accepts: such a call logs nothing, so asking a text once gives
    every cell holding it the answer the cell-by-cell route gives it. The
    cells are asked in order at their first appearance, so the first error is
    the cell-by-cell route's. Numbers are asked once per type and value; any
    other cell is asked alone, each time.
    """

    def route(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> Any:
        if values.ndim != 1 or values.size == 0 or values.dtype.kind not in ("U", "O"):
            return None
        if not _unreplaced() or not clean(args, kwargs):
            return None
        known: dict[Any, Any] = {}
        answers = []
        for i, cell in enumerate(values.tolist()):
            kind = type(cell)
            if kind in _TEXT_KEYS or cell is None:
                key: Any = cell
            elif kind in _NUMBER_KEYS:
                key = (kind, cell)  # 1, 1.0 and True are one key alone, and read as different texts
            else:
                answers.append(answer(i))  # asked alone: its text may be its own each time
                continue
            if key not in known:
                known[key] = answer(i)
            answers.append(known[key])
        return np.array(answers)

    return _routed(lift, route)


def clean_date_argument(args: tuple, kwargs: dict) -> bool:
    """Whether the single ``date`` of a call (the first argument after the column) is read with no warning,
    and the other arguments are plain: a relative business-day function then logs nothing for any cell."""
    if args:
        date, others = args[0], (*args[1:], *kwargs.values())
    elif "date" in kwargs:
        date, others = kwargs["date"], tuple(value for name, value in kwargs.items() if name != "date")
    else:
        return False
    if type(date) is str:
        if _kernel.read_cells(np.array([date], dtype=object), Date) is None:
            return False
    elif type(date) not in (Date, DateTime):
        return False
    return _plain_singles(others, {})
