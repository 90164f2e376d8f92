import decimal
import random
from decimal import Decimal, InvalidOperation

import numpy as np
import pytest

from zentrim.sdk.engines.helpers.formater import (
    currency_format,
    number_format,
    number_format_prefix,
    percent_format,
)

NAN = float("nan")
INF = float("inf")


def reference_currency(value, places=2, curr="", sep=",", dp=".", pos="", neg="-", trailneg=""):
    """Digit by digit from the right end, as the amount is defined; a NaN has no amount."""
    q = Decimal(10) ** -places
    sign, digits, _ = value.quantize(q).as_tuple()
    if not value.quantize(q).is_finite():
        raise InvalidOperation
    result = []
    digits = list(map(str, digits))
    build, next_digit = result.append, digits.pop
    if sign:
        build(trailneg)
    for _ in range(places):
        build(next_digit() if digits else "0")
    build(dp)
    if not digits:
        build("0")
    i = 0
    while digits:
        build(next_digit())
        i += 1
        if i == 3 and digits:
            i = 0
            build(sep)
    build(curr)
    build(neg if sign else pos)
    return "".join(reversed(result))


def formatted_or_invalid(function, *args, **kwargs):
    """The text ``function`` gives, or ``InvalidOperation`` itself where decimal refuses the value."""
    try:
        return function(*args, **kwargs)
    except InvalidOperation:
        return InvalidOperation


# ------------------------------------------------------------------ number_format
@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        (1234.56, {}, "$1,234.56"),
        (0, {}, "$0.00"),
        (-9876.5, {}, "-$9,876.50"),
        (1234.56, {"curr": "€"}, "€1,234.56"),
        (1234.56, {"curr": ""}, "1,234.56"),
        (1234.5678, {"places": 3}, "$1,234.568"),
        (1234.5678, {"places": 0}, "$1,235."),
        (1234.56, {"sep": " ", "dp": ","}, "$1 234,56"),
        (1234567.89, {"sep": ".", "dp": ","}, "$1.234.567,89"),
        ("1234.56", {}, "$1,234.56"),
        ("0", {}, "$0.00"),
        (" 1_234.5e0 ", {}, "$1,234.50"),
        (Decimal("1234.56"), {}, "$1,234.56"),
        (Decimal("-9876.5"), {}, "-$9,876.50"),
        (np.int64(1234), {}, "$1,234.00"),
        (np.float64(-9876.5), {}, "-$9,876.50"),
        (np.float32(0.5), {}, "$0.50"),
        (True, {}, "$1.00"),
        # the float's exact value decides: 1234.5678 lies a little above its text
        (1234.5678, {"curr": "R$", "sep": ".", "dp": ","}, "R$1.234,57"),
        (1234.5678, {"curr": "R$", "places": 8, "sep": ".", "dp": ","}, "R$1.234,56780000"),
        (1234.00449, {"curr": "R$", "places": 3, "sep": ".", "dp": ","}, "R$1.234,004"),
        (1234.0045, {"curr": "R$", "places": 3, "sep": ".", "dp": ","}, "R$1.234,005"),
        # exact binary ties go to the even digit
        (0.125, {}, "$0.12"),
        (0.375, {}, "$0.38"),
        (2.5, {"places": 0}, "$2."),
        # a negative amount that rounds to zero keeps its sign
        (-0.001, {}, "-$0.00"),
        (-0.0, {}, "-$0.00"),
        # widest amount at 2 places: 26 integer digits
        (10**26 - 1, {}, "$" + format(10**26 - 1, ",") + ".00"),
        (Decimal("0.5"), {"places": 28, "curr": ""}, "0." + "5" + "0" * 27),
    ],
)
def test_number_format_table(value, kwargs, expected):
    assert number_format(value, **kwargs) == expected


def test_number_format_takes_curr_before_places_by_position():
    assert number_format(1234.5, "€", 1, " ", ",") == "€1 234,5"


