"""Element-wise math, rounding, clipping, the float cast and the older rounding forms."""

import logging
import math

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import math as m

from cells import obj
from math_checks import INF, NAN, check
from comparisons import assert_same_outcome, outcome

# numpy's floating-point warnings (log of 0, square root of a negative, ...) are
# part of the behaviour under the default error state, not faults.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

E = math.e

# --- the tolerant float cast and drop_nan -------------------------------------------------------


@pytest.mark.parametrize(
    "value, default, expected, kind",
    [
        (None, None, None, None),
        (None, 0.0, 0.0, "float"),
        (None, 2, 2.0, "float"),
        (10, None, 10, "int"),
        (10, 0.0, 10, "int"),
        (10.5, 0.0, 10.5, "float"),
        (True, 0.0, 1.0, None),
        ("True", None, None, None),
        ("None", 3, 3.0, "float"),
        (NAN, None, None, None),
        (INF, None, None, None),
        (-INF, None, None, None),
        (NAN, 1, 1.0, "float"),
        (INF, 5, 5.0, "float"),
        (INF, 0.0, 0.0, "float"),
        (NAN, NAN, NAN, "float"),
        ("10.5", None, 10.5, "float"),
        ("10", None, 10, "int"),
        ("abc", None, None, None),
        ("abc", 0.0, 0.0, "float"),
    ],
)
def test_cast_float_scalars(value, default, expected, kind):
    check(m.func_cast_float(value, default), expected, kind)


@pytest.mark.parametrize(
    "value, default, expected, kind",
    [
        (obj(None, None, None, None, None), 0.0, [0.0] * 5, "float"),
        (obj("1.1", "2.0", 6, None, False, NAN, INF), None, [1.1, 2.0, 6.0, None, 0.0, None, None], "object"),
        (obj("1.1", "2.0", 6, None, False, NAN, INF), 5, [1.1, 2.0, 6.0, 5.0, 0.0, 5.0, 5.0], "float"),
        (np.array([], dtype=float), None, [], "float"),
        (np.array([], dtype=float), 0.0, [], "float"),
        (obj(None), None, [None], "object"),
        (obj(None), 0.0, [0.0], "float"),
        (obj(None, 5, False, NAN), 7, [7.0, 5.0, 0.0, 7.0], "float"),
        (obj(None, 10, 10.5, True, "10.5", "abc"), None, [None, 10.0, 10.5, 1.0, 10.5, None], "object"),
        (obj(None, 10, 10.5, True, "10.5", "abc"), 8, [8.0, 10.0, 10.5, 1.0, 10.5, 8.0], "float"),
        (np.array([1, 2, 3]), 0.0, [1, 2, 3], "int"),
        (np.array([1.5, NAN, -INF]), 0, [1.5, 0.0, 0.0], "float"),
        (np.array([1.5, NAN, -INF]), True, [1.5, 1.0, 1.0], "float"),
        (np.array([1.5, NAN]), "x", [1.5, "x"], None),
        ([1.0, None], 0.0, [1.0, 0.0], "float"),
    ],
)
def test_cast_float_arrays(value, default, expected, kind):
    before = repr(value)
    result = m.func_cast_float(value, default)
    check(result, expected, kind)
    # A new array, and the caller's is untouched.
    assert result is not value
    assert repr(value) == before


def test_cast_float_copies_a_clean_float_array():
    value = np.array([1.0, 2.0])
    result = m.func_cast_float(value, 0.0)
    result[0] = 9.0
    assert value[0] == 1.0


def test_cast_float_refuses_two_dimensions():
    with pytest.raises(TypeError):
        m.func_cast_float(np.array([[1, 2], [3, 4]]))


