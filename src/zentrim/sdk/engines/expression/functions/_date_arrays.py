"""The native array route of the date functions.

A one-dimensional array whose cells are all plain date texts (eight digits
naming a real day) or ``Date`` values is read into day numbers at once and
computed by the calendar kernels; the results are built straight into the
array that the cell-by-cell route would build. The holidays come from the
date service's holiday source, ``calendar.get_holidays``, read once per call
for the years the call needs.

Every function here answers None where it does not take the call: a cell
that the route does not read (an unreadable text, which must log its
warning, a ``DateTime``, none, a nested array), an argument it does not
cover, a holiday source that fails, or a result past the calendar or past the
holidays read. The caller then walks the array cell by cell through the date
service, which gives every result, warning and error of its own.
"""

from __future__ import annotations

import datetime as _dt
from typing import Any, Callable

import numpy as np

from zentrim.core.datetime import Date
from zentrim.core.datetime import calendar as _calendar

from . import _kernels
from .base import _check_arguments

_kernel = _kernels.date

_PERIODICITY_CODES = {"D": 0, "B": 1, "W": 2, "M": 3, "Y": 4}
_PERIOD_CODES = {"week": 0, "month": 1, "quarter": 2, "year": 3}
_NO_HOLIDAYS: np.ndarray = np.empty(0, dtype=np.int64)
_FIRST_DAY = 1
_LAST_DAY = _dt.date.max.toordinal()
# Truth values whose test cannot fail or run code of the caller's.
_PLAIN_FLAGS = (bool, int, np.bool_, type(None))


def _days(values: Any) -> np.ndarray | None:
    """Day numbers of a non-empty one-dimensional array of plain date texts or ``Date`` values."""
    if type(values) is not np.ndarray or values.ndim != 1 or values.size == 0:
        return None
    if values.dtype.kind not in ("U", "O"):
        return None
    return _kernel.read_days(values, Date)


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


def delta(date: Any, period: Any, periodicity: Any, calendar: Any) -> np.ndarray | None:
    """``date_delta`` of an array of dates by one period (a host integer) or an integer array of periods."""
    code = _periodicity_code(periodicity)
    if code is None:
        return None
    days = _days(date)
    if days is None:
        return None
    if type(period) is int:
        if not -(2**62) < period < 2**62:
            return None
        periods = np.array([period], dtype=np.int64)
    elif type(period) is np.ndarray and period.ndim == 1 and period.dtype.kind == "i":
        periods = period.astype(np.int64)
    else:
        return None
    moved = _moved(days, periods, code, calendar)
    if moved is None:
        return None
    result = _kernel.make_dates(moved, Date)
    _keep_unmoved_dates(date, periods, result)
    return result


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


def _side(value: Any) -> np.ndarray | None:
    if type(value) is Date:
        return np.array([value.toordinal()], dtype=np.int64)
    return _days(value)


def diff(start: Any, end: Any, periodicity: Any, calendar: Any) -> np.ndarray | None:
    """``dates_diff`` of arrays of dates, or of one ``Date`` against an array."""
    code = _periodicity_code(periodicity)
    if code is None:
        return None
    starts, ends = _side(start), _side(end)
    if starts is None or ends is None:
        return None
    holidays = _NO_HOLIDAYS
    if code == _PERIODICITY_CODES["B"] and calendar is not None:
        low = min(int(starts.min()), int(ends.min()))
        high = max(int(starts.max()), int(ends.max()))
        read = _holidays(calendar, _year_span(low, high))
        if read is None:
            return None
        holidays = read
    return _kernel.diff(starts, ends, code, holidays)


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


def _routed(lift: Callable, route: Callable[[np.ndarray, tuple, dict], Any]) -> Callable[[Callable], Callable]:
    """Lifts a function with ``lift`` and puts ``route(values, args, kwargs)`` in front of it for numpy arrays.

    The route answers the whole call, or None to leave it to the lifting.
    """

    def decorate(func: Callable) -> Callable:
        lifted = lift(func)

        def wrapper(value: Any, *args: Any, **kwargs: Any) -> Any:
            if type(value) is np.ndarray:
                _check_arguments(func, value, *args, **kwargs)
                routed = route(value, args, kwargs)
                if routed is not None:
                    return routed
            return lifted(value, *args, **kwargs)

        return _as_lifted(wrapper, lifted)

    return decorate


