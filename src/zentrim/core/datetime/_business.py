"""Business-day searches over the holiday source, in day numbers.

Each operation reads ``calendar.get_holidays`` when it runs. The built-in
source is answered from cached day numbers; any other source (a patched
function) is asked for its mapping on every call, so its changes show at once.
Searches whose span is not known beforehand load the years they estimate and
widen them (doubling) until the answer lies inside what was loaded: holidays
outside the loaded years cannot move such an answer.
"""

from __future__ import annotations

import datetime as _dt
import functools

from . import _native
from . import calendar as _calendar

BusinessCalendar = _native.BusinessCalendar
MIN_DAY = _native.MIN_DAY
MAX_DAY = _native.MAX_DAY
MIN_YEAR, MAX_YEAR = 1, 9999

NO_HOLIDAYS = BusinessCalendar([])

year_of = _native.year_of


def _first_day(year: int) -> int:
    return _dt.date(year, 1, 1).toordinal()


def _last_day(year: int) -> int:
    return _dt.date(year, 12, 31).toordinal()


@functools.lru_cache(maxsize=256)
def _builtin(calendar: str, first_year: int, last_year: int) -> BusinessCalendar:
    return BusinessCalendar(_calendar._day_numbers(calendar, first_year, last_year))


def _day_number_of(key) -> int:
    if isinstance(key, _dt.datetime):
        return key.date().toordinal()
    if isinstance(key, _dt.date):
        return key.toordinal()
    raise TypeError(f"holiday mapping keys must be dates, not {type(key).__name__}")


def holidays_for(calendar, first_year: int, last_year: int) -> BusinessCalendar:
    """The business calendar of ``calendar`` for the years first..last."""
    if calendar is None:
        return NO_HOLIDAYS
    source = _calendar.get_holidays
    if source is _calendar._BUILTIN_SOURCE:
        if not isinstance(calendar, str):
            _calendar._rule_set(calendar)  # raises the source's TypeError
        return _builtin(str(calendar), first_year, last_year)
    mapping = source(calendar, years=list(range(first_year, last_year + 1)))
    return BusinessCalendar([_day_number_of(key) for key in mapping])


def _overflow() -> OverflowError:
    return OverflowError("date value out of range")


def _widening_search(calendar, day: int, estimate: int | None, forward: bool, search):
    """Runs ``search(business_calendar)`` over loaded years until its answer is covered.

    ``estimate`` is the answer with weekends alone (None when even that leaves
    the calendar, in which case holidays cannot bring it back).
    """
    if estimate is None:
        return None
    lo, hi = sorted((year_of(min(max(day, MIN_DAY), MAX_DAY)), year_of(estimate)))
    while True:
        found = search(holidays_for(calendar, lo, hi))
        if found is None:
            return None
        if _first_day(lo) <= found <= _last_day(hi):
            return found
        span = hi - lo + 1
        if forward:
            hi = min(MAX_YEAR, max(year_of(found), hi + span))
        else:
            lo = max(MIN_YEAR, min(year_of(found), lo - span))


def shift(day: int, n: int, calendar) -> int:
    """The n-th business day after (n > 0) or before (n < 0) ``day``; ``day`` itself for 0."""
    if n == 0:
        return day
    if abs(n) > MAX_DAY:
        raise _overflow()
    if calendar is None:
        found = NO_HOLIDAYS.shift(day, n)
    else:
        found = _widening_search(calendar, day, NO_HOLIDAYS.shift(day, n), n > 0, lambda cal: cal.shift(day, n))
    if found is None:
        raise _overflow()
    return found


def count(first: int, stop: int, calendar) -> int:
    """Business days in [first, stop)."""
    if stop <= first:
        return 0
    cal = holidays_for(calendar, year_of(first), year_of(stop - 1))
    return cal.count(first, stop)


def is_business_day(day: int, calendar) -> bool:
    year = year_of(day)
    return holidays_for(calendar, year, year).is_business_day(day)


def first_qualifying(first: int, last: int, bizdays: bool, calendar):
    if not bizdays and calendar is None:
        return first
    cal = holidays_for(calendar, year_of(first), year_of(last))
    return cal.first_qualifying(first, last, bool(bizdays))


def last_qualifying(first: int, last: int, bizdays: bool, calendar):
    if not bizdays and calendar is None:
        return last
    cal = holidays_for(calendar, year_of(first), year_of(last))
    return cal.last_qualifying(first, last, bool(bizdays))


def weekday_on_or_after(day: int, weekday: int, n: int, calendar):
    """The n-th business day on ``weekday`` from ``day`` on (``day`` included), or None."""
    if n > MAX_DAY:
        return None
    estimate = NO_HOLIDAYS.weekday_on_or_after(day, weekday, n)
    return _widening_search(calendar, day, estimate, True, lambda cal: cal.weekday_on_or_after(day, weekday, n))


def weekday_before(day: int, weekday: int, n: int, calendar):
    """The n-th business day on ``weekday`` strictly before ``day``, or None."""
    if n > MAX_DAY:
        return None
    estimate = NO_HOLIDAYS.weekday_before(day, weekday, n)
    return _widening_search(calendar, day, estimate, False, lambda cal: cal.weekday_before(day, weekday, n))


def shift_or_none(day: int, n: int, calendar):
    try:
        return shift(day, n, calendar)
    except OverflowError:
        return None