@pytest.mark.parametrize(
    "value, kwargs, error",
    [
        (NAN, {}, InvalidOperation),
        (-NAN, {}, InvalidOperation),
        (Decimal("NaN"), {}, InvalidOperation),
        (Decimal("-NaN"), {}, InvalidOperation),
        (np.float64("nan"), {}, InvalidOperation),
        ("nan", {}, InvalidOperation),
        (Decimal("sNaN"), {}, InvalidOperation),
        (INF, {}, InvalidOperation),
        (-INF, {}, InvalidOperation),
        (1e26, {}, InvalidOperation),
        (10**26, {}, InvalidOperation),
        (1, {"places": 28}, InvalidOperation),
        ("1,234.56", {}, InvalidOperation),
        ("abc", {}, InvalidOperation),
        (None, {}, TypeError),
        (object(), {}, TypeError),
        (1.5, {"places": None}, TypeError),
        (1.5, {"places": 2.0}, TypeError),
        (1.5, {"places": "2"}, TypeError),
        (1.5, {"curr": None}, TypeError),
    ],
)
def test_number_format_failures(value, kwargs, error):
    with pytest.raises(error):
        number_format(value, **kwargs)


# ---------------------------------------------------------------- currency_format
@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        ("1234.56", {}, "1,234.56"),
        ("-1234.56", {}, "-1,234.56"),
        ("1234.56", {"curr": "$"}, "$1,234.56"),
        ("-1234.56", {"curr": "$"}, "-$1,234.56"),
        ("0", {"curr": "$"}, "$0.00"),
        ("1234.56", {"places": 0, "sep": ".", "dp": "", "curr": "$"}, "$1.235"),
        ("-1234.56", {"places": 0, "sep": ".", "dp": "", "curr": "$"}, "-$1.235"),
        ("-1234.56", {"curr": "$", "neg": "(", "trailneg": ")"}, "($1,234.56)"),
        ("1234.56", {"curr": "$", "pos": "+"}, "+$1,234.56"),
        ("-1234567.8901", {"places": 0, "sep": ".", "dp": "", "neg": "", "trailneg": "-"}, "1.234.568-"),
        ("1234567.89", {"sep": " ", "dp": ","}, "1 234 567,89"),
        ("1234567.89", {"sep": ".", "dp": ","}, "1.234.567,89"),
        ("-0.02", {"neg": "<", "trailneg": ">"}, "<0.02>"),
        ("123456789", {"sep": " "}, "123 456 789.00"),
        ("-123456789", {"sep": " "}, "-123 456 789.00"),
        ("1234.5678", {"places": 3}, "1,234.568"),
        ("1234.00449", {"places": 3}, "1,234.004"),
        ("1234.00450", {"places": 3}, "1,234.004"),
        ("1234.00451", {"places": 3}, "1,234.005"),
        ("999.995", {}, "1,000.00"),
        ("0.4", {"places": 0}, "0."),
        ("2.5", {"places": 0}, "2."),
        ("1250", {"places": -2}, "1,250."),
        ("1E+5", {"places": -3, "sep": "'"}, "100'000."),
        ("-0", {}, "-0.00"),
        ("0.001", {"places": 5}, "0.00100"),
        ("1234567", {"curr": "R$", "sep": ".,", "dp": ",."}, "R$1.,234.,567,.00"),
        ("1234567", {"sep": "", "dp": ""}, "123456700"),
    ],
)
def test_currency_format_table(value, kwargs, expected):
    assert currency_format(Decimal(value), **kwargs) == expected


@pytest.mark.parametrize("value", [1234.5, 1234, "1234.5"])
def test_currency_format_wants_a_decimal(value):
    with pytest.raises(AttributeError):
        currency_format(value)
    # a bad number of places is found first
    with pytest.raises(TypeError):
        currency_format(value, None)


