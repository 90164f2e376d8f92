"""Calendar parts, clock readings, the date cast, period bounds and their tests, and conversions."""

import datetime as dt
import logging

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime, calendar
from zentrim.core.datetime.date_settings import DEFAULT_DATE_FORMAT
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import date as dates

BASE_LOG = "zentrim.sdk.engines.expression.functions.base"


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.name == BASE_LOG]


def d(text):
    return Date(int(text[:4]), int(text[4:6]), int(text[6:8]))


@pytest.fixture
def holidays(monkeypatch):
    """A calendar "X" whose holidays are exactly the days given."""

    def use(*days):
        wanted = {d(text) for text in days}
        monkeypatch.setattr(
            calendar, "get_holidays", lambda cal, years: {day: "off" for day in wanted if day.year in years}
        )

    return use


# --- clock readings and the date cast -----------------------------------------------


def test_clock_readings():
    today = dates.func_today()
    assert type(today) is Date and today.strftime(DEFAULT_DATE_FORMAT)
    for zone in (None, "America/New_York"):
        assert isinstance(dates.func_now(zone), dt.datetime) and type(dates.func_now(zone)) is DateTime
        assert type(dates.func_time(zone)) is dt.time
    assert dates.func_get_year(dates.func_today()) == today.year
    before = DateTime.now().hour
    hour = dates.func_get_hour(dates.func_now())
    assert hour in (before, (before + 1) % 24)
    assert dates.func_get_hour(dates.func_today()) is None


@pytest.mark.parametrize("zone", ["../x", "/etc/passwd", "America/../../etc/passwd", "Not/AZone"])
def test_zone_names_are_read_only_by_zoneinfo(zone):
    # zoneinfo refuses paths outright (ValueError) and unknown keys (a KeyError).
    with pytest.raises((ValueError, KeyError)):
        dates.func_now(zone)
    with pytest.raises((ValueError, KeyError)):
        dates.func_time(zone)


def test_a_time_of_day_is_no_date(caplog):
    with caplog.at_level(logging.WARNING):
        assert dates.func_get_day_of_year(dates.func_time()) is None
    assert len(warnings_of(caplog)) == 1


@pytest.mark.parametrize(
    "value, text",
    [
        (None, "None, <class 'NoneType'>"),
        ("invalid", "invalid, <class 'str'>"),
        (141212, "141212, <class 'int'>"),
        ("2023-07-04", "2023-07-04, <class 'str'>"),
        ("20231515", "20231515, <class 'str'>"),
    ],
)
def test_cast_date_warnings(value, text, caplog):
    with caplog.at_level(logging.WARNING):
        assert dates.func_cast_date(value) is None
    assert warnings_of(caplog) == [f"Datetime to_date forced to default: {text} -> None, <class 'NoneType'>"]


def test_cast_date_values_and_arrays():
    assert dates.func_cast_date("20230704") == Date(2023, 7, 4)
    moment = dates.func_cast_date("20230704 01:02:03")
    assert type(moment) is DateTime and moment == DateTime(2023, 7, 4, 1, 2, 3)
    assert type(dates.func_cast_date("20230704 01:02:03", None, True)) is Date
    for value in (Date(2023, 7, 4), DateTime(2023, 7, 4, 1, 2, 3)):
        assert dates.func_cast_date(value) is value
    nones = dates.func_cast_date(np.array([None, None, None]))
    assert nones.dtype == object and nones.tolist() == [None] * 3
    assert dates.func_cast_date(np.array(["2023-07-04", "invalid", "20231515", 141212])).tolist() == [None] * 4
    result = dates.func_cast_date(np.array(["20230704", "20230804", "20220704"]))
    assert result.dtype == object and result.tolist() == [Date(2023, 7, 4), Date(2023, 8, 4), Date(2022, 7, 4)]
    ones = dates.func_cast_date(np.array(["2023-07-04", "invalid", 141212]), default=1)
    assert ones.dtype == np.int64 and ones.tolist() == [1, 1, 1]
    mixed = dates.func_cast_date(np.array(["20230704", "invalid", 141212]), default=1)
    assert mixed.dtype == object and mixed.tolist() == [Date(2023, 7, 4), 1, 1]
    assert dates.func_cast_date(np.array(["20230704", "invalid", 141212]), default=None).tolist() == [
        Date(2023, 7, 4),
        None,
        None,
    ]


# --- parts of a date ---------------------------------------------------------------

