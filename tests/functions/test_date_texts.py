"""The date-text route: columns written and read in a layout natively, every other cell through its body.

Each function over columns mixing every kind of cell a caller hands over is
compared with the cell-by-cell route, forced by replacing a name the route
stands for with an equal one: values, element types, time zones, errors and
the date cast's warnings in order.
"""

import datetime as dt
import logging
import math
import random
import warnings

import numpy as np
import pandas as pd
import pytest

from tests.comparisons import assert_same
from zentrim.core.datetime import Date, DateTime, _types
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _kernels
from zentrim.sdk.engines.expression.functions import date as date_module

BASE_LOG = "zentrim.sdk.engines.expression.functions.base"
_kernel = _kernels.date_text

ASKED_FORMATS = ["%Y%m%d", "%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y", "%Y%m%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S"]
# Layouts of every field, and formats that are none (the host writes and reads them).
OTHER_FORMATS = ["%H.%M.%S %d|%m|%Y", "%Y", "%d %b %Y", "%Y-%m-%d %%", "%Y/%j"]
# Layouts of the C locale's names, the 12-hour clock and the two-digit year, written and read here.
NAME_FORMATS = [
    "%B %d, %Y",
    "%a %d/%m/%y",
    "%d %b %Y %I:%M:%S %p",
    "%A, %B %d %Y %H:%M",
    "%y%m%d%I%p",
    "%b%d%Y",
    "%p %Y-%m-%d %I %% %a",
]
# Layouts written here and read by the host: the day of the year, the week numbers, the weekday's number and
# the space-padded day, which the host's reader combines by rules of its own or does not know.
WRITTEN_FORMATS = ["%j", "%Y/%j", "%U %W %w", "%e %b %Y", "%a %A %b %B %p %I %y %j %U %W %w %e %%"]
# Formats ending in a lone "%".
LONE_PERCENT_FORMATS = ["%Y%m%d%", "%B %"]
YEARS = [1, 9, 99, 999, 1000, 1900, 1970, 2000, 2023, 2024, 2100, 9999]


class Text(str):
    """A text of the caller's own class, which answers its own length to the date cast and the reader."""

    def __len__(self):
        return super().__len__() + 1


def _random_moment(rng: random.Random) -> DateTime:
    year = rng.choice(YEARS + [rng.randint(1, 9999)])
    month = rng.randint(1, 12)
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    day = 29 if month == 2 and leap and rng.random() < 0.3 else rng.randint(1, 28)
    return DateTime(year, month, day, rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))


def _cells(rng: random.Random) -> list:
    """One of every kind of cell the issue's bad input names, and plain ones."""
    moment = _random_moment(rng)
    day = Date.ensure(moment)
    fmt = rng.choice(ASKED_FORMATS)
    return [
        day.strftime(),
        moment.strftime(),
        day.strftime(),
        moment.strftime(fmt),
        moment.strftime(fmt)[:-1],
        np.str_(day.strftime()),
        None,
        np.nan,
        "invalid",
        "20230229",  # no 29 February
        "20240229",
        "19000229",
        "00000101",
        "99991231 23:59:59",
        "20230704 24:00:00",  # impossible hours, minutes and seconds
        "20230704 23:60:00",
        "20230704 23:59:60",
        "2023070",  # lengths 7, 9 and 16
        "202307041",
        "20230704 1:02:03",
        "202311 1",  # the host reads it as 1 November
        "２０２３０７０４",  # digits of another script, which the host also reads
        "2023-07-04",
        "2023-07-04T12:30:45",
        "2023-07-04t12:30:45",
        "2023-07-04 12:30:45",
        "2023-7-4",
        "2023-02-29",
        "04/07/2023",
        "31/02/2023",
        "07/04/2023",
        "",
        141212,
        3.5,
        True,
        day,
        moment,
        moment.replace(microsecond=5),
        DateTime(2023, 7, 4, 1, 2, 3, tzinfo=dt.timezone(dt.timedelta(hours=-3))),
        dt.date(2023, 7, 4),
        Text(day.strftime()),
        np.array([1, 2]),
    ]


def _column(seed: int) -> np.ndarray:
    rng = random.Random(seed)
    pool = _cells(rng) + [_random_moment(rng).strftime(rng.choice(["%Y%m%d", "%Y%m%d %H:%M:%S"])) for _ in range(40)]
    # Short columns of a few cells, and long ones holding every cell at least once.
    cells = [rng.choice(pool) for _ in range(rng.choice([1, 2, 7]))] if seed % 3 else pool + pool[:20]
    rng.shuffle(cells)
    column = np.empty(len(cells), dtype=object)
    for i, cell in enumerate(cells):
        column[i] = cell
    return column


def _text_column(seed: int) -> np.ndarray:
    """The texts of a column as a numpy text array, as a formula's list of texts arrives."""
    texts = [c for c in _column(seed) if type(c) is str and c] or ["20230704"]
    return np.array(texts)


def _run(call, caplog):
    caplog.clear()
    with caplog.at_level(logging.WARNING), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value, error = call(), None
        except Exception as raised:  # noqa: BLE001 - the error itself is compared
            value, error = None, (type(raised), str(raised))
    logged = [(r.name, r.getMessage()) for r in caplog.records]
    logged += [(w.category, str(w.message)) for w in caught]
    return value, error, logged


def _zones(value):
    """The zone of each cell, by identity: the kit's date-times hold the host's own UTC."""
    if isinstance(value, np.ndarray) and value.dtype == object:
        return [id(getattr(cell, "tzinfo", None)) for cell in value.tolist()]
    return None


def _refused(size, limit):
    """The size limit's refusal of ``size`` characters or items under ``limit``, as ``_run`` reads it."""
    return (
        MemoryError,
        f"repetition of {size} characters or items exceeds the limit of {limit} "
        "(settings.ENGINES_EXPRESSION_REPETITION_LIMIT)",
    )


