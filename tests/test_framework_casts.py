import logging

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.expression.functions import base
from zentrim.sdk.engines.expression.functions.base import cast_date, cast_int, cast_np_array, cast_string

LOGGER = "zentrim.sdk.engines.expression.functions.base"


@pytest.fixture
def warnings_of_cast(caplog):
    """The texts the framework logger receives, at warning level."""
    caplog.set_level(logging.WARNING, logger=LOGGER)

    def texts():
        return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.WARNING]

    return texts


# ------------------------------------------------------------------ cast_date
@pytest.mark.parametrize(
    "value, kwargs, expected, text",
    [
        (None, {}, None, "None, <class 'NoneType'> -> None, <class 'NoneType'>"),
        ("invalid", {}, None, "invalid, <class 'str'> -> None, <class 'NoneType'>"),
        ("2023-07-04", {}, None, "2023-07-04, <class 'str'> -> None, <class 'NoneType'>"),
        ("20231515", {}, None, "20231515, <class 'str'> -> None, <class 'NoneType'>"),
        (141212, {}, None, "141212, <class 'int'> -> None, <class 'NoneType'>"),
        (141212, {"default": 1}, 1, "141212, <class 'int'> -> 1, <class 'int'>"),
        (141212, {"default": None}, None, "141212, <class 'int'> -> None, <class 'NoneType'>"),
        (True, {}, None, "True, <class 'bool'> -> None, <class 'NoneType'>"),
        ((1, 2), {}, None, "(1, 2), <class 'tuple'> -> None, <class 'NoneType'>"),
        ("100%s done", {}, None, "100%s done, <class 'str'> -> None, <class 'NoneType'>"),
        ("2023070401:02:03xx", {}, None, "2023070401:02:03xx, <class 'str'> -> None, <class 'NoneType'>"),
        # A long value is written as its first 200 characters and its length.
        ("x" * 200, {}, None, "x" * 200 + ", <class 'str'> -> None, <class 'NoneType'>"),
        ("x" * 9999999, {}, None, "x" * 200 + "... (9999999 characters), <class 'str'> -> None, <class 'NoneType'>"),
        # At most 200 bytes of its UTF-8, never a character cut: four bytes a character, two, three for a
        # lone surrogate; a short text of wide characters is cut too.
        ("\U0001d518" * 50, {}, None, "\U0001d518" * 50 + ", <class 'str'> -> None, <class 'NoneType'>"),
        (
            "\U0001d518" * 51,
            {},
            None,
            "\U0001d518" * 50 + "... (51 characters), <class 'str'> -> None, <class 'NoneType'>",
        ),
        ("é" * 100, {}, None, "é" * 100 + ", <class 'str'> -> None, <class 'NoneType'>"),
        ("é" * 101, {}, None, "é" * 100 + "... (101 characters), <class 'str'> -> None, <class 'NoneType'>"),
        ("x" * 199 + "é", {}, None, "x" * 199 + "... (200 characters), <class 'str'> -> None, <class 'NoneType'>"),
        ("x" * 198 + "é", {}, None, "x" * 198 + "é, <class 'str'> -> None, <class 'NoneType'>"),
        ("\udfff" * 67, {}, None, "\udfff" * 66 + "... (67 characters), <class 'str'> -> None, <class 'NoneType'>"),
        (
            "x" * 150 + "\U0001d518" * 20,
            {},
            None,
            "x" * 150 + "\U0001d518" * 12 + "... (170 characters), <class 'str'> -> None, <class 'NoneType'>",
        ),
    ],
)
def test_cast_date_falls_back_with_one_warning(warnings_of_cast, value, kwargs, expected, text):
    assert cast_date(value, **kwargs) == expected
    assert warnings_of_cast() == ["Datetime to_date forced to default: " + text]


@pytest.mark.parametrize(
    "value, only_date, expected",
    [
        ("20230704", False, Date(2023, 7, 4)),
        ("20230704", True, Date(2023, 7, 4)),
        (np.str_("20230704"), False, Date(2023, 7, 4)),
        ("20230704 01:02:03", False, DateTime(2023, 7, 4, 1, 2, 3)),
        ("20230704 01:02:03", True, Date(2023, 7, 4)),
        (DateTime(2023, 7, 4, 1, 2, 3), True, Date(2023, 7, 4)),
    ],
)
def test_cast_date_reads_date_texts_and_reduces_to_the_day(warnings_of_cast, value, only_date, expected):
    result = cast_date(value, only_date=only_date)
    assert type(result) is type(expected) and result == expected
    assert warnings_of_cast() == []


@pytest.mark.parametrize("value", [Date(2023, 7, 4), DateTime(2023, 7, 4, 1, 2, 3)])
def test_cast_date_keeps_the_very_date_object(warnings_of_cast, value):
    assert cast_date(value) is value
    assert warnings_of_cast() == []


def test_cast_date_with_an_undecidable_only_date(warnings_of_cast):
    undecidable = np.array([True, False])
    default = object()
    assert cast_date("20230704 01:02:03", default, undecidable) is default
    assert cast_date(Date(2023, 7, 4), default, undecidable) is default
    assert len(warnings_of_cast()) == 2
    assert cast_date("20230704", default, undecidable) == Date(2023, 7, 4)
    assert len(warnings_of_cast()) == 2


