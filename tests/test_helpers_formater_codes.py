import re
from decimal import Decimal, InvalidOperation

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.helpers import formater
from zentrim.sdk.engines.helpers.formater import format_property

NAN = float("nan")
INF = float("inf")


def cell(value, is_html=False):
    return {"value": value, "is_html": is_html}


@pytest.mark.parametrize(
    "raw, code, expected",
    [
        # percent: the digits are read, not used
        (0.1234, "%", "12.34%"),
        (0, "%", "0.00%"),
        (-0.5, "%", "-50.00%"),
        (0.234567, "%2", "23.46%"),
        (0.234567, "%0", "23.46%"),
        # currency
        (1234.56, "$2", "$1,234.56"),
        (-9876.5, "$2", "-$9,876.50"),
        (123.456, "$2", "$123.46"),
        (123.456, "$0", "$123"),
        (1234.5, "$1", "$1,234.5"),
        (-1234.5, "$-1", "-$1,234"),
        (1234.5, "$ 3 ", "$1,234.500"),
        (1234.5, "$+3", "$1,234.500"),
        (np.float64(1234.5), "$2", "$1,234.50"),
        (np.int64(-7), "$2", "-$7.00"),
        (np.float32(0.5), "$2", "$0.50"),
        (Decimal("0.125"), "$2", "$0.12"),
        ("1234.5", "$2", "$1,234.50"),
        (True, "$2", "$1.00"),
        # blank grouping
        (1234.56, "$S2", "$1 234.56"),
        (123456.789, "$S2", "$123 456.79"),
        (123456.789, "$S0", "$123 457"),
        (123456.789, "$S1", "$123 456.8"),
        # numbers
        (1234.56, "N2", "1,234.56"),
        (1234.5678, "N3", "1,234.568"),
        (1.2345, "N0", "1"),
        (1.2345, "N1", "1.2"),
        (1.2345, "N2", "1.23"),
        (-0.001, "N2", "-0.00"),
        # abbreviated
        (1234567, "LN2", "1.23M"),
        (1234567, "$LN2", "$1.23M"),
        (1234567, "$LN1", "$1.2M"),
        (1234567, "LN0", "1M"),
        (123456.789, "LN0", "123K"),
        (123456.789, "LN2", "123.46K"),
        (123456.789, "$LN0", "$123K"),
        (123456.789, "$LN2", "$123.46K"),
        (10**21, "LN2", "1000000.00P"),
        (999999, "$LN2", "$1000.00K"),
        # a code that repeats its type after the digits reads the same precision
        (1234.5, "N2N", "1,234.50"),
        (1234567, "$LN2$LN", "$1.23M"),
        # text and date
        ("hello", "S", "hello"),
        (None, "S", "None"),
        (12.5, "S", "12.5"),
        ("100% sure %s %(x)s {0}", "S", "100% sure %s %(x)s {0}"),
        (("only",), "S", "only"),
        ([1, "a"], "S12", "[1, 'a']"),
        ("2024-01-11", "D", "Jan. 11, 2024"),
        ("2025-12-31", "D", "Dec. 31, 2025"),
        ("2024-02-29T08:15:00", "D", "Feb. 29, 2024"),
    ],
)
def test_text_cells(raw, code, expected):
    assert format_property(raw, code) == cell(expected)


@pytest.mark.parametrize(
    "raw, code, expected",
    [
        ("", "E", "&nbsp;"),
        (12345, "E", "&nbsp;"),
        (None, "E7", "&nbsp;"),
        ("bold", "T", "<b>bold</b>"),
        ("bold", "T3", "<b>bold</b>"),
        ("", "T", "<b></b>"),
        # markup in the value is escaped, never taken as markup
        ("a < b & c > d", "T", "<b>a &lt; b &amp; c &gt; d</b>"),
        ("<script>alert(1)</script>", "T", "<b>&lt;script&gt;alert(1)&lt;/script&gt;</b>"),
        ("&amp;", "T", "<b>&amp;amp;</b>"),
        ('"quoted" \'x\'', "T", "<b>\"quoted\" 'x'</b>"),
        (np.str_("x<y"), "T", "<b>x&lt;y</b>"),
    ],
)
def test_html_cells(raw, code, expected):
    result = format_property(raw, code)
    assert result == cell(expected, True)
    assert type(result["value"]) is str


@pytest.mark.parametrize(
    "raw, code",
    [
        (NAN, "$"),
        (INF, "N"),
        (-INF, "%"),
        (np.float64("nan"), "$LN"),
        (NAN, ""),
        (INF, "xyz"),
        (NAN, "$abc"),
        (-INF, None),
    ],
)
def test_non_finite_number_gives_the_nan_cell_before_the_code_is_read(raw, code):
    assert format_property(raw, code) == cell("NaN")