def _assert_routes_agree(call, monkeypatch, caplog):
    got = _run(call, caplog)
    original = _types._strftime
    with monkeypatch.context() as patch:
        # An equal stand-in sends every call cell by cell.
        patch.setattr(_types, "_strftime", lambda value, fmt: original(value, fmt))
        want = _run(call, caplog)
    assert got[1] == want[1]
    assert got[2] == want[2]
    assert_same(got[0], want[0])
    assert _zones(got[0]) == _zones(want[0])


CALLS = [
    ("to_date_format", ()),
    *[
        ("to_date_format", (fmt,))
        for fmt in ASKED_FORMATS + OTHER_FORMATS + NAME_FORMATS + WRITTEN_FORMATS + LONE_PERCENT_FORMATS
    ],
    ("to_iso_format", ()),
    ("cast_date", ()),
    ("cast_date", (None, True)),
    ("cast_date", (7, False)),
    *[("from_date_format", (fmt,)) for fmt in ASKED_FORMATS + OTHER_FORMATS + NAME_FORMATS + LONE_PERCENT_FORMATS],
    ("from_date_format", ("%Y-%m-%dT%H:%M:%S", True)),
    ("from_date_format", ("%d/%m/%Y", np.bool_(True))),
    ("from_iso_format", ()),
    ("from_iso_format", (True,)),
    ("to_timestamp", ()),
    ("to_ordinal_days", ()),
]
NUMBER_CALLS = [("from_ordinal_days", ()), ("from_timestamp", ()), ("from_timestamp", (True,))]


@pytest.mark.parametrize(("name", "args"), CALLS)
def test_each_function_answers_mixed_columns_as_the_cell_by_cell_route(name, args, monkeypatch, caplog):
    func = getattr(date_module, f"func_{name}")
    for seed in range(12):
        column = _column(seed)
        _assert_routes_agree(lambda column=column: func(column, *args), monkeypatch, caplog)
    for seed in range(3):
        texts = _text_column(seed)
        _assert_routes_agree(lambda texts=texts: func(texts, *args), monkeypatch, caplog)
    for empty in (np.array([], dtype=object), np.array([], dtype="<U8")):
        _assert_routes_agree(lambda empty=empty: func(empty, *args), monkeypatch, caplog)


def _number_columns(seed: int) -> list[np.ndarray]:
    """Day numbers and timestamps: ends of the calendar and just past them, fractions, and every other kind."""
    rng = random.Random(seed)
    whole = [
        1,
        2,
        365,
        737792,
        3652059,
        3652060,
        0,
        -1,
        -62135596800,
        -62135596801,
        253402300799,
        253402300800,
        1677776015,
        -1,
        rng.randint(1, 3652059),
        rng.randint(-62135596800, 253402300799),
        2**70,
    ]
    cells = (
        whole
        + [float(w) for w in whole[:14]]
        + [
            1.5,
            -0.5,
            86399.9999996,
            float("nan"),
            float("inf"),
            -0.0,
            True,
            None,
            "Invalid",
            "12",
            np.int64(5),
            np.float64(7.0),
            np.array([1, 2]),
            Date(2023, 7, 4),
        ]
    )
    column = np.empty(len(cells), dtype=object)
    order = list(range(len(cells)))
    rng.shuffle(order)
    for i, j in enumerate(order):
        column[i] = cells[j]
    integers = np.array([w for w in whole if abs(w) < 2**62] + [rng.randint(-(10**12), 10**12) for _ in range(20)])
    floats = np.array([float(w) for w in whole] + [1.5, -0.5, float("nan"), float("inf"), 86399.9999996])
    return [column, integers, floats, integers[:1], integers[:0], column[:0]]


@pytest.mark.parametrize(("name", "args"), NUMBER_CALLS)
def test_number_readers_answer_mixed_columns_as_the_cell_by_cell_route(name, args, monkeypatch, caplog):
    func = getattr(date_module, f"func_{name}")
    for seed in range(4):
        for column in _number_columns(seed):
            _assert_routes_agree(lambda column=column: func(column, *args), monkeypatch, caplog)


@pytest.mark.parametrize(
    ("name", "args", "kwargs"),
    [
        ("from_date_format", ("%Y-%m-%d",), {"with_time": True}),
        ("from_iso_format", (), {"with_time": 1}),
        ("to_date_format", (), {"output_format": "%d/%m/%Y"}),
        ("cast_date", (), {"only_date": True, "default": "none"}),
    ],
)
def test_arguments_by_name_answer_as_by_position(name, args, kwargs, monkeypatch, caplog):
    func = getattr(date_module, f"func_{name}")
    column = _column(5)
    _assert_routes_agree(lambda: func(column, *args, **kwargs), monkeypatch, caplog)


def test_a_caller_s_column_through_solve_answers_as_the_cell_by_cell_route(monkeypatch, caplog):
    days = pd.Series(pd.date_range("1999-12-25", periods=400, freq="D"))
    column = days.dt.strftime("%Y%m%d").to_numpy(dtype=object)
    column[[0, 17, 399]] = None
    column[3] = np.nan
    formulas = [
        'to_date_format(d, "%d/%m/%Y")',
        "to_iso_format(d)",
        "cast_date(d)",
        'from_date_format(to_date_format(d, "%m/%d/%Y"), "%m/%d/%Y")',
        "from_iso_format(to_iso_format(d), 1)",
    ]
    for formula in formulas:
        _assert_routes_agree(lambda formula=formula: Expression().solve(formula, {"d": column}), monkeypatch, caplog)
    assert np.array_equal(column[[0, 17, 399]], [None, None, None])  # nothing the caller passed is changed


