"""Mixed date columns: the native route, cell by cell where it must be, against the cell-by-cell route.

Every column mixes what real columns hold: plain date texts (years 1 to 9999,
29 February), date-and-time texts (impossible hours among them), none, NaN,
unreadable texts of lengths 7, 8, 9, 16 and 17, ``Date`` and ``DateTime``
values, numbers and nested arrays. Both routes must give the same values,
element types, errors, and logged warnings in the same order.
"""

import datetime as dt
import logging

import numpy as np
import pandas as pd
import pytest

from zentrim.core.datetime import Date, DateTime, calendar
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _date_arrays, base
from zentrim.sdk.engines.expression.functions import date as dates
from comparisons import assert_same
from date_names import PART_GETTERS

MAX_DAY = dt.date.max.toordinal()
EDGE_DAYS = [
    Date(1, 1, 1),
    Date(1900, 2, 28),
    Date(1900, 3, 1),
    Date(2000, 2, 29),
    Date(2024, 2, 29),
    Date(2100, 2, 28),
    Date(9999, 12, 31),
]
UNREADABLE = [
    "2023-06-30",
    "2023063",
    "202306301",
    "20230631",
    "19000229",
    "00000101",
    "2023-06-30 10:00",
    "20230630 24:00:00",
    "20230630 10:60:00",
    "20230630 10:00:60",
    "20230630T10:00:00",
    "202306 1",
    "20230630  1:00:00",
    "２０２３０６３０",
    "",
]
KINDS = ("date", "date", "date", "moment", "none", "nan", "text", "Date", "DateTime", "edge", "number", "nested")


def random_cell(rng, kind, low, high):
    day = Date.fromordinal(int(rng.integers(low, high + 1)))
    if kind == "date":
        return day.strftime()
    if kind == "moment":
        return f"{day.strftime()} {rng.integers(24):02d}:{rng.integers(60):02d}:{rng.integers(60):02d}"
    if kind == "none":
        return None
    if kind == "nan":
        return float("nan")
    if kind == "text":
        return UNREADABLE[rng.integers(len(UNREADABLE))]
    if kind == "Date":
        return day
    if kind == "DateTime":
        return DateTime(day.year, day.month, day.day, int(rng.integers(24)))
    if kind == "edge":
        edge = EDGE_DAYS[rng.integers(len(EDGE_DAYS))]
        return edge.strftime() if rng.random() < 0.7 else edge
    if kind == "number":
        return 20230630
    return np.array([day.strftime()])


def mixed_column(rng, size, kinds=KINDS, low=1, high=MAX_DAY):
    chosen = rng.choice(len(kinds), size=size)
    column = np.empty(size, dtype=object)
    for i, k in enumerate(chosen):
        column[i] = random_cell(rng, kinds[k], low, high)
    return column


def columns(rng, kinds=KINDS, low=1, high=MAX_DAY):
    """Columns as callers hand them: object arrays, a pandas column's, numpy texts, one cell, mostly missing."""
    mixed = mixed_column(rng, 160, kinds, low, high)
    texts = mixed_column(rng, 60, ("date", "moment", "text", "edge"), low, high)
    texts = np.array([c if isinstance(c, str) else c.strftime() for c in texts])
    yield mixed
    yield pd.Series(list(mixed), dtype=object).to_numpy(dtype=object)
    yield texts
    yield texts.astype(object)
    yield mixed[:1]
    sparse = np.array([None] * 40, dtype=object)
    sparse[rng.integers(40)] = Date.fromordinal(int(rng.integers(low, high + 1))).strftime()
    yield sparse


def cell_by_cell(call, *args):
    """The call with the date cast the route stands for replaced by a spy of it: the cell-by-cell route."""
    original = dates.cast_date
    dates.cast_date = lambda *given, **options: original(*given, **options)
    try:
        return call(*args)
    finally:
        dates.cast_date = original


def logged(call, *args, caplog):
    """The value or error of a call, and the messages logged on the way, in order."""
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        try:
            value, error = call(*args), None
        except Exception as raised:  # noqa: BLE001 - the error itself is compared
            value, error = None, (type(raised), str(raised))
    return value, error, [(r.name, r.levelname, r.getMessage()) for r in caplog.records]


@pytest.fixture
def merges(monkeypatch):
    """The calls that reached the native route's merge: each test sees the route taken."""
    calls = []
    original = _date_arrays.merge

    def counting(*args):
        calls.append(args)
        return original(*args)

    monkeypatch.setattr(_date_arrays, "merge", counting)
    yield calls
    assert calls, "the native route took no call"


def assert_routes_agree(call, *args, caplog):
    walked = logged(cell_by_cell, call, *args, caplog=caplog)
    native = logged(call, *args, caplog=caplog)
    assert native[1] == walked[1]
    assert native[2] == walked[2]
    assert_same(native[0], walked[0])
    return native


def few_holidays(cal, years):
    out = {}
    for year in years:
        for month, day in ((1, 1), (4, 21), (5, 1), (9, 7), (11, 15), (12, 24), (12, 25), (12, 31)):
            out[Date(year, month, day)] = "off"
    return out


@pytest.fixture(params=[None, "quick"])
def calendar_name(request, monkeypatch):
    if request.param == "quick":
        monkeypatch.setattr(calendar, "get_holidays", few_holidays)
    return request.param


