"""Mixed date columns: the native route, cell by cell where it must be, against the cell-by-cell route.

Every column mixes what real columns hold: plain date texts (years 1 to 9999,
29 February), date-and-time texts (impossible hours among them), none, NaN,
unreadable texts of lengths 7, 8, 9, 16 and 17, ``Date`` and ``DateTime``
values, numbers and nested arrays. Both routes must give the same values,
element types, errors, and logged warnings in the same order.
"""

import datetime as dt
import logging
import warnings

import numpy as np
import pandas as pd
import pytest

from zentrim.core.datetime import Date, DateTime, calendar
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _date_columns, base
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
    yield mixed_column(rng, 30, ("moment", "DateTime"), low, high)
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
    with caplog.at_level(logging.WARNING), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value, error = call(*args), None
        except Exception as raised:  # noqa: BLE001 - the error itself is compared
            value, error = None, (type(raised), str(raised))
    records = [(r.name, r.levelname, r.getMessage()) for r in caplog.records]
    return value, error, records + [(w.category, str(w.message)) for w in caught]


@pytest.fixture
def merges(monkeypatch):
    """The calls that reached the native route's merge: each test sees the route taken."""
    calls = []
    original = _date_columns.merge

    def counting(*args):
        calls.append(args)
        return original(*args)

    monkeypatch.setattr(_date_columns, "merge", counting)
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
    cells = ["20240229", None, "2024-02-29", "20240301 23:59:59", "99991231", "00010101", "20231301", float("nan")]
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


def test_a_replaced_text_cast_is_called_for_every_position(monkeypatch):
    column = np.array(["first", None, "first", "2nd"], dtype=object)
    seen = []
    original = base.cast_string
    monkeypatch.setattr(dates, "cast_string", lambda value, *args: seen.append(value) or original(value, *args))
    dates.func_nth_bizday(column, 3, 2024)
    assert seen == list(column)


@pytest.mark.parametrize("name", ["cast_date", "cast_int", "cast_np_array", "cast_string", "Date"])
def test_the_route_stands_aside_for_each_name_replaced(name, monkeypatch):
    column = np.array(["20230630", "20230703"], dtype=object)
    assert _date_columns.read_column(column) is not None
    monkeypatch.setattr(dates, name, getattr(dates, name))
    assert _date_columns.read_column(column) is not None
    monkeypatch.setattr(dates, name, lambda *args, **kwargs: None)
    assert _date_columns.read_column(column) is None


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


class PlainText(str):
    pass


def test_the_reader_takes_exactly_the_kit_s_default_texts_and_dates():
    read = [
        ("20230630", Date(2023, 6, 30), -1),
        ("00010101", Date(1, 1, 1), -1),
        ("99991231 23:59:59", Date(9999, 12, 31), 86399),
        ("20000229 00:00:00", Date(2000, 2, 29), 0),
        ("20240229 12:34:56", Date(2024, 2, 29), 45296),
    ]
    unread = ["19000229", "202306 1", "20230630 1:00:00 ", "20230630\t12:00:00", "２０２３０６３０", "2023063", ""]
    texts = np.array([text for text, _, _ in read] + unread, dtype="<U20")
    for values in (texts, texts.astype(object)):
        column = _date_columns.read_column(values)
        assert column.days[: len(read)].tolist() == [day.toordinal() for _, day, _ in read]
        assert column.seconds[: len(read)].tolist() == [seconds for _, _, seconds in read]
        assert column.declined.tolist() == list(range(len(read), len(values)))
        # The cells not read hold the first day read, so that every kernel gets real days.
        assert set(column.days[len(read) :].tolist()) == {Date(2023, 6, 30).toordinal()}
    objects = np.array([None, np.str_("20230630"), PlainText("20230630"), Date(2023, 7, 1), DateTime(2023, 7, 1)])
    column = _date_columns.read_column(objects)
    assert column.declined.tolist() == [0, 2, 4]
    assert column.days[[1, 3]].tolist() == [Date(2023, 6, 30).toordinal(), Date(2023, 7, 1).toordinal()]
    for nothing_read in (np.array([None, "x"], dtype=object), np.array([], dtype=object), np.array(["1"])):
        assert _date_columns.read_column(nothing_read) is None


