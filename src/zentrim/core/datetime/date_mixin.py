"""Operations shared by ``Date`` and ``DateTime``: parts of a date, period
bounds, business days and moves by a period.

``timedelta`` is the kit's day-difference type, the host's with whole-number
components read through ``__index__`` (numpy integers included); adding one to
a ``Date`` or a ``DateTime`` keeps the kit's class.
"""

from __future__ import annotations

import datetime as _dt
import numbers
import operator
import time
from typing import Any, Protocol, Self, TypeVar

from . import _business, _native
from .date_settings import DEFAULT_TIME_FORMAT

__all__ = ["DateMixin", "timedelta", "PERIODICITIES", "INVALID_PERIODICITY"]

PERIODICITIES = ("D", "B", "W", "M", "Y")
INVALID_PERIODICITY = "Invalid periodicity. Please choose one of the following: D, B, W, M, Y."

_MONTH_NAMES = (
    "January",
    "February",
    "March",
    "April",
    "May",
    "June",
    "July",
    "August",
    "September",
    "October",
    "November",
    "December",
)
_DAY_NAMES = ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday")
# Abbreviations of the pretty form ("Jan. 11, 2024"); short names stay whole.
_PRETTY_MONTHS = ("Jan.", "Feb.", "March", "April", "May", "June", "July", "Aug.", "Sept.", "Oct.", "Nov.", "Dec.")


class timedelta(_dt.timedelta):
    """The host's ``timedelta`` that also takes integers of other kinds.

    The host refuses numpy integers as components, so a day count read from
    an integer array cell would not make a span while the same count as a
    float would.
    """

    __slots__ = ()

    def __new__(cls, days=0, seconds=0, microseconds=0, milliseconds=0, minutes=0, hours=0, weeks=0):
        def whole(value):
            if isinstance(value, numbers.Integral) and not isinstance(value, int):
                return operator.index(value)
            return value

        return super().__new__(
            cls,
            whole(days),
            whole(seconds),
            whole(microseconds),
            whole(milliseconds),
            whole(minutes),
            whole(hours),
            whole(weeks),
        )


def check_periodicity(periodicity) -> str:
    if not isinstance(periodicity, str) or periodicity not in PERIODICITIES:
        raise ValueError(INVALID_PERIODICITY)
    return periodicity


class _Day(Protocol):
    """What the mixin's methods read of ``self``: the members of the host's
    ``date`` (or ``datetime``) and the mixin's own hooks that use them."""

    @property
    def year(self) -> int: ...
    @property
    def month(self) -> int: ...
    @property
    def day(self) -> int: ...
    def toordinal(self) -> int: ...
    def weekday(self) -> int: ...
    def timetuple(self) -> time.struct_time: ...
    def strftime(self, format: str, /) -> str: ...
    def __add__(self, other: _dt.timedelta, /) -> Self: ...
    @classmethod
    def _day_type(cls) -> Any: ...
    def _moved_to(self, day: int) -> Self: ...
    def _bound(self, period: str, last: bool, bizdays: Any, calendar: Any) -> Any: ...
    def _is_bound(self, period: str, last: bool, bizdays: Any, calendar: Any) -> bool: ...


_DayT = TypeVar("_DayT", bound=_Day)


