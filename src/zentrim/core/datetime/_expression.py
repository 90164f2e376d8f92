"""Reader of date-expression texts, by a fixed grammar.

The forms, words separated by blanks and read without regard to case:

- ``previous bizday`` / ``next bizday``
- ``<position> bizday`` / ``<position> day``
- ``<position> bizday after <day>th day`` / ``... before ...``
- ``<position> <weekday> bizday after <day>th day`` / ``... before ...``

A position is an ordinal word ("first" to "tenth") or a number with or without
an ordinal suffix ("1st", "2nd", "3rd", "15th", also "2th", "3"); a day number
takes the same forms. A weekday is a three-letter or full English name.
Anything else raises ``ValueError``.
"""

from __future__ import annotations

import re
from functools import cache
from typing import NamedTuple

_WORDS = {
    "first": 1,
    "second": 2,
    "third": 3,
    "fourth": 4,
    "fifth": 5,
    "sixth": 6,
    "seventh": 7,
    "eighth": 8,
    "ninth": 9,
    "tenth": 10,
}
_WEEKDAYS = {
    name: index
    for index, full in enumerate(("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"))
    for name in (full, full[:3])
}

_POSITION = r"(?:[0-9]{1,7}(?:st|nd|rd|th)?|" + "|".join(_WORDS) + ")"
_WEEKDAY = "(?:" + "|".join(sorted(_WEEKDAYS, key=len, reverse=True)) + ")"


@cache
def _patterns() -> tuple[re.Pattern, re.Pattern, re.Pattern]:
    # Compiled on the first date expression rather than at import: compiling
    # them is most of what importing the date service costs.
    return (
        re.compile(r"(previous|next) bizday"),
        re.compile(rf"({_POSITION}) (bizday|day)"),
        re.compile(rf"({_POSITION})(?: ({_WEEKDAY}))? bizday (after|before) ({_POSITION}) day"),
    )


class Expression(NamedTuple):
    kind: str  # "previous", "next", "bizday", "day", "after", "before"
    position: int = 0  # the n of the n-th day sought
    weekday: int | None = None  # 0 = Monday, for the weekday forms
    day: int = 0  # the day of the month the relative forms count from


def _number(token: str) -> int:
    if token in _WORDS:
        return _WORDS[token]
    digits = token.rstrip("stndrh")
    return int(digits)


def parse(text) -> Expression:
    if not isinstance(text, str):
        raise TypeError(f"date expression must be a text, not {type(text).__name__}")
    words = " ".join(text.split()).lower()
    neighbour, in_month, relative = _patterns()
    match = neighbour.fullmatch(words)
    if match:
        return Expression(match.group(1))
    match = in_month.fullmatch(words)
    if match:
        expression = Expression(match.group(2), position=_number(match.group(1)))
    else:
        match = relative.fullmatch(words)
        if not match:
            raise ValueError(f"Invalid date expression: {text!r}")
        weekday = _WEEKDAYS[match.group(2)] if match.group(2) else None
        expression = Expression(
            match.group(3), position=_number(match.group(1)), weekday=weekday, day=_number(match.group(4))
        )
    if expression.position < 1:
        raise ValueError(f"Invalid date expression: {text!r} (positions count from 1)")
    return expression
