"""Holiday calendars of the date service.

``get_holidays(calendar, years=[...])`` answers a new dictionary from each
holiday (a ``Date``) of those years to its name, which callers may copy and
update freely. The business-day operations read their holidays through this
module's ``get_holidays`` on every call, so a source put in its place (a
patched function answering an updated mapping) takes effect at once.

"BR" and "ANBIMA" are Brazil's national banking holidays: the national public
holidays (from the maintained ``holidays`` package) plus the banking days off
that hang on Easter (Carnival Monday and Tuesday, Corpus Christi).
"""

from __future__ import annotations

import functools
import operator

from . import _native

__all__ = ["get_holidays", "CALENDARS"]

# Identifiers of the known calendars, each naming its rule set.
CALENDARS = {"ANBIMA": "brazil_banking", "BR": "brazil_banking"}

# Banking days off relative to Easter Sunday, in days.
_EASTER_OFFSETS = ((-48, "Carnival"), (-47, "Carnival"), (60, "Corpus Christi"))


def _rule_set(calendar) -> str:
    if not isinstance(calendar, str):
        raise TypeError(f"calendar must be a text or None, not {type(calendar).__name__}")
    try:
        return CALENDARS[calendar]
    except KeyError:
        known = ", ".join(sorted(CALENDARS))
        raise ValueError(f"Unknown holiday calendar: {calendar!r} (known: {known})") from None


def _years_of(years) -> list[int]:
    if isinstance(years, (str, bytes)):
        raise TypeError("years must be a whole year or a list of whole years")
    try:
        values = [operator.index(years)]
    except TypeError:
        values = [operator.index(y) for y in years]
    for year in values:
        if not 1 <= year <= 9999:
            raise ValueError(f"year {year} is out of range")
    return sorted(set(values))


@functools.lru_cache(maxsize=None)
def _year_holidays(rule_set: str, year: int) -> tuple[tuple[int, str], ...]:
    """(day number, name) pairs of one year, sorted; computed once per year."""
    if rule_set != "brazil_banking":  # pragma: no cover - guarded by _rule_set
        raise ValueError(rule_set)
    import holidays  # deferred: the package is slow to import and only holidays need it

    days = {
        d.toordinal(): name for d, name in holidays.Brazil(years=year, categories="public", language="en_US").items()
    }
    if year >= holidays.Brazil.start_year:
        easter = _native.easter(year)
        for offset, name in _EASTER_OFFSETS:
            days.setdefault(easter + offset, name)
    return tuple(sorted(days.items()))


def _day_numbers(calendar, first_year: int, last_year: int) -> list[int]:
    """Sorted holiday day numbers of the built-in source for a span of years."""
    rule_set = _rule_set(calendar)
    return [day for year in range(first_year, last_year + 1) for day, _ in _year_holidays(rule_set, year)]


def get_holidays(calendar, years) -> dict:
    """Holidays of ``calendar`` in ``years`` as a new ``{Date: name}`` dictionary.

    ``calendar`` None has no holidays. ``years`` is a whole year or a list of
    them (repeats allowed). Unknown calendars raise ``ValueError``.
    """
    from ._types import Date

    wanted = _years_of(years)
    if calendar is None:
        return {}
    rule_set = _rule_set(calendar)
    return {Date.fromordinal(day): name for year in wanted for day, name in _year_holidays(rule_set, year)}


# The built-in source, so that the business-day operations can recognise it
# and use their cached day numbers instead of rebuilding them from a mapping.
_BUILTIN_SOURCE = get_holidays
