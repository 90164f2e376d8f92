"""The native routes of the date functions that move dates through the calendar.

Moves by periods (``delta``), spans between dates (``diff``), the first and
last days of a period and the tests for them, the business-day test and the
neighbouring business days, over a column read by ``_date_columns``. The
holidays come from the date service's holiday source,
``calendar.get_holidays``, read once per call for the years the read cells
need.

Every route here answers None where it does not take the call: no cell it
reads, an argument it does not cover, a holiday source that fails, or a result
past the calendar or past the holidays read. The caller then walks the array
cell by cell through the date service.
"""

from __future__ import annotations

import datetime as _dt
from typing import Any, Callable

import numpy as np

from zentrim.core.datetime import Date
from zentrim.core.datetime import calendar as _calendar

from . import _date_columns, _kernels

_kernel = _kernels.date

_PERIODICITY_CODES = {"D": 0, "B": 1, "W": 2, "M": 3, "Y": 4}
_PERIOD_CODES = {"week": 0, "month": 1, "quarter": 2, "year": 3}
_NO_HOLIDAYS: np.ndarray = np.empty(0, dtype=np.int64)
_NO_TIME: np.ndarray = np.array([-1], dtype=np.int64)
_FIRST_DAY = 1
_LAST_DAY = _dt.date.max.toordinal()
# Truth values whose test cannot fail or run code of the caller's.
_PLAIN_FLAGS = (bool, int, np.bool_, type(None))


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
    column = _date_columns.read_column(date)
    if column is None:
        return None
    moved = _moved(column.days, periods, code, calendar)
    if moved is None:
        return None
    result = _kernel.make_dates(moved, Date)
    _keep_unmoved_dates(date, periods, result)
    return _date_columns.merge(result, column.declined, answer)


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


def _side(value: Any) -> _date_columns.Column | None:
    if type(value) is Date:
        return _date_columns.Column(np.array([value.toordinal()], dtype=np.int64), _NO_TIME, _NO_HOLIDAYS)
    return _date_columns.read_column(value)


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
    return _date_columns.merge(result, np.union1d(starts.declined, ends.declined), answer)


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


def bound_route(lift: Callable, period: str, latest: bool) -> Callable[[Callable], Callable]:
    """Lifts a first- or last-day function with ``lift`` and puts the native route in front of it."""
    period_code = _PERIOD_CODES[period]
    return _date_columns._routed(
        lift, lambda values, args, kwargs, answer: _bounds(values, args, kwargs, period_code, latest, answer)
    )


def _bound_days(
    values: np.ndarray, args: tuple, kwargs: dict, period_code: int, latest: bool
) -> tuple[np.ndarray, _date_columns.Column] | None:
    """The first or last qualifying day of each cell's period (0 where none qualifies), and the column read."""
    options = _options(args, kwargs)
    if options is None:
        return None
    bdays, calendar = options
    if type(bdays) not in _PLAIN_FLAGS:
        return None
    bizdays = bool(bdays)
    column = _date_columns.read_column(values)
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
    return _date_columns.merge(_kernel.make_dates(days, Date), column.declined, answer)


def is_bound_route(lift: Callable, period: str, latest: bool) -> Callable[[Callable], Callable]:
    """Lifts an is-first- or is-last-day test with ``lift`` and puts the native route in front of it."""
    period_code = _PERIOD_CODES[period]

    def route(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> np.ndarray | None:
        found = _bound_days(values, args, kwargs, period_code, latest)
        if found is None:
            return None
        days, column = found
        # The day qualifies when it is its period's own first or last qualifying day.
        return _date_columns.merge(days == column.days, column.declined, answer)

    return _date_columns._routed(lift, route)


def is_bday_route(lift: Callable) -> Callable[[Callable], Callable]:
    """Lifts the business-day test with ``lift`` and puts the native route in front of it."""
    return _date_columns._routed(lift, _is_bday)


def _calendar_argument(args: tuple, kwargs: dict) -> tuple[bool, Any]:
    """The ``calendar`` of a call whose only option it is; (False, None) for an unusual call."""
    if (args and kwargs) or len(args) > 1 or any(name != "calendar" for name in kwargs):
        return False, None
    return True, args[0] if args else kwargs.get("calendar")


def _is_bday(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> np.ndarray | None:
    usual, calendar = _calendar_argument(args, kwargs)
    if not usual:
        return None
    column = _date_columns.read_column(values)
    if column is None:
        return None
    holidays = _holidays(calendar, _kernel.years(column.days)) if calendar is not None else _NO_HOLIDAYS
    if holidays is None:
        return None
    return _date_columns.merge(_kernel.is_business_day(column.days, holidays), column.declined, answer)


def neighbour_route(lift: Callable, step: int) -> Callable[[Callable], Callable]:
    """Lifts ``previous_bizday`` (step -1) or ``next_bizday`` (step 1) with ``lift``, the native route in front."""
    periods = np.array([step], dtype=np.int64)

    def route(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> np.ndarray | None:
        usual, calendar = _calendar_argument(args, kwargs)
        column = _date_columns.read_column(values) if usual else None
        if column is None:
            return None
        moved = _moved(column.days, periods, _PERIODICITY_CODES["B"], calendar)
        return None if moved is None else _date_columns.merge(_kernel.make_dates(moved, Date), column.declined, answer)

    return _date_columns._routed(lift, route)