@pytest.mark.parametrize(
    "value, piece",
    [("-1234.5", "curr"), ("-1234.5", "sep"), ("-1234.5", "dp"), ("1234.5", "pos"), ("-1", "neg"), ("-1", "trailneg")],
)
def test_currency_format_piece_that_shows_must_be_text(value, piece):
    with pytest.raises(TypeError):
        currency_format(Decimal(value), places=2, **{piece: 5})
    with pytest.raises(TypeError):
        currency_format(Decimal(value), places=0, **{piece: 5})


def test_currency_format_matches_digit_by_digit_reference():
    rng = random.Random(1303)
    pieces = ["", ",", ".", " ", "$", "R$", ".,", "\u202f", "--", "€"]
    for _ in range(5000):
        kind = rng.random()
        if kind < 0.4:
            value = Decimal(rng.uniform(-1e9, 1e9))
        elif kind < 0.6:
            value = Decimal(rng.randint(-(10**30), 10**30)).scaleb(-rng.randint(0, 32))
        elif kind < 0.8:
            value = Decimal(rng.choice([0.0, -0.0, 0.5, -0.5, 0.125, 999.995, 1e-9, -1e-9]))
        else:
            value = Decimal(rng.choice(["0", "-0", "1", "999", "1000", "-999999.5", "0.0049", "1E+10"]))
        places = rng.randint(-3, 9)
        kwargs = {name: rng.choice(pieces) for name in ("curr", "sep", "dp", "pos", "neg", "trailneg")}
        assert formatted_or_invalid(currency_format, value, places, **kwargs) == formatted_or_invalid(
            reference_currency, value, places, **kwargs
        ), (value, places, kwargs)


def test_number_format_of_floats_matches_reference():
    rng = random.Random(7)
    for _ in range(3000):
        value = rng.choice([rng.uniform(-1e6, 1e6), rng.randint(-(10**6), 10**6) / 1000, rng.random() / 100])
        places = rng.randint(0, 6)
        assert number_format(value, "$", places) == reference_currency(Decimal(value), places, curr="$")


# ---------------------------------------------------------------- the caller's decimal context
def test_rounding_follows_the_callers_context():
    with decimal.localcontext() as ctx:
        ctx.rounding = decimal.ROUND_HALF_UP
        assert number_format(0.125) == "$0.13"
        assert currency_format(Decimal("2.5"), places=0) == "3."
        ctx.rounding = decimal.ROUND_DOWN
        assert number_format(-1234.569) == "-$1,234.56"
    # left as it was outside
    assert number_format(0.125) == "$0.12"


def test_precision_of_the_callers_context_bounds_the_amount():
    with decimal.localcontext() as ctx:
        ctx.prec = 40
        assert number_format(1e26) == "$100,000,000,000,000,004,764,729,344.00"
        ctx.prec = 6
        assert number_format(1234.56) == "$1,234.56"
        with pytest.raises(InvalidOperation):
            number_format(12345.67)


@pytest.mark.parametrize("value", [NAN, INF, -INF, Decimal("sNaN"), 1e26, "-1E+40"])
def test_no_amount_is_shown_even_when_the_context_does_not_trap(value):
    with decimal.localcontext() as ctx:
        ctx.traps[InvalidOperation] = False
        ctx.clear_flags()
        with pytest.raises(InvalidOperation):
            number_format(value)
        assert ctx.flags[InvalidOperation]


@pytest.mark.parametrize(
    "context, value, places, expected",
    [
        # ten to the minus two is subnormal here: the amount is still written
        (dict(prec=3, Emin=0, Emax=5, traps=[decimal.Subnormal]), "1.5", 2, "1.50"),
        # ten to the five overflows here, yet a negative number of places acts as 0
        (dict(Emax=4), "1234.5", -5, "1,234."),
        # forty places are finer than this context holds: no text with fewer places
        (dict(Emin=-1), "0", 40, InvalidOperation),
        (dict(Emin=-1), "0", 45, InvalidOperation),
        (dict(prec=2, Emin=0, Emax=10), "0.01", 2, InvalidOperation),
        # no context can hold that many places
        (dict(), "0", 10**30, InvalidOperation),
    ],
)
def test_places_are_exact_under_any_context(context, value, places, expected):
    with decimal.localcontext(decimal.Context(**context)):
        assert formatted_or_invalid(currency_format, Decimal(value), places) == expected


