"""The kit's ``Date`` and ``DateTime`` classes."""

from __future__ import annotations

import datetime as _dt
import operator
import re
from typing import TypeGuard
from collections.abc import Sequence
from zoneinfo import ZoneInfo, ZoneInfoNotFoundError

from . import _business, _expression, _native
from .date_mixin import DateMixin, check_periodicity, timedelta
from .date_settings import (
    DEFAULT_DATE_FORMAT,
    DEFAULT_DATE_FORMAT_LEN,
    DEFAULT_DATE_TIME_FORMAT,
    DEFAULT_DATE_TIME_FORMAT_LEN,
)

__all__ = ["Date", "DateTime", "DayRange", "UTC", "NAMED_TIMES"]

UTC = _dt.timezone.utc

# Times of day that the service names.
NAMED_TIMES = {"FIRST_MINUTE": _dt.time(0, 0, 0), "MIDDAY": _dt.time(12, 0, 0)}

_MIDNIGHT = _dt.time(0, 0)


def _zone(name: str) -> ZoneInfo:
    """The time zone of the key ``name``.

    zoneinfo reads a key as a file under its zone directories, or in the
    installed ``tzdata`` package: a key that package cannot open (too long,
    a directory) fails with that file's ``OSError``, which shows where the
    package lies and says nothing of the key. It names no zone, as any key
    not found does. A key that is no plain relative path keeps zoneinfo's own
    ``ValueError``, which names the key alone.
    """
    try:
        return ZoneInfo(name)
    except OSError:
        pass
    # Raised outside the handler, so that the file's error is not kept as its context either.
    raise ZoneInfoNotFoundError(f"No time zone found with key {name}")


def _strftime(value, fmt: str) -> str:
    base = _dt.datetime if isinstance(value, _dt.datetime) else _dt.date
    return base.strftime(value, padded_years(value, fmt))


def padded_years(value, fmt: str) -> str:
    """``fmt`` as the kit hands it to Python's ``strftime`` for ``value``: each "%Y" of a year before 1000
    already written in four digits.

    The C library writes years before 1000 without leading zeros ("%Y" of
    year 1 gives "1"), which would break the fixed-width Date text. The
    format is read in the C library's directives, so that only what it
    would read as "%Y" is written here: in "%-%Y" it reads "%-%" (a "%")
    and a "Y", and a "%Y" cut out of that would leave it "%-" before the
    year's digits, read as a width.
    """
    if value.year < 1000 and "%Y" in fmt:
        year = f"{value.year:04d}"
        fmt = C_DIRECTIVE.sub(lambda directive: year if directive.group() == "%Y" else directive.group(), fmt)
    return fmt


# A directive as the C library reads it: flags, a width, a modifier, the
# conversion (a lone "%" ends a format). The C library of the host may know
# the flag "+" or not.
C_FLAGS = "-_0^#" + ("+" if _dt.date(2000, 1, 1).strftime("%+4Y") != "%+4Y" else "")
C_DIRECTIVE = re.compile(rf"%[{C_FLAGS}]*[0-9]*[EO]?.|%\Z", re.DOTALL)


def _time_of(value) -> _dt.time:
    if isinstance(value, _dt.time):
        return value
    try:
        return NAMED_TIMES[value]
    except (KeyError, TypeError):
        names = ", ".join(NAMED_TIMES)
        raise ValueError(f"Unknown time of day: {value!r} (use a datetime.time or one of {names})") from None


def _day_number(value) -> int:
    if isinstance(value, _dt.datetime):
        return value.date().toordinal()
    if isinstance(value, _dt.date):
        return value.toordinal()
    raise TypeError(f"expected a date, not {type(value).__name__}")


