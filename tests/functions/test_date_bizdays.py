"""Business days: date-expression functions, the business-day test and the older days_range."""

import logging
from types import SimpleNamespace

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime, calendar
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import date as dates

BASE_LOG = "zentrim.sdk.engines.expression.functions.base"
DATE_LOG = "zentrim.sdk.engines.expression.functions.date"
NONE_WARNING = "Datetime to_date forced to default: None, <class 'NoneType'> -> None, <class 'NoneType'>"


def messages(caplog, name):
    return [r.getMessage() for r in caplog.records if r.name == name]


def ymd(text):
    return Date(int(text[:4]), int(text[5:7]), int(text[8:]))


@pytest.mark.parametrize(
    "date, cal, expected",
    [
        ("20240103", "BR", "2024-01-02"),
        ("20240101", "BR", "2023-12-29"),
        ("20240106", "ANBIMA", "2024-01-05"),
        ("20240107", "ANBIMA", "2024-01-05"),
        ("20240501", "BR", "2024-04-30"),
        ("20240215", "BR", "2024-02-14"),
        ("20241116", "ANBIMA", "2024-11-14"),
        ("20241117", "BR", "2024-11-14"),
        ("20241118", "BR", "2024-11-14"),
        ("20241121", "ANBIMA", "2024-11-19"),
        ("20241111", None, "2024-11-08"),
    ],
)
def test_previous_bizday(date, cal, expected):
    assert dates.func_previous_bizday(date, cal) == ymd(expected)


@pytest.mark.parametrize(
    "date, cal, expected",
    [
        ("20240314", "ANBIMA", "2024-03-15"),
        ("20240101", "ANBIMA", "2024-01-02"),
        ("20240608", "ANBIMA", "2024-06-10"),
        ("20240623", "ANBIMA", "2024-06-24"),
        ("20241025", "ANBIMA", "2024-10-28"),
        ("20240530", "ANBIMA", "2024-05-31"),
        ("20241119", "ANBIMA", "2024-11-21"),
        ("20240105", "BR", "2024-01-08"),
        ("20241116", "BR", "2024-11-18"),
        ("20241116 10:00:00", "BR", "2024-11-18"),
        (DateTime(2024, 11, 16, 23), "BR", "2024-11-18"),
    ],
)
def test_next_bizday(date, cal, expected):
    assert dates.func_next_bizday(date, cal) == ymd(expected)


@pytest.mark.parametrize(
    "ordinal, month, year, expected",
    [
        ("1st", 1, 2023, "2023-01-02"),
        ("first", 11, 2024, "2024-11-01"),
        ("second", 11, 2024, "2024-11-04"),
        ("third", 11, 2024, "2024-11-05"),
        ("15th", 11, 2024, "2024-11-25"),
        ("3rd", 3, 2025, "2025-03-07"),
        ("4th", 4, 2026, "2026-04-07"),
        ("10th", 10, 2023, "2023-10-16"),
        ("12th", 6, 2023, "2023-06-19"),
        ("16th", 9, 2026, "2026-09-23"),
        ("18th", 10, 2027, "2027-10-27"),
        ("20th", 8, 2024, "2024-08-28"),
        ("21st", 9, 2025, "2025-09-29"),
        ("1st", "1", 2023.0, "2023-01-02"),
    ],
)
def test_nth_bizday_anbima(ordinal, month, year, expected):
    assert dates.func_nth_bizday(ordinal, month, year, "ANBIMA") == ymd(expected)


@pytest.mark.parametrize(
    "ordinal, month, year, cal, expected",
    [
        ("15th", 11, 2024, "ANBIMA", "2024-11-15"),
        ("1st", 2, 2025, "ANBIMA", "2025-02-01"),
        ("3rd", 1, 2027, "BR", "2027-01-03"),
        ("30th", 6, 2023, "ANBIMA", "2023-06-30"),
        ("28th", 2, 2024, "ANBIMA", "2024-02-28"),
        ("12th", 12, 2024, "BR", "2024-12-12"),
        ("21st", 1, 2026, "ANBIMA", "2026-01-21"),
    ],
)
def test_nth_normal_day(ordinal, month, year, cal, expected):
    assert dates.func_nth_normal_day(ordinal, month, year, cal) == ymd(expected)