def test_cast_date_passes_the_text_to_the_logger_as_data(monkeypatch):
    received = []
    monkeypatch.setattr(base.log, "warning", lambda text: received.append(text))
    assert cast_date("50%", default="x") == "x"
    assert received == ["Datetime to_date forced to default: 50%, <class 'str'> -> x, <class 'str'>"]


def test_cast_date_reads_the_lengths_from_the_module(monkeypatch, warnings_of_cast):
    monkeypatch.setattr(base, "DEFAULT_DATE_FORMAT_LEN", 9)
    assert cast_date("20230704") is None
    assert len(warnings_of_cast()) == 1


def test_cast_date_lets_conditions_outside_exception_pass(monkeypatch):
    def interrupt(text):
        raise KeyboardInterrupt

    monkeypatch.setattr(base.Date, "strptime", interrupt)
    with pytest.raises(KeyboardInterrupt):
        cast_date("20230704")


# -------------------------------------------------------------- cast_np_array
@pytest.mark.parametrize(
    "value, expected",
    [
        (None, np.array([])),
        ([], np.array([])),
        (1, np.array([1])),
        ("batata", np.array(["batata"])),
        ([1, 2, 3], np.array([1, 2, 3])),
        ([1, None], np.array([1, None], dtype=object)),
        ([[1, 2], [3, 4]], np.array([[1, 2], [3, 4]])),
        ((1, 2), np.array([[1, 2]])),
        (np.float64(2.5), np.array([2.5])),
        (True, np.array([True])),
    ],
)
def test_cast_np_array(value, expected):
    result = cast_np_array(value)
    assert result.dtype == expected.dtype and result.shape == expected.shape
    assert result.tolist() == expected.tolist()


def test_cast_np_array_returns_an_array_itself_and_wraps_dates_in_object_arrays():
    array = np.array([1.0, 2.0])
    assert cast_np_array(array) is array
    zero_d = np.array(3)
    assert cast_np_array(zero_d) is zero_d and cast_np_array(zero_d).ndim == 0
    day = Date(2023, 7, 4)
    wrapped = cast_np_array(day)
    assert wrapped.dtype == object and wrapped[0] is day
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        cast_np_array([[1, 2], [3]])


# ------------------------------------------------------------------- cast_int
@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        ("1", {}, 1),
        (None, {}, None),
        ("abc", {"default": 5}, 5),
        ("2.5", {"default": -1}, -1),
        (2.9, {}, 2),
        (-2.9, {}, -2),
        (np.float64(6.1), {}, 6),
        (True, {}, 1),
        (" 7 ", {}, 7),
        (float("nan"), {"default": 0}, 0),
        (float("inf"), {}, None),
        (Date(2023, 7, 4), {"default": 3}, 3),
    ],
)
def test_cast_int(caplog, value, kwargs, expected):
    caplog.set_level(logging.DEBUG)
    result = cast_int(value, **kwargs)
    assert result == expected and type(result) is type(expected)
    assert caplog.records == []


def test_cast_int_looks_to_int_up_at_each_call(monkeypatch):
    monkeypatch.setattr(base, "to_int", lambda value, default=None: ("forwarded", value, default))
    assert cast_int("9", default=4) == ("forwarded", "9", 4)


# ---------------------------------------------------------------- cast_string
@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        (None, {}, None),
        (None, {"default": None}, None),
        (None, {"default": "batata"}, "batata"),
        (None, {"default": 3}, 3),
        (1, {}, "1"),
        (3.14, {}, "3.14"),
        ("batata", {}, "batata"),
        (True, {}, "True"),
        (float("nan"), {"default": "x"}, "nan"),
        (np.str_("ab"), {}, "ab"),
        (np.array([1, 2]), {}, "[1 2]"),
        (Date(2023, 7, 4), {}, str(Date(2023, 7, 4))),
    ],
)
def test_cast_string(value, kwargs, expected):
    result = cast_string(value, **kwargs)
    assert result == expected and type(result) is type(expected)


def test_cast_string_gives_a_text_itself_and_lets_conversion_errors_pass():
    text = "batata"
    assert cast_string(text) is text

    class NoText:
        def __str__(self):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError):
        cast_string(NoText())


# ------------------------------------------------------------------- the module
def test_framework_names_and_load_order():
    names = list(vars(base))
    order = [
        "log",
        "_check_arguments",
        "vectorize",
        "float_vectorize",
        "string_vectorize",
        "cast_np_array",
        "cast_date",
        "cast_int",
        "cast_string",
        "get_functions",
        "get_names",
    ]
    assert [n for n in names if n in order] == order
    for name in (
        "np",
        "pd",
        "Date",
        "DateTime",
        "DEFAULT_DATE_FORMAT_LEN",
        "DEFAULT_DATE_TIME_FORMAT_LEN",
        "Logger",
        "to_int",
    ):
        assert hasattr(base, name)
    assert base.DEFAULT_DATE_FORMAT_LEN == 8 and base.DEFAULT_DATE_TIME_FORMAT_LEN == 17
    import inspect

    assert str(inspect.signature(base.cast_date)).startswith(
        "(value: Any, default: Any = None, only_date: bool = False)"
    )
    for name in order[1:9]:
        assert inspect.isfunction(getattr(base, name))