@pytest.mark.parametrize(
    "value, expected, kind",
    [
        (np.array([], dtype=float), [], "float"),
        (obj(None, None), [], "float"),
        (obj(1, "abc", None, "123", False, True), [1.0, 123.0, 0.0, 1.0], "float"),
        (np.array(["abc", "123"]), [123.0], "float"),
        (np.array([1, 2, 3]), [1, 2, 3], "int"),
        (np.array([NAN, 5, NAN, 5.5, NAN]), [5.0, 5.5], "float"),
        (np.array([INF, 5, -INF, 5.5, NAN]), [5.0, 5.5], "float"),
        (5.0, [5.0], "float"),
        ("abc", [], "float"),
    ],
)
def test_drop_nan(value, expected, kind):
    check(m.func_drop_nan(value), expected, kind)


# --- one-argument element-wise functions --------------------------------------------------------

SCALAR_CASES = [
    (m.func_exp, None, None),
    (m.func_exp, NAN, None),
    (m.func_exp, INF, INF),
    (m.func_exp, -INF, 0.0),
    (m.func_exp, 0, 1.0),
    (m.func_exp, -1, 0.36787944117144233),
    (m.func_exp, 2.5, 12.182493960703473),
    (m.func_exp, "-2.5", 0.0820849986238988),
    (m.func_exp, 1000, INF),
    (m.func_log, None, None),
    (m.func_log, INF, INF),
    (m.func_log, -INF, None),
    (m.func_log, 0, -INF),
    (m.func_log, -1, None),
    (m.func_log, "-2.5", None),
    (m.func_log, "1", 0.0),
    (m.func_log, 2.5, 0.9162907318741551),
    (m.func_log, E, 1.0),
    (m.func_log, E * E, 2.0),
    (m.func_log2, 0, -INF),
    (m.func_log2, -1, None),
    (m.func_log2, 2.5, 1.3219280948873624),
    (m.func_log2, 16, 4.0),
    (m.func_log2, 0.5, -1.0),
    (m.func_log10, 0, -INF),
    (m.func_log10, "-2.5", None),
    (m.func_log10, 2.5, 0.3979400086720376),
    (m.func_log10, 100, 2.0),
    (m.func_log10, 0.1, -1.0),
    (m.func_square, None, None),
    (m.func_square, INF, INF),
    (m.func_square, -INF, INF),
    (m.func_square, 1e200, INF),
    (m.func_square, "5.5", 30.25),
    (m.func_sqrt, 4.84, 2.2),
    (m.func_sqrt, "4.84", 2.2),
    (m.func_sqrt, -4, None),
    (m.func_sqrt, "-4.84", None),
    (m.func_sqrt, INF, INF),
    (m.func_cbrt, -8, -2.0),
    (m.func_cbrt, 27, 3.0),
    (m.func_cbrt, "-8.24", -2.0198032680999),
    (m.func_cbrt, -INF, -INF),
    (m.func_abs, -5, 5.0),
    (m.func_abs, "-5.5", 5.5),
    (m.func_abs, -INF, INF),
    (m.func_abs, None, None),
    (m.func_sign, 0, 0),
    (m.func_sign, "5.5", 1.0),
    (m.func_sign, -5.5, -1.0),
    (m.func_sign, -INF, -1.0),
    (m.func_sign, None, None),
    (m.func_rint, 5, 5.0),
    (m.func_rint, -5.567, -6.0),
    (m.func_rint, "5.123", 5.0),
    (m.func_rint, 2.5, 2.0),
    (m.func_rint, 3.5, 4.0),
    (m.func_rint, INF, INF),
]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("func, value, expected", SCALAR_CASES)
def test_element_wise_scalars(func, value, expected):
    result = func(value)
    if expected is not None and not math.isinf(expected) and func is not m.func_cbrt:
        # Numbers that numpy gives exactly as written.
        assert result == pytest.approx(expected, rel=1e-15, abs=0)
    check(result, expected)


