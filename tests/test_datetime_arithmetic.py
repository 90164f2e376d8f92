"""Moves by a period (``delta``), periods between days (``Date.diff``) and the classes that arithmetic keeps."""

import datetime as dt

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime, calendar
from zentrim.core.datetime.date_mixin import timedelta

INVALID = "Invalid periodicity. Please choose one of the following: D, B, W, M, Y."


def D(text):
    return Date.strptime(text)


@pytest.mark.parametrize(
    "start,period,periodicity,name,expected",
    [
        ("20230630", 1, "D", None, "20230701"),
        ("20230630", 5, "D", None, "20230705"),
        ("20230630", 10, "D", None, "20230710"),
        ("20230630", -10, "D", None, "20230620"),
        ("20230630", 1, "D", "BR", "20230701"),
        ("20230630", 5, "D", "BR", "20230705"),
        ("20230630", 10, "D", "BR", "20230710"),
        ("20230630", -10, "D", "BR", "20230620"),
        ("20230630", 1, "B", None, "20230703"),
        ("20230630", 5, "B", None, "20230707"),
        ("20230630", 10, "B", None, "20230714"),
        ("20230630", -10, "B", None, "20230616"),
        ("20230630", -5, "B", None, "20230623"),
        ("20230614", 1, "B", "BR", "20230615"),
        ("20230614", 5, "B", "BR", "20230621"),
        ("20230614", 10, "B", "BR", "20230628"),
        ("20230614", -10, "B", "BR", "20230530"),
        ("20230630", 1, "W", None, "20230707"),
        ("20230630", 2, "W", None, "20230714"),
        ("20230630", -2, "W", None, "20230616"),
        ("20230630", 1, "M", None, "20230730"),
        ("20230630", 3, "M", None, "20230930"),
        ("20230630", -2, "M", None, "20230430"),
        ("20230630", 1, "M", "BR", "20230730"),
        ("20230630", 3, "M", "BR", "20230930"),
        ("20230630", 1, "Y", None, "20240630"),
        ("20230630", 2, "Y", None, "20250630"),
        ("20230630", -1, "Y", None, "20220630"),
        ("20230131", 1, "M", None, "20230228"),
        ("20240229", 1, "Y", None, "20250228"),
        ("20240229", -12, "M", None, "20230228"),
        ("20241231", 3, "B", "ANBIMA", "20250106"),
    ],
)
def test_delta(start, period, periodicity, name, expected):
    moved = D(start).delta(period=period, periodicity=periodicity, calendar=name)
    assert type(moved) is Date and moved == D(expected)


def test_added_sundays_change_no_move(monkeypatch):
    builtin = calendar.get_holidays
    sundays = {D(d): "Sunday" for d in ("20230604", "20230611", "20230618", "20230625")}
    monkeypatch.setattr(calendar, "get_holidays", lambda cal, years: {**builtin(cal, years=years), **sundays})
    start = D("20230614")
    assert [start.delta(n, "B", "BR") for n in (1, 5, 10, -10)] == [
        D("20230615"),
        D("20230621"),
        D("20230628"),
        D("20230530"),
    ]
    assert [D("20230630").delta(n, "D", "BR") for n in (1, 5, 10, -10)] == [
        D("20230701"),
        D("20230705"),
        D("20230710"),
        D("20230620"),
    ]


def test_zero_keeps_the_day_and_date_times_keep_their_time():
    assert D("20230701").delta(0, "B", "BR") == D("20230701")
    moved = DateTime(2023, 6, 30, 12).delta(1, "B")
    assert type(moved) is DateTime and moved == DateTime(2023, 7, 3, 12)
    assert DateTime(2023, 6, 30, 12).delta(1, "M") == DateTime(2023, 7, 30, 12)


@pytest.mark.parametrize("periodicity", ["X", "d", "", None, 1])
def test_delta_and_diff_refuse_unknown_periodicity(periodicity):
    with pytest.raises(ValueError, match="^" + INVALID.replace(".", r"\.") + "$"):
        D("20230731").delta(1, periodicity)
    with pytest.raises(ValueError, match="^" + INVALID.replace(".", r"\.") + "$"):
        Date.diff(D("20230731"), D("20230805"), periodicity)