def test_expression_functions_over_none_and_arrays(caplog):
    with caplog.at_level(logging.WARNING):
        assert dates.func_previous_bizday(None, "BR") is None
        assert dates.func_next_bizday(None, "BR") is None
        assert messages(caplog, BASE_LOG) == [NONE_WARNING, NONE_WARNING]
        caplog.clear()
        assert dates.func_nth_bizday(None, None, None) is None
        assert dates.func_nth_normal_day(None, None, None) is None
        assert dates.func_nth_bizday("first", np.array([11, 12]), 2024) is None
        assert caplog.records == []
        result = dates.func_next_bizday(np.array(["20241116", None], dtype=object), "BR")
        assert result.dtype == object and list(result) == [Date(2024, 11, 18), None]
        assert messages(caplog, BASE_LOG) == [NONE_WARNING]
    result = dates.func_nth_bizday(np.array(["first", "second", "third"]), 11, 2024, "ANBIMA")
    assert list(result) == [Date(2024, 11, 1), Date(2024, 11, 4), Date(2024, 11, 5)]
    empty = dates.func_nth_bizday(np.array([]), 11, 2024)
    assert empty.dtype == np.float64 and empty.shape == (0,)


def test_date_expressions_are_read_by_fixed_patterns_never_evaluated():
    for text in ("__import__('os')", "1st bizday; x", "first bizday after 3th day or 1"):
        with pytest.raises(ValueError, match="^Invalid date expression: "):
            dates.func_nth_bizday(text, 11, 2024)
    with pytest.raises(ValueError, match="^Invalid date expression: 'first Funday bizday after 19th day'$"):
        dates.func_bizday_after_specific_weekday("first", "Funday", "20241119", "ANBIMA")


DAY_FORMS = [
    ("first", "20241119", "2024-11-21", "2024-11-18"),
    ("second", "20231225", "2023-12-27", "2023-12-21"),
    ("third", "20250101", "2025-01-06", "2024-12-27"),
    ("first", "20240515", "2024-05-16", "2024-05-14"),
    ("second", "20240930", "2024-10-02", "2024-09-26"),
    ("third", "20241231", "2025-01-06", "2024-12-26"),
    ("first", "20241111", "2024-11-12", "2024-11-08"),
    ("second", "20240801", "2024-08-05", "2024-07-30"),
    ("third", "20240229", "2024-03-05", "2024-02-26"),
    ("first", "20240704", "2024-07-05", "2024-07-03"),
    ("second", "20240315", "2024-03-19", "2024-03-13"),
    ("third", "20241224", "2024-12-30", "2024-12-19"),
    ("first", "20240501", "2024-05-02", "2024-04-30"),
    ("second", "20240915", "2024-09-17", "2024-09-12"),
    ("third", "20241212", "2024-12-17", "2024-12-09"),
    ("first", "20241105", "2024-11-06", "2024-11-04"),
    ("second", "20240620", "2024-06-24", "2024-06-18"),
    ("third", "20241010", "2024-10-15", "2024-10-07"),
    ("first", "20241210", "2024-12-11", "2024-12-09"),
    ("second", "20240815", "2024-08-19", "2024-08-13"),
]


@pytest.mark.parametrize("position, date, after, before", DAY_FORMS)
def test_bizday_after_and_before_specific_day(position, date, after, before):
    assert dates.func_bizday_after_specific_day(position, date, "ANBIMA") == ymd(after)
    assert dates.func_bizday_before_specific_day(position, date, "ANBIMA") == ymd(before)


