"""The kit's date and time service: ``Date`` (a day) and ``DateTime`` (a day and a time)."""

import datetime as _dt

from . import date_settings


class Date(_dt.date):
    """A calendar day whose default text is the eight-digit form ("20250527")."""

    @classmethod
    def strptime(cls, text: str, fmt: str = date_settings.DEFAULT_DATE_FORMAT) -> "Date":
        parsed = _dt.datetime.strptime(text, fmt)
        return cls(parsed.year, parsed.month, parsed.day)

    @classmethod
    def ensure(cls, value) -> "Date":
        if isinstance(value, Date):
            return value
        if isinstance(value, _dt.datetime):
            return cls(value.year, value.month, value.day)
        if isinstance(value, _dt.date):
            return cls(value.year, value.month, value.day)
        raise TypeError(f"Cannot make a Date of {value!r}")

    def strftime(self, fmt: str = date_settings.DEFAULT_DATE_FORMAT) -> str:
        return super().strftime(fmt)

    def __str__(self) -> str:
        return self.strftime()


class DateTime(_dt.datetime):
    """A day and a time of day; its default text is "20250704 12:30:00"."""

    @classmethod
    def strptime(cls, text: str, fmt: str = date_settings.DEFAULT_DATE_TIME_FORMAT) -> "DateTime":
        parsed = _dt.datetime.strptime(text, fmt)
        return cls(parsed.year, parsed.month, parsed.day, parsed.hour, parsed.minute,
                   parsed.second, parsed.microsecond, parsed.tzinfo)

    def strftime(self, fmt: str = date_settings.DEFAULT_DATE_TIME_FORMAT) -> str:
        return super().strftime(fmt)

    def __str__(self) -> str:
        return self.strftime()


__all__ = ["Date", "DateTime", "date_settings"]
