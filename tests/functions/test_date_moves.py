"""date_delta and dates_diff: moves and counts by a period, over scalars, arrays and holiday calendars."""

import logging

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime, calendar
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions.date import func_date_delta, func_dates_diff

BASE_LOG = "zentrim.sdk.engines.expression.functions.base"


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.name == BASE_LOG]


@pytest.fixture
def extra_holidays(monkeypatch):
    """Adds days to the holidays that the holiday source answers, for as long as the test runs."""

    def add(*days):
        original = calendar.get_holidays

        def patched(cal, years):
            mapping = dict(original(cal, years=years))
            mapping.update({Date(*d): "extra" for d in days})
            return mapping

        monkeypatch.setattr(calendar, "get_holidays", patched)

    return add


@pytest.mark.parametrize(
    "periodicity, cal, date, periods, expected",
    [
        ("D", None, "20230630", (1, 1.0, "1"), (2023, 7, 1)),
        ("D", None, "20230630", (5,), (2023, 7, 5)),
        ("D", None, "20230630", (10, 10.5), (2023, 7, 10)),
        ("D", None, "20230630", (-10, -10.5), (2023, 6, 20)),
        ("D", "BR", "20230630", (1, 1.0, "1"), (2023, 7, 1)),
        ("D", None, DateTime(2023, 7, 2, 12), (0,), (2023, 7, 2)),
        ("B", None, "20230630", (1,), (2023, 7, 3)),
        ("B", None, "20230630", (5,), (2023, 7, 7)),
        ("B", None, "20230630", (10, 10.5), (2023, 7, 14)),
        ("B", None, "20230630", (-10, -10.5), (2023, 6, 16)),
        ("B", None, Date(2023, 6, 30), (1,), (2023, 7, 3)),
        ("B", None, DateTime(2023, 6, 30, 12), (-5,), (2023, 6, 23)),
        ("B", "BR", "20230614", (1,), (2023, 6, 15)),
        ("B", "BR", "20230614", (5,), (2023, 6, 21)),
        ("B", "BR", "20230614", (10, 10.5), (2023, 6, 28)),
        ("B", "BR", "20230614", (-10, -10.5), (2023, 5, 30)),
        ("W", None, "20230630", (1,), (2023, 7, 7)),
        ("W", None, "20230630", (2, 2.5), (2023, 7, 14)),
        ("W", None, "20230630", (-2, -2.5), (2023, 6, 16)),
        ("M", None, "20230630", (1,), (2023, 7, 30)),
        ("M", None, "20230630", (3, 3.5), (2023, 9, 30)),
        ("M", None, "20230630", (-2, -2.5), (2023, 4, 30)),
        ("M", "BR", "20230630", (1,), (2023, 7, 30)),
        ("Y", None, "20230630", (1,), (2024, 6, 30)),
        ("Y", None, "20230630", (2, 2.5), (2025, 6, 30)),
        ("Y", None, "20230630", (-1, -1.5), (2022, 6, 30)),
    ],
)
def test_date_delta_moves(periodicity, cal, date, periods, expected):
    for period in periods:
        result = func_date_delta(date, period, periodicity, cal)
        assert type(result) is Date and result == Date(*expected)


def test_date_delta_by_days_ignores_added_holidays(extra_holidays):
    extra_holidays((2023, 6, 4), (2023, 6, 11), (2023, 6, 18), (2023, 6, 25))
    assert func_date_delta("20230630", -10, "D", "BR") == Date(2023, 6, 20)
    assert func_date_delta("20230614", -10, "B", "BR") == Date(2023, 5, 30)


def test_added_weekday_holiday_moves_business_days_scalar_and_array(extra_holidays):
    extra_holidays((2023, 6, 15))
    assert func_date_delta("20230614", 1, "B", "BR") == Date(2023, 6, 16)
    moved = func_date_delta(np.array(["20230614", "20230613"]), 1, "B", "BR")
    assert list(moved) == [Date(2023, 6, 16), Date(2023, 6, 14)]