def reference_moment(text):
    """A plain-Python reading of the kit's two default texts: (day number, second of the day) or None."""
    if not text.isascii() or len(text) not in (8, 17) or not text[:8].isdigit():
        return None
    try:
        day = dt.date(int(text[:4]), int(text[4:6]), int(text[6:8])).toordinal()
    except ValueError:
        return None
    if len(text) == 8:
        return day, -1
    clock = text[8:]
    if clock[0] != " " or clock[3] != ":" or clock[6] != ":" or not (clock[1:3] + clock[4:6] + clock[7:]).isdigit():
        return None
    hour, minute, second = int(clock[1:3]), int(clock[4:6]), int(clock[7:])
    if hour > 23 or minute > 59 or second > 59:
        return None
    return day, hour * 3600 + minute * 60 + second


def test_the_reader_against_a_plain_python_reading():
    rng = np.random.default_rng(99)
    alphabet = list("0123456789") * 6 + [" ", ":", "-", "T", "\0", "٣"]
    cells = ["20230630"]
    for _ in range(4000):
        day = Date.fromordinal(int(rng.integers(1, MAX_DAY + 1)))
        text = f"{day.strftime()} {rng.integers(26):02d}:{rng.integers(62):02d}:{rng.integers(62):02d}"
        text = text[:8] if rng.random() < 0.4 else text
        if rng.random() < 0.3:  # one character changed
            at = int(rng.integers(len(text)))
            text = text[:at] + alphabet[rng.integers(len(alphabet))] + text[at + 1 :]
        if rng.random() < 0.1:  # a field of the date at its limits
            text = f"{rng.integers(0, 10000):04d}{rng.integers(0, 14):02d}{rng.integers(0, 33):02d}" + text[8:]
        cells.append(text)
    for values in (np.array(cells, dtype=object), np.array(cells)):
        column = _date_columns.read_column(values)
        expected = [reference_moment(str(c)) for c in values]
        assert column.declined.tolist() == [i for i, e in enumerate(expected) if e is None]
        read = [i for i, e in enumerate(expected) if e is not None]
        assert list(zip(column.days[read].tolist(), column.seconds[read].tolist(), strict=True)) == [
            expected[i] for i in read
        ]


class Noisy(int):
    """A month that logs each time it is read: read once per cell, as the cell-by-cell route reads it."""

    def __int__(self):
        logging.getLogger("caller").warning("month read")
        return super().__int__()