@pytest.mark.parametrize(
    "func, value, expected",
    [(m.func_square, 5, 25), (m.func_square, -5, 25), (m.func_sign, -5, -1), (m.func_sign, 5, 1)],
)
def test_element_wise_keeps_integers(func, value, expected):
    check(func(value), expected, "int")


@pytest.mark.parametrize(
    "func, value, expected, kind",
    [
        (m.func_exp, obj(None), [None], "object"),
        (m.func_exp, np.array(["-2.5", "2.5"]), [0.0820849986238988, 12.182493960703473], "float"),
        (m.func_exp, obj(-2.5, 2.5, None), [0.0820849986238988, 12.182493960703473, None], "object"),
        (m.func_log, np.array([1, 2.5, E, E * E]), [0.0, 0.9162907318741551, 1.0, 2.0], "float"),
        (m.func_log2, obj(1, 2.5, None), [0.0, 1.3219280948873624, None], "object"),
        (m.func_log10, np.array(["1", "2.5"]), [0.0, 0.3979400086720376], "float"),
        (m.func_sqrt, np.array([4, -4]), [2.0, None], "object"),
        (m.func_cbrt, np.array(["8", "8.24", "27"]), [2.0, 2.0198032680999, 3.0], "float"),
        (m.func_square, np.array(["-1", "-2", "-3", "-4"]), [1, 4, 9, 16], "int"),
        (m.func_square, obj(1, None, 3, 4), [1.0, None, 9.0, 16.0], "object"),
        (m.func_square, obj("5.5", None, "-5.5"), [30.25, None, 30.25], "object"),
        (m.func_sign, obj(None, "5", "-5", "5.5", "-5.5"), [None, 1.0, -1.0, 1.0, -1.0], "object"),
        (m.func_abs, obj(None, 5, -5, 5.5, -5.5), [None, 5.0, 5.0, 5.5, 5.5], "object"),
        (m.func_rint, np.array(["-1.123", "-2.567"]), [-1.0, -3.0], "float"),
        (m.func_rint, obj(1.123, None), [1.0, None], "object"),
    ],
)
def test_element_wise_arrays(func, value, expected, kind):
    check(func(value), expected, kind)


@pytest.mark.parametrize(
    "func",
    [
        m.func_exp,
        m.func_log,
        m.func_log2,
        m.func_log10,
        m.func_square,
        m.func_sqrt,
        m.func_cbrt,
        m.func_abs,
        m.func_sign,
        m.func_rint,
    ],
)
def test_element_wise_empty_array_stays_empty(func):
    check(func(np.array([], dtype=float)), [], "float")


def test_minus_infinity_flows_on_inside_a_formula():
    with np.errstate(divide="ignore"):
        assert m.func_exp(m.func_log(0)) == 0.0


# --- power -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, exponent, expected, kind",
    [
        (None, 2, None, None),
        (5, None, None, None),
        (NAN, 2, None, None),
        (INF, 2, INF, None),
        (-INF, 2, INF, None),
        (0, 2, 0, "int"),
        (-5, 2, 25, "int"),
        (2, 3, 8, "int"),
        (-5, 3, -125, "int"),
        (-5.5, 3, -166.375, "float"),
        ("-5.5", 2, 30.25, "float"),
        ("5.5", "3", 166.375, "float"),
        (None, 0, 1.0, "float"),
        ("abc", 0, 1.0, "float"),
        (2.0, -1, 0.5, "float"),
        (0.0, -1, INF, "float"),
        (3, True, 3, "int"),
        # Integral exponents written as floats or texts stay integers.
        (2, 3.0, 8, "int"),
        (2, "3.0", 8, "int"),
        (2, " 3 ", 8, "int"),
        (2, np.array([3]), 8, "int"),
        # What does not read as one finite number gives none.
        (2, "abc", None, None),
        (2, NAN, None, None),
        (2, INF, None, None),
        (2, np.array([1, 2]), None, None),
        (np.array([1, 2]), None, None, None),
    ],
)
def test_power(value, exponent, expected, kind):
    check(m.func_power(value, exponent), expected, kind)