def bound_route(lift: Callable, period: str, latest: bool) -> Callable[[Callable], Callable]:
    """Lifts a first- or last-day function with ``lift`` and puts the native route in front of it."""
    period_code = _PERIOD_CODES[period]
    return _routed(lift, lambda values, args, kwargs: _bounds(values, args, kwargs, period_code, latest))


def _bounds(values: np.ndarray, args: tuple, kwargs: dict, period_code: int, latest: bool) -> np.ndarray | None:
    options = _options(args, kwargs)
    if options is None:
        return None
    bdays, calendar = options
    if type(bdays) not in _PLAIN_FLAGS:
        return None
    bizdays = bool(bdays)
    days = _days(values)
    if days is None:
        return None
    holidays = _NO_HOLIDAYS
    if bizdays or calendar is not None:
        years = _kernel.years(days, period_code == _PERIOD_CODES["week"])
        read = _holidays(calendar, years)
        if read is None:
            return None
        holidays = read
    found = _kernel.bounds(days, period_code, latest, bizdays, calendar is not None, holidays)
    return _kernel.make_dates(found, Date)


def is_bday_route(lift: Callable) -> Callable[[Callable], Callable]:
    """Lifts the business-day test with ``lift`` and puts the native route in front of it."""
    return _routed(lift, _is_bday)


def _calendar_argument(args: tuple, kwargs: dict) -> tuple[bool, Any]:
    """The ``calendar`` of a call whose only option it is; (False, None) for an unusual call."""
    if (args and kwargs) or len(args) > 1 or any(name != "calendar" for name in kwargs):
        return False, None
    return True, args[0] if args else kwargs.get("calendar")


def _is_bday(values: np.ndarray, args: tuple, kwargs: dict) -> np.ndarray | None:
    usual, calendar = _calendar_argument(args, kwargs)
    if not usual:
        return None
    days = _days(values)
    if days is None:
        return None
    holidays = _holidays(calendar, _kernel.years(days)) if calendar is not None else _NO_HOLIDAYS
    if holidays is None:
        return None
    return _kernel.is_business_day(days, holidays)


def neighbour_route(lift: Callable, step: int) -> Callable[[Callable], Callable]:
    """Lifts ``previous_bizday`` (step -1) or ``next_bizday`` (step 1) with ``lift``, the native route in front."""
    periods = np.array([step], dtype=np.int64)

    def route(values: np.ndarray, args: tuple, kwargs: dict) -> np.ndarray | None:
        usual, calendar = _calendar_argument(args, kwargs)
        days = _days(values) if usual else None
        moved = None if days is None else _moved(days, periods, _PERIODICITY_CODES["B"], calendar)
        return None if moved is None else _kernel.make_dates(moved, Date)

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
_TIME_PARTS = ("hour", "minute", "second")


def part_route(lift: Callable, part: str) -> Callable[[Callable], Callable]:
    """Lifts a part getter with ``lift`` and puts the native route in front of it."""
    return _routed(lift, lambda values, args, kwargs: None if args or kwargs else _part(values, part))


def _part(values: np.ndarray, part: str) -> np.ndarray | None:
    days = _days(values)
    if days is None:
        return None
    if part in _TIME_PARTS:
        return np.array([None] * len(days))  # a plain date has no time of day
    if part in _NAMES:
        source, table = _NAMES[part]
        index = _kernel.parts(days, _PART_CODES[source]) - (1 if source == "month" else 0)
        names = table[index]
        # As numpy builds it from the names themselves: as wide as the longest one present.
        width = int(np.char.str_len(table)[np.unique(index)].max())
        return names.astype(f"<U{width}")
    return _kernel.parts(days, _PART_CODES[part])
