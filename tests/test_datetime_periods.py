"""Parts of a date, week numbering, and first and last (business) days of periods with their tests."""

import pytest

from zentrim.core.datetime import Date, DateTime, calendar


def D(text):
    return Date.strptime(text)


def read(text):
    return Date.strptime(text) if len(text) == 8 else Date.ensure(DateTime.strptime(text))


@pytest.fixture
def only_holidays(monkeypatch):
    """Makes every calendar answer exactly the given holidays."""

    def install(*days):
        mapping = {D(day): "holiday" for day in days}
        monkeypatch.setattr(calendar, "get_holidays", lambda cal, years: dict(mapping))
        return "CUSTOM" if days else None

    return install


@pytest.mark.parametrize(
    "text,year,quarter,month,month_name,week,week_of_month,day,day_name,weekday,doy",
    [
        ("20230101", 2023, 1, 1, "January", 1, 1, 1, "Sunday", 6, 1),
        ("20231231 08:45:00", 2023, 4, 12, "December", 53, 5, 31, "Sunday", 6, 365),
        ("20230731", 2023, 3, 7, "July", 31, 5, 31, "Monday", 0, 212),
        ("20230602", 2023, 2, 6, "June", 22, 1, 2, "Friday", 4, 153),
        ("20230623 08:45:00", 2023, 2, 6, "June", 25, 4, 23, "Friday", 4, 174),
        ("20230630", 2023, 2, 6, "June", 26, 5, 30, "Friday", 4, 181),
        ("20231230 08:45:00", 2023, 4, 12, "December", 52, 5, 30, "Saturday", 5, 364),
        ("20240521", 2024, 2, 5, "May", 21, 3, 21, "Tuesday", 1, 142),
    ],
)
def test_parts_of_a_date(text, year, quarter, month, month_name, week, week_of_month, day, day_name, weekday, doy):
    value = Date.strptime(text) if len(text) == 8 else DateTime.strptime(text)
    assert (
        value.year,
        value.quarter,
        value.month,
        value.month_name,
        value.week_of_year,
        value.week_of_month,
        value.day,
        value.day_name,
        value.weekday(),
        value.day_of_year,
    ) == (year, quarter, month, month_name, week, week_of_month, day, day_name, weekday, doy)


@pytest.mark.parametrize(
    "part,text,expected",
    [
        ("year", "20230626", 2023),
        ("year", "20241231 23:59:59", 2024),
        ("quarter", "20230315", 1),
        ("quarter", "20231022 08:45:00", 4),
        ("quarter", "20231022 23:59:59", 4),
        ("month", "20230115", 1),
        ("month", "20231205 08:45:00", 12),
        ("month_name", "20231215 08:45:00", "December"),
        ("week_of_year", "20231231 08:45:00", 53),
        ("week_of_month", "20230602", 1),
        ("week_of_month", "20230623 08:45:00", 4),
        ("week_of_month", "20230630", 5),
        ("week_of_month", "20230731", 5),
        ("day", "20231231 08:45:00", 31),
        ("day_name", "20231230 08:45:00", "Saturday"),
        ("hour", "20231231 23:59:59", 23),
        ("minute", "20231231 23:59:59", 59),
        ("second", "20231231 23:59:50", 50),
        ("hour", "20240521 14:54:23", 14),
        ("minute", "20240521 14:54:23", 54),
        ("second", "20240521 14:54:23", 23),
    ],
)
def test_single_parts(part, text, expected):
    value = Date.strptime(text) if len(text) == 8 else DateTime.strptime(text)
    found = getattr(value, part)
    assert type(found) is type(expected) and found == expected


def test_week_numbering():
    # Weeks of the year start on Sunday: 2022 opens on a Saturday, which is week 1 alone.
    assert [D(d).week_of_year for d in ("20220101", "20220102", "20220108", "20220109")] == [1, 2, 2, 3]
    # Weeks of the month are seven-day blocks from the 1st, whatever the weekday.
    assert [
        D(d).week_of_month for d in ("20230401", "20230402", "20230407", "20230408", "20230428", "20230430", "20240229")
    ] == [1, 1, 1, 2, 4, 5, 5]