@pytest.mark.parametrize(
    "date, period",
    [
        (None, 1),
        ("20230630", None),
        ("invalid", 1),
        ("Invalid", 1),
        ("20230630", "invalid"),
        (20230630, 1),
        (True, 1),
        (("20230630",), 1),
        ("20230630", "2.5"),
        ("20230630", float("nan")),
    ],
)
@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y"])
def test_date_delta_unreadable_inputs_give_none(date, period, periodicity):
    assert func_date_delta(date, period, periodicity, "BR") is None


def test_date_delta_logs_only_for_unreadable_texts(caplog):
    with caplog.at_level(logging.WARNING):
        func_date_delta(20230630, 1)
        func_date_delta(None, 1)
        assert warnings_of(caplog) == []
        func_date_delta("invalid", 1)
    assert warnings_of(caplog) == [
        "Datetime to_date forced to default: invalid, <class 'str'> -> None, <class 'NoneType'>"
    ]


def test_date_delta_arrays():
    mixed = np.array([Date(2023, 6, 30), "20230701", None, "date", DateTime(2023, 7, 2, 12), "20230701"], dtype=object)
    result = func_date_delta(mixed, np.array([1, 2, 3, 1, 0, None], dtype=object), "D")
    assert result.dtype == object
    assert list(result) == [Date(2023, 7, 1), Date(2023, 7, 3), None, None, Date(2023, 7, 2), None]
    assert list(func_date_delta("20230630", np.array([1, 2, 3]))) == [Date(2023, 7, d) for d in (1, 2, 3)]
    assert list(func_date_delta("20230630", np.array([1, None, 3], dtype=object), "M", "BR")) == [
        Date(2023, 7, 30),
        None,
        Date(2023, 9, 30),
    ]
    days = np.array([Date(2023, 6, 30), Date(2023, 7, 1), Date(2023, 7, 2)], dtype=object)
    assert list(func_date_delta(days, 1)) == [Date(2023, 7, 1), Date(2023, 7, 2), Date(2023, 7, 3)]
    for periodicity, cal, moved in [
        ("D", "BR", Date(2023, 7, 1)),
        ("W", None, Date(2023, 7, 7)),
        ("M", None, Date(2023, 7, 30)),
        ("Y", None, Date(2024, 6, 30)),
    ]:
        result = func_date_delta(np.array([None, "20230630", "invalid"]), 1, periodicity, cal)
        assert result.dtype == object and list(result) == [None, moved, None]
    for cells in ([None, "20230614", "invalid"], [None, Date(2023, 6, 14), "invalid"]):
        result = func_date_delta(np.array(cells, dtype=object), 1, "B", "BR")
        assert list(result) == [None, Date(2023, 6, 15), None]


def test_date_delta_text_period_inside_object_array_and_string_period_arrays():
    days = np.array([Date(2023, 6, 30), Date(2023, 7, 1), Date(2023, 7, 2)], dtype=object)
    with pytest.raises(ValueError, match="^`period` array cannot have string type$"):
        func_date_delta(days, [1, 2.0, "3"], "Y")
    result = func_date_delta(days, [None, 2.0, "3"], "Y")
    assert list(result) == [None, Date(2025, 7, 1), Date(2026, 7, 2)]


@pytest.mark.parametrize(
    "date, period, expected",
    [
        ([], [], np.array([])),
        (np.array([]), 1, np.array([])),
        (np.array([]), "20230630", np.array([])),
        (np.array([]), np.array([], dtype="<U3"), np.array([])),
        ("invalid", np.array([1, 2]), None),
        (np.array(["20230630"]), "invalid", None),
        (np.array([]), "invalid", None),
    ],
)
def test_date_delta_empty_and_mismatched(date, period, expected):
    result = func_date_delta(date, period)
    if expected is None:
        assert result is None
    else:
        assert isinstance(result, np.ndarray) and result.dtype == np.float64 and result.shape == (0,)


