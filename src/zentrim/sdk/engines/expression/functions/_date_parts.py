"""The native route of the date functions that read a part of each date (its year, month, day, names, time)."""

from __future__ import annotations

from typing import Any, Callable

import numpy as np

from zentrim.core.datetime import Date

from . import _date_columns, _kernels

_kernel = _kernels.date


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
    return _date_columns._routed(
        lift, lambda values, args, kwargs, answer: None if args or kwargs else _part(values, part, answer)
    )


def _part(values: np.ndarray, part: str, answer: Callable[[int], Any]) -> np.ndarray | None:
    column = _date_columns.read_column(values)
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
        return _date_columns.merge(result, column.declined, answer)
    if part in _NAMES:
        source, table = _NAMES[part]
        index = _kernel.parts(column.days, _PART_CODES[source]) - (1 if source == "month" else 0)
        names = table[index]
        # As numpy builds it from the names themselves: as wide as the longest one present.
        width = int(np.char.str_len(table)[np.unique(index)].max())
        return _date_columns.merge(names.astype(f"<U{width}"), column.declined, answer)
    return _date_columns.merge(_kernel.parts(column.days, _PART_CODES[part]), column.declined, answer)