def test_both_routes_agree_under_random_contexts():
    """The one-step native rounding and the general route give the same text or
    error and leave the same flags, whatever context the caller set."""
    import zentrim.sdk.engines.helpers.formater as formater

    native = formater._amount_text
    rng = random.Random(1313)
    signals = [
        decimal.Clamped,
        decimal.Inexact,
        decimal.Overflow,
        decimal.Rounded,
        decimal.Subnormal,
        decimal.Underflow,
        decimal.InvalidOperation,
        decimal.FloatOperation,
    ]
    pieces = ["", ",", ".", " ", "R$", "€", "\u00a0", "日本", "\U0001f600", "\ud800"]

    def context():
        ctx = decimal.Context(
            prec=rng.choice([1, 3, 6, 28, 50]),
            rounding=rng.choice(
                [decimal.ROUND_HALF_EVEN, decimal.ROUND_HALF_UP, decimal.ROUND_DOWN, decimal.ROUND_05UP]
            ),
        )
        if rng.random() < 0.4:
            ctx.Emin, ctx.Emax = -rng.choice([0, 1, 5, 30, 100]), rng.choice([0, 2, 5, 30, 100])
        ctx.clamp = int(rng.random() < 0.2)
        ctx.capitals = int(rng.random() < 0.8)
        for signal in signals:
            ctx.traps[signal] = rng.random() < 0.3
        return ctx

    def value():
        kind = rng.random()
        if kind < 0.3:
            return Decimal(rng.uniform(-1e9, 1e9)).scaleb(-rng.randint(0, 30))
        if kind < 0.8:
            return Decimal(rng.randint(-(10 ** rng.randint(0, 45)), 10 ** rng.randint(0, 45))).scaleb(
                rng.randint(-50, 5)
            )
        return Decimal(rng.choice(["NaN", "-NaN", "sNaN", "-0", "0E-50", "0E+10", "-Infinity", "1E+30"]))

    def run(step, *args, **kwargs):
        formater._amount_text = step
        try:
            with decimal.localcontext(ctx) as current:
                try:
                    result = currency_format(*args, **kwargs)
                except (ArithmeticError, TypeError) as error:
                    result = type(error)
                return result, {s for s in signals if current.flags[s]}
        finally:
            formater._amount_text = native

    for _ in range(4000):
        ctx = context()
        args = (value(), rng.choice([rng.randint(0, 42), rng.randint(-2, 3)]))
        kwargs = {name: rng.choice(pieces) for name in ("curr", "sep", "dp", "pos", "neg", "trailneg")}
        assert run(native, *args, **kwargs) == run(lambda *a: None, *args, **kwargs), (args, kwargs, ctx)


def test_number_format_writes_through_the_module_currency_format(monkeypatch):
    import zentrim.sdk.engines.helpers.formater as formater

    calls = []

    def recorder(*args, **kwargs):
        calls.append((args, kwargs))
        return "written"

    monkeypatch.setattr(formater, "currency_format", recorder)
    assert number_format(1234.5, "€", 1, ".", ",") == "written"
    assert formater.format_property(1234567, "$LN1")["value"] == "writtenM"
    assert calls == [
        ((Decimal(1234.5),), {"curr": "€", "places": 1, "sep": ".", "dp": ","}),
        ((Decimal(1234567 / 1000.0 / 1000.0),), {"curr": "$", "places": 1, "sep": "", "dp": "."}),
    ]