@pytest.mark.parametrize("name", PART_GETTERS)
def test_part_getters_over_mixed_columns(name, caplog, merges):
    func = getattr(dates, "func_" + name)
    rng = np.random.default_rng(sum(map(ord, name)))
    for column in columns(rng):
        assert_routes_agree(func, column, caplog=caplog)


@pytest.mark.parametrize("side", ["first", "last"])
@pytest.mark.parametrize("period", ["week", "month", "quarter", "year"])
def test_period_bounds_and_their_tests_over_mixed_columns(side, period, calendar_name, caplog, merges):
    rng = np.random.default_rng(len(side) * 7 + len(period))
    getter = getattr(dates, f"func_get_{side}_day_of_{period}")
    test = getattr(dates, f"func_is_{side}_day_of_{period}")
    for column in columns(rng):
        for bdays in (False, True):
            assert_routes_agree(getter, column, bdays, calendar_name, caplog=caplog)
            assert_routes_agree(test, column, bdays, calendar_name, caplog=caplog)


def test_business_day_tests_and_neighbours_over_mixed_columns(calendar_name, caplog, merges):
    rng = np.random.default_rng(42)
    for column in columns(rng):
        for func in (dates.func_is_bday, dates.func_previous_bizday, dates.func_next_bizday):
            assert_routes_agree(func, column, calendar_name, caplog=caplog)


@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y"])
def test_date_delta_over_mixed_columns(periodicity, calendar_name, caplog, merges):
    rng = np.random.default_rng(ord(periodicity))
    low, high = Date(1, 3, 1).toordinal(), Date(9999, 10, 1).toordinal()
    kinds = tuple(k for k in KINDS if k != "nested")  # a nested cell fails both gatherings alike: once below
    for column in columns(rng, kinds, low, high):
        for period in (0, 1, -1, 13):
            assert_routes_agree(dates.func_date_delta, column, period, periodicity, calendar_name, caplog=caplog)
        periods = rng.integers(-40, 40, size=len(column))
        assert_routes_agree(dates.func_date_delta, column, periods, periodicity, calendar_name, caplog=caplog)
    nested = np.array(["20230630", None, np.array(["20230703"])], dtype=object)
    _, error, _ = assert_routes_agree(dates.func_date_delta, nested, 1, periodicity, caplog=caplog)
    assert error is not None and error[0] is ValueError


@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y"])
def test_dates_diff_with_both_sides_mixed(periodicity, calendar_name, caplog, merges):
    rng = np.random.default_rng(ord(periodicity) + 1)
    kinds = tuple(k for k in KINDS if k != "nested")
    # Business days over millennia are counted a year of holidays at a time cell by cell: near spans there.
    low, high = (1, MAX_DAY) if periodicity != "B" else (Date(1990, 1, 1).toordinal(), Date(2060, 1, 1).toordinal())
    if periodicity == "B":
        kinds = tuple(k for k in kinds if k != "edge")
    starts = list(columns(rng, kinds, low, high))
    ends = list(columns(rng, kinds, low, high))
    for start, end in zip(starts, ends, strict=True):
        assert_routes_agree(dates.func_dates_diff, start, end, periodicity, calendar_name, caplog=caplog)
        assert_routes_agree(dates.func_dates_diff, start, Date(2024, 2, 29), periodicity, calendar_name, caplog=caplog)
        assert_routes_agree(dates.func_dates_diff, "20000229", end, periodicity, calendar_name, caplog=caplog)


def test_through_solve_lists_and_pandas_columns(caplog, merges):
    engine = Expression()
    cells = ["20240229", None, "2024-02-29", "20240301 23:59:59", "99991231", "00010101", "20231301"]
    for given in (cells, pd.Series(cells, dtype=object).to_numpy(dtype=object)):
        for formula in (
            "get_year(d)",
            "get_hour(d)",
            "is_last_day_of_month(d)",
            "next_bizday(d, 'BR')",
            "dates_diff(d, '20240101', 'B')",
            "date_delta(d, 1, 'M')",
        ):
            assert_routes_agree(engine.solve, formula, {"d": given}, caplog=caplog)


def test_a_replaced_name_of_the_route_is_called_for_every_cell(monkeypatch):
    column = np.array(["20230630", None, "20230703", "x"], dtype=object)
    seen = []
    original = base.cast_date

    def spy(value, *args, **kwargs):
        seen.append(value)
        return original(value, *args, **kwargs)

    monkeypatch.setattr(dates, "cast_date", spy)
    dates.func_get_year(column)
    assert seen == list(column)
    seen.clear()
    dates.func_is_first_day_of_month(column)
    assert seen == list(column)


@pytest.mark.parametrize("name", ["cast_np_array", "Date"])
def test_the_route_stands_aside_for_each_name_replaced(name, monkeypatch):
    column = np.array(["20230630", "20230703"], dtype=object)
    assert _date_arrays.read_column(column) is not None
    monkeypatch.setattr(dates, name, getattr(dates, name))
    assert _date_arrays.read_column(column) is not None
    monkeypatch.setattr(dates, name, lambda *args, **kwargs: None)
    assert _date_arrays.read_column(column) is None


def test_the_column_given_is_never_changed():
    column = np.array(["20230630", None, Date(2024, 2, 29), "20230630 10:00:00"], dtype=object)
    kept = list(column)
    for result in (
        dates.func_get_year(column),
        dates.func_date_delta(column, 0),
        dates.func_get_first_day_of_month(column),
    ):
        assert result is not column
    assert list(column) == kept and all(a is b for a, b in zip(column, kept, strict=True))