def test_date_results_leave_solve_as_their_texts_and_missing_cells_as_none():
    column = np.array(["20240229", None, "20240229 13:14:15", "x"], dtype=object)
    assert Expression().solve("cast_date(d)", {"d": column}) == ["20240229", None, "20240229 13:14:15", None]
    assert Expression().solve('from_date_format(d, "%Y%m%d")', {"d": column}) == ["20240229", None, None, None]
    # A caller's list, and numpy's scalars in it.
    given = {"d": [np.str_("00010101"), None, "99991231 23:59:59"], "n": [np.int64(1), None, 3652059.0]}
    assert Expression().solve("to_iso_format(d)", given) == ["0001-01-01", None, "9999-12-31T23:59:59+00:00"]
    assert Expression().solve("from_ordinal_days(n)", given) == ["00010101", None, "99991231"]


@pytest.mark.parametrize(
    ("name", "args", "owner", "attribute"),
    [
        ("to_date_format", ("%d/%m/%Y",), date_module, "cast_date"),
        ("to_date_format", ("%d/%m/%Y",), Date, "strftime"),
        ("to_iso_format", (), Date, "isoformat"),
        ("cast_date", (), date_module, "cast_date"),
        ("cast_date", (), Date, "strptime"),
        ("from_date_format", ("%Y%m%d",), DateTime, "strptime"),
        ("from_date_format", ("%Y%m%d",), Date, "ensure"),
        ("from_iso_format", (), DateTime, "fromisoformat"),
        ("from_iso_format", (True,), DateTime, "replace"),  # the reader's zone is set through it
        ("to_timestamp", (), DateTime, "timestamp"),
        ("to_ordinal_days", (), Date, "fromisoformat"),
    ],
)
def test_a_replaced_name_is_called_for_every_cell(name, args, owner, attribute, monkeypatch):
    func = getattr(date_module, f"func_{name}")
    column = np.array(["20230704", "20240229", "00010101"], dtype=object)
    original = getattr(owner, attribute)
    calls = []

    def spy(*a, **k):
        calls.append(a)
        return original(*a, **k)

    replacement = spy
    if isinstance(owner, type) and isinstance(owner.__dict__.get(attribute), (classmethod, staticmethod)):
        replacement = staticmethod(spy)  # the bound original takes its class itself
    monkeypatch.setattr(owner, attribute, replacement)
    func(column, *args)
    assert len(calls) == len(column)


@pytest.mark.parametrize(
    ("name", "column", "method", "defaults"),
    [
        ("from_ordinal_days", np.array([738705, 738945]), Date.strftime, ("%d%m%Y",)),
        ("cast_date", np.array(["20230704", "20240229"], dtype=object), Date.strptime.__func__, ("%d%m%Y",)),
        # A date-and-time text is made at the constructor's default zone.
        (
            "cast_date",
            np.array(["20230704 01:02:03", None], dtype=object),
            DateTime.__new__,
            (None, None, 0, 0, 0, 0, dt.timezone(dt.timedelta(hours=1))),
        ),
    ],
)
def test_changed_defaults_are_honoured(name, column, method, defaults, monkeypatch):
    func = getattr(date_module, f"func_{name}")
    want = func(column)
    monkeypatch.setattr(method, "__defaults__", defaults)
    got = func(column)
    assert [(c, getattr(c, "tzinfo", None)) for c in got.tolist()] == [
        (c, getattr(c, "tzinfo", None)) for c in (func(cell) for cell in column.tolist())
    ]
    assert [(c, getattr(c, "tzinfo", None)) for c in got.tolist()] != [
        (c, getattr(c, "tzinfo", None)) for c in want.tolist()
    ]


@pytest.mark.parametrize(
    ("name", "args", "owner", "attribute"),
    [
        ("from_ordinal_days", (), date_module, "timedelta"),
        ("from_ordinal_days", (), Date, "strftime"),
        ("from_ordinal_days", (), DateTime, "replace"),
        ("from_timestamp", (), DateTime, "fromtimestamp"),
        ("from_timestamp", (True,), DateTime, "fromtimestamp"),
        ("from_timestamp", (True,), DateTime, "__new__"),
        ("from_timestamp", (True,), DateTime, "__init__"),
    ],
)
def test_a_replaced_name_is_called_for_every_number(name, args, owner, attribute, monkeypatch):
    func = getattr(date_module, f"func_{name}")
    original = getattr(owner, attribute)
    calls = []

    def spy(*a, **k):
        calls.append(a)
        return original(*a, **k)

    is_method = isinstance(owner, type) and isinstance(owner.__dict__.get(attribute), (classmethod, staticmethod))
    monkeypatch.setattr(owner, attribute, staticmethod(spy) if is_method else spy)
    floats = np.array([1.5, 365.25, 737792.0])
    for column in (np.array([1, 365, 737792]), np.array([1, 365, 737792], dtype=object), floats, floats.astype(object)):
        calls.clear()
        func(column, *args)
        # Each cell's own reading calls it (a moment at UTC is made twice over).
        assert len(calls) >= len(column)


def _float_numbers(seed: int, ends: list[int]) -> list[float]:
    """Floats around each of ``ends``: whole, a fraction either side, the fractions whose microseconds are
    halves (rounded to even) or that round to the next whole, and random ones over the whole calendar."""
    rng = random.Random(seed)
    fractions = [0.0, 0.5, 0.25, 2**-14, 3 * 2**-14, 2**-20, 1e-12, 1 - 2**-53, 1 - 2**-40, 0.4999999, 0.9999995]
    fractions += [0.0000005, 0.0000015, 0.0000025, 0.1234565, rng.random(), rng.random()]
    numbers = [float(end) + sign * f for end in ends for f in fractions for sign in (1, -1)]
    low, high = min(ends), max(ends)
    numbers += [rng.uniform(low, high) for _ in range(200)] + [rng.uniform(-1e300, 1e300), -0.0]
    return numbers + [math.nan, math.inf, -math.inf, 1e300, -1e300, 2.0**63, -(2.0**63)]


_DAY_ENDS = [-1, 0, 1, 2, 59, 60, 365, 366, 693596, 719163, 738702, 3652058, 3652059, 3652060, 10**9]
_SECOND_ENDS = [-62135596801, -62135596800, -86400, -1, 0, 1, 86399, 1677776015, 253402300799, 253402300800]


