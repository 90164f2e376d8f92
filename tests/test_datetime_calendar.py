"""Holiday calendars, the holiday source and business-day tests and counts."""

import datetime as dt
import re
from pathlib import Path

import pytest

from zentrim.core.datetime import Date, DateTime, calendar

ANBIMA_2024 = [
    "20240101",
    "20240212",
    "20240213",
    "20240329",
    "20240421",
    "20240501",
    "20240530",
    "20240907",
    "20241012",
    "20241102",
    "20241115",
    "20241120",
    "20241225",
]
ANBIMA_2023 = [
    "20230101",
    "20230220",
    "20230221",
    "20230407",
    "20230421",
    "20230501",
    "20230608",
    "20230907",
    "20231012",
    "20231102",
    "20231115",
    "20231225",
]


def D(text):
    return Date.strptime(text)


@pytest.fixture
def holiday_source(monkeypatch):
    """Puts a source answering the built-in holidays plus ``extra`` days in place."""
    builtin = calendar.get_holidays

    def install(*extra, base=True):
        def source(cal, years):
            mapping = builtin(cal, years=years) if base else {}
            mapping.update({D(day): "extra" for day in extra})
            return mapping

        monkeypatch.setattr(calendar, "get_holidays", source)

    return install


@pytest.mark.parametrize("name", ["BR", "ANBIMA"])
@pytest.mark.parametrize("year,expected", [(2023, ANBIMA_2023), (2024, ANBIMA_2024)])
def test_holidays_of_a_year(name, year, expected):
    holidays = calendar.get_holidays(name, years=[year])
    assert sorted(day.strftime() for day in holidays) == expected
    assert all(type(day) is Date and isinstance(label, str) and label for day, label in holidays.items())


def test_black_awareness_day_from_2024_only():
    assert Date(2023, 11, 20) not in calendar.get_holidays("ANBIMA", years=[2023])
    for year in (2024, 2025, 2030):
        assert Date(year, 11, 20) in calendar.get_holidays("BR", years=[year])


@pytest.mark.parametrize(
    "day,name",
    [
        ("20250303", "ANBIMA"),
        ("20250304", "ANBIMA"),
        ("20260403", "ANBIMA"),
        ("20260907", "ANBIMA"),
        ("20271012", "ANBIMA"),
        ("20231012", "ANBIMA"),
        ("20230608", "BR"),
        ("20241115", "BR"),
        ("20260501", "BR"),
    ],
)
def test_pinned_holidays(day, name):
    assert D(day) in calendar.get_holidays(name, years=[int(day[:4])])
    assert Date.is_business_day(D(day), calendar=name) is False


@pytest.mark.parametrize(
    "day,name",
    [
        ("20240214", "BR"),
        ("20250305", "ANBIMA"),
        ("20241224", "ANBIMA"),
        ("20241231", "ANBIMA"),
        ("20260102", "BR"),
        ("20260112", "BR"),
    ],
)
def test_pinned_business_days(day, name):
    assert Date.is_business_day(D(day), calendar=name) is True


def test_years_may_repeat_and_mix():
    both = calendar.get_holidays("BR", years=[2024, 2023, 2024])
    assert len(both) == len(ANBIMA_2023) + len(ANBIMA_2024)
    assert list(both) == sorted(both)


def test_no_calendar_has_no_holidays_and_unknown_ones_are_refused():
    assert calendar.get_holidays(None, years=[2024]) == {}
    with pytest.raises(ValueError, match="Unknown holiday calendar"):
        calendar.get_holidays("XX", years=[2024])
    with pytest.raises(ValueError, match="Unknown holiday calendar"):
        Date.is_business_day(D("20240612"), calendar="XX")
    with pytest.raises(TypeError):
        calendar.get_holidays(["BR"], years=[2024])
    with pytest.raises(ValueError, match="year 0 is out of range"):
        calendar.get_holidays("BR", years=[0])


def test_each_answer_is_a_new_dictionary():
    first = calendar.get_holidays("BR", years=[2023])
    first[D("20230612")] = "mine"
    first.pop(D("20230608"))
    again = calendar.get_holidays("BR", years=[2023])
    assert D("20230612") not in again and D("20230608") in again
    assert Date.is_business_day(D("20230612"), calendar="BR") is True
    assert Date.is_business_day(D("20230608"), calendar="BR") is False


@pytest.mark.parametrize(
    "day,name,expected",
    [
        ("20240612", None, True),
        ("20240615", None, False),
        ("20240613", None, True),
        ("20240614", None, True),
        ("20240616", None, False),
        ("20260110", "BR", False),
        ("20260111", "BR", False),
        ("20260112", "BR", True),
        ("20260501", "BR", False),
        ("20260102", "BR", True),
    ],
)
def test_business_days(day, name, expected):
    assert Date.is_business_day(D(day), calendar=name) is expected
    assert D(day).is_business_day(calendar=name) is expected


def test_date_time_counts_by_its_day():
    assert Date.is_business_day(DateTime(2026, 5, 1, 23, 59), calendar="BR") is False