@pytest.mark.parametrize(
    "value, exponent, expected",
    [
        # Integer bases to negative powers are computed in floats instead of failing.
        (2, -1, 0.5),
        (np.array([1, 2, 4]), -2, [1.0, 0.25, 0.0625]),
        ("2", "-2", 0.25),
        (np.array([True, False]), -1, [1.0, INF]),
        (obj(1, 2, None), -1, [1.0, 0.5, None]),
        # Fractional exponents are honoured.
        (4, 0.5, 2.0),
        (np.array([4, 9]), "0.5", [2.0, 3.0]),
        (2.0, -2.5, 2.0**-2.5),
        (-8, 0.5, None),
    ],
)
def test_power_in_floats_where_integers_cannot_hold_it(value, exponent, expected):
    with np.errstate(divide="ignore"):
        result = m.func_power(value, exponent)
    check(
        result,
        expected,
        "object"
        if isinstance(expected, list) and None in expected
        else ("float" if isinstance(expected, list) else None),
    )
    if not isinstance(expected, list) and expected is not None:
        assert isinstance(result, np.floating)


def test_power_fractional_exponent_is_numpys_power():
    result = m.func_power(2, 2.9)
    assert result == np.power(2.0, 2.9)
    assert result == pytest.approx(2**2.9, rel=1e-15)


@pytest.mark.parametrize(
    "value, exponent, expected, kind",
    [
        (obj(None), 2, [None], "object"),
        (obj(-1, -2, None, -4), 2, [1.0, 4.0, None, 16.0], "object"),
        (np.array([-1, -2, -3, -4]), 3, [-1, -8, -27, -64], "int"),
        (np.array(["-1", "-2", "-3", "-4"]), "3", [-1, -8, -27, -64], "int"),
        (obj(5.5, None, -5.5), 3, [166.375, None, -166.375], "object"),
        (np.array([], dtype=float), 2, [], "float"),
    ],
)
def test_power_arrays(value, exponent, expected, kind):
    check(m.func_power(value, exponent), expected, kind)


# --- rounding at a number of decimals ---------------------------------------------------------

ROUNDERS = {"floor": m.func_floor, "ceil": m.func_ceil, "fix": m.func_fix}


@pytest.mark.parametrize(
    "value, precision, floor, ceil, fix",
    [
        (5, 0, 5.0, 5.0, 5.0),
        (-5, 0, -5.0, -5.0, -5.0),
        (5.123, 0, 5.0, 6.0, 5.0),
        (-5.567, 0, -6.0, -5.0, -5.0),
        (5.123, 2, 5.12, 5.13, 5.12),
        (-5.567, 2, -5.57, -5.56, -5.56),
        ("5.123", "2", 5.12, 5.13, 5.12),
        ("-5.567", "2", -5.57, -5.56, -5.56),
        (None, 0, None, None, None),
        (None, 2, None, None, None),
        ("5.567", None, None, None, None),
        (5, None, None, None, None),
        (1.2345, 2, 1.23, 1.24, 1.23),
        (0.29, 2, 0.28, 0.29, 0.28),
        (-0.29, 2, -0.29, -0.28, -0.28),
        (4.35, 2, 4.34, 4.35, 4.34),
        (1.005, 2, 1.0, 1.01, 1.0),
        (0.1 + 0.2, 1, 0.3, 0.4, 0.3),
        (123, -2, 100.0, 200.0, 100.0),
        (-123, -2, -200.0, -100.0, -100.0),
        (INF, 2, INF, INF, INF),
        (NAN, 2, None, None, None),
        ("abc", 2, None, None, None),
        (5.567, 1.9, 5.5, 5.6, 5.5),
        (5.567, 0.9, 5.0, 6.0, 5.0),
        (5.567, 2.0, 5.56, 5.57, 5.56),
        (5.567, "2.0", None, None, None),
        (5.123, NAN, None, None, None),
    ],
)
def test_floor_ceil_fix_scalars(value, precision, floor, ceil, fix):
    for name, expected in (("floor", floor), ("ceil", ceil), ("fix", fix)):
        result = ROUNDERS[name](value, precision)
        check(result, expected)
        if expected is not None and precision not in (0, 0.9):
            assert isinstance(result, np.float64)