@pytest.mark.parametrize(
    ("name", "args", "ends"),
    [
        ("from_ordinal_days", (), _DAY_ENDS),
        ("from_timestamp", (), _SECOND_ENDS),
        ("from_timestamp", (True,), _SECOND_ENDS),
    ],
)
def test_float_columns_are_read_as_the_cell_by_cell_route(name, args, ends, monkeypatch, caplog):
    func = getattr(date_module, f"func_{name}")
    for seed in range(3):
        numbers = _float_numbers(seed, ends)
        floats = np.array(numbers)
        column = np.empty(len(numbers) + 4, dtype=object)
        column[:] = numbers + [None, 7, np.float64(2.5), "1.5"]
        for values in (floats, floats[::-1], floats[1::3], floats[:1], floats[:0], column, column[::-2]):
            _assert_routes_agree(lambda values=values: func(values, *args), monkeypatch, caplog)
    given = pd.Series([ends[len(ends) // 2] + 0.75, None, 1.5])
    formula = f"{name}(n{', 1' if args else ''})"
    _assert_routes_agree(lambda: Expression().solve(formula, {"n": given}), monkeypatch, caplog)


class Later(float):
    """A float of the caller's own class, whose subtraction counts ten more."""

    def __sub__(self, other):
        return float(self) - other + 10


@pytest.mark.parametrize(("name", "args"), NUMBER_CALLS)
def test_floats_of_a_caller_s_class_are_read_by_their_own_arithmetic(name, args, monkeypatch, caplog):
    column = np.empty(6, dtype=object)
    column[:] = [Later(738000.5), Later(738000.0), 738000.5, 738000.0, None, Later(math.nan)]
    func = getattr(date_module, f"func_{name}")
    _assert_routes_agree(lambda: func(column, *args), monkeypatch, caplog)
    _assert_routes_agree(lambda: func(column[::-1], *args), monkeypatch, caplog)
    if name == "from_ordinal_days":
        assert func(column).tolist() == ["20210808", "20210808", "20210729", "20210729", None, None]


def test_a_float_day_number_rounds_its_fraction_as_the_host_s_span():
    # Half a microsecond of a day is 2**-14 of it, rounded to even: the day after, or not.
    column = np.array([2.0 - 2**-53, 1.0 + 2**-14, 0.5, 0.0, math.nan, 3652059.9999999, 3652060.0, 2.0 - 2**-40])
    assert date_module.func_from_ordinal_days(column).tolist() == [
        "00010102",
        "00010101",
        None,
        None,
        None,
        "99991231",
        None,
        "00010102",
    ]
    stamps = np.array([0.5, -0.5, 0.0000005, 0.0000015, -1e-7, 253402300799.9999995])
    made = date_module.func_from_timestamp(stamps, True).tolist()
    assert [(m.day, m.second, m.microsecond) for m in made[:5]] == [
        (1, 0, 500000),
        (31, 59, 500000),
        (1, 0, 0),
        (1, 0, 2),
        (1, 0, 0),
    ]
    assert made[5] is None


# --- the kernel against the host's writer and reader --------------------------------


def _mutations(text: str, rng: random.Random) -> list[str]:
    i = rng.randrange(len(text)) if text else 0
    return [
        text,
        text[:-1],
        text + "0",
        text[:i] + "x" + text[i + 1 :],
        text[:i] + " " + text[i + 1 :],
        text[:i] + "٣" + text[i + 1 :],
        text.replace("0", " ", 1),
        text.lower(),
        text.upper(),
        text.swapcase(),
        # Letters the host's reader takes for "s" and "k" in a name, which name no month.
        text.replace("s", "ſ", 1),
        text.replace("k", "\u212a", 1),
        text.replace("AM", "PM").replace("Mon", "Tue").replace("Jan", "Feb"),
        text.replace("PM", "XM").replace("May", "Mai").replace("June", "Jun"),
        text.replace(" ", "  ", 1),
        # An hour of no 12-hour clock, and one past it.
        text.replace("12", "00", 1),
        text.replace("11", "13", 1),
    ]


@pytest.mark.parametrize("fmt", ASKED_FORMATS + NAME_FORMATS + ["%H:%M:%S %d.%m.%Y!", "%d%m%Y%H%M", "%Y+%m-%d"])
def test_layouts_write_as_strftime_and_read_as_strptime(fmt):
    rng = random.Random(fmt)
    moments = [_random_moment(rng) for _ in range(300)]
    moments += [DateTime(y, 2, 29 if y % 4 == 0 and (y % 100 != 0 or y % 400 == 0) else 28) for y in YEARS]
    moments += [DateTime(1, 1, 1), DateTime(9999, 12, 31, 23, 59, 59)]
    days = np.array([m.toordinal() for m in moments], dtype=np.int64)
    seconds = np.array([m.hour * 3600 + m.minute * 60 + m.second for m in moments], dtype=np.int32)
    for kind in (1, 2):
        kinds = np.full(len(moments), kind, dtype=np.uint8)
        written = _kernel.write_texts(days, seconds, kinds, fmt, fmt)
        want = [(Date.ensure(m) if kind == 1 else m).strftime(fmt) for m in moments]
        assert written.dtype == np.array(want).dtype
        assert written.tolist() == want
    texts = [t for m in moments for t in _mutations(m.strftime(fmt), rng)]
    texts += ["", "9" * len(moments[0].strftime(fmt)), "24" * 20]
    for column in (np.array(texts, dtype=object), np.array(texts)):
        read_days, read_seconds, cells = _kernel.read_texts(column, fmt)
        for text, day, second, cell in zip(texts, read_days, read_seconds, cells, strict=True):
            try:
                want = DateTime.strptime(text, fmt)
            except ValueError:
                want = None
            if cell == 0:
                assert want is not None, text
                assert (day, second) == (want.toordinal(), want.hour * 3600 + want.minute * 60 + want.second)
            else:
                assert cell == 2
                # Every text of the layout in full that names a real moment is read here.
                assert want is None or want.strftime(fmt) != text, text


@pytest.mark.parametrize("year", YEARS + [4, 100, 1600, 2012, 2025])
def test_every_day_of_a_year_is_written_as_strftime_writes_it(year):
    # Every weekday on which a year can open, both turns of the week numbers, 29 February and 31 December.
    fmt = "%a %A %b %B %p %I %y %j %U %W %w %e %% %Y-%m-%d %H"
    first, last = dt.date(year, 1, 1).toordinal(), dt.date(year, 12, 31).toordinal()
    days = np.arange(first, last + 1, dtype=np.int64)
    seconds = ((days * 3637) % 86400).astype(np.int32)
    for kind in (1, 2):
        written = _kernel.write_texts(days, seconds, np.full(len(days), kind, dtype=np.uint8), fmt, fmt)
        moments = [
            DateTime.fromordinal(int(d)) + dt.timedelta(seconds=int(s)) for d, s in zip(days, seconds, strict=True)
        ]
        want = [(Date.ensure(m) if kind == 1 else m).strftime(fmt) for m in moments]
        assert written.dtype == np.array(want).dtype
        assert written.tolist() == want


def test_texts_of_names_are_as_wide_as_their_longest():
    # May 2023 and Wednesday, 20 September 2023: the shortest and the longest names.
    days = np.array([Date(2023, 5, 7).toordinal(), Date(2023, 9, 20).toordinal()], dtype=np.int64)
    seconds = np.zeros(2, dtype=np.int32)
    for kinds, want in [((1, 1), ["May Sunday", "September Wednesday"]), ((1, 0), ["May Sunday", None])]:
        written = _kernel.write_texts(days, seconds, np.array(kinds, dtype=np.uint8), "%B %A", "%B %A")
        assert_same(written, np.array(want, dtype=object if None in want else None))
    written = _kernel.write_texts(days[:1], seconds[:1], np.ones(1, dtype=np.uint8), "%B %A", "%B %A")
    assert written.dtype == np.dtype("<U10")


def _name_column(seed: int, fmt: str) -> list:
    """Texts of ``fmt`` as a caller holds them: written by the host, in other cases, spelt otherwise, and
    among them missing cells and every other kind of bad input."""
    rng = random.Random(seed)
    moments = [_random_moment(rng) for _ in range(60)] + [DateTime(1, 1, 1), DateTime(9999, 12, 31, 23, 59, 59)]
    texts = [t for m in moments for t in rng.sample(_mutations(m.strftime(fmt), rng), 3)]
    return texts + [None, np.nan, "NaT", "", "invalid", Date(2023, 7, 4), DateTime(2023, 7, 4, 1, 2, 3), 5]


@pytest.mark.parametrize("fmt", NAME_FORMATS)
@pytest.mark.parametrize("with_time", [False, True])
def test_texts_of_names_are_read_as_the_cell_by_cell_route(fmt, with_time, monkeypatch, caplog):
    func = date_module.func_from_date_format
    for seed in range(3):
        cells = _name_column(seed, fmt)
        column = np.empty(len(cells), dtype=object)
        column[:] = cells
        texts = np.array([c for c in cells if type(c) is str])
        for values in (column, column[::-1], column[::2], texts, texts[::-1], column[:1], texts[:0]):
            _assert_routes_agree(lambda values=values: func(values, fmt, with_time), monkeypatch, caplog)


@pytest.mark.parametrize("fmt", NAME_FORMATS + WRITTEN_FORMATS)
def test_dates_are_written_in_names_as_the_cell_by_cell_route(fmt, monkeypatch, caplog):
    func = date_module.func_to_date_format
    rng = random.Random(fmt)
    moments = [_random_moment(rng) for _ in range(200)] + [DateTime(y, 12, 31, 12) for y in YEARS]
    cells = [m.strftime(rng.choice(["%Y%m%d", "%Y%m%d %H:%M:%S"])) for m in moments]
    clean = np.array(cells, dtype=object)
    missing = clean.copy()
    missing[::7] = None
    missing[3::11] = "NaT"
    for values in (clean, missing, missing[::-1], np.array(cells), np.array(cells)[::3], clean[:1], np.str_(cells[0])):
        _assert_routes_agree(lambda values=values: func(values, fmt), monkeypatch, caplog)
    # A caller's list and pandas column through a formula.
    for given in (cells[:50], pd.Series(missing)):
        formula = f"to_date_format(d, {fmt!r})"
        _assert_routes_agree(
            lambda given=given, formula=formula: Expression().solve(formula, {"d": given}), monkeypatch, caplog
        )


def test_a_locale_of_other_names_leaves_the_names_to_the_host(monkeypatch):
    from zentrim.sdk.engines.expression.functions import _date_text_readers, _date_text_writers

    column = np.array(["20230704", "20230705"], dtype=object)
    answered = []

    def answer(i):
        answered.append(i)
        return date_module.func_to_date_format(column[i], "%B")

    def route(fmt):
        answered.clear()
        return _date_text_writers.to_date_format(column, (fmt,), {}, date_module.func_to_date_format, answer)

    assert route("%B").tolist() == ["July", "July"]

    class German:
        class datetime:
            @staticmethod
            def strftime(moment, fmt):
                return dt.datetime.strftime(moment, fmt).replace("July", "Juli")

    monkeypatch.setattr(_date_text_writers.locale, "setlocale", lambda category, name=None: "de_DE.UTF-8")
    monkeypatch.setattr(_date_text_writers, "_dt", German)
    assert route("%B") is None
    assert route("%d/%m/%Y").tolist() == ["04/07/2023", "05/07/2023"]  # no name: the locale does not matter
    monkeypatch.setattr(_date_text_writers.locale, "setlocale", lambda category, name=None: "C")
    assert route("%b").tolist() == ["Jul", "Jul"]
    from_format = date_module.func_from_date_format
    monkeypatch.setattr(_date_text_writers.locale, "setlocale", lambda category, name=None: "de_DE.UTF-8")
    assert _date_text_readers.from_date_format(column, ("%B",), {}, from_format, answer) is None


@pytest.mark.parametrize(
    "fmt", ["%j", "%y", "%I", "%U", "%W", "%w", "%e", "%d %b", "%p", "%y%m%d", "%Y%m%d %I %p", "%d %B %Y"]
)
def test_a_c_library_writing_numbers_otherwise_leaves_them_to_the_host(fmt, monkeypatch):
    # A C library of other rules (a zero-padded "%e", weeks or a 12-hour clock counted otherwise) is met
    # like a locale of other names: every such field is the host's to write and read.
    from zentrim.sdk.engines.expression.functions import _date_text_readers, _date_text_writers

    column = np.array(["20230704", "20230705 13:00:00"], dtype=object)

    modules = {"to": _date_text_writers, "from": _date_text_readers}

    def route(name):
        func = getattr(date_module, f"func_{name}_date_format")
        answer = lambda i: func(column[i], fmt)  # noqa: E731
        return getattr(modules[name], f"{name}_date_format")(column, (fmt,), {}, func, answer)

    class OtherRules:
        class datetime:
            @staticmethod
            def strftime(moment, fmt):
                return dt.datetime.strftime(moment, fmt.replace("%e", "%d").replace("%j", "%U").replace("%p", "%%p"))

    monkeypatch.setattr(_date_text_writers, "_LOCALES", {})
    monkeypatch.setattr(_date_text_writers.locale, "setlocale", lambda category, name=None: "C")
    assert route("to") is not None
    readable = _kernel.layout_width(fmt, True) is not None
    assert (route("from") is not None) == readable
    monkeypatch.setattr(_date_text_writers, "_LOCALES", {})
    monkeypatch.setattr(_date_text_writers, "_dt", OtherRules)
    assert route("to") is None
    assert route("from") is None
    assert route("to") is None  # the verdict kept for the locale


def test_formats_that_are_no_layout_are_told_apart():
    assert _kernel.layout_width("%Y-%m-%dT%H:%M:%S+00:00", False) == 25
    assert _kernel.layout_width("", False) == 0
    for fmt in ["%Y%Y", "%m%d", "%Y%m%d%d", "%Y%y%m%d", "%Y%m%b%d", "%Y%m%d%H%I", "%Y%m%d%a%a", "%Y%m%d%j"]:
        assert _kernel.layout_width(fmt, False) is not None
        assert _kernel.layout_width(fmt, True) is None
    # The longest text of names: nine letters for "September" and "Wednesday".
    assert _kernel.layout_width("%B %A %b %a %%%p", False) == 9 + 1 + 9 + 1 + 3 + 1 + 3 + 1 + 1 + 2
    for fmt in ["%c", "%", "%Y%", "%%%", "%Z", "%-d", "%Ey", "a\tb%Y", "é%Y", "%Y" * 65, Text("%Y%m%d"), 5]:
        assert _kernel.layout_width(fmt, False) is None
    # A lone "%" at the end is read no further, whatever the memory past it holds (here a "Y" just freed).
    for size in range(1, 40):
        assert _kernel.layout_width("%d" * size + "%Y", False) == 2 * size + 4
        assert _kernel.layout_width("%d" * size + "%", False) is None


def test_a_reading_format_of_many_directives_is_weighed_against_the_limit(size_limit):
    refused = "%d" * 1_000_000
    with pytest.raises(MemoryError, match="exceeds the limit"):
        date_module.func_from_date_format("01" * 1_000_000, refused)
    with pytest.raises(MemoryError, match="exceeds the limit"):
        date_module.func_from_date_format(np.array(["01", None], dtype=object), refused)
    # Not a text: the reader refuses it before it builds anything.
    assert date_module.func_from_date_format(None, refused) is None
    assert date_module.func_from_date_format("%" * 2000, "%%" * 2000) == Date(1900, 1, 1)
    size_limit(50)
    with pytest.raises(MemoryError, match="exceeds the limit"):
        date_module.func_from_date_format("2023-07-04", "%Y-%m-%d")
    size_limit(10_000_000)
    assert date_module.func_from_date_format("2023-07-04", "%Y-%m-%d") == Date(2023, 7, 4)


@pytest.mark.parametrize("cap", [0, 8, 19, 40, 100, 700, 1300])
@pytest.mark.parametrize(
    ("name", "args"),
    [
        ("to_date_format", ("%Y-%m-%dT%H:%M:%S",)),
        ("to_date_format", ("%Y" * 5,)),  # a text longer than its date and format together
        ("to_date_format", ("%Y%m%d" + "-" * 50,)),  # a column of texts eight times what it was given
        ("to_date_format", ("%A %B" * 3,)),  # texts of names, as long as the names of their days
        ("to_iso_format", ()),
        ("from_date_format", ("%Y%m%d",)),
        ("from_date_format", ("%B %d, %Y",)),
    ],
)
def test_a_small_size_limit_refuses_as_the_cell_by_cell_route(name, args, cap, size_limit, monkeypatch, caplog):
    size_limit(cap)
    func = getattr(date_module, f"func_{name}")
    mixed = np.array(["20230704", None, "20230704 01:02:03", "20240229", "x", "May 07, 2023"], dtype=object)
    clean = np.array(["20230704", "20240229"] * 10, dtype=object)
    for column in (mixed, clean):
        _assert_routes_agree(lambda column=column: func(column, *args), monkeypatch, caplog)


@pytest.mark.parametrize(
    ("name", "column", "args"),
    [
        ("cast_date", np.array(["20230704 01:02:03", None], dtype=object), ()),
        ("from_date_format", np.array(["2023-07-04T01:02:03"], dtype=object), ("%Y-%m-%dT%H:%M:%S", True)),
        ("from_iso_format", np.array(["2023-07-04T01:02:03", "20230704"], dtype=object), (True,)),
        ("from_timestamp", np.array([0, 86399]), (True,)),
    ],
)
@pytest.mark.parametrize("replaced", [False, True])
def test_a_changed_keyword_default_of_the_constructor_is_honoured(name, column, args, replaced, monkeypatch):
    func = getattr(date_module, f"func_{name}")
    if replaced:
        monkeypatch.setattr(DateTime.__new__, "__kwdefaults__", {"fold": 1})
    else:
        monkeypatch.setitem(DateTime.__new__.__kwdefaults__, "fold", 1)
    got = [getattr(c, "fold", None) for c in func(column, *args).tolist()]
    assert got == [getattr(func(cell, *args), "fold", None) for cell in column.tolist()]
    assert 1 in got


@pytest.mark.parametrize(
    ("name", "args", "column"),
    [
        ("to_date_format", ("%d/%m/%Y",), ["20230704", "20240229 01:02:03"]),
        ("to_iso_format", (), ["20230704", "20240229 01:02:03"]),
        ("cast_date", (), ["20230704", "20240229 01:02:03"]),
        ("from_date_format", ("%Y-%m-%d",), ["2023-07-04", "0001-01-01"]),
        ("from_iso_format", (True,), ["2023-07-04", "2023-07-04T01:02:03", "20230704", "2023-07-04 01:02:03"]),
        ("to_timestamp", (), ["20230704", "20240229 01:02:03"]),
        ("to_ordinal_days", (), ["20230704", "20240229 01:02:03"]),
        ("from_ordinal_days", (), [1, 3652059, 738705.0]),
        ("from_timestamp", (True,), [0, -62135596800, 253402300799.0]),
    ],
)
def test_a_clean_column_is_answered_natively_in_full(name, args, column, monkeypatch):
    from zentrim.sdk.engines.expression.functions import _date_columns

    merged = []
    original = _date_columns.merge

    def spy(result, declined, answer):
        merged.append(len(declined))
        return original(result, declined, answer)

    monkeypatch.setattr(_date_columns, "merge", spy)
    values = np.empty(len(column), dtype=object)
    values[:] = column
    getattr(date_module, f"func_{name}")(values, *args)
    assert merged == [0]


@pytest.mark.parametrize(
    ("name", "args", "cells"),
    [
        ("to_date_format", ("%Y-%m-%d",), [None, "20230704"]),
        ("to_iso_format", (), ["x", "20230704 01:02:03"]),
        ("from_date_format", ("%Y%m%d",), [None, 5]),
        ("from_date_format", ("%Y%m%d",), [None, "20230704"]),
        ("from_ordinal_days", (), [1.5, 738000.25, 2.0]),
        ("from_ordinal_days", (), [738000, None]),
    ],
)
def test_an_unreadable_size_limit_is_met_where_the_cell_by_cell_route_meets_it(
    name, args, cells, size_limit, monkeypatch, caplog
):
    size_limit("many")
    column = np.array(cells, dtype=object)
    func = getattr(date_module, f"func_{name}")
    _assert_routes_agree(lambda: func(column, *args), monkeypatch, caplog)


# Texts the ISO writer makes: 10 characters for a day, 25 for a date and time.
@pytest.mark.parametrize(
    ("cells", "count", "refused_at"),
    [
        (["20250101 10:00:00"], 400, None),  # 10,000 characters, at the limit
        (["20250101 10:00:00"], 401, 10_025),
        (["20250101 10:00:00"], 550, 10_025),  # as many days would be 5,500 characters
        (["20250101"], 1_000, None),
        (["20250101"], 1_001, 10_010),
        # 9,975 characters of texts, in a column of texts as wide as the widest: 570 of 25.
        (["20250101", "20250101 10:00:00"], 285, 14_250),
        (["20250101 10:00:00", "20250101"], 286, 10_010),
        (["20250101", "20250101 10:00:00", None], 190, None),  # with a none, host texts: 6,650 characters
        (["20250101", "20250101 10:00:00", None], 300, 10_007),
        (["20250101", "2025-01-01T10:00:00"], 201, None),  # a moment the date service reads alone
    ],
)
def test_an_iso_column_made_by_the_formula_is_weighed_by_each_cells_text(
    cells, count, refused_at, size_limit, monkeypatch, caplog
):
    size_limit(10_000)
    formula = f"to_iso_format(tile({cells!r}, {count}))".replace("'", '"')
    got = _run(lambda: Expression().solve(formula, {}), caplog)
    if refused_at is None:
        assert got[1] is None and len(got[0]) == count * len(cells)
    else:
        assert got[1] == _refused(refused_at, 10_000)
    _assert_routes_agree(lambda: Expression().solve(formula, {}), monkeypatch, caplog)


@pytest.mark.parametrize("seed", range(4))
def test_iso_columns_made_by_the_formula_under_random_limits_agree_with_the_cell_by_cell_route(
    seed, size_limit, monkeypatch, caplog
):
    rng = random.Random(seed)
    pool = ["20250101", "20250101 10:00:00", None, "2025-01-01", "2025-01-01T10:00:00", "x", "99991231 23:59:59"]
    for _ in range(6):
        cells = [rng.choice(pool) for _ in range(rng.choice([1, 2, 3, 5]))]
        count = rng.choice([1, 40, 100, 250])
        size_limit(rng.choice([0, 25, 400, 1_000, 2_500, 5_000, 10_000]))
        formula = f"to_iso_format(tile({cells!r}, {count}))".replace("'", '"')
        _assert_routes_agree(lambda formula=formula: Expression().solve(formula, {}), monkeypatch, caplog)


# A date and time made by the formula is a cell the column reader leaves to the
# per-cell body, which writes it 25 characters wide beside the days' 10.
MOMENT = 'from_iso_format("2025-01-01T10:00:00", True)'


@pytest.mark.parametrize(
    ("limit", "formula", "inputs", "refused_at"),
    [
        # One more character than the limit is refused; the limit itself is not.
        (9_999, 'to_iso_format(tile(["20250101 10:00:00"], 400))', {}, 10_000),
        (10_000, 'to_iso_format(tile(["20250101 10:00:00"], 400))', {}, None),
        # The input's 17 characters let eight times as many through.
        (9_863, "to_iso_format(tile(x, 400))", {"x": ["20250101 10:00:00"]}, 10_000),
        (9_864, "to_iso_format(tile(x, 400))", {"x": ["20250101 10:00:00"]}, None),
        # Every cell as wide as the date and time the per-cell body writes.
        (10_000, f'to_iso_format(tile(["20250101", {MOMENT}], 300))', {}, 10_010),
        (10_000, f'to_iso_format(tile([{MOMENT}, "20250101"], 300))', {}, 10_010),
        (10_000, f'to_iso_format(tile(["20250101", "20250101", {MOMENT}], 134))', {}, 10_050),
        (10_000, f'to_iso_format(tile(["20250101", "20250101", {MOMENT}], 133))', {}, None),
        (10_000, f'to_iso_format(tile(["20250101", {MOMENT}], 200))', {}, None),
    ],
)
def test_an_iso_column_is_refused_exactly_where_the_cell_by_cell_route_refuses_it(
    limit, formula, inputs, refused_at, size_limit, monkeypatch, caplog
):
    size_limit(limit)
    got = _run(lambda: Expression().solve(formula, inputs), caplog)
    if refused_at is None:
        assert got[1] is None and all(len(text) in (10, 25) for text in got[0])
    else:
        assert got[1] == _refused(refused_at, limit)
    _assert_routes_agree(lambda: Expression().solve(formula, inputs), monkeypatch, caplog)


# Dates and times the formula makes whose ISO texts are wider than a plain
# moment's 25 characters: 32 with microseconds, 42 with an offset of seconds too.
MICRO = 'from_iso_format("2025-01-01T10:00:00.123456", True)'
OFFSET = 'from_iso_format("2025-01-01T10:00:00.123456+05:30:15.123456", True)'


@pytest.mark.parametrize(
    ("formula", "refused_at", "widest"),
    [
        (f'to_iso_format(tile(["20250101", {MICRO}], 200))', 12_800, None),
        (f'to_iso_format(tile(["20250101", {MICRO}], 156))', None, 32),
        (f'to_iso_format(tile([{MICRO}, "20250101 10:00:00"], 200))', 10_007, None),  # met as the texts are made
        (f'to_iso_format(tile(["20250101", {OFFSET}], 120))', 10_080, None),
        (f'to_iso_format(tile(["20250101", {OFFSET}], 119))', None, 42),
        (f'to_iso_format(tile([{OFFSET}, "20250101 10:00:00"], 120))', 10_080, None),
        (f'to_iso_format(tile([{OFFSET}, "20250101", None], 150))', None, 42),
    ],
)
def test_an_iso_column_weighs_a_date_and_time_by_the_text_it_writes(
    formula, refused_at, widest, size_limit, monkeypatch, caplog
):
    size_limit(10_000)
    got = _run(lambda: Expression().solve(formula, {}), caplog)
    if refused_at is None:
        assert got[1] is None and max(len(text) for text in got[0] if text is not None) == widest
    else:
        assert got[1] == _refused(refused_at, 10_000)
    _assert_routes_agree(lambda: Expression().solve(formula, {}), monkeypatch, caplog)


# Day numbers written as texts of eight characters, a none weighed as one; the formula's cells add nothing to
# the allowance.
@pytest.mark.parametrize(
    ("cells", "count", "refused_at"),
    [
        ([738000.5], 125, None),  # 1,000 characters, at the limit
        ([738000.5], 126, 1_008),
        ([738000], 126, 1_008),
        ([738000.0, 2.75], 126, 1_008),
        ([738000.5, 0.5], 111, None),  # 0.5 names no day: 999 characters and nones
        ([738000.5, 0.5], 112, 1_007),
        ([738000.5, None], 112, 1_007),
        ([738000, None], 112, 1_007),
        ([738000.5, 738001.25, 5e300, -1.5], 100, 1_006),
    ],
)
def test_day_numbers_made_by_the_formula_are_weighed_as_the_cell_by_cell_route_weighs_them(
    cells, count, refused_at, size_limit, monkeypatch, caplog
):
    size_limit(1_000)
    formula = f"from_ordinal_days(tile({cells!r}, {count}))"
    got = _run(lambda: Expression().solve(formula, {}), caplog)
    if refused_at is None:
        assert got[1] is None and len(got[0]) == count * len(cells)
    else:
        assert got[1] == _refused(refused_at, 1_000)
    _assert_routes_agree(lambda: Expression().solve(formula, {}), monkeypatch, caplog)


# A caller's column of day numbers is data given: under any limit it is answered, as cell by cell.
_GIVEN_DAYS = np.arange(1, 20_001) * 100.5


@pytest.mark.parametrize("cap", [8, 1_000])
@pytest.mark.parametrize(
    "given",
    [
        _GIVEN_DAYS,
        _GIVEN_DAYS.astype(object),
        np.arange(1, 20_001) * 100,
        _GIVEN_DAYS[::-1],
        # Most of them past the calendar's last day: nones, and a text for each day of it.
        _GIVEN_DAYS * 10,
        (_GIVEN_DAYS * 10).astype(object),
        np.arange(1, 20_001) * 1_000,
    ],
    ids=["floats", "objects", "integers", "reversed", "mostly none", "mostly none objects", "integers mostly none"],
)
def test_a_caller_s_day_numbers_are_answered_under_a_small_limit(given, cap, size_limit, monkeypatch, caplog):
    size_limit(cap)
    got = _run(lambda: Expression().solve("from_ordinal_days(n)", {"n": given}), caplog)
    assert got[1] is None and len(got[0]) == len(given)
    _assert_routes_agree(lambda: Expression().solve("from_ordinal_days(n)", {"n": given}), monkeypatch, caplog)