class Date(DateMixin, _dt.date):
    """A calendar day whose default text is the eight-digit form ("20250527").

    A ``Date`` equals the ``DateTime`` of midnight of the same day.
    """

    __slots__ = ()

    @classmethod
    def _day_type(cls):
        return cls

    # -- reading and writing --------------------------------------------------
    @classmethod
    def strptime(cls, text: str, fmt: str = DEFAULT_DATE_FORMAT) -> "Date":
        """Reads ``text`` in ``fmt`` (the Date text by default); raises ``ValueError`` for an impossible date."""
        parsed = _dt.datetime.strptime(text, fmt)
        return cls(parsed.year, parsed.month, parsed.day)

    def strftime(self, fmt: str = DEFAULT_DATE_FORMAT) -> str:
        return _strftime(self, fmt)

    def __str__(self) -> str:
        return self.strftime()

    @classmethod
    def ensure(cls, value) -> "Date":
        """The ``Date`` of a ``DateTime``'s (or any date's) day; a ``Date`` as it is."""
        if isinstance(value, cls):
            return value
        if isinstance(value, _dt.date):  # a datetime too: its day
            return cls(value.year, value.month, value.day)
        raise TypeError(f"Cannot make a Date of {value!r}")

    @staticmethod
    def is_string_date(value) -> TypeGuard[str]:
        """Whether ``value`` is a readable Date text ("20230701" or "20230701 12:00:00")."""
        if not isinstance(value, str):
            return False
        try:
            if len(value) == DEFAULT_DATE_FORMAT_LEN:
                Date.strptime(value)
            elif len(value) == DEFAULT_DATE_TIME_FORMAT_LEN:
                DateTime.strptime(value)
            else:
                return False
        except ValueError:
            return False
        return True

    # -- equality with date-times ---------------------------------------------
    def __eq__(self, other):
        if isinstance(other, _dt.datetime):
            return other.time() == _MIDNIGHT and other.date() == _dt.date(self.year, self.month, self.day)
        return _dt.date.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = _dt.date.__hash__

    # -- periods between days ---------------------------------------------------
    @classmethod
    def diff(cls, start_date, end_date, periodicity="D", calendar=None) -> int:
        """Signed count of whole periods from ``start_date`` to ``end_date``.

        "D" days; "B" business days after the start up to and including the
        end; "W", "M", "Y" whole weeks, months and years. Negative when the end
        comes first.
        """
        check_periodicity(periodicity)
        start, end = _day_number(start_date), _day_number(end_date)
        if periodicity == "D":
            return end - start
        if periodicity == "W":
            return int((end - start) / 7)
        if periodicity == "B":
            if end >= start:
                return _business.count(start + 1, end + 1, calendar)
            return -_business.count(end + 1, start + 1, calendar)
        months = _native.months_between(start, end)
        return months if periodicity == "M" else int(months / 12)

    # -- date expressions -------------------------------------------------------
    @classmethod
    def get_date_from_expression(cls, text, year, month, day=None, calendar=None):
        """The day that a date-expression text names in ``year``/``month`` (and ``day``).

        "previous bizday"/"next bizday": the business day before/after the given
        day. "<n> bizday": the n-th business day of the month. "<n> day": day n of
        the month. "<n> bizday after/before <d>th day": the n-th business day after
        / before day d. "<n> <weekday> bizday after <d>th day": the n-th business day
        on that weekday from day d on; "... before ...": strictly before day d.
        Answers None when the month has no such day or the search leaves the calendar.
        """
        expression = _expression.parse(text)
        year, month = operator.index(year), operator.index(month)
        kind = expression.kind
        if kind in ("previous", "next"):
            if day is None:
                raise ValueError(f"{text!r} needs a day")
            start = _dt.date(year, month, operator.index(day)).toordinal()
            found = _business.shift_or_none(start, -1 if kind == "previous" else 1, calendar)
        elif kind == "day":
            first = _dt.date(year, month, 1).toordinal()
            last = _native.period_bounds(first, "month")[1]
            found = first + expression.position - 1
            if found > last:
                return None
        elif kind == "bizday":
            first = _dt.date(year, month, 1).toordinal()
            last = _native.period_bounds(first, "month")[1]
            found = _business.shift_or_none(first - 1, expression.position, calendar)
            if found is not None and found > last:
                return None
        else:
            start = _dt.date(year, month, expression.day).toordinal()
            if expression.weekday is None:
                step = expression.position if kind == "after" else -expression.position
                found = _business.shift_or_none(start, step, calendar)
            elif kind == "after":
                found = _business.weekday_on_or_after(start, expression.weekday, expression.position, calendar)
            else:
                found = _business.weekday_before(start, expression.weekday, expression.position, calendar)
        return None if found is None else cls.fromordinal(found)


