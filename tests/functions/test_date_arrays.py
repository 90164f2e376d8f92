"""The native route over arrays of date texts against the cell-by-cell route and plain references."""

import datetime as dt
import logging

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime, calendar
from zentrim.sdk.engines.expression.functions import _date_columns, _kernels
from zentrim.sdk.engines.expression.functions import date as dates
from comparisons import assert_same
from date_names import PART_GETTERS

BASE_LOG = "zentrim.sdk.engines.expression.functions.base"
MAX_DAY = dt.date.max.toordinal()
EDGE_DAYS = [
    1,
    2,
    7,
    365,
    Date(1900, 2, 28).toordinal(),
    Date(1900, 3, 1).toordinal(),
    Date(2000, 2, 29).toordinal(),
    Date(2100, 2, 28).toordinal(),
    Date(2100, 3, 1).toordinal(),
    MAX_DAY - 6,
    MAX_DAY,
]


def texts(days):
    return np.array([Date.fromordinal(int(n)).strftime() for n in days])


def random_days(rng, size, low=1, high=MAX_DAY):
    days = rng.integers(low, high + 1, size=size)
    if low == 1 and high == MAX_DAY:
        days[: len(EDGE_DAYS)] = EDGE_DAYS
    return days


def cell_by_cell(func, *args):
    """The call through the cell-by-cell route: the date cast the route stands for replaced by a spy of it."""
    original = dates.cast_date
    dates.cast_date = lambda *given, **options: original(*given, **options)
    try:
        return func(*args)
    finally:
        dates.cast_date = original


def both_routes(func, *args):
    walked = cell_by_cell(func, *args)
    native = func(*args)
    assert_same(native, walked)
    return native


def few_holidays(cal, years):
    """A holiday source that is quick for any year: a handful of days, some on weekends, per year."""
    out = {}
    for year in years:
        for month, day in ((1, 1), (4, 21), (5, 1), (9, 7), (11, 15), (12, 24), (12, 25), (12, 26)):
            out[Date(year, month, day)] = "off"
    return out


@pytest.fixture(params=[None, "BR", "quick"])
def calendar_name(request, monkeypatch):
    if request.param == "quick":
        monkeypatch.setattr(calendar, "get_holidays", few_holidays)
    return request.param


def span_for(calendar_name):
    # The built-in source computes each year's holidays once; keep its years few.
    return (Date(1990, 1, 1).toordinal(), Date(2060, 12, 31).toordinal()) if calendar_name == "BR" else (1, MAX_DAY)


@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y"])
def test_date_delta_routes_agree(periodicity, calendar_name):
    rng = np.random.default_rng(12)
    low, high = span_for(calendar_name)
    margin = 120_000 if calendar_name != "BR" else 4000
    days = random_days(rng, 1500, low + margin, high - margin)
    values = texts(days)
    for period in (0, 1, -1, 5, -23, 250 if periodicity in "DB" else 25):
        both_routes(dates.func_date_delta, values, period, periodicity, calendar_name)
    periods = rng.integers(-300, 300, size=len(values)) // (1 if periodicity in "DBW" else 12)
    both_routes(dates.func_date_delta, values, periods, periodicity, calendar_name)
    mixed = values.astype(object)
    mixed[::3] = [Date.fromordinal(int(n)) for n in days[::3]]
    both_routes(dates.func_date_delta, mixed, 3, periodicity, calendar_name)


@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y"])
def test_dates_diff_routes_agree(periodicity, calendar_name):
    rng = np.random.default_rng(13)
    # Counts over centuries read every year's holidays cell by cell: far pairs only without a calendar.
    low, high = span_for(None if calendar_name is None else "BR")
    starts = random_days(rng, 2000, low, high)
    far = random_days(rng, 2000, low, high) if calendar_name is None else starts + rng.integers(-5000, 5000, size=2000)
    ends = np.where(rng.random(2000) < 0.5, starts + rng.integers(-800, 800, size=2000), far)
    ends = np.clip(ends, low, high)
    a, b = texts(starts), texts(ends)
    both_routes(dates.func_dates_diff, a, b, periodicity, calendar_name)
    both_routes(dates.func_dates_diff, a, Date.fromordinal(int(ends[0])), periodicity, calendar_name)
    both_routes(dates.func_dates_diff, "20240229", b, periodicity, calendar_name)
    both_routes(dates.func_dates_diff, a.astype(object), b.astype("<U12"), periodicity, calendar_name)