# ---------------------------------------------------------------- number_format_prefix
@pytest.mark.parametrize(
    "value, args, expected",
    [
        (999, (), "$999.00"),
        (1000, (), "$1.00K"),
        (12345, (), "$12.35K"),
        (1234567, (), "$1.23M"),
        (1234567890, (), "$1.23B"),
        (1234567890123, (), "$1.23T"),
        (1234567890123456, (), "$1.23P"),
        (-1500, (), "-$1.50K"),
        (-1234567, (), "-$1.23M"),
        (0, (), "$0.00"),
        (-0.0, (), "-$0.00"),
        # the suffix is chosen before rounding
        (999999, (), "$1,000.00K"),
        (999.999, (), "$1,000.00"),
        (-999.999, (), "-$1,000.00"),
        # the cap at "P"
        (10**18, (), "$1,000.00P"),
        (-(10**18), (), "-$1,000.00P"),
        (1e18, (), "$1,000.00P"),
        (-1e18, (), "-$1,000.00P"),
        (10**21, (), "$1,000,000.00P"),
        (np.int64(1234567), (), "$1.23M"),
        (np.float64(-1500.0), (), "-$1.50K"),
        (np.float32(1000.0), (), "$1.00K"),
        (1234567, ("€",), "€1.23M"),
        (1234567, ("R$",), "R$1.23M"),
        (1234567, ("$", 1), "$1.2M"),
        (1234567, ("$", 0), "$1.M"),
        (1234567, ("$", 2, " ", ","), "$1,23M"),
        (1234567, ("$", 2, ".", ","), "$1,23M"),
        (1234567, ("", 2, ""), "1.23M"),
    ],
)
def test_number_format_prefix_table(value, args, expected):
    assert number_format_prefix(value, *args) == expected


@pytest.mark.parametrize(
    "value, error",
    [
        (NAN, InvalidOperation),
        (np.float64("nan"), InvalidOperation),
        (INF, InvalidOperation),
        (-INF, InvalidOperation),
        (10**41, InvalidOperation),
        ("1000", TypeError),
        (None, TypeError),
        (Decimal("1000"), TypeError),
        (np.array([1000.0, 2000.0]), TypeError),
    ],
)
def test_number_format_prefix_failures(value, error):
    with pytest.raises(error):
        number_format_prefix(value)


# ---------------------------------------------------------------- percent_format
@pytest.mark.parametrize(
    "value, expected",
    [
        (0.1234, "12.34%"),
        (0.0, "0.00%"),
        (0, "0.00%"),
        (1.0, "100.00%"),
        (-0.5, "-50.00%"),
        (12.5, "1250.00%"),
        (1e-08, "1.00e-06%"),
        (-1e-08, "-1.00e-06%"),
        # the tolerance bound belongs to zero
        (1e-10, "0.00%"),
        (-1e-10, "-0.00%"),
        (-0.0, "-0.00%"),
        (1.1e-10, "1.10e-08%"),
        (4.9e-05, "4.90e-03%"),
        (5e-05, "0.01%"),
        # exact binary ties of the percentage go to the even digit
        (0.00125, "0.12%"),
        (0.00375, "0.38%"),
        (np.float64(0.1234), "12.34%"),
        (np.int64(2), "200.00%"),
        (NAN, "nan%"),
        (-NAN, "nan%"),
        (INF, "inf%"),
        (-INF, "-inf%"),
    ],
)
def test_percent_format_table(value, expected):
    assert percent_format(value) == expected


@pytest.mark.parametrize("value", ["0.5", None, Decimal("0.5"), np.array([0.1, 0.2])])
def test_percent_format_refuses_what_is_not_one_real_number(value):
    with pytest.raises(TypeError):
        percent_format(value)