def test_date_delta_lengths_must_match():
    with pytest.raises(ValueError, match="^`date` and `period` must have the same length$"):
        func_date_delta(["20230630", "20230701"], [1])
    with pytest.raises(ValueError, match="Invalid periodicity"):
        func_date_delta("20230630", 1, "Q")
    assert func_date_delta(None, 1, "Q") is None


def test_date_delta_zero_move_keeps_the_date_object():
    day = Date(2023, 6, 30)
    assert func_date_delta(day, 0, "B") is day
    result = func_date_delta(np.array([day, "20230630"], dtype=object), 0, "M")
    assert result[0] is day and result[1] == day


# --- dates_diff ----------------------------------------------------------------


@pytest.mark.parametrize(
    "periodicity, cal, start, end, expected",
    [
        ("D", None, "20230614", "20230618", 4),
        ("D", None, "20230618", "20230614", -4),
        ("D", None, "20230614", "20230614", 0),
        ("B", "ANBIMA", "20230430", "20230502", 1),
        ("B", None, "20230610", "20230619", 6),
        ("W", None, "20230614", "20230704", 2),
        ("W", None, "20230614", "20230614", 0),
        ("M", None, "20230614", "20240101", 6),
        ("M", None, "20230101", "20230401", 3),
        ("M", None, "20230401", "20230101", -3),
        ("M", None, "20230614", "20230614", 0),
        ("Y", None, "20230614", "20320614", 9),
        ("Y", None, "20200101", "20230101", 3),
        ("Y", None, "20230101", "20200101", -3),
        ("Y", None, "20230614", "20230614", 0),
        ("D", None, "20230614 23:59:59", "20230618", 4),
    ],
)
def test_dates_diff_counts(periodicity, cal, start, end, expected):
    result = func_dates_diff(start, end, periodicity, cal)
    assert type(result) is int and result == expected


def test_day_count_does_not_depend_on_the_calendar(extra_holidays):
    extra_holidays((2023, 6, 15), (2023, 6, 16))
    assert func_dates_diff("20230614", "20230618", "D", "BR") == 4
    assert func_dates_diff("20230614", "20230618", "B", "BR") == 0


def test_dates_diff_arrays():
    ends = np.array(["20230618", "20230618", "20230618"])
    assert list(func_dates_diff(np.array(["20230614", "20230615", "20230616"]), ends)) == [4, 3, 2]
    mixed = np.array(["20230614", "20230615", Date(2023, 6, 16)], dtype=object)
    for end in ("20230618", Date(2023, 6, 18)):
        result = func_dates_diff(mixed, end)
        assert result.dtype == np.int64 and list(result) == [4, 3, 2]
    for start in ("20230614", Date(2023, 6, 14)):
        result = func_dates_diff(start, np.array(["20230618", "20230619", Date(2023, 6, 20)], dtype=object))
        assert list(result) == [4, 5, 6]
    cases = [
        ("D", "20230618", [None, "20230614", "invalid"], [None, 4, None]),
        ("B", "20230619", [None, "20230610", "invalid"], [None, 6, None]),
        ("W", "20230704", ["20230704", "20230614", "invalid"], [0, 2, None]),
        ("M", "20240101", ["20240101", "20230614", "invalid"], [0, 6, None]),
        ("Y", "20320614", ["20320614", "20230614", "invalid"], [0, 9, None]),
    ]
    for periodicity, end, starts, expected in cases:
        result = func_dates_diff(np.array(starts, dtype=object), end, periodicity)
        assert result.dtype == object and list(result) == expected


@pytest.mark.parametrize(
    "periodicity, end", [("D", "20230618"), ("B", "20230619"), ("W", "20230619"), ("M", "20240101"), ("Y", "20320614")]
)
def test_dates_diff_empty_arrays(periodicity, end):
    for start, stop in ((np.array([]), end), (np.array([]), np.array([])), ([], [])):
        result = func_dates_diff(start, stop, periodicity)
        assert result.dtype == np.float64 and result.shape == (0,)