def test_is_bday_and_bounds_routes_agree(calendar_name):
    rng = np.random.default_rng(14)
    low, high = span_for(calendar_name)
    values = texts(random_days(rng, 1000, low, high))
    one = values[:1]
    for array in (values, one, values.astype(object)):
        both_routes(dates.func_is_bday, array, calendar_name)
    for name in ("week", "month", "quarter", "year"):
        for side in ("first", "last"):
            func = getattr(dates, f"func_get_{side}_day_of_{name}")
            for bdays in (False, True, np.True_, 0):
                both_routes(func, values, bdays, calendar_name)
            both_routes(func, one, True, calendar_name)


def test_business_day_counts_against_a_day_by_day_walk():
    rng = np.random.default_rng(15)
    low = Date(2000, 1, 1).toordinal()
    starts = rng.integers(low, low + 30 * 365, size=3000)
    ends = starts + rng.integers(-60, 60, size=3000)
    holidays = {d.toordinal() for d in calendar.get_holidays("ANBIMA", years=list(range(1985, 2045)))}

    def walk(a, b):
        sign, (a, b) = (1, (a, b)) if a <= b else (-1, (b, a))
        return sign * sum(1 for day in range(a + 1, b + 1) if day % 7 not in (0, 6) and day not in holidays)

    result = dates.func_dates_diff(texts(starts), texts(ends), "B", "ANBIMA")
    assert result.dtype == np.int64
    assert result.tolist() == [walk(int(a), int(b)) for a, b in zip(starts, ends, strict=True)]
    # Over long spans numpy's own count over the same holidays is the reference.
    far = starts + rng.integers(-4000, 4000, size=3000)
    as_dates = np.array(sorted(holidays), dtype="datetime64[D]") - np.timedelta64(719163, "D")
    begin = (np.minimum(starts, far) + 1 - 719163).astype("datetime64[D]")
    end = (np.maximum(starts, far) + 1 - 719163).astype("datetime64[D]")
    expected = np.sign(far - starts) * np.busday_count(begin, end, holidays=as_dates)
    assert dates.func_dates_diff(texts(starts), texts(far), "B", "ANBIMA").tolist() == expected.tolist()


def test_moves_by_business_days_against_a_day_by_day_walk():
    rng = np.random.default_rng(16)
    low = Date(2010, 1, 1).toordinal()
    starts = rng.integers(low, low + 20 * 365, size=1500)
    periods = rng.integers(-40, 40, size=1500)
    holidays = {d.toordinal() for d in calendar.get_holidays("ANBIMA", years=list(range(2009, 2032)))}

    def walk(day, n):
        step = 1 if n > 0 else -1
        while n:
            day += step
            if day % 7 not in (0, 6) and day not in holidays:
                n -= step
        return day

    result = dates.func_date_delta(texts(starts), periods, "B", "ANBIMA")
    assert [c.toordinal() for c in result] == [walk(int(a), int(n)) for a, n in zip(starts, periods, strict=True)]


@pytest.mark.parametrize(
    "cells, bad",
    [
        (["20230630", "2023-06-30", "20230701"], 1),
        (["20230630", "20230231", "invalid", "20230701"], 2),
        (["20230630", None, "20230701"], 1),
        (["20230630", "00000101", "20231301"], 2),
        (["20230630", "２０２３０６３０"], 1),  # full-width digits: refused by the date service too
        (["20230630", "202306 1"], 0),  # a blank-padded day the date service reads, the route does not
        # Impossible dates at the limits of each field.
        (["20230630", "20230600"], 1),
        (["20230630", "20230132"], 1),
        (["20230630", "20230001"], 1),
        (["20230630", "20231301"], 1),
        (["20230630", "20230229"], 1),
        # One character short or long: the date cast reads lengths 8 and 17 only.
        (["20230630", "2023063"], 1),
        (["20230630", "202306301"], 1),
    ],
)
def test_unreadable_cells_send_the_call_cell_by_cell_with_one_warning_each(cells, bad, caplog):
    values = np.array(cells, dtype=object)
    for func, args in (
        (dates.func_is_bday, ("BR",)),
        (dates.func_date_delta, (1, "B", "BR")),
        (dates.func_dates_diff, ("20230801", "B", "ANBIMA")),
        (dates.func_get_last_day_of_month, (True, "BR")),
    ):
        for array in (values, values.astype(str)):
            if None in cells and array.dtype.kind == "U":
                continue
            caplog.clear()
            with caplog.at_level(logging.WARNING):
                walked = cell_by_cell(func, array, *args)
            expected_warnings = [r.getMessage() for r in caplog.records if r.name == BASE_LOG]
            # A none date gives none at once in date_delta and dates_diff, before any cast.
            silent_nones = cells.count(None) if func in (dates.func_date_delta, dates.func_dates_diff) else 0
            assert len(expected_warnings) == bad - silent_nones
            caplog.clear()
            with caplog.at_level(logging.WARNING):
                native = func(array, *args)
            assert [r.getMessage() for r in caplog.records if r.name == BASE_LOG] == expected_warnings
            assert_same(native, walked)