PARTS = [
    ("get_year", "20230626", 2023),
    ("get_year", "20241231 23:59:59", 2024),
    ("get_quarter", "20230315", 1),
    ("get_quarter", "20231022 08:45:00", 4),
    ("get_quarter", "20230731", 3),
    ("get_month", "20230115", 1),
    ("get_month", "20231205 08:45:00", 12),
    ("get_month_name", "20230101", "January"),
    ("get_month_name", "20231215 08:45:00", "December"),
    ("get_month_name", "20230731", "July"),
    ("get_week_of_year", "20230101", 1),
    ("get_week_of_year", "20231231 08:45:00", 53),
    ("get_week_of_year", "20230731", 31),
    ("get_week_of_month", "20230602", 1),
    ("get_week_of_month", "20230623 08:45:00", 4),
    ("get_week_of_month", "20230630", 5),
    ("get_week_of_month", "20230731", 5),
    ("get_day", "20230101", 1),
    ("get_day", "20231231 08:45:00", 31),
    ("get_day_name", "20230101", "Sunday"),
    ("get_day_name", "20231230 08:45:00", "Saturday"),
    ("get_day_name", "20230731", "Monday"),
    ("get_day_of_week", "20230101", 6),
    ("get_day_of_week", "20231230 08:45:00", 5),
    ("get_day_of_week", "20240521", 1),
    ("get_day_of_year", "20230101", 1),
    ("get_day_of_year", "20231231 08:45:00", 365),
    ("get_day_of_year", "20240521", 142),
    ("get_hour", "20230101", None),
    ("get_hour", "20231231 23:59:59", 23),
    ("get_hour", "20240521 14:54:23", 14),
    ("get_minute", "20230101", None),
    ("get_minute", "20231231 23:59:59", 59),
    ("get_minute", "20240521 14:54:23", 54),
    ("get_second", "20230101", None),
    ("get_second", "20231231 23:59:50", 50),
    ("get_second", "20240521 14:54:23", 23),
]
PART_NAMES = sorted({name for name, _, _ in PARTS})


@pytest.mark.parametrize("name, value, expected", PARTS)
def test_parts_of_a_date(name, value, expected, caplog):
    func = getattr(dates, "func_" + name)
    with caplog.at_level(logging.WARNING):
        assert func(value) == expected
        result = func(np.array([None, value], dtype=object))
    assert result.dtype == object and result.tolist() == [None, expected]
    assert len(warnings_of(caplog)) == 1  # the none cell only; a plain date gives no warning for time parts


@pytest.mark.parametrize("name", PART_NAMES)
def test_parts_of_none_unreadable_and_empty(name, caplog):
    func = getattr(dates, "func_" + name)
    with caplog.at_level(logging.WARNING):
        for value in (None, 20230626, "2023-07-04", "20231515"):
            assert func(value) is None
    assert len(warnings_of(caplog)) == 4
    empty = func(np.array([]))
    assert empty.dtype == np.float64 and empty.shape == (0,)


def test_part_arrays_keep_numpys_element_types():
    years = dates.func_get_year(np.array(["20230626", "20241231 23:59:59"]))
    assert years.dtype == np.int64 and years.tolist() == [2023, 2024]
    names = dates.func_get_month_name(np.array(["20230101", "20231215"]))
    assert names.dtype.kind == "U" and names.tolist() == ["January", "December"]
    assert dates.func_get_year(np.array([["20230626"], ["20240626"]])).tolist() == [None, None]


# --- first and last days of periods ---------------------------------------------------