def test_delta_wants_a_whole_period():
    with pytest.raises(TypeError):
        D("20230630").delta(1.5)


@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y"])
def test_moves_past_the_calendar_overflow(periodicity):
    with pytest.raises(OverflowError):
        D("99991230").delta(10**6, periodicity)
    with pytest.raises(OverflowError):
        D("00010105").delta(-(10**6), periodicity)
    with pytest.raises(OverflowError):
        D("00010105").delta(-(10**30), periodicity)


@pytest.mark.parametrize(
    "start,end,periodicity,name,expected",
    [
        ("20230614", "20230618", "D", None, 4),
        ("20230618", "20230614", "D", None, -4),
        ("20230614", "20230614", "D", None, 0),
        ("20230430", "20230502", "B", "ANBIMA", 1),
        ("20230610", "20230619", "B", None, 6),
        ("20230619", "20230610", "B", None, -6),
        ("20230614", "20230614", "B", "BR", 0),
        ("20230614", "20230704", "W", None, 2),
        ("20230704", "20230614", "W", None, -2),
        ("20230614", "20230614", "W", None, 0),
        ("20230614", "20240101", "M", None, 6),
        ("20230101", "20230401", "M", None, 3),
        ("20230401", "20230101", "M", None, -3),
        ("20230614", "20230614", "M", None, 0),
        ("20230131", "20230228", "M", None, 1),
        ("20230614", "20320614", "Y", None, 9),
        ("20200101", "20230101", "Y", None, 3),
        ("20230101", "20200101", "Y", None, -3),
        ("20230614", "20230614", "Y", None, 0),
        ("20230614", "20240613", "Y", None, 0),
    ],
)
def test_diff(start, end, periodicity, name, expected):
    assert Date.diff(D(start), D(end), periodicity, name) == expected


def test_day_count_ignores_the_calendar(monkeypatch):
    builtin = calendar.get_holidays
    extra = {D("20230615"): "x", D("20230616"): "y"}
    monkeypatch.setattr(calendar, "get_holidays", lambda cal, years: {**builtin(cal, years=years), **extra})
    assert Date.diff(D("20230614"), D("20230618"), "D", "BR") == 4
    assert Date.diff(D("20230614"), D("20230618"), "B", "BR") == 0


def test_business_day_count_agrees_with_stepping():
    start = D("20150102")  # a business day: the count from it backwards includes it
    for n in (1, 7, 250, 2520):
        assert Date.diff(start, start.delta(n, "B", "ANBIMA"), "B", "ANBIMA") == n
        assert Date.diff(start, start.delta(-n, "B", "ANBIMA"), "B", "ANBIMA") == -n


def test_arithmetic_keeps_the_kits_classes():
    day = Date(2023, 6, 30)
    assert type(day + timedelta(days=1)) is Date and type(day - timedelta(days=1)) is Date
    assert (Date(2023, 7, 4) - day).days == 4
    moment = DateTime(2023, 6, 30, 12)
    assert type(moment + timedelta(days=1)) is DateTime and type(moment - timedelta(hours=1)) is DateTime
    assert issubclass(timedelta, dt.timedelta) and timedelta(days=3) == dt.timedelta(days=3)


@pytest.mark.parametrize("days", [np.int64(737791), np.int32(737791), np.uint64(737791), 737791, True])
def test_day_spans_take_whole_numbers_of_any_kind(days):
    moved = DateTime.fromisoformat("00010101") + timedelta(days=days)
    assert type(moved) is DateTime and moved.date() == (dt.date(2021, 1, 2) if days is not True else dt.date(1, 1, 2))
    assert timedelta(weeks=np.int64(1), hours=np.int8(2)) == dt.timedelta(days=7, hours=2)


@pytest.mark.parametrize("days", ["1", None, np.array([1, 2])])
def test_day_spans_refuse_what_is_no_number(days):
    with pytest.raises(TypeError):
        timedelta(days=days)