class LongText(str):
    """A text that tells the date cast a length other than its own."""

    def __len__(self):
        return 10


class PlainText(str):
    pass


@pytest.mark.parametrize("cell", [LongText("20230630"), PlainText("20230630"), np.str_("20230630")])
def test_text_subclass_cells_read_as_the_date_cast_reads_them(cell, caplog):
    values = np.array(["20230703", cell], dtype=object)
    for func, args in (
        (dates.func_is_bday, ("BR",)),
        (dates.func_date_delta, (1, "B")),
        (dates.func_get_year, ()),
        (dates.func_get_first_day_of_month, (True,)),
    ):
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            walked = cell_by_cell(func, values, *args)
        expected = [r.getMessage() for r in caplog.records if r.name == BASE_LOG]
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            native = func(values, *args)
        assert [r.getMessage() for r in caplog.records if r.name == BASE_LOG] == expected
        assert_same(native, walked)


def _next_years_holiday(cal, years):
    # Answers for each year asked a holiday of the year after: the service, asking one
    # year at a time, never sees the holidays of the years a whole array spans.
    return {Date(year + 1, 1, 2): "off" for year in years if year < 9999}


def _fixed_holidays(cal, years):
    return {Date(2024, 1, 2): "off", DateTime(2023, 6, 16, 9): "off", Date(1, 1, 1): "off", Date(2023, 6, 15): "off"}


@pytest.mark.parametrize("source", [_next_years_holiday, _fixed_holidays])
def test_holiday_sources_that_answer_outside_the_years_asked(source, monkeypatch):
    monkeypatch.setattr(calendar, "get_holidays", source)
    values = np.array(["20230107", "20231229", "20240102", "20230614", "20230616", "20240105"])
    both_routes(dates.func_is_bday, values, "X")
    for period in (1, 3, -2):
        both_routes(dates.func_date_delta, values, period, "B", "X")
    both_routes(dates.func_dates_diff, values, "20240110", "B", "X")
    both_routes(dates.func_next_bizday, values, "X")
    for bdays in (False, True):
        both_routes(dates.func_get_first_day_of_week, values, bdays, "X")
        both_routes(dates.func_get_last_day_of_year, values, bdays, "X")


def test_other_cells_and_shapes_take_the_cell_by_cell_route():
    moment = DateTime(2023, 6, 30, 12)
    for values, declined in (
        (np.array(["20230630", moment], dtype=object), [1]),
        (np.array(["20230630 10:00:00"]), []),
        (np.array([["20230630"], ["20230701"]]), None),
        (np.array([20230630, 20230701]), None),
        (np.array(["20230630", np.array(["20230701"])], dtype=object), [1]),
        (np.array([None, "2023063"], dtype=object), None),
    ):
        column = _date_columns.read_column(values)
        assert (column is None) if declined is None else column.declined.tolist() == declined
        both_routes(dates.func_is_bday, values, None)
        both_routes(dates.func_get_first_day_of_month, values)
    assert _date_columns.read_column(np.array(["20230630", "20230701"], dtype="<U12")).days.tolist() == [
        Date(2023, 6, 30).toordinal(),
        Date(2023, 7, 1).toordinal(),
    ]
    assert _date_columns.read_column(np.array(["20230630"], dtype=">U8")) is None
    assert _date_columns.read_column(np.array(["2023063"])) is None


def test_calls_the_route_does_not_take():
    values = np.array(["20230630", "20230703"])
    both_routes(dates.func_date_delta, values, np.array([1.5, -2.5]), "B")
    both_routes(dates.func_date_delta, values, np.array([True, False]), "B")
    for route in (dates.func_is_bday, lambda *args: cell_by_cell(dates.func_is_bday, *args)):
        with pytest.raises(TypeError, match="calendar must be a text"):
            route(values, np.array(["BR"]))
    both_routes(dates.func_get_last_day_of_month, values, np.array([1]), None)
    assert dates.func_get_first_day_of_week(values, calendar=None, bdays=True).tolist() == [
        Date(2023, 6, 26),
        Date(2023, 7, 3),
    ]
    with pytest.raises(TypeError):
        dates.func_get_first_day_of_week(values, True, nonsense=1)
    with pytest.raises(TypeError):
        dates.func_is_bday(values, wrong=1)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda v: dates.func_date_delta(v, 1), OverflowError),
        (lambda v: dates.func_date_delta(v, 3, "B"), OverflowError),
        (lambda v: dates.func_date_delta(v, 1, "M"), OverflowError),
        (lambda v: dates.func_date_delta(v, 1, "Q"), ValueError),
        (lambda v: dates.func_date_delta(v, np.array([-(2**63), 1]), "B", "BR"), OverflowError),
        (lambda v: dates.func_date_delta(v, np.array([2**40, 1]), "D"), OverflowError),
        (lambda v: dates.func_date_delta(v, 2, "B", "NOWHERE"), ValueError),
        (lambda v: dates.func_dates_diff(v, v[::-1], "B", "NOWHERE"), ValueError),
        (lambda v: dates.func_dates_diff(v, v, "Q"), ValueError),
        (lambda v: dates.func_is_bday(v, "NOWHERE"), ValueError),
        (lambda v: dates.func_get_last_day_of_year(v, True, 12), TypeError),
    ],
)
def test_errors_are_the_services_own(call, error):
    values = np.array(["20230630", "99991231"])
    with pytest.raises(error) as native:
        call(values)
    with pytest.raises(error) as walked:
        cell_by_cell(call, values)
    assert str(native.value) == str(walked.value)