@pytest.mark.parametrize(
    "raw, code",
    [
        (5, ""),
        (5, "n2"),
        (5, "s"),
        (5, "#2"),
        (5, " N2"),
        (None, "x"),
        (np.float32("nan"), "zz"),
        (Decimal("NaN"), ""),
    ],
)
def test_code_matching_no_type_leaves_the_value_as_it_is(raw, code):
    result = format_property(raw, code)
    assert list(result) == ["value", "is_html"]
    assert result["value"] is raw
    assert result["is_html"] is False


@pytest.mark.parametrize(
    "raw, code, error",
    [
        # precision text that is not an integer, for every type
        (1.5, "%x", ValueError),
        (1.5, "$2.5", ValueError),
        (1.5, "S1.0", ValueError),
        ("2024-01-11", "Dabc", ValueError),
        (1.5, "Eq", ValueError),
        ("x", "T_", ValueError),
        # a numeric type without digits
        (1.5, "$", TypeError),
        (1.5, "$S", TypeError),
        (1.5, "N", TypeError),
        (1234567, "LN", TypeError),
        (1234567, "$LN", TypeError),
        # values the chosen formatter cannot read
        ("abc", "$2", InvalidOperation),
        ("abc", "%", TypeError),
        (None, "$2", TypeError),
        (None, "%", TypeError),
        ("1000", "LN2", TypeError),
        (Decimal("1000"), "LN2", TypeError),
        (5, "T", TypeError),
        (None, "T", TypeError),
        (("a", "b"), "S", TypeError),
        ((), "S", TypeError),
        # amounts that cannot be shown
        (Decimal("NaN"), "$2", InvalidOperation),
        ("nan", "N2", InvalidOperation),
        (Decimal("Infinity"), "N2", InvalidOperation),
        (1e26, "$2", InvalidOperation),
        # a code that is not a text
        (1.5, None, AttributeError),
        (1.5, 2, AttributeError),
        # too large for the finiteness test
        (10**400, "N2", OverflowError),
    ],
)
def test_failures_pass_through(raw, code, error):
    with pytest.raises(error):
        format_property(raw, code)


@pytest.mark.parametrize(
    "code, example", [("N", "N2"), ("$", "$2"), ("$S", "$S2"), ("LN", "LN2"), ("$LN", "$LN2"), ("NN", "N2")]
)
@pytest.mark.parametrize("raw", [1.5, 1234567, np.float32(2.5), "1.5"])
def test_a_numeric_code_without_its_places_names_the_code(raw, code, example):
    message = f"^Format code '{re.escape(code)}' needs its number of places, as in '{re.escape(example)}'$"
    with pytest.raises(TypeError, match=message):
        format_property(raw, code)
    with pytest.raises(TypeError, match=message):
        Expression().solve("to_format(x, code)", {"x": [raw, raw], "code": code})


def test_a_numeric_code_without_its_places_reaches_a_replaced_amount_writer_first(monkeypatch):
    from zentrim.sdk.engines.helpers import formater

    monkeypatch.setattr(formater, "currency_format", lambda value, places=None, **kwargs: f"{value}:{places}")
    assert format_property(1.5, "N") == {"value": "1.5:None", "is_html": False}
    # A text that is no number is refused as the amount, before its places.
    monkeypatch.undo()
    with pytest.raises(InvalidOperation):
        format_property("abc", "N")


def test_date_code_asks_the_date_service_in_order(monkeypatch):
    calls = []

    class Pretty:
        def __str__(self):
            return "pretty"

    class Moment:
        def force_time(self, *args, **kwargs):
            calls.append(("force_time", args, kwargs))
            return self

        def strftime_pretty(self, *args, **kwargs):
            calls.append(("strftime_pretty", args, kwargs))
            return Pretty()

    class FakeDateTime:
        @classmethod
        def fromisoformat(cls, *args, **kwargs):
            calls.append(("fromisoformat", args, kwargs))
            return Moment()

    monkeypatch.setattr(formater, "DateTime", FakeDateTime)
    assert format_property("2024-01-11", "D") == cell("pretty")
    assert calls == [
        ("fromisoformat", ("2024-01-11",), {}),
        ("force_time", ("MIDDAY",), {}),
        ("strftime_pretty", (), {"just_date": True}),
    ]


def test_every_call_returns_a_new_cell():
    first = format_property(NAN, "$2")
    first["value"] = "changed"
    assert format_property(NAN, "$2") == cell("NaN")
    a, b = format_property(1.5, "N2"), format_property(1.5, "N2")
    assert a == b and a is not b


def test_the_module_table_decides_the_order_of_matching(monkeypatch):
    # "$" tried before "$LN" takes "LN2" as its precision text and fails
    monkeypatch.setattr(formater, "FORMAT_TYPES", ["$", "$LN"])
    with pytest.raises(ValueError, match=r"invalid literal for int\(\) with base 10: 'LN2'"):
        format_property(1234567, "$LN2")
    monkeypatch.setattr(formater, "FORMAT_TYPES", ["$LN", "$"])
    assert format_property(1234567, "$LN2") == cell("$1.23M")