class Position:
    """A cell that writes its own text, and says so each time."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        logging.getLogger("caller").warning("position written")
        return self.text


POSITIONS = ["first", "Second", "tenth", "1st", "2nd", "3rd", "15th", "23", "31st", " fifth ", None]


def position_columns(rng):
    cells = np.empty(120, dtype=object)
    cells[:] = [POSITIONS[i] for i in rng.integers(len(POSITIONS), size=120)]
    yield cells
    yield np.array([c for c in cells if c is not None])
    yield cells[:1]
    with_number = cells.copy()
    written = Position("third")
    with_number[7:13] = [1, True, 1.0, np.str_("2nd"), written, written]  # equal, and each read as its own text
    yield with_number
    wrong = cells.copy()
    wrong[50] = "last"  # refused by the date service: the same first error
    yield wrong


@pytest.mark.parametrize("name", ["nth_bizday", "nth_normal_day"])
def test_positions_in_a_month_against_the_cell_by_cell_route(name, calendar_name, caplog):
    func = getattr(dates, "func_" + name)
    rng = np.random.default_rng(len(name))
    for month, year in (
        (2, 2024),
        (2, 1900),
        (1, 1),
        (12, 9999),
        (13, 2024),
        ("3", 2023.0),
        (None, 2024),
        (Noisy(2), 2024),
    ):
        for column in position_columns(rng):
            assert_routes_agree(func, column, month, year, calendar_name, caplog=caplog)


@pytest.mark.parametrize("name", ["bizday_after_specific_day", "bizday_before_specific_day"])
def test_positions_around_a_day_against_the_cell_by_cell_route(name, calendar_name, caplog):
    func = getattr(dates, "func_" + name)
    rng = np.random.default_rng(len(name))
    for date in ("20240229", "00010101", "99991231", Date(2023, 12, 29), DateTime(2024, 1, 1, 9), "2024-02-29", None):
        for column in position_columns(rng):
            assert_routes_agree(func, column, date, calendar_name, caplog=caplog)


@pytest.mark.parametrize(
    "call, asked_texts",
    [
        (lambda column: dates.func_nth_bizday(column, 3, 2024), ["first bizday", "2nd bizday"]),
        (lambda column: dates.func_nth_normal_day(column, np.int64(3), 2024, "BR"), ["first day", "2nd day"]),
        (
            lambda column: dates.func_bizday_after_specific_day(column, "20240229"),
            ["first bizday after 29th day", "2nd bizday after 29th day"],
        ),
        (
            lambda column: dates.func_bizday_before_specific_day(column, date=DateTime(2024, 2, 29, 23)),
            ["first bizday before 29th day", "2nd bizday before 29th day"],
        ),
    ],
)
def test_each_distinct_position_is_asked_once(call, asked_texts, monkeypatch):
    asked = []
    original = dates.Date.get_date_from_expression.__func__

    def spy(cls, *args, **kwargs):
        asked.append(args[0])
        return original(cls, *args, **kwargs)

    monkeypatch.setattr(dates.Date, "get_date_from_expression", classmethod(spy))
    column = np.array(["first", None, "first", "2nd", "2nd", None], dtype=object)
    result = call(column)
    assert asked == asked_texts
    assert result[0] is result[2] and result[3] is result[4] and result[1] is None


@pytest.mark.parametrize(
    "result, answers",
    [
        (np.array([2023, 2024, 1]), [None, None]),
        (np.array([2023, 2024, 1]), [7, 2**63]),
        (np.array([2023, 2024, 1]), [7, -8]),
        (np.array([2023, 2024, 1]), [True, 3]),
        (np.array([True, False, True]), [False, False]),
        (np.array([True, False, True]), [1, None]),
        (np.array([1.5, -0.0, 2.0]), [float("nan"), 3.0]),
        (np.array([1.5, -0.0, 2.0]), [np.float64(1.0), 3]),
        (np.array([1.5, -0.0, 2.0]), [None, 3]),
        (np.array(["Monday", "Friday", "Sunday"]), ["Wednesday", None]),
        (np.array(["Monday", "Friday", "Sunday"]), ["Wednesday", "Tue"]),
        (np.array([Date(2023, 1, 1), None, Date(2024, 2, 29)], dtype=object), [None, DateTime(2023, 1, 1)]),
        (np.array([Date(2023, 1, 1), None, Date(2024, 2, 29)], dtype=object), [np.array([1]), "x"]),
        (np.array([Date(2023, 1, 1), None, Date(2024, 2, 29)], dtype=object), [3, True]),
        (np.array([5, 6, 7], dtype=object), [3, 4]),
        (np.array([5, None, 7], dtype=object), [3, 4]),
    ],
)
def test_merge_gives_the_array_numpy_gathers_from_every_cell(result, answers):
    declined = np.array([1, 4])
    result = np.concatenate([result[:1], result[:1], result[1:], result[2:]])  # five cells, 1 and 4 declined
    kept = result.copy()
    asked = []

    def answer(i):
        asked.append(i)
        return answers[[1, 4].index(i)]

    cells = result.tolist()
    cells[1], cells[4] = answers
    try:
        expected = np.array(cells)
    except ValueError as refused:
        with pytest.raises(ValueError, match=str(refused)[:40]):
            _date_columns.merge(result, declined, answer)
        return
    assert_same(_date_columns.merge(result, declined, answer), expected)
    assert asked == [1, 4]
    assert_same(result, kept)


class OwnLength(str):
    """A text that answers its own length to the date cast."""

    def __len__(self):
        return 8


def test_columns_in_every_layout_numpy_hands_over(caplog, merges):
    texts = ["20240229 23:59:59", "20230630", "20230630 24:00:00", "19000229", "20000229", "21000228", " 2023063"]
    texts += ["２０２３０６３０", "00000000", "20231301", "20230600", "20230630 12:00:60", "2023063", "202306301"]
    wide = np.array(texts * 3, dtype="<U20")
    objects = wide.astype(object)
    objects[::5] = None
    objects[1] = OwnLength("20230630 10:00:00")
    objects[3] = np.str_("20230701")
    layouts = [wide[::3], wide[::-1], wide.astype(">U20"), objects[1::2], objects[::-2]]
    layouts += [np.array(["20230630\0\0", "20230630\0", "2023063\0"], dtype="<U12")]
    for column in layouts:
        for func, *args in (
            (dates.func_get_hour,),
            (dates.func_next_bizday, None),
            (dates.func_dates_diff, column[::-1].copy(), "B"),
        ):
            assert_routes_agree(func, column, *args, caplog=caplog)
    # A table of dates is taken row by row, as the cell-by-cell route takes it.
    for table in (wide[:12].reshape(3, 4), objects[:12].reshape(3, 4)):
        assert_routes_agree(dates.func_get_year, table, caplog=caplog)