def test_ceil_and_fix_of_minus_half_are_negative_zero():
    for func in (m.func_ceil, m.func_fix):
        assert math.copysign(1.0, func(-0.5)) == -1.0


@pytest.mark.parametrize(
    "value, precision, floor, ceil, fix, kind",
    [
        (np.array([], dtype=float), 0, [], [], [], "float"),
        (np.array([], dtype=float), 2, [], [], [], "float"),
        (obj(1.123, None), 0, [1.0, None], [2.0, None], [1.0, None], "object"),
        (np.array([1.123, 2.567]), 0, [1.0, 2.0], [2.0, 3.0], [1.0, 2.0], "float"),
        (np.array([-1.123, -2.567]), 0, [-2.0, -3.0], [-1.0, -2.0], [-1.0, -2.0], "float"),
        (obj(1.123, None), 2, [1.12, None], [1.13, None], [1.12, None], "object"),
        (np.array([1.123, 2.567]), 2, [1.12, 2.56], [1.13, 2.57], [1.12, 2.56], "float"),
        (np.array([-1.123, -2.567]), 2, [-1.13, -2.57], [-1.12, -2.56], [-1.12, -2.56], "float"),
        (np.array(["1.123", "2.567"]), "2", [1.12, 2.56], [1.13, 2.57], [1.12, 2.56], "float"),
        (np.array(["-1.123", "-2.567"]), 2, [-1.13, -2.57], [-1.12, -2.56], [-1.12, -2.56], "float"),
        (obj(1.2345, NAN, None), 2, [1.23, None, None], [1.24, None, None], [1.23, None, None], "object"),
        (np.array([1.2345, NAN]), 2, [1.23, None], [1.24, None], [1.23, None], "object"),
        (np.array([1234, -1234]), -2, [1200.0, -1300.0], [1300.0, -1200.0], [1200.0, -1200.0], "float"),
        (np.array(["1.5", "abc"]), 0, [1.0, None], [2.0, None], [1.0, None], "object"),
    ],
)
def test_floor_ceil_fix_arrays(value, precision, floor, ceil, fix, kind):
    for name, expected in (("floor", floor), ("ceil", ceil), ("fix", fix)):
        check(ROUNDERS[name](value, precision), expected, kind)


@pytest.mark.parametrize(
    "value, precision, expected, kind",
    [
        (None, 0, None, None),
        (5.123, None, None, None),
        (5.123, "abc", None, None),
        (5, 0, 5, "int"),
        (-5, 2, -5, "int"),
        (123, -2, 100, "int"),
        (-123, -2, -100, "int"),
        (150, -2, 200, "int"),
        (250, -2, 200, "int"),
        (123.123, -2, 100.0, "float"),
        (-5.123, 2, -5.12, "float"),
        (2.5, 0, 2.0, "float"),
        (3.5, 0, 4.0, "float"),
        (-2.5, 0, -2.0, "float"),
        (0.125, 2, 0.12, "float"),
        (2.675, 2, 2.68, "float"),
        (INF, 2, INF, "float"),
        (np.array([], dtype=float), 0, [], "float"),
        (obj(1.123, None), 0, [1.0, None], "object"),
        (np.array([-1.123, -2.123]), 2, [-1.12, -2.12], "float"),
        (np.array([1123, 2173]), -2, [1100, 2200], "int"),
        (np.array([-1123, -2173]), -2, [-1100, -2200], "int"),
    ],
)
def test_round(value, precision, expected, kind):
    check(m.func_round(value, precision), expected, kind)