WEEKDAY_FORMS = [
    ("first", "Wed", "20241119", "2024-11-27", "2024-11-13"),
    ("first", "Wed", "20241114", "2024-11-27", "2024-11-13"),
    ("second", "Wed", "20241114", "2024-12-04", "2024-11-06"),
    ("third", "Wed", "20241114", "2024-12-11", "2024-10-30"),
    ("second", "Mon", "20240909", "2024-09-16", "2024-08-26"),
    ("third", "Tue", "20241219", "2025-01-07", "2024-12-03"),
    ("third", "Tue", "20241119", "2024-12-03", "2024-10-29"),
    ("first", "Thu", "20240725", "2024-07-25", "2024-07-18"),
    ("second", "Fri", "20240517", "2024-05-24", "2024-05-03"),
    ("third", "Wed", "20240814", "2024-08-28", "2024-07-24"),
    ("second", "Thu", "20241010", "2024-10-17", "2024-09-26"),
    ("third", "Mon", "20241202", "2024-12-16", "2024-11-11"),
    ("second", "Wed", "20241023", "2024-10-30", "2024-10-09"),
    ("third", "Fri", "20240913", "2024-09-27", "2024-08-23"),
    ("first", "Mon", "20241202", "2024-12-02", "2024-11-25"),
    ("third", "Thu", "20241121", "2024-12-05", "2024-10-31"),
    ("second", "Tue", "20241008", "2024-10-15", "2024-09-24"),
    ("first", "Wed", "20240710", "2024-07-10", "2024-07-03"),
    ("third", "Mon", "20241104", "2024-11-18", "2024-10-14"),
    ("second", "Thu", "20240822", "2024-08-29", "2024-08-08"),
    ("first", "Fri", "20240503", "2024-05-03", "2024-04-26"),
    ("third", "Tue", "20241112", "2024-11-26", "2024-10-22"),
    ("third", "Wed", "20250102", "2025-01-22", "2024-12-04"),
]


@pytest.mark.parametrize("position, weekday, date, after, before", WEEKDAY_FORMS)
def test_bizday_after_and_before_specific_weekday(position, weekday, date, after, before):
    assert dates.func_bizday_after_specific_weekday(position, weekday, date, "ANBIMA") == ymd(after)
    assert dates.func_bizday_before_specific_weekday(position, weekday, date, "ANBIMA") == ymd(before)


def test_relative_forms_write_the_day_with_th(monkeypatch):
    texts = []
    original = Date.get_date_from_expression

    def spy(text, *args, **kwargs):
        texts.append((text, args, kwargs))
        return original(text, *args, **kwargs)

    monkeypatch.setattr(Date, "get_date_from_expression", staticmethod(spy))
    dates.func_bizday_after_specific_day("first", "20241119", None)
    dates.func_bizday_before_specific_weekday("third", "Wed", "20250102", "ANBIMA")
    dates.func_bizday_after_specific_weekday("second", "Thu", Date(2024, 8, 22))
    assert texts == [
        ("first bizday after 19th day", (2024, 11), {"calendar": None}),
        ("third Wed bizday before 2th day", (2025, 1), {"calendar": "ANBIMA"}),
        ("second Thu bizday after 22th day", (2024, 8), {"calendar": None}),
    ]


def test_relative_forms_over_none_and_arrays(caplog):
    funcs = [
        (dates.func_bizday_after_specific_day, 1),
        (dates.func_bizday_before_specific_day, 1),
        (dates.func_bizday_after_specific_weekday, 2),
        (dates.func_bizday_before_specific_weekday, 2),
    ]
    for func, leading in funcs:
        for _ in range(2):
            caplog.clear()
            with caplog.at_level(logging.WARNING):
                assert func(*([None] * (leading + 1)), "ANBIMA") is None
            assert messages(caplog, BASE_LOG) == [NONE_WARNING]
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            assert func(None, *(["Wed"] * (leading - 1)), "20241119", "ANBIMA") is None
        assert caplog.records == []
    positions = np.array(["first", "second", "third"])
    result = dates.func_bizday_after_specific_day(positions, "20241231", "ANBIMA")
    assert list(result) == [dates.func_bizday_after_specific_day(p, "20241231", "ANBIMA") for p in positions]


def test_searches_end_on_calendars_where_no_day_qualifies(monkeypatch):
    # Every day of 2024 a holiday: searches cross into the neighbouring years and end.
    def all_of_2024(cal, years):
        return {
            Date.fromordinal(d): "off"
            for d in range(Date(2024, 1, 1).toordinal(), Date(2025, 1, 1).toordinal())
            if Date.fromordinal(d).year in years
        }

    monkeypatch.setattr(calendar, "get_holidays", all_of_2024)
    assert dates.func_next_bizday("20240610", "X") == Date(2025, 1, 1)
    assert dates.func_previous_bizday("20240610", "X") == Date(2023, 12, 29)
    assert dates.func_nth_bizday("first", 6, 2024, "X") is None
    assert dates.func_get_first_day_of_week("20240610", True, "X") is None
    assert dates.func_get_last_day_of_month(np.array(["20240610", "20240704"]), False, "X").tolist() == [None, None]
    assert dates.func_is_last_day_of_month("20240630", True, "X") is False
    assert dates.func_bizday_after_specific_weekday("first", "Wed", "20240610", "X") == Date(2025, 1, 1)