class DateTime(DateMixin, _dt.datetime):
    """A day and a time of day; its default text is "20250704 12:30:00".

    Date-times are UTC unless told otherwise: the constructor, the Date-text
    readers, ISO texts without an offset and timestamps all give UTC values.
    """

    __slots__ = ()

    def __new__(cls, year, month=None, day=None, hour=0, minute=0, second=0, microsecond=0, tzinfo=UTC, *, fold=0):
        if isinstance(year, (bytes, str)):
            # Unpickling hands over the packed state (and the zone, if any).
            return _dt.datetime.__new__(cls, year) if month is None else _dt.datetime.__new__(cls, year, month)
        return _dt.datetime.__new__(cls, year, month, day, hour, minute, second, microsecond, tzinfo, fold=fold)

    @staticmethod
    def _day_type():
        return Date

    # -- reading and writing --------------------------------------------------
    @classmethod
    def strptime(cls, text: str, fmt: str = DEFAULT_DATE_TIME_FORMAT) -> "DateTime":
        """Reads ``text`` in ``fmt`` (the date-and-time text by default), at UTC unless the format reads a zone."""
        return super().strptime(text, fmt)

    def strftime(self, fmt: str = DEFAULT_DATE_TIME_FORMAT) -> str:
        return _strftime(self, fmt)

    def __str__(self) -> str:
        return self.strftime()

    @classmethod
    def fromisoformat(cls, text) -> "DateTime":
        """Reads an extended or compact ISO text; without an offset the time is UTC."""
        value = super().fromisoformat(text)
        return value.replace(tzinfo=UTC) if value.tzinfo is None else value

    @classmethod
    def fromtimestamp(cls, timestamp, tz=None) -> "DateTime":
        """The moment of a POSIX timestamp, in UTC unless ``tz`` is given."""
        return super().fromtimestamp(timestamp, UTC if tz is None else tz)

    def timestamp(self) -> float:
        # A date-time without a zone is UTC here, never the machine's local time.
        value = self if self.tzinfo is not None else self.replace(tzinfo=UTC)
        return _dt.datetime.timestamp(value)

    @classmethod
    def now(cls, tzinfo=None) -> "DateTime":
        """The current moment in the zone ``tzinfo`` (a zone name or a tzinfo), UTC by default."""
        zone: _dt.tzinfo
        if tzinfo is None:
            zone = UTC
        elif isinstance(tzinfo, str):
            zone = _zone(tzinfo)
        else:
            zone = tzinfo
        return super().now(zone)

    @classmethod
    def date_to_date_time(cls, date, time="FIRST_MINUTE") -> "DateTime":
        """That day at ``time`` ("FIRST_MINUTE", "MIDDAY" or a ``datetime.time``), UTC unless the time has a zone."""
        t = _time_of(time)
        return cls(
            date.year,
            date.month,
            date.day,
            t.hour,
            t.minute,
            t.second,
            t.microsecond,
            t.tzinfo if t.tzinfo is not None else UTC,
        )

    def force_time(self, time) -> "DateTime":
        """The same day at ``time`` ("FIRST_MINUTE", "MIDDAY" or a ``datetime.time``), zone kept."""
        t = _time_of(time)
        return self.replace(hour=t.hour, minute=t.minute, second=t.second, microsecond=t.microsecond)

    # -- equality with days ---------------------------------------------------
    def __eq__(self, other):
        if isinstance(other, Date):
            return other.__eq__(self)
        return _dt.datetime.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = _dt.datetime.__hash__

    # -- ranges ----------------------------------------------------------------
    @classmethod
    def days_range(cls, start, end) -> "DayRange":
        """The days from ``start`` up to the day before ``end``."""
        return DayRange(start, end)

    @classmethod
    def bizdays_range(cls, start, end, calendar=None) -> "DayRange":
        """The business days of ``calendar`` from ``start`` up to the day before ``end``."""
        return DayRange(start, end, bizdays=True, calendar=calendar)


class DayRange(Sequence):
    """The (business) days of a span as a sequence, computed on demand.

    Items keep the class (and time of day) of the start. Its length and any
    item cost logarithmic time, whatever the span.
    """

    __slots__ = ("_start", "_first", "_length", "_calendar")

    def __init__(self, start, end, bizdays=False, calendar=None):
        self._start = start
        self._first = _day_number(start)
        stop = _day_number(end)
        if bizdays:
            self._calendar = _business.holidays_for(
                calendar, _business.year_of(self._first), _business.year_of(max(self._first, stop - 1))
            )
            self._length = self._calendar.count(self._first, stop) if stop > self._first else 0
        else:
            self._calendar = None
            self._length = max(0, stop - self._first)

    def __len__(self) -> int:
        return self._length

    def _day(self, index: int) -> int:
        if self._calendar is None:
            return self._first + index
        return self._calendar.shift(self._first - 1, index + 1)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(self._length))]
        index = operator.index(index)
        if index < 0:
            index += self._length
        if not 0 <= index < self._length:
            raise IndexError("DayRange index out of range")
        return self._start + timedelta(days=self._day(index) - self._first)

    def __repr__(self) -> str:
        kind = "business days" if self._calendar is not None else "days"
        return f"<DayRange of {self._length} {kind} from {self._start!s}>"