BOUNDS = [
    # function, date, bdays, holidays of "X" (None: no calendar), expected
    ("get_first_day_of_week", "20230614", False, None, "20230611"),
    ("get_first_day_of_week", "20230617", False, None, "20230611"),
    ("get_first_day_of_week", "20230618", False, None, "20230618"),
    ("get_first_day_of_week", "20230616", True, None, "20230612"),
    ("get_first_day_of_week", "20230618", True, None, "20230619"),
    ("get_first_day_of_week", "20230614", False, ("20230611",), "20230612"),
    ("get_first_day_of_week", "20230614", True, ("20230611",), "20230612"),
    ("get_first_day_of_week", "20230618", False, ("20230619",), "20230618"),
    ("get_first_day_of_week", "20230618", True, ("20230619",), "20230620"),
    ("get_last_day_of_week", "20230702", False, None, "20230708"),
    ("get_last_day_of_week", "20230708 23:59:50", False, None, "20230708"),
    ("get_last_day_of_week", "20230703", True, ("20230707",), "20230706"),
    ("get_last_day_of_week", "20230707", False, ("20230707",), "20230708"),
    ("get_last_day_of_week", "20230702", True, ("20230708",), "20230707"),
    ("get_last_day_of_week", "20230702", False, ("20230708",), "20230707"),
    ("get_first_day_of_month", "20230114", False, None, "20230101"),
    ("get_first_day_of_month", "20230414", False, None, "20230401"),
    ("get_first_day_of_month", "20230414", True, None, "20230403"),
    ("get_first_day_of_month", "20230601", True, None, "20230601"),
    ("get_first_day_of_month", "20230414", False, ("20230403",), "20230401"),
    ("get_first_day_of_month", "20230414", True, ("20230403",), "20230404"),
    ("get_first_day_of_month", "20230114", False, ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_month", "20230601", False, ("20230601",), "20230602"),
    ("get_first_day_of_month", "20230501", True, ("20230501",), "20230502"),
    ("get_last_day_of_month", "20230914", False, None, "20230930"),
    ("get_last_day_of_month", "20230414 23:59:50", False, None, "20230430"),
    ("get_last_day_of_month", "20240214", False, None, "20240229"),
    ("get_last_day_of_month", "20200214", True, None, "20200228"),
    ("get_last_day_of_month", "20230630", False, ("20230630",), "20230629"),
    ("get_last_day_of_month", "20230629", True, ("20230630",), "20230629"),
    ("get_last_day_of_month", "20230614", True, ("20230629",), "20230630"),
    ("get_last_day_of_month", "20240214", True, ("20240229",), "20240228"),
    ("get_first_day_of_quarter", "20231114", False, None, "20231001"),
    ("get_first_day_of_quarter", "20230824", True, None, "20230703"),
    ("get_first_day_of_quarter", "20230514", False, ("20230401",), "20230402"),
    ("get_first_day_of_quarter", "20230824", False, ("20230801",), "20230701"),
    ("get_first_day_of_quarter", "20231114", True, ("20231002",), "20231003"),
    ("get_last_day_of_quarter", "20231102 23:59:50", False, None, "20231231"),
    ("get_last_day_of_quarter", "20230202", False, ("20230331",), "20230330"),
    ("get_last_day_of_quarter", "20230202", True, ("20230330",), "20230331"),
    ("get_first_day_of_year", "20220214", True, None, "20220103"),
    ("get_first_day_of_year", "20210214", True, None, "20210101"),
    ("get_first_day_of_year", "20230214", False, ("20230101", "20230103"), "20230102"),
    ("get_last_day_of_year", "20230202", False, ("20231229",), "20231231"),
    ("get_last_day_of_year", "20230202", True, ("20231229",), "20231228"),
]


@pytest.mark.parametrize("name, date, bdays, days_off, expected", BOUNDS)
def test_first_and_last_days(name, date, bdays, days_off, expected, holidays):
    cal = None
    if days_off is not None:
        holidays(*days_off)
        cal = "X"
    func = getattr(dates, "func_" + name)
    result = func(date, bdays, cal)
    assert type(result) is Date and result == d(expected)
    routed = func(np.array([date, date]), bdays, cal)
    assert routed.dtype == object and routed.tolist() == [d(expected)] * 2
    test = getattr(dates, "func_" + name.replace("get_", "is_"))
    assert test(date, bdays, cal) is (d(date[:8]) == d(expected))
    assert test(expected, bdays, cal) is True


@pytest.mark.parametrize("name", sorted({row[0] for row in BOUNDS}))
def test_bounds_of_none_unreadable_and_empty(name, caplog):
    func = getattr(dates, "func_" + name)
    test = getattr(dates, "func_" + name.replace("get_", "is_"))
    with caplog.at_level(logging.WARNING):
        assert func(None) is None and func("Invalid") is None
        assert test(None) is False and test("invalid", True, "BR") is False
    assert len(warnings_of(caplog)) == 4
    for f in (func, test):
        empty = f(np.array([]))
        assert empty.dtype == np.float64 and empty.shape == (0,)
    result = func(np.array([None, "20230614", "20230202 23:59:50"], dtype=object))
    assert result.dtype == object and result[0] is None and all(type(c) is Date for c in result[1:])
    flags = test(np.array([None, "20230614"], dtype=object))
    assert flags.dtype == bool and flags[0] == np.False_


TESTS = [
    (
        "is_first_day_of_week",
        [
            ("20230611", False, None, True),
            ("20230612", False, None, False),
            ("20230612", True, None, True),
            ("20230611", True, None, False),
            ("20230611", False, ("20230611",), False),
            ("20230612", False, ("20230611",), True),
            ("20230613", True, ("20230612",), True),
            ("20230611", False, ("20230612",), True),
        ],
    ),
    (
        "is_first_day_of_month",
        [
            ("20230601", True, None, True),
            ("20230602", False, None, False),
            ("20230402", False, ("20230401",), True),
            ("20230403", True, ("20230401",), True),
            ("20230404", True, ("20230403",), True),
            ("20230401", False, ("20230403",), True),
        ],
    ),
    (
        "is_first_day_of_quarter",
        [
            ("20230401", False, None, True),
            ("20230403", True, None, True),
            ("20230402", True, None, False),
            ("20230402", False, ("20230401",), True),
        ],
    ),
    (
        "is_first_day_of_year",
        [
            ("20230101", False, None, True),
            ("20230101", True, None, False),
            ("20230102", True, None, True),
            ("20230103", False, ("20230101", "20230102"), True),
        ],
    ),
    (
        "is_last_day_of_week",
        [
            ("20230610", False, None, True),
            ("20230609", False, None, False),
            ("20230611 23:59:50", False, None, False),
            ("20230609", True, None, True),
            ("20230610", True, ("20230608", "20230609"), False),
            ("20230607", True, ("20230608", "20230609"), True),
            ("20230610", False, ("20230608", "20230609"), True),
        ],
    ),
    (
        "is_last_day_of_month",
        [
            ("20230930 23:59:50", False, None, True),
            ("20230929", False, None, False),
            ("20230928", True, ("20230929",), True),
            ("20230930", False, ("20230929",), True),
        ],
    ),
    (
        "is_last_day_of_quarter",
        [
            ("20210331", False, None, True),
            ("20210615", False, None, False),
            ("20230930", False, None, True),
            ("20230330", False, ("20230331", "20230630", "20231231"), True),
            ("20231230", False, ("20230331", "20230630", "20231231"), True),
            ("20231231", False, ("20230331", "20230630", "20231231"), False),
        ],
    ),
    (
        "is_last_day_of_year",
        [
            ("20221231", False, None, True),
            ("20231230", False, None, False),
            ("20231229", True, None, True),
            ("20231231", True, None, False),
            ("20211230", False, ("20211231", "20221231", "20231231"), True),
        ],
    ),
]


@pytest.mark.parametrize("name, rows", TESTS)
def test_first_and_last_day_tests(name, rows, holidays):
    func = getattr(dates, "func_" + name)
    for date, bdays, days_off, expected in rows:
        cal = None
        if days_off is not None:
            holidays(*days_off)
            cal = "X"
        assert func(date, bdays, cal) is expected, (date, bdays, days_off)


def test_bound_arrays_over_brazilian_calendars():
    result = dates.func_get_last_day_of_month(np.array(["20240214", "20231115", "20241231"]), True, "BR")
    assert result.tolist() == [Date(2024, 2, 29), Date(2023, 11, 30), Date(2024, 12, 31)]
    result = dates.func_get_first_day_of_year(np.array(["20250527", "20240527"]), True, "ANBIMA")
    assert result.tolist() == [Date(2025, 1, 2), Date(2024, 1, 2)]


# --- conversions ---------------------------------------------------------------------------

CONVERSIONS = [
    "from_iso_format",
    "to_iso_format",
    "from_timestamp",
    "to_timestamp",
    "from_ordinal_days",
    "to_ordinal_days",
    "to_date_format",
]


@pytest.mark.parametrize("name", CONVERSIONS + ["from_date_format"])
def test_conversions_of_none_invalid_and_empty(name):
    func = getattr(dates, "func_" + name)
    extra = ("%Y-%m-%d",) if name == "from_date_format" else ()
    assert func(None, *extra) is None and func("Invalid", *extra) is None
    empty = func(np.array([]), *extra)
    assert empty.dtype == np.float64 and empty.shape == (0,)


def test_conversions():
    f = dates
    assert f.func_to_date_format("20230630") == "20230630"
    assert f.func_to_date_format("20230630", "%Y/%m/%d") == "2023/06/30"
    assert f.func_to_date_format(np.array([None, "20230630", "invalid"]), "%Y-%m-%d").tolist() == [
        None,
        "2023-06-30",
        None,
    ]
    assert f.func_from_date_format("2023-06-30", "%Y-%m-%d") == Date(2023, 6, 30)
    moment = f.func_from_date_format("2023/06/30", "%Y/%m/%d", True)
    assert type(moment) is DateTime and moment == DateTime(2023, 6, 30)
    assert f.func_from_date_format(np.array([None, "2023-06-30", "2023/06/30"]), "%Y-%m-%d").tolist() == [
        None,
        Date(2023, 6, 30),
        None,
    ]
    assert [f.func_to_ordinal_days(t) for t in ("00010101", "00011231", "20230701")] == [1, 365, 738702]
    assert f.func_to_ordinal_days(np.array([None, "00010101", "00011231"])).tolist() == [None, 1, 365]
    assert [f.func_from_ordinal_days(n) for n in (1, 365, 737792, 0, -5, 10**9, "3")] == [
        "00010101",
        "00011231",
        "20210102",
        None,
        None,
        None,
        None,
    ]
    assert f.func_from_ordinal_days(np.array([None, 1, 365], dtype=object)).tolist() == [None, "00010101", "00011231"]
    assert f.func_from_ordinal_days(np.array([1, 738702])).tolist() == ["00010101", "20230701"]
    assert f.func_to_timestamp("20230630") == 1688083200.0
    assert f.func_to_timestamp("20230630 00:00:15") == 1688083215.0
    assert f.func_to_timestamp(np.array([None, "20230630", "20230630 00:00:15"])).tolist() == [
        None,
        1688083200.0,
        1688083215.0,
    ]
    assert f.func_from_timestamp(1677776000) == Date(2023, 3, 2)
    assert f.func_from_timestamp(1677776015, True) == DateTime(2023, 3, 2, 16, 53, 35)
    assert f.func_from_timestamp(np.array([None, 1677776000, "Invalid"], dtype=object)).tolist() == [
        None,
        Date(2023, 3, 2),
        None,
    ]
    assert f.func_to_iso_format("20230630") == "2023-06-30"
    assert f.func_to_iso_format("20230630 12:30:45") == "2023-06-30T12:30:45+00:00"
    assert f.func_from_iso_format("2023-06-30T00:00:00") == DateTime(2023, 6, 30)
    assert type(f.func_from_iso_format("2023-06-30T00:00:00")) is Date
    assert f.func_from_iso_format("2023-06-30T12:30:45", True) == DateTime(2023, 6, 30, 12, 30, 45)
    assert f.func_from_iso_format(np.array([None, "2023-06-30T00:00:00", "2023-06-30T12:30:45"])).tolist() == [
        None,
        Date(2023, 6, 30),
        Date(2023, 6, 30),
    ]
    with pytest.raises(ValueError, match="truth value of an array with more than one element is ambiguous"):
        f.func_from_iso_format("2023-06-30", np.array([True, False]))


# --- through the engine --------------------------------------------------------------------


def test_formulas_through_the_engine():
    engine = Expression()
    assert engine.solve("get_first_day_of_year('current_date', False)", {"current_date": "20250527"}) == "20250101"
    formula = (
        'replace(at(split(ATIVO, " "), 0), "-", "") + "_" + '
        'cast_string(from_date_format(at(split(ATIVO, " "), 1), "%d/%m/%Y"))'
    )
    try:
        result = engine.solve(formula, {"ATIVO": "NTN-F 01/01/2031"})
    except KeyError as error:  # the text and list libraries are built elsewhere
        pytest.skip(f"needs the text and list functions: {error}")
    assert result == "NTNF_20310101"


def test_part_and_bound_formulas_through_the_engine():
    engine = Expression()
    assert engine.solve("get_year(d)", {"d": [None, "20230626", "20241231 23:59:59"]}) == [None, 2023, 2024]
    assert engine.solve("get_last_day_of_month(d, True, \"BR\")", {"d": ["20240214", "20231115"]}) == [
        "20240229",
        "20231130",
    ]
    assert engine.solve("is_last_day_of_month(d)", {"d": ["20230930", "20230929", None]}) == [True, False, False]
    assert engine.solve("from_date_format(\"01/01/2031\", \"%d/%m/%Y\")", {}) == "20310101"