# --- is_bday ------------------------------------------------------------------


@pytest.mark.parametrize(
    "date, cal, expected",
    [
        ("20240612", None, True),
        ("20240615", None, False),
        ("20240613", None, True),
        ("20260501", "BR", False),
        ("20260102", "BR", True),
        ("20260501 10:00:00", "BR", False),
        (DateTime(2026, 1, 2, 23), "BR", True),
        (Date(2026, 5, 1), None, True),
    ],
)
def test_is_bday(date, cal, expected):
    assert dates.func_is_bday(date, cal) is expected


def test_is_bday_arrays_and_unreadable(caplog):
    result = dates.func_is_bday(np.array(["20240612", "20240615", "20240613"]))
    assert result.dtype == bool and result.tolist() == [True, False, True]
    result = dates.func_is_bday(np.array(["20240612", None, "20240615"], dtype=object))
    assert result.dtype == object and result.tolist() == [True, None, False]
    empty = dates.func_is_bday(np.array([]))
    assert empty.dtype == np.float64 and empty.shape == (0,)
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        for value in ("invalid", None, 12345678, True):
            assert dates.func_is_bday(value) is None
    assert len(messages(caplog, BASE_LOG)) == 4
    rows = dates.func_is_bday(np.array([["20240612"], ["20240615"]]))
    assert rows.tolist() == [None, None]


def test_is_bday_with_added_holiday_and_through_the_engine(monkeypatch):
    original = calendar.get_holidays
    monkeypatch.setattr(
        calendar, "get_holidays", lambda cal, years: {**original(cal, years=years), Date(2026, 1, 12): "extra"}
    )
    assert dates.func_is_bday(np.array(["20260112", "20260113"]), "BR").tolist() == [False, True]
    monkeypatch.undo()
    result = Expression().solve(
        "is_bday(date, calendar)", {"date": ["20260110", "20260111", "20260112", "20260501"], "calendar": "BR"}
    )
    assert result == [False, False, True, False]


# --- days_range ----------------------------------------------------------------


@pytest.mark.parametrize(
    "start, end, periodicity, cal, expected",
    [
        ("20230701", "20230701", "D", None, 0.0),
        ("20230701", "20230705", "D", None, 4.0),
        ("20230705", "20230701", "D", None, -4.0),
        ("20240101", "20241231", "D", "BR", 365.0),
        ("20230705", "20230705", "B", None, 0.0),
        ("20230701", "20230705", "B", None, 2.0),
        ("20230705", "20230701", "B", None, -2.0),
        ("20230705", "20230710", "B", None, 3.0),
        ("20240101", "20241231", "B", "BR", 252.0),
        ("20230705", "20230701.0", "D", None, -4.0),
        ("20240101", "20241231.0", "D", "BR", 365.0),
        ("20230705", np.array([20230704]), "D", None, -1.0),
        ("20230705", np.array([20230701]), "D", None, -4.0),
        ("20230705", np.array([20230710]), "D", None, 5.0),
        ("20230705", np.array([20230710]), "B", None, 3.0),
        (20230701.0, np.array([20230704.0]), "D", None, 3.0),
    ],
)
def test_days_range_counts(start, end, periodicity, cal, expected):
    result = dates.func_days_range(start, end, periodicity, cal)
    assert type(result) is float and result == expected


def test_days_range_negative_zero_and_unreadable(caplog):
    result = dates.func_days_range("20230709", "20230708", "B")  # Sunday back to Saturday
    assert result == 0.0 and str(result) == "-0.0"
    caplog.clear()
    with caplog.at_level(logging.DEBUG):
        for args in (
            ("Any", "Any"),
            ("20230701",),
            ("20230701", None),
            (None, "20230701"),
            ("20230701", 20230705),
            ("20230701", True),
            ("20230701", Date(2023, 7, 5)),
            ("20230701", np.array([])),
            ("20230701", np.array([0, 20230705])),
            ("20230701", 1.5),
        ):
            result = dates.func_days_range(*args)
            assert result == 0 and type(result) is int
    assert messages(caplog, DATE_LOG) == ["Expression Engine 'days_range' is deprecated use 'dates_diff' instead."] * 10
    assert messages(caplog, BASE_LOG) == []