def test_added_holiday_takes_effect_at_once(holiday_source):
    assert Date.is_business_day(D("20230612"), calendar="BR") is True  # warms the caches
    assert D("20230609").delta(1, "B", "BR") == D("20230612")
    holiday_source("20230612")
    assert Date.is_business_day(D("20230612"), calendar="BR") is False
    assert D("20230609").delta(1, "B", "BR") == D("20230613")
    assert Date.diff(D("20230609"), D("20230613"), "B", "BR") == 1
    # Days still count as calendar days.
    assert D("20230609").delta(3, "D", "BR") == D("20230612")


def test_source_mutated_in_place_is_read_again(monkeypatch):
    mapping = {}
    monkeypatch.setattr(calendar, "get_holidays", lambda cal, years: mapping)
    assert Date.is_business_day(D("20230612"), calendar="BR") is True
    mapping[D("20230612")] = "added"
    assert Date.is_business_day(D("20230612"), calendar="BR") is False
    mapping.clear()
    assert Date.is_business_day(D("20230612"), calendar="BR") is True


def test_source_keys_must_be_dates(monkeypatch):
    monkeypatch.setattr(calendar, "get_holidays", lambda cal, years: {"20230612": "text"})
    with pytest.raises(TypeError, match="dates"):
        Date.is_business_day(D("20230612"), calendar="BR")


def test_source_is_asked_with_the_years_of_the_span(monkeypatch):
    asked = []

    def source(cal, years):
        asked.append((cal, list(years)))
        return {}

    monkeypatch.setattr(calendar, "get_holidays", source)
    Date.diff(D("20221230"), D("20240102"), "B", "ANBIMA")
    assert asked == [("ANBIMA", [2022, 2023, 2024])]
    asked.clear()
    Date.is_business_day(D("20230612"))
    assert asked == []  # no calendar: weekends only, the source is not consulted


@pytest.mark.parametrize(
    "start,end,name,expected",
    [
        ("20240101", "20241231", "BR", 252),
        ("20240101", "20241231", None, 261),
        ("20230701", "20230705", None, 2),
        ("20230705", "20230710", None, 3),
        ("20230705", "20230705", None, 0),
        ("20230710", "20230705", None, 0),
    ],
)
def test_bizdays_range_counts_up_to_the_day_before_the_end(start, end, name, expected):
    span = DateTime.bizdays_range(DateTime.fromisoformat(start), DateTime.fromisoformat(end), name)
    assert len(span) == expected
    assert list(span) == [
        day
        for day in DateTime.days_range(DateTime.fromisoformat(start), DateTime.fromisoformat(end))
        if Date.is_business_day(day, calendar=name)
    ]


@pytest.mark.parametrize(
    "start,end,expected",
    [
        ("20230701", "20230701", 0),
        ("20230701", "20230705", 4),
        ("20230705", "20230710", 5),
        ("20240101", "20241231", 365),
        ("20230705", "20230701", 0),
    ],
)
def test_days_range_counts_up_to_the_day_before_the_end(start, end, expected):
    assert len(DateTime.days_range(DateTime.fromisoformat(start), DateTime.fromisoformat(end))) == expected


def test_ranges_are_sequences_of_the_start_class():
    start = DateTime.fromisoformat("20230630")
    days = DateTime.days_range(start, DateTime.fromisoformat("20230705"))
    assert len(days) == 5 and days[0] == start and days[-1] == DateTime(2023, 7, 4)
    assert all(type(day) is DateTime for day in days)
    bizdays = DateTime.bizdays_range(start, DateTime.fromisoformat("20230705"))
    assert bizdays[:] == [DateTime(2023, 6, 30), DateTime(2023, 7, 3), DateTime(2023, 7, 4)]
    with pytest.raises(IndexError):
        bizdays[3]
    assert len(DateTime.days_range(Date(2024, 1, 1), Date(2054, 1, 1))) == 10958


def test_calendar_where_every_day_is_a_holiday_ends(monkeypatch):
    def everything(cal, years):
        return {
            Date.fromordinal(o): "closed"
            for y in years
            for o in range(dt.date(y, 1, 1).toordinal(), dt.date(y, 12, 31).toordinal() + 1)
        }

    monkeypatch.setattr(calendar, "get_holidays", everything)
    start = D("99980101")
    with pytest.raises(OverflowError):
        start.delta(1, "B", "BR")
    assert start.get_first_day_of_month(True, "BR") is None
    assert start.get_first_day_of_month(False, "BR") is None
    assert start.is_first_day_of_month(True, "BR") is False
    assert Date.get_date_from_expression("next bizday", 9998, 1, 1, "BR") is None
    assert Date.get_date_from_expression("first Mon bizday after 5th day", 9998, 1, calendar="BR") is None


def _calendar_sentence(path, start):
    """The words of ``path`` from ``start`` to the first bracket, colon or semicolon: the list of calendars."""
    text = (Path(__file__).resolve().parents[1] / path).read_text(encoding="utf-8")
    at = text.index(start)
    return re.split(r"[(:;]", text[at:], maxsplit=1)[0]


@pytest.mark.parametrize(
    "path, start",
    [
        ("README.md", "The calendars are"),
        ("README.md", "- The only holiday calendars are"),
        ("docs/functions.md", "`calendar` is"),
    ],
)
def test_the_docs_name_every_calendar(path, start):
    assert set(re.findall(r'"([A-Z][A-Z0-9_]*)"', _calendar_sentence(path, start))) == set(calendar.CALENDARS)