@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y", "INVALID"])
def test_dates_diff_none_and_unreadable(periodicity):
    assert func_dates_diff(None, "20230805", periodicity) is None
    assert func_dates_diff("20230614", None, periodicity) is None
    assert func_dates_diff(None, None, periodicity) is None
    assert func_dates_diff("20230614", "Invalid", periodicity) is None
    assert func_dates_diff("Invalid", "20230614", periodicity) is None
    assert func_dates_diff(20230614, "20230618", periodicity) is None
    assert func_dates_diff(np.array(["20230614"]), "Invalid", periodicity) is None
    assert func_dates_diff(np.array(["20230614"]), None, periodicity) is None
    only_none = func_dates_diff(np.array([None, None]), "20230618", periodicity)
    assert only_none.dtype == object and list(only_none) == [None, None]


def test_dates_diff_errors():
    message = r"^Invalid periodicity\. Please choose one of the following: D, B, W, M, Y\.$"
    with pytest.raises(ValueError, match=message):
        func_dates_diff("20230731", "20230805", "INVALID")
    with pytest.raises(ValueError, match=r"Invalid periodicity"):
        func_dates_diff(np.array(["20230731", "20230801"]), "20230805", "INVALID")
    with pytest.raises(ValueError, match="^`start_date` and `end_date` must have the same length$"):
        func_dates_diff(["20230614", "20230615"], ["20230618"])


@pytest.mark.parametrize("periodicity", ["D", "B", "W", "M", "Y", "INVALID"])
def test_dates_diff_takes_no_date_and_time(periodicity):
    # A DateTime (the result of now()) is no Date to the count, whichever side it is on;
    # it gives none before any periodicity is looked at.
    moment = DateTime(2023, 6, 14, 18, 30)
    assert func_dates_diff(moment, "20230618", periodicity) is None
    assert func_dates_diff(Date(2023, 6, 14), moment, periodicity) is None
    assert func_dates_diff(moment, moment, periodicity) is None
    # Beside an array it is neither a date nor an array: none, not an array of nones.
    assert func_dates_diff(moment, np.array(["20230618"]), periodicity) is None
    assert func_dates_diff(["20230618"], moment, periodicity) is None


@pytest.mark.parametrize("form", ["object", "list"])
def test_dates_diff_gives_a_none_cell_for_a_date_and_time(form):
    starts = ["20230614", DateTime(2023, 6, 15, 9), Date(2023, 6, 16), DateTime(2023, 6, 17)]
    if form == "object":
        starts = np.array(starts, dtype=object)
    for end in ("20230618", Date(2023, 6, 18)):
        result = func_dates_diff(starts, end)
        assert result.dtype == object
        assert result.tolist() == [4, None, 2, None]
    result = func_dates_diff(["20230614", "20230615"], np.array([DateTime(2023, 6, 18), "20230618"], dtype=object))
    assert result.tolist() == [None, 3]


def test_dates_diff_of_now_through_the_engine():
    engine = Expression()
    assert engine.solve("dates_diff(now(), today())", {}) is None
    assert engine.solve('dates_diff("20200101", now())', {}) is None
    assert engine.solve("dates_diff(now(), d)", {"d": ["20200101", "20200102"]}) is None
    assert engine.solve("dates_diff(today(), today())", {}) == 0


def test_date_functions_through_the_engine():
    engine = Expression()
    assert engine.solve("date_delta(d, 5, \"B\", \"ANBIMA\")", {"d": ["20230630", "20230614"]}) == [
        "20230707",
        "20230621",
    ]
    assert engine.solve("dates_diff(a, b, \"B\", cal)", {"a": ["20230430"], "b": "20230502", "cal": "ANBIMA"}) == [1]
    assert engine.solve("date_delta(\"20230630\", p)", {"p": [1, 2]}) == ["20230701", "20230702"]
