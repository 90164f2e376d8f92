"""The date writer over sequences it does not know: what the host's `strftime` writes, on every route of
`to_date_format`, and "%Y" of a year before 1000 in four digits only where the C library reads "%Y"."""

import datetime

import numpy as np
import pytest

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression import Expression

YEARS = [1, 977, 1900, 2000, 9999]
# Sequences the writer knows nothing of: flags, modifiers and widths before "%", unknown conversions, a
# lone "%" at the end, and the known ones beside them.
ODD = [
    "%-%",
    "%E%",
    "%O%",
    "%0%",
    "%^%",
    "%#%",
    "%_%",
    "%10%",
    "%-10%",
    "%Q",
    "%E",
    "%-",
    "%",
    "a%",
    "%%",
    "%%%",
    "%EQ",
    "%Oq",
    "%-d",
    "%_m",
    "%5d",
    "%Ey",
    "%Od",
    "%C",
    "%G",
    "%-Y",
    "%_Y",
    "%5Y",
    "%EY",
]
# Where a "%Y" follows them, the C library reads it as a "Y" after the sequence, or as "%Y" itself.
WITH_YEAR = [
    "%-%Y",
    "%_%Y",
    "%^%Y",
    "%#%Y",
    "%E%Y",
    "%O%Y",
    "%0%Y",
    "%10%Y",
    "%-10%Y",
    "%%Y",
    "%%%Y",
    "%-%-%Y",
    "%Y%",
    "%Q%Y",
    "%Y%E%Y",
]


def _routes(date_text: str, fmt: str) -> list:
    """``to_date_format`` of one date on each route: one text, a list, a fixed-width column, an object column
    with a none."""
    engine = Expression()
    formula = "to_date_format(d, f)"
    answers = [
        engine.solve(formula, {"d": date_text, "f": fmt}),
        engine.solve(formula, {"d": [date_text, date_text], "f": fmt})[1],
        engine.solve(formula, {"d": np.array([date_text] * 3), "f": fmt})[2],
        engine.solve(formula, {"d": np.array([date_text, None], dtype=object), "f": fmt})[0],
    ]
    return answers


@pytest.mark.parametrize("year", YEARS)
@pytest.mark.parametrize("fmt", ODD)
def test_sequences_the_writer_does_not_know_are_written_as_the_host_writes_them(year, fmt):
    day = datetime.date(year, 3, 12)
    assert _routes(day.strftime("%Y%m%d").zfill(8), fmt) == [day.strftime(fmt)] * 4


@pytest.mark.parametrize("year", YEARS)
@pytest.mark.parametrize("fmt", WITH_YEAR)
def test_a_year_is_padded_only_where_the_c_library_reads_percent_y(year, fmt):
    day = datetime.date(year, 3, 12)
    host = day.strftime(fmt)
    # The host writes a year before 1000 in as few digits as it has; the writer writes four, never a run
    # of zeros: the host's text with its year's digits widened to four, or the host's text.
    expected = host.replace(str(year), f"{year:04d}") if year < 1000 else host
    assert _routes(f"{year:04d}0312", fmt) == [expected] * 4
    assert len(expected) <= len(fmt) + 8


@pytest.mark.parametrize(
    "year, fmt, expected",
    [
        (136, "%-%Y", "%Y"),
        (977, "%E%Y", "%Y"),
        (977, "%Y%E%Y", "0977%Y"),
        (1, "%Y-%m-%d", "0001-03-12"),
        (977, "%%Y %Y", "%Y 0977"),
        (977, "%-%-%Y", "%-0977"),
        (977, "%Y%", "0977%"),
    ],
)
def test_the_years_before_1000_the_newcomer_met(year, fmt, expected):
    assert Date(year, 3, 12).strftime(fmt) == expected
    assert _routes(f"{year:04d}0312", fmt) == [expected] * 4