def test_holidays_are_read_once_per_call(monkeypatch):
    calls = []
    original = calendar.get_holidays

    def counting(cal, years):
        calls.append(list(years))
        return original(cal, years=years)

    monkeypatch.setattr(calendar, "get_holidays", counting)
    values = texts(np.arange(Date(2023, 1, 1).toordinal(), Date(2025, 1, 1).toordinal()))
    dates.func_is_bday(values, "BR")
    dates.func_dates_diff(values, "20240101", "B", "BR")
    dates.func_date_delta(values, 5, "B", "BR")
    dates.func_get_last_day_of_month(values, True, "BR")
    assert len(calls) == 4 and calls[0] == [2023, 2024]


def test_kernel_reads_texts_strictly():
    read = _kernels.date.read_days
    assert read(np.array(["00010101", "99991231", "20000229"]), Date).tolist() == [
        1,
        MAX_DAY,
        Date(2000, 2, 29).toordinal(),
    ]
    for bad in ("19000229", "20230431", "00000101", "2023063a", "20230\u0663630"):
        assert read(np.array(["20230630", bad]), Date) is None
        assert read(np.array(["20230630", bad], dtype=object), Date) is None
    assert read(np.array([Date(2023, 6, 30), DateTime(2023, 6, 30)], dtype=object), Date) is None
    empty = read(np.array([], dtype="<U8"), Date)
    assert empty.dtype == np.int64 and empty.size == 0
    with pytest.raises(ValueError, match="^day number out of range: "):
        _kernels.date.make_dates(np.array([MAX_DAY + 1]), Date)
    with pytest.raises(ValueError, match="^day number out of range: 0$"):
        _kernels.date.is_business_day(np.array([0]), np.array([], dtype=np.int64))


def test_short_moves_through_long_runs_of_holidays(monkeypatch):
    # Every weekday from June to August 2024 off: short walks give up and the calendar core answers.
    off = [Date.fromordinal(n) for n in range(Date(2024, 6, 1).toordinal(), Date(2024, 9, 1).toordinal())]
    monkeypatch.setattr(calendar, "get_holidays", lambda cal, years: {d: "off" for d in off if d.year in years})
    values = np.array(["20240530", "20240531", "20240603", "20240902", "20240715"])
    for period in (1, 3, -1, -2, 64, -64, 65):
        result = both_routes(dates.func_date_delta, values, period, "B", "X")
        assert all(c.month not in (6, 7, 8) for c in result)
    both_routes(dates.func_get_first_day_of_month, values, True, "X")
    both_routes(dates.func_is_bday, values, "X")


@pytest.mark.parametrize("name", PART_GETTERS)
def test_part_routes_agree(name):
    func = getattr(dates, "func_" + name)
    rng = np.random.default_rng(17)
    values = texts(random_days(rng, 2000))
    for array in (
        values,
        values[:1],
        values[values < "20000000"][:5],
        values.astype(object),
        np.array(["20230501", "20230502"]),
        np.array(["20230101", "20231231"], dtype="<U9"),
    ):
        both_routes(func, array)
    with pytest.raises(TypeError, match=f"func_{name} takes 1 arguments but 2 was given."):
        func(values, 1)


@pytest.mark.parametrize("name", ["previous_bizday", "next_bizday"])
def test_neighbour_business_day_routes_agree(name, calendar_name):
    func = getattr(dates, "func_" + name)
    rng = np.random.default_rng(18)
    low, high = span_for(calendar_name)
    values = texts(random_days(rng, 1500, low, high))
    for array in (values, values.astype(object), values[:1]):
        both_routes(func, array, calendar_name)
    ends = np.array(["00010101", "00010102", "99991230", "99991231"])
    result = both_routes(func, ends, None)
    assert (result[0] is None) == (name == "previous_bizday") and (result[-1] is None) == (name == "next_bizday")