def test_percent_format_matches_decimal_rounding_of_the_exact_percentage():
    rng = random.Random(11)
    for _ in range(5000):
        value = rng.choice([rng.uniform(-20, 20), rng.randint(-(10**5), 10**5) / 10**5, rng.uniform(-1e-4, 1e-4)])
        percentage = value * 100.0
        if abs(percentage) <= 1e-08 or abs(percentage) >= 0.006:
            expected = format(Decimal(percentage).quantize(Decimal("0.01"), decimal.ROUND_HALF_EVEN), "f") + "%"
            assert percent_format(value) == expected, value
        else:
            assert "e-0" in percent_format(value) or percent_format(value).lstrip("-") == "0.01%", value


# ---------------------------------------------------------------- one route or the other
class Text(str):
    pass


class Loud(Decimal):
    """A decimal that writes itself otherwise; its rounding is the decimal type's."""

    def __str__(self):
        return "loud"


@pytest.mark.parametrize(
    "value, places, pieces, expected",
    [
        # texts the assembly does not take: exponent forms of tiny amounts
        ("0", 8, {}, "0.00000000"),
        ("-0", 9, {}, "-0.000000000"),
        ("0.0000001", 8, {}, "0.00000010"),
        ("1E-12", 20, {}, "0." + "0" * 11 + "1" + "0" * 8),
        # numbers of places beyond the usual ones
        ("0.5", 40, {}, InvalidOperation),
        ("1234.5", -1, {}, "1,234."),
        ("1234.5", -5, {}, "1,234."),
        ("1234.5", True, {}, "1,234.5"),
        ("1234.5", np.int64(3), {}, "1,234.500"),
        # pieces that are not plain texts
        ("-1234.5", 2, {"curr": Text("R$"), "sep": Text(".")}, "-R$1.234.50"),
        ("1234.5", 2, {"dp": "\ud800"}, "1,234\ud80050"),
        ("-1234567.5", 1, {"sep": "\u00a0", "curr": "€", "neg": "−"}, "−€1\u00a0234\u00a0567.5"),
    ],
)
def test_amounts_outside_the_plain_route(value, places, pieces, expected):
    assert formatted_or_invalid(currency_format, Decimal(value), places, **pieces) == expected


@pytest.mark.parametrize("places", [40, 41, 60])
def test_many_places_under_a_wide_context(places):
    with decimal.localcontext() as ctx:
        ctx.prec = 80
        assert currency_format(Decimal("1234.5"), places) == "1,234.5" + "0" * (places - 1)
        assert number_format(-0.1, "", places) == format(Decimal(-0.1), f".{places}f")


def test_decimal_subclass_rounds_by_its_own_method():
    assert currency_format(Loud("1234.567")) == "1,234.57"

    class Rounding(Decimal):
        def quantize(self, exp, rounding=None, context=None):
            return Decimal("42.00")

    assert currency_format(Rounding("1")) == "42.00"
    assert number_format(Rounding("1")) == "$1.00"  # number_format converts first

    class Odd(Decimal):
        def quantize(self, exp, rounding=None, context=None):
            return self.answer

    # whatever the rounding gives goes to the general route, never taken for the text
    for answer, error in [("12.50", AttributeError), (None, AttributeError), ((Decimal(1),), AttributeError)]:
        odd = Odd("1")
        odd.answer = answer
        with pytest.raises(error):
            currency_format(odd)


def test_both_routes_agree_over_random_amounts():
    from zentrim.sdk.engines.helpers.formater import _assemble

    rng = random.Random(99)
    pieces = ["", ",", ".", " ", "$", "R$", "€", "\u00a0", "((", "-"]
    for _ in range(4000):
        value = Decimal(rng.uniform(-1e12, 1e12)).scaleb(-rng.randint(0, 12))
        places = rng.randint(0, 12)
        kwargs = {name: rng.choice(pieces) for name in ("curr", "sep", "dp", "pos", "neg", "trailneg")}
        rounded = value.quantize(Decimal(10) ** -places)
        slow = _assemble(rounded, places, *kwargs.values())
        assert currency_format(value, places, **kwargs) == slow == reference_currency(value, places, **kwargs)