class DateMixin:
    """Calendar behaviour over the day of a ``date`` or ``datetime``.

    Weeks run Sunday to Saturday; quarters are January-March and so on.
    ``calendar`` names a holiday calendar of :mod:`.calendar` (None: no holidays).
    """

    __slots__ = ()

    # The class of day values produced by the period and business-day operations.
    @classmethod
    def _day_type(cls):  # pragma: no cover - overridden by Date and DateTime
        raise NotImplementedError

    def _moved_to(self: _DayT, day: int) -> _DayT:
        """This value moved to another day, keeping its class (and time of day)."""
        return self + timedelta(days=day - self.toordinal())

    # -- parts ---------------------------------------------------------------
    @property
    def quarter(self: _Day) -> int:
        return (self.month - 1) // 3 + 1

    @property
    def month_name(self: _Day) -> str:
        return _MONTH_NAMES[self.month - 1]

    @property
    def day_name(self: _Day) -> str:
        return _DAY_NAMES[self.weekday()]

    @property
    def day_of_year(self: _Day) -> int:
        return self.timetuple().tm_yday

    @property
    def week_of_year(self: _Day) -> int:
        return _native.week_of_year(self.toordinal())

    @property
    def week_of_month(self: _Day) -> int:
        return _native.week_of_month(self.toordinal())

    # -- periods -------------------------------------------------------------
    def _bound(self: _Day, period: str, last: bool, bizdays, calendar):
        first_day, last_day = _native.period_bounds(self.toordinal(), period)
        if last:
            found = _business.last_qualifying(first_day, last_day, bizdays, calendar)
        else:
            found = _business.first_qualifying(first_day, last_day, bizdays, calendar)
        return None if found is None else self._day_type().fromordinal(found)

    def _is_bound(self: _Day, period: str, last: bool, bizdays, calendar) -> bool:
        bound = self._bound(period, last, bizdays, calendar)
        return bound is not None and bound.toordinal() == self.toordinal()

    def get_first_day_of_week(self, bizdays=False, calendar=None):
        """Earliest qualifying day of the Sunday-to-Saturday week, or None when no day qualifies."""
        return self._bound("week", False, bizdays, calendar)

    def get_last_day_of_week(self, bizdays=False, calendar=None):
        return self._bound("week", True, bizdays, calendar)

    def get_first_day_of_month(self, bizdays=False, calendar=None):
        return self._bound("month", False, bizdays, calendar)

    def get_last_day_of_month(self, bizdays=False, calendar=None):
        return self._bound("month", True, bizdays, calendar)

    def get_first_day_of_quarter(self, bizdays=False, calendar=None):
        return self._bound("quarter", False, bizdays, calendar)

    def get_last_day_of_quarter(self, bizdays=False, calendar=None):
        return self._bound("quarter", True, bizdays, calendar)

    def get_first_day_of_year(self, bizdays=False, calendar=None):
        return self._bound("year", False, bizdays, calendar)

    def get_last_day_of_year(self, bizdays=False, calendar=None):
        return self._bound("year", True, bizdays, calendar)

    def is_first_day_of_week(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("week", False, bizdays, calendar)

    def is_last_day_of_week(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("week", True, bizdays, calendar)

    def is_first_day_of_month(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("month", False, bizdays, calendar)

    def is_last_day_of_month(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("month", True, bizdays, calendar)

    def is_first_day_of_quarter(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("quarter", False, bizdays, calendar)

    def is_last_day_of_quarter(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("quarter", True, bizdays, calendar)

    def is_first_day_of_year(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("year", False, bizdays, calendar)

    def is_last_day_of_year(self: _Day, bizdays=False, calendar=None) -> bool:
        return self._is_bound("year", True, bizdays, calendar)

    # -- business days and moves ---------------------------------------------
    def is_business_day(self: _Day, calendar=None) -> bool:
        """Whether the day is a Monday to Friday that is not a holiday of ``calendar``.

        Also called on the class with the date first: ``Date.is_business_day(d, calendar=...)``.
        """
        return _business.is_business_day(self.toordinal(), calendar)

    def delta(self: _Day, period, periodicity="D", calendar=None):
        """This day moved by ``period`` days ("D"), business days ("B"), weeks ("W"),
        months ("M") or years ("Y"); negative periods move back.

        Business days never count the start and pass over weekends and the
        holidays of ``calendar``; months and years keep the day of the month,
        clamped to the target month's length.
        """
        check_periodicity(periodicity)
        period = operator.index(period)
        if period == 0:
            return self
        start = self.toordinal()
        if periodicity == "D":
            return self + timedelta(days=period)
        if periodicity == "W":
            return self + timedelta(weeks=period)
        if periodicity == "B":
            return self._moved_to(_business.shift(start, period, calendar))
        months = period if periodicity == "M" else period * 12
        if abs(months) > 12 * _business.MAX_YEAR:
            raise _business._overflow()
        return self._moved_to(_native.add_months(start, months))

    # -- pretty text -----------------------------------------------------------
    def strftime_pretty(self: _Day, just_date=False) -> str:
        """The day as "Jan. 11, 2024"; unless ``just_date``, followed by the time of day."""
        text = f"{_PRETTY_MONTHS[self.month - 1]} {self.day}, {self.year}"
        if just_date or not hasattr(self, "hour"):
            return text
        return f"{text} {self.strftime(DEFAULT_TIME_FORMAT)}"