def test_round_defaults_to_whole_numbers():
    assert m.func_round(2.5) == 2.0
    assert m.func_floor(2.5) == 2.0


# --- clip ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, low, high, expected",
    [
        (None, -5, 5, None),
        (5, 0, 10, 5.0),
        (15, None, 10, 10.0),
        (-5, 0, 10, 0.0),
        (15.5, 0, 10, 10.0),
        ("-5", "0", "10", 0.0),
        ("5.5", "0", "10", 5.5),
        ("-5", "0", NAN, None),
        ("11", NAN, "10", None),
        ("-5", "0", INF, 0.0),
        ("-5", "0", -INF, -INF),
        ("11", INF, "10", 10.0),
        ("11", -INF, "10", 10.0),
        (1.2345, 1.0, 2.0, 1.2345),
        (INF, 0, 10, None),
    ],
)
def test_clip_scalars(value, low, high, expected):
    check(m.func_clip(value, low, high), expected, None if expected is None else "float")


def test_clip_lower_bound_only():
    assert m.func_clip(None, 5) is None
    check(m.func_clip(np.array([-1, 5, 10, 15]), 0), [0.0, 5.0, 10.0, 15.0], "float")


@pytest.mark.parametrize(
    "value, low, high, expected, kind",
    [
        (obj(None), -5, 5, [None], "object"),
        (obj(-1, None, None, 15), 5, 10, [5.0, None, None, 10.0], "object"),
        (np.array([-1, 5, 10, 15]), None, 10, [-1.0, 5.0, 10.0, 10.0], "float"),
        (np.array([-1, 5, 10, 15]), 0, 10, [0.0, 5.0, 10.0, 10.0], "float"),
        (np.array(["-1", "5", "10", "15"]), 0, 10, [0.0, 5.0, 10.0, 10.0], "float"),
        (obj(1.2345, NAN, None), 1.0, 2.0, [1.2345, None, None], "object"),
        (np.array([], dtype=float), 0, 1, [], "float"),
    ],
)
def test_clip_arrays(value, low, high, expected, kind):
    check(m.func_clip(value, low, high), expected, kind)


@pytest.mark.parametrize(
    "low, high, error, text",
    [
        (None, None, ValueError, "One of min_value or max_value must be given."),
        ("0", "invalid", ValueError, "invalid"),
        ("invalid", "0", ValueError, "invalid"),
        ([1], 2, TypeError, None),
    ],
)
def test_clip_bad_bounds(low, high, error, text):
    with pytest.raises(error) as caught:
        m.func_clip("-5", low, high)
    if text is not None:
        assert text in str(caught.value)


def test_clip_without_bounds():
    with pytest.raises(ValueError, match="^One of min_value or max_value must be given.$"):
        m.func_clip(5)


# --- the older scalar rounding forms ------------------------------------------------------------


@pytest.fixture
def deprecations(caplog):
    caplog.set_level(logging.DEBUG, logger=m.__name__)
    return caplog


def logged(caplog):
    return [record.getMessage() for record in caplog.records if record.name == m.__name__]


FIXED = "Expression Engine 'to_float_fixed' is deprecated use 'round' instead."
DOWN = "Expression Engine 'round_down' is deprecated use 'floor' instead."
UP = "Expression Engine 'round_up' is deprecated use 'ceil' instead."