BOUNDS = [
    # function, inputs, bdays, holidays, expected
    ("get_first_day_of_week", ["20230614", "20230616", "20230617"], False, (), "20230611"),
    ("get_first_day_of_week", ["20230618"], False, (), "20230618"),
    ("get_first_day_of_week", ["20230614", "20230616", "20230617"], True, (), "20230612"),
    ("get_first_day_of_week", ["20230618"], True, (), "20230619"),
    ("get_first_day_of_week", ["20230614", "20230616", "20230617"], False, ("20230611",), "20230612"),
    ("get_first_day_of_week", ["20230614", "20230616", "20230617"], True, ("20230611",), "20230612"),
    ("get_first_day_of_week", ["20230618"], False, ("20230619",), "20230618"),
    ("get_first_day_of_week", ["20230618"], True, ("20230619",), "20230620"),
    ("get_last_day_of_week", ["20230702", "20230703", "20230707", "20230708 23:59:50"], False, (), "20230708"),
    (
        "get_last_day_of_week",
        ["20230702", "20230703", "20230707", "20230708 23:59:50"],
        True,
        ("20230707",),
        "20230706",
    ),
    ("get_last_day_of_week", ["20230702", "20230703", "20230707"], False, ("20230707",), "20230708"),
    ("get_last_day_of_week", ["20230702", "20230703", "20230707"], False, ("20230708",), "20230707"),
    ("get_last_day_of_week", ["20230702", "20230703", "20230707"], True, ("20230708",), "20230707"),
    ("get_first_day_of_month", ["20230114"], False, (), "20230101"),
    ("get_first_day_of_month", ["20230414"], False, (), "20230401"),
    ("get_first_day_of_month", ["20230601"], False, (), "20230601"),
    ("get_first_day_of_month", ["20230114"], True, (), "20230102"),
    ("get_first_day_of_month", ["20230414"], True, (), "20230403"),
    ("get_first_day_of_month", ["20230601"], True, (), "20230601"),
    ("get_first_day_of_month", ["20230414"], False, ("20230403",), "20230401"),
    ("get_first_day_of_month", ["20230414"], True, ("20230403",), "20230404"),
    ("get_first_day_of_month", ["20230114"], False, ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_month", ["20230114"], True, ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_month", ["20230601"], False, ("20230601",), "20230602"),
    ("get_first_day_of_month", ["20230501"], True, ("20230501",), "20230502"),
    ("get_last_day_of_month", ["20230614"], False, (), "20230630"),
    ("get_last_day_of_month", ["20230914"], False, (), "20230930"),
    ("get_last_day_of_month", ["20230414 23:59:50"], False, (), "20230430"),
    ("get_last_day_of_month", ["20240214"], False, (), "20240229"),
    ("get_last_day_of_month", ["20200214"], False, (), "20200229"),
    ("get_last_day_of_month", ["20200214"], True, (), "20200228"),
    (
        "get_last_day_of_month",
        ["20230614", "20230629", "20230630", "20230614 23:59:50"],
        False,
        ("20230630",),
        "20230629",
    ),
    ("get_last_day_of_month", ["20230614", "20230629", "20230630"], True, ("20230630",), "20230629"),
    ("get_last_day_of_month", ["20230614", "20230629", "20230630"], True, ("20230629",), "20230630"),
    ("get_last_day_of_month", ["20240214"], True, ("20240229",), "20240228"),
    ("get_first_day_of_quarter", ["20230214"], False, (), "20230101"),
    ("get_first_day_of_quarter", ["20230514"], False, (), "20230401"),
    ("get_first_day_of_quarter", ["20230824"], False, (), "20230701"),
    ("get_first_day_of_quarter", ["20231114"], False, (), "20231001"),
    ("get_first_day_of_quarter", ["20230214"], True, (), "20230102"),
    ("get_first_day_of_quarter", ["20230514"], True, (), "20230403"),
    ("get_first_day_of_quarter", ["20230824"], True, (), "20230703"),
    ("get_first_day_of_quarter", ["20231114"], True, (), "20231002"),
    ("get_first_day_of_quarter", ["20230514"], False, ("20230401",), "20230402"),
    ("get_first_day_of_quarter", ["20230824"], False, ("20230801",), "20230701"),
    ("get_first_day_of_quarter", ["20230214"], True, ("20230102",), "20230103"),
    ("get_first_day_of_quarter", ["20230514"], True, ("20230403",), "20230404"),
    ("get_first_day_of_quarter", ["20230824"], True, ("20230703",), "20230704"),
    ("get_first_day_of_quarter", ["20231114"], True, ("20231002",), "20231003"),
    ("get_last_day_of_quarter", ["20230202"], False, (), "20230331"),
    ("get_last_day_of_quarter", ["20230502"], False, (), "20230630"),
    ("get_last_day_of_quarter", ["20230802"], False, (), "20230930"),
    ("get_last_day_of_quarter", ["20231102 23:59:50"], False, (), "20231231"),
    ("get_last_day_of_quarter", ["20230202"], False, ("20230331",), "20230330"),
    ("get_last_day_of_quarter", ["20230202"], True, ("20230331",), "20230330"),
    ("get_last_day_of_quarter", ["20230202"], True, ("20230330",), "20230331"),
    ("get_first_day_of_year", ["20230214"], False, (), "20230101"),
    ("get_first_day_of_year", ["20230214"], True, (), "20230102"),
    ("get_first_day_of_year", ["20220214"], True, (), "20220103"),
    ("get_first_day_of_year", ["20210214"], True, (), "20210101"),
    ("get_first_day_of_year", ["20230214"], False, ("20230101", "20230103"), "20230102"),
    ("get_first_day_of_year", ["20230214"], True, ("20230101", "20230102"), "20230103"),
    ("get_last_day_of_year", ["20230202", "20230202 23:59:50"], False, ("20231229",), "20231231"),
    ("get_last_day_of_year", ["20230202"], True, ("20231229",), "20231228"),
    ("get_first_day_of_month", ["20230601"], True, ("20230601",), "20230602"),
    ("get_first_day_of_month", ["20230501"], False, ("20230501",), "20230502"),
    ("get_last_day_of_month", ["20230614 23:59:50"], True, ("20230630",), "20230629"),
    (
        "get_last_day_of_month",
        ["20230614", "20230629", "20230630", "20230614 23:59:50"],
        False,
        ("20230629",),
        "20230630",
    ),
    ("get_last_day_of_month", ["20240214"], False, ("20240229",), "20240228"),
    ("get_first_day_of_quarter", ["20230214"], False, ("20230101",), "20230102"),
    ("get_first_day_of_quarter", ["20231114"], False, ("20231001",), "20231002"),
    ("get_last_day_of_quarter", ["20230302"], False, ("20230330",), "20230331"),
    ("get_last_day_of_quarter", ["20230202", "20230202 23:59:50"], True, ("20230329",), "20230331"),
    ("get_last_day_of_quarter", ["20230302", "20230302 23:59:50"], False, ("20230329",), "20230331"),
    ("get_first_day_of_year", ["20220214"], False, (), "20220101"),
    ("get_first_day_of_year", ["20210214"], False, (), "20210101"),
    ("get_first_day_of_year", ["20230214"], False, ("20230101",), "20230102"),
    ("get_first_day_of_year", ["20230214"], True, ("20230101",), "20230102"),
    ("get_first_day_of_year", ["20230214"], False, ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_year", ["20230214"], True, ("20230101", "20230103"), "20230102"),
    ("get_last_day_of_year", ["20230202"], False, (), "20231231"),
]


@pytest.mark.parametrize("function,inputs,bdays,holidays,expected", BOUNDS)
def test_period_bounds(only_holidays, function, inputs, bdays, holidays, expected):
    name = only_holidays(*holidays)
    for text in inputs:
        day = read(text)
        bound = getattr(day, function)(bizdays=bdays, calendar=name)
        assert type(bound) is Date and bound == D(expected), text
        # The tests are the predicates of the same rule.
        twin = getattr(D(expected), function.replace("get_", "is_"))(bizdays=bdays, calendar=name)
        assert twin is True
        if day != bound:
            assert getattr(day, function.replace("get_", "is_"))(bizdays=bdays, calendar=name) is False


@pytest.mark.parametrize(
    "function,bdays,holidays,true_days,false_days",
    [
        ("is_first_day_of_week", False, (), ["20230611", "20230611 23:59:50"], ["20230612"]),
        ("is_first_day_of_week", True, (), ["20230612"], ["20230611"]),
        ("is_first_day_of_week", True, ("20230611",), ["20230612"], ["20230611", "20230613"]),
        ("is_first_day_of_month", False, (), ["20230601"], ["20230602", "20230602 23:59:50"]),
        ("is_first_day_of_month", True, (), ["20230601"], ["20230602"]),
        ("is_first_day_of_month", True, ("20230401",), ["20230403"], ["20230401", "20230402"]),
        ("is_first_day_of_month", False, ("20230403",), ["20230401"], ["20230402", "20230403", "20230404"]),
        ("is_first_day_of_month", True, ("20230403",), ["20230404"], ["20230401", "20230402", "20230403"]),
        ("is_first_day_of_quarter", False, (), ["20230401", "20230401 23:59:50"], ["20230403"]),
        ("is_first_day_of_quarter", True, (), ["20230403"], ["20230401", "20230402"]),
        ("is_first_day_of_quarter", False, ("20230401",), ["20230402"], ["20230401"]),
        ("is_first_day_of_quarter", False, ("20230403",), ["20230401"], ["20230402", "20230403", "20230404"]),
        ("is_first_day_of_quarter", True, ("20230403",), ["20230404"], ["20230401", "20230402", "20230403"]),
        ("is_first_day_of_year", False, (), ["20230101", "20230101 23:59:50"], ["20230102"]),
        ("is_first_day_of_year", True, (), ["20230102"], ["20230101"]),
        ("is_first_day_of_year", False, ("20230101",), ["20230102"], ["20230101"]),
        ("is_first_day_of_year", True, ("20230101",), ["20230102"], ["20230101"]),
        ("is_first_day_of_year", False, ("20230101", "20230102"), ["20230103"], ["20230101", "20230102"]),
        ("is_first_day_of_year", True, ("20230101", "20230102"), ["20230103"], ["20230101", "20230102"]),
        ("is_last_day_of_week", False, (), ["20230610"], ["20230609", "20230611 23:59:50"]),
        ("is_last_day_of_week", True, (), ["20230609"], ["20230608", "20230610"]),
        ("is_last_day_of_week", True, ("20230608", "20230609"), [], ["20230610 23:59:50"]),
        ("is_last_day_of_month", False, (), ["20230930 23:59:50", "20230930"], ["20230929", "20230929 23:59:50"]),
        ("is_last_day_of_month", True, ("20230929",), [], ["20230929 23:59:50"]),
        (
            "is_last_day_of_quarter",
            False,
            (),
            ["20210331", "20210630", "20211231", "20231231", "20230930", "20230331", "20231231 23:59:50"],
            ["20210330", "20210615"],
        ),
        ("is_first_day_of_week", False, ("20230611",), ["20230612"], ["20230611"]),
        ("is_first_day_of_week", True, ("20230612",), ["20230613"], ["20230611", "20230612", "20230614"]),
        ("is_first_day_of_week", False, ("20230612",), ["20230611"], ["20230612", "20230613"]),
        ("is_first_day_of_month", False, ("20230401",), ["20230402"], ["20230401"]),
        ("is_first_day_of_quarter", True, ("20230401",), ["20230403"], ["20230401", "20230402"]),
        ("is_last_day_of_week", True, ("20230608", "20230609"), [], ["20230608", "20230609", "20230610"]),
        ("is_last_day_of_week", False, ("20230608", "20230609"), ["20230610"], ["20230608", "20230609"]),
        ("is_last_day_of_month", True, ("20230929",), ["20230928"], ["20230929"]),
        ("is_last_day_of_month", False, ("20230929",), ["20230930"], ["20230929"]),
        (
            "is_last_day_of_quarter",
            False,
            ("20230331", "20230630", "20231231"),
            ["20230330", "20230629", "20231230"],
            ["20230331", "20230630", "20231231"],
        ),
        (
            "is_last_day_of_year",
            False,
            ("20211231", "20221231", "20231231"),
            ["20211230", "20221230", "20231230"],
            ["20211231", "20221231", "20231229"],
        ),
        ("is_last_day_of_year", True, (), ["20231229"], ["20231231", "20231230"]),
        ("is_last_day_of_year", False, (), ["20211231", "20221231", "20231231"], ["20211230", "20231230"]),
    ],
)
def test_period_tests(only_holidays, function, bdays, holidays, true_days, false_days):
    name = only_holidays(*holidays)
    for text in true_days:
        assert getattr(read(text), function)(bizdays=bdays, calendar=name) is True, text
    for text in false_days:
        assert getattr(read(text), function)(bizdays=bdays, calendar=name) is False, text


# Without arguments a bound or its test counts calendar days: each of these
# days gives another answer counted in business days.
CALENDAR_DAY_DEFAULTS = [
    ("get_first_day_of_week", "20230614", "20230611"),
    ("get_last_day_of_week", "20230614", "20230617"),
    ("get_first_day_of_month", "20230415", "20230401"),
    ("get_last_day_of_month", "20230915", "20230930"),
    ("get_first_day_of_quarter", "20230515", "20230401"),
    ("get_last_day_of_quarter", "20230815", "20230930"),
    ("get_first_day_of_year", "20230615", "20230101"),
    ("get_last_day_of_year", "20230615", "20231231"),
    ("is_first_day_of_week", "20230611", True),
    ("is_last_day_of_week", "20230610", True),
    ("is_first_day_of_month", "20230401", True),
    ("is_last_day_of_month", "20230930", True),
    ("is_first_day_of_quarter", "20230401", True),
    ("is_last_day_of_quarter", "20230930", True),
    ("is_first_day_of_year", "20230101", True),
    ("is_last_day_of_year", "20231231", True),
]


@pytest.mark.parametrize("function, text, expected", CALENDAR_DAY_DEFAULTS)
@pytest.mark.parametrize("kind", ["date", "date and time"])
def test_bounds_and_their_tests_count_calendar_days_by_default(function, text, expected, kind):
    day = D(text) if kind == "date" else DateTime.strptime(text + " 12:00:00")
    got = getattr(day, function)()
    if isinstance(expected, str):
        expected = D(expected)
    assert got == expected and type(got) is type(expected), (got, expected)
    assert getattr(day, function)(bizdays=False, calendar=None) == got
    assert getattr(day, function)(bizdays=True) != got


def test_holidays_count_only_when_the_calendar_is_named(only_holidays):
    only_holidays("20240229")
    assert D("20240214").get_last_day_of_month(True) == D("20240229")
    assert D("20240214").get_last_day_of_month(True, "CUSTOM") == D("20240228")


@pytest.mark.parametrize(
    "function,inputs,bdays,holiday,expected",
    [
        (
            "get_last_day_of_month",
            ["20230614", "20230629", "20230630", "20230614 23:59:50"],
            False,
            "20230630",
            "20230630",
        ),
        ("get_last_day_of_month", ["20230614", "20230629", "20230630"], True, "20230630", "20230630"),
        ("get_last_day_of_month", ["20230614", "20230629", "20230630"], False, "20230629", "20230630"),
        ("get_last_day_of_month", ["20240214"], False, "20240229", "20240229"),
        (
            "get_last_day_of_week",
            ["20230702", "20230703", "20230707", "20230708 23:59:50"],
            False,
            "20230707",
            "20230708",
        ),
        (
            "get_last_day_of_week",
            ["20230702", "20230703", "20230707", "20230708 23:59:50"],
            False,
            "20230708",
            "20230708",
        ),
    ],
)
def test_unnamed_calendar_ignores_the_sources_holidays(only_holidays, function, inputs, bdays, holiday, expected):
    only_holidays(holiday)
    for text in inputs:
        assert getattr(read(text), function)(bizdays=bdays, calendar=None) == D(expected), text


@pytest.mark.parametrize("name", ["BR", "ANBIMA"])
def test_last_day_of_year_under_a_real_calendar(name):
    for text in ("20230202", "20230202 23:59:50"):
        assert read(text).get_last_day_of_year(calendar=name) == D("20231231")


def test_week_without_business_day_answers_none(only_holidays):
    name = only_holidays("20230612", "20230613", "20230614", "20230615", "20230616")
    day = D("20230614")
    assert day.get_first_day_of_week(True, name) is None
    assert day.get_last_day_of_week(True, name) is None
    assert day.is_first_day_of_week(True, name) is False
    assert day.get_first_day_of_week(False, name) == D("20230611")


def test_bounds_at_the_ends_of_the_calendar():
    assert D("00010103").get_first_day_of_week() == D("00010101")
    assert D("99991229").get_last_day_of_week() == D("99991231")
    assert D("99991231").get_last_day_of_year(True) == D("99991231")


def test_date_time_bounds_are_days():
    bound = DateTime(2023, 6, 14, 23, 59, 50).get_last_day_of_month()
    assert type(bound) is Date and bound == D("20230630")
    assert DateTime(2023, 6, 30, 12).is_last_day_of_month() is True