def _sanitiser_columns(rng):
    """Arrays of every kind the sanitiser reads, small enough to cover the orders a sort meets."""
    texts = ["20230704", "20230710", "", "abc", "20230701.0"]
    floats = [20230704.0, 20230710.0, 0.0, -0.0, 1.5, float("nan")]
    columns = []
    for _ in range(300):
        size = int(rng.integers(1, 6))
        kind = rng.integers(0, 9)
        if kind == 0:
            cells = [texts[i] for i in rng.integers(0, len(texts), size)]
        elif kind == 1:
            cells = [floats[i] for i in rng.integers(0, len(floats), size)]
        elif kind == 2:
            pool = [*texts, *floats, None, 20230704, True, np.str_("20230704")]
            cells = [pool[i] for i in rng.integers(0, len(pool), size)]
        elif kind == 3:
            columns.append(rng.choice([0, 20230704, 20230710, -3], size))
            continue
        elif kind == 4:
            columns.append(rng.choice([0.0, -0.0, np.nan, 20230704.0, 20230710.0], size))
            continue
        elif kind == 5:
            columns.append(rng.choice([True, False], size))
            continue
        elif kind == 6:
            columns.append(rng.choice([0, 20230704, 20230710], (2, size)))
            continue
        elif kind == 7:
            columns.append(np.array([texts[i] for i in rng.integers(0, len(texts), size)], dtype=object)[::-1])
            continue
        else:
            cells = [texts[i] if rng.random() < 0.5 else None for i in rng.integers(0, len(texts), size)]
        columns.append(np.array(cells, dtype=object))
    return columns


def _count_or_error(*args):
    try:
        result = dates.func_days_range(*args)
    except Exception as error:  # noqa: BLE001 - the error itself is what is compared
        return type(error), str(error)
    return type(result), str(result)


def test_days_range_reads_arrays_as_the_sort_would(monkeypatch):
    # The whole-column reading of the sanitiser against numpy's sort of the cells.
    columns = _sanitiser_columns(np.random.default_rng(107))
    quick = [_count_or_error("20230705", column) for column in columns]
    sorting = np.unique
    monkeypatch.setattr(np, "unique", lambda *args, **kwargs: sorting(*args, **kwargs))
    assert quick == [_count_or_error("20230705", column) for column in columns]
    assert {kind for kind, _ in quick} == {float, int, TypeError}


def test_days_range_reads_an_object_column_through_its_cell_reader(monkeypatch):
    # A reader planted to call any column one true float shows whose verdict is used: numpy's sort
    # would put the empty text first and count nothing.
    read = []

    def one_true_float(cells):
        read.append(cells)
        return np.array([1.0]), np.array([0], dtype=np.uint8)

    monkeypatch.setattr(dates, "_list_kernels", SimpleNamespace(float_cells=one_true_float))
    column = np.array(["20230704", ""], dtype=object)
    assert dates.func_days_range("20230705", column) == -1.0 and read == [column]
    assert dates.func_days_range("20230705", np.array([20230704, 0])) == 0 and len(read) == 1


def test_days_range_honours_a_replaced_unique(monkeypatch):
    monkeypatch.setattr(np, "unique", lambda value: np.array([0]))
    for column in (np.array([20230704]), np.array([20230704.0]), np.array(["20230704"], dtype=object)):
        assert dates.func_days_range("20230705", column) == 0


def test_days_range_refuses_other_periodicities_after_its_notice(caplog):
    with caplog.at_level(logging.DEBUG), pytest.raises(ValueError, match="D, B"):
        dates.func_days_range("20230701", "20230705", "W")
    assert messages(caplog, DATE_LOG) == ["Expression Engine 'days_range' is deprecated use 'dates_diff' instead."]
    with pytest.raises(ValueError, match="D, B"):
        dates.func_days_range("20230701", "20230705", "d")