@pytest.mark.parametrize(
    "x, precision, expected",
    [
        (3.14159, 2, 3.14),
        (1.23456789, 4, 1.2346),
        (0.123456789, 6, 0.123457),
        (10, 0, 10.0),
        ("3.14159", 2, 3.14),
        (3.14159, 2.9, 3.14),
        (2.675, 2, 2.67),
        (0.5, 0, 0.0),
        (1.5, 0, 2.0),
        (2.5, 0, 2.0),
        (-0.001, 2, -0.0),
        (3.14159, -1, ValueError),
        (None, 2, TypeError),
        (3.14159, None, TypeError),
    ],
)
def test_to_float_fixed(deprecations, x, precision, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            m.func_to_float_fixed(x, precision)
    else:
        result = m.func_to_float_fixed(x, precision)
        assert type(result) is float and result == expected
    assert logged(deprecations) == [FIXED]


def test_to_float_fixed_keeps_nan(deprecations):
    assert math.isnan(m.func_to_float_fixed(NAN, 2))


@pytest.mark.parametrize(
    "num, decimals, down, up",
    [
        (3.14159, 2, 3.14, 3.15),
        (2.71828, 3, 2.718, 2.719),
        (0.123456789, 6, 0.123456, 0.123457),
        (10, 0, 10.0, 10.0),
        (-3.14159, 2, -3.15, -3.14),
        (123.45, -1, 120.0, 130.0),
        (0.29, 2, 0.28, 0.29),
        (1.005, 2, 1.0, 1.01),
        (None, 2, TypeError, TypeError),
        ("3.14", 2, TypeError, TypeError),
        ("3.14", 10**9, TypeError, TypeError),
        (3, 10**9, 3.0, 3.0),
        # Scaled past the float range a float has no digits left to cut: it stays as it is.
        (1.5, 10**9, 1.5, 1.5),
        (2.5, 308, 2.5, 2.5),
        (-2.5, 400, -2.5, -2.5),
        (np.float64(2.5), 309, 2.5, 2.5),
        # A numpy integer is scaled exactly, as the host's integers are, not wrapped around.
        (np.int64(2**62), 2, 2.0**62, 2.0**62),
        (3.14159, None, TypeError, TypeError),
        (np.array([1.5, 2.5]), 1, TypeError, TypeError),
    ],
)
def test_round_down_and_up(deprecations, num, decimals, down, up):
    for func, expected, message in ((m.func_round_down, down, DOWN), (m.func_round_up, up, UP)):
        deprecations.clear()
        if isinstance(expected, type):
            with pytest.raises(expected):
                func(num, decimals)
        else:
            result = func(num, decimals)
            assert type(result) is float and result == expected
        assert logged(deprecations) == [message]


def test_round_down_and_up_default_to_whole_numbers(deprecations):
    assert m.func_round_down(3.7) == 3.0
    assert m.func_round_up(3.7) == 4.0


@pytest.mark.parametrize("func", [m.func_floor, m.func_ceil, m.func_fix, m.func_round_down, m.func_round_up])
@pytest.mark.parametrize(
    "value",
    [3, -7, 0, True, 1.5, NAN, np.int64(3), np.float64(1.5), None, "abc", "5", np.array([1.5, 2.5]), obj(1, None)],
)
def test_a_huge_precision_acts_as_one_just_past_the_float_range(deprecations, func, value):
    # Built exactly, ten to the billionth power takes hours; the answer is that of 400 decimals.
    assert_same_outcome(outcome(func, value, 10**9), outcome(func, value, 400), value)


@pytest.mark.parametrize("x", [1.5, 2.675, -0.0, 5e-324, 1.7976931348623157e308, NAN, INF, "0.1", 10])
def test_to_float_fixed_past_every_digit_of_a_float(deprecations, x):
    # A billion digits after the point would be a gigabyte of zeros.
    assert_same_outcome(outcome(m.func_to_float_fixed, x, 10**9), outcome(m.func_to_float_fixed, x, 1100), x)
    with pytest.raises(ValueError, match="precision too big"):
        m.func_to_float_fixed(x, 2**31)


def test_older_forms_look_the_logger_up_at_each_call(monkeypatch):
    seen = []
    monkeypatch.setattr(m.log, "deprecated", seen.append)
    m.func_round_up(1.25, 1)
    assert seen == [UP]