def test_amounts_on_several_threads_keep_their_own_texts():
    import threading

    failures = []

    def run(seed):
        rng = random.Random(seed)
        for _ in range(2000):
            value = Decimal(rng.uniform(-1e9, 1e9))
            places = rng.randint(0, 6)
            if currency_format(value, places, "$") != reference_currency(value, places, "$"):
                failures.append(value)

    threads = [threading.Thread(target=run, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.mark.parametrize(
    "value, places, pieces, expected",
    [
        (Decimal("-1234.565"), 2, ("$", ",", ".", "", "-", ""), "-$1,234.56"),
        (Decimal("7"), 0, ("", "", "", "+", "-", ""), "+7"),
        (Decimal("999999.5"), 0, ("", "'", ",", "", "-", ""), "1'000'000,"),
        # declined: the rounded number comes back for the general route
        (Decimal("0"), 8, ("", ",", ".", "", "-", ""), (Decimal("0E-8"),)),
        (Decimal("NaN"), 2, ("", ",", ".", "", "-", ""), "NaN"),
        (Decimal("5"), 2, (Text(""), ",", ".", "", "-", ""), (Decimal("5.00"),)),
        # an unusual number of places: nothing done
        (Decimal("5"), 41, ("", ",", ".", "", "-", ""), None),
        (Decimal("5"), -1, ("", ",", ".", "", "-", ""), None),
        (Decimal("5"), 2.0, ("", ",", ".", "", "-", ""), None),
        (Decimal("5"), 10**30, ("", ",", ".", "", "-", ""), None),
    ],
)
def test_native_amount_step(value, places, pieces, expected):
    from zentrim.sdk.engines.helpers import _native

    result = _native.amount_text(value, places, *pieces)
    if expected == "NaN":
        assert type(result) is tuple and result[0].is_nan()
    elif expected is None:
        assert result is None
    else:
        assert result == expected and type(result) is type(expected)
        if type(expected) is tuple:
            assert str(result[0]) == str(expected[0])


def test_native_amount_step_passes_errors_through():
    from zentrim.sdk.engines.helpers import _native

    with pytest.raises(TypeError):
        _native.amount_text(Decimal("1"), 2, "", ",", ".")
    with pytest.raises(AttributeError, match="quantize"):
        _native.amount_text(1.5, 2, "", ",", ".", "", "-", "")
    with pytest.raises(InvalidOperation):
        _native.amount_text(Decimal("Infinity"), 2, "", ",", ".", "", "-", "")
    with pytest.raises(TypeError, match=r"^zentrim\.sdk\.engines\.helpers\._native\.amount_text\(\) takes no keyword"):
        _native.amount_text(Decimal("1"), 2, "", ",", ".", "", "-", trailneg="")


def test_native_amount_step_is_a_module_function_like_the_hosts():
    import pickle

    from zentrim.sdk.engines.helpers import _native

    assert _native.amount_text.__module__ == _native.__name__
    assert pickle.loads(pickle.dumps(_native.amount_text)) is _native.amount_text


def test_each_thread_rounds_under_its_own_context():
    import threading

    from zentrim.sdk.engines.helpers.formater import format_property

    seen = {}

    def run(name, rounding):
        texts = set()
        with decimal.localcontext() as ctx:
            if rounding is not None:
                ctx.rounding = rounding
            for _ in range(3000):
                texts.add(format_property(0.125, "$2")["value"])
                texts.add(currency_format(Decimal("2.5"), 0))
        seen[name] = texts

    threads = [
        threading.Thread(target=run, args=("up", decimal.ROUND_HALF_UP)),
        threading.Thread(target=run, args=("even", None)),
        threading.Thread(target=run, args=("floor", decimal.ROUND_FLOOR)),
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == {"up": {"$0.13", "3."}, "even": {"$0.12", "2."}, "floor": {"$0.12", "2."}}
