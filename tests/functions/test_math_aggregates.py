"""Sums and products, statistics, weighted average, extremes, differences and the finance conversions."""

import math
import re
import warnings

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import math as m

from cells import obj
from math_checks import INF, NAN, check

# numpy's floating-point warnings (log of 0, square root of a negative, ...) are
# part of the behaviour under the default error state, not faults.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

# --- sums and products -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "func, value, expected, kind",
    [
        (m.func_sum, None, 0.0, "float"),
        (m.func_sum, -5, -5, "int"),
        (m.func_sum, "-5.567", -5.567, "float"),
        (m.func_sum, np.array([], dtype=float), 0.0, "float"),
        (m.func_sum, obj(None), 0.0, "float"),
        (m.func_sum, np.array([2.5, 3.7, 1.8, -4.2]), 3.8, "float"),
        (m.func_sum, obj(1, None, 3), 4.0, "float"),
        (m.func_sum, np.array([1, 2, 3]), 6, "int"),
        (m.func_sum, np.array(["-1", "0", "1"]), 0, "int"),
        (m.func_sum, np.array([True, False, True]), 2, "int"),
        (m.func_sum, np.array([], dtype=object), 0, "int"),
        (m.func_sum, [1.0, 2.0, 3.0], 6.0, "float"),
        (m.func_sum, np.array([1, INF]), INF, "float"),
        (m.func_sum, np.array([INF, -INF]), None, None),
        (m.func_sum, np.array([1, 2], dtype=np.int8), 3, "int"),
        (m.func_sum, np.array([1, 2], dtype=np.uint32), 3, None),
        (m.func_prod, None, 1.0, "float"),
        (m.func_prod, "5.123", 5.123, "float"),
        (m.func_prod, np.array([], dtype=float), 1.0, "float"),
        (m.func_prod, obj(None), 1.0, "float"),
        (m.func_prod, obj(1, 2, 3, 4, None), 24.0, "float"),
        (m.func_prod, np.array([-1, 2, -3, 4]), 24, "int"),
        (m.func_prod, np.array(["-1", "2", "-3", "4"]), 24, "int"),
        (m.func_prod, np.array([], dtype=object), 1, "int"),
        (m.func_prod, np.array([INF, 0]), None, None),
    ],
)
def test_sum_and_prod(func, value, expected, kind):
    with np.errstate(invalid="ignore"):
        check(func(value), expected, kind)


@pytest.mark.parametrize(
    "func, value, expected, kind",
    [
        (m.func_cumsum, np.array([], dtype=float), [], "float"),
        (m.func_cumsum, obj(None), [0.0], "float"),
        (m.func_cumsum, np.array([5]), [5], "int"),
        (m.func_cumsum, np.array([1, -1, 1]), [1, 0, 1], "int"),
        (m.func_cumsum, obj(0, 1, 2, None), [0.0, 1.0, 3.0, 3.0], "float"),
        (m.func_cumsum, np.array(["1", "-1", "1"]), [1, 0, 1], "int"),
        (m.func_cumsum, np.array(["1.1", "-2.2", "3.3"]), [1.1, -1.1, 2.2], "float"),
        (m.func_cumsum, 5, [5], "int"),
        (m.func_cumsum, None, [0.0], "float"),
        (m.func_cumsum, np.array([INF, -INF, 1]), [INF, None, None], "object"),
        (m.func_cumsum, np.array([1.0, 2.0, 3.0, NAN]), [1.0, 3.0, 6.0, 6.0], "float"),
        (m.func_cumprod, np.array([], dtype=float), [], "float"),
        (m.func_cumprod, obj(None), [1.0], "float"),
        (m.func_cumprod, np.array([1, -2, -1]), [1, -2, 2], "int"),
        (m.func_cumprod, obj(1, 2, 3, None), [1.0, 2.0, 6.0, 6.0], "float"),
        (m.func_cumprod, np.array(["1.1", "-2.2", "3.3"]), [1.1, -2.42, -7.986], "float"),
        (m.func_cumprod, obj(1.0, 2.0, 3.0, NAN, None), [1.0, 2.0, 6.0, 6.0, 6.0], "float"),
    ],
)
def test_running_sums_and_products(func, value, expected, kind):
    with np.errstate(invalid="ignore"):
        check(func(value), expected, kind)


@pytest.mark.parametrize(
    "func, value, expected",
    [
        # Past 64 bits the exact result is taken in floats instead of wrapping around.
        (m.func_prod, np.array([10**10, 10**10]), 1e20),
        (m.func_sum, np.array([-(2**63), -1]), -(2.0**63) - 1),
        (m.func_prod, np.array(["10000000000", "10000000000"]), 1e20),
        (m.func_prod, np.array([2**32, 2**32], dtype=np.uint64), 2.0**64),
        (m.func_cumsum, np.array([2**62, 2**62, 1]), [2.0**62, 2.0**63, 2.0**63 + 1]),
        (m.func_cumprod, np.array([10**10, 10**10, 0]), [1e10, 1e20, 0.0]),
    ],
)
def test_integer_overflow_is_computed_in_floats(func, value, expected):
    result = func(value)
    if isinstance(expected, list):
        assert result.dtype == np.float64
        assert result.tolist() == expected
    else:
        assert isinstance(result, np.float64) and result == expected
        assert result != 7766279631452241920


@pytest.mark.parametrize(
    "func, value, expected",
    [
        (m.func_prod, np.array([2**31, 2**31, -2]), -(2**63)),
        (m.func_sum, np.array([2**63 - 1, 0]), 2**63 - 1),
        # Only the total must fit: numpy's wrapped partial sums come back to it exactly.
        (m.func_sum, np.array([2**62, 2**62, -(2**62)]), 2**62),
        (m.func_prod, np.array([-(2**63), -1, -1]), -(2**63)),
        (m.func_prod, np.array([10**10, 10**10, 10**10, 0]), 0),
        (m.func_cumprod, np.array([3, 0, 2**62, 2**62]), [3, 0, 0, 0]),
        (m.func_cumprod, np.array([100000, 100000], dtype=np.int32), [100000, 10000000000]),
    ],
)
def test_integer_results_at_the_edge_of_the_range_stay_exact(func, value, expected):
    result = func(value)
    if isinstance(expected, list):
        assert result.dtype == np.int64 and result.tolist() == expected
    else:
        assert isinstance(result, np.int64) and int(result) == expected


# Pairs of factors whose exact products lie at the edges of the 64-bit range: -2**63 and 2**63 - 1
# (= 7 * 1317624576693539401) fit, one past either does not.
EDGE_PRODUCTS = [
    ([-(2**62), 2], True),
    ([-3074457345618258603, 3], False),
    ([7, 1317624576693539401], True),
    ([-7, -1317624576693539401], True),
    ([2**62, 2], False),
    ([-(2**62), -2], False),
]


@pytest.mark.parametrize("factors, fits", EDGE_PRODUCTS)
@pytest.mark.parametrize("given_as", ["list", "int64 array"])
def test_products_one_past_the_64_bit_range_are_taken_in_floats(factors, fits, given_as):
    # Wrapped around, one past either edge lands at the other: -2**63 - 1 would read 2**63 - 1.
    exact = math.prod(factors)
    value = list(factors) if given_as == "list" else np.array(factors, dtype=np.int64)
    for result in (m.func_prod(value), Expression().solve("prod(x)", {"x": value})):
        if fits:
            assert type(result) in (int, np.int64) and int(result) == exact
        else:
            assert type(result) in (float, np.float64) and result == float(exact)
    running = m.func_cumprod(np.array(factors, dtype=np.int64))
    assert running.dtype == (np.int64 if fits else np.float64)
    assert running[-1] == (exact if fits else float(exact))


def test_unsigned_totals_keep_numpys_type():
    assert m.func_sum(np.array([1, 2], dtype=np.uint8)).dtype == np.uint64
    assert m.func_cumsum(np.array([1, 2], dtype=np.int16)).dtype == np.int64


# --- statistics ---------------------------------------------------------------------------------

STATS = {
    "mean": lambda v: m.func_mean(v),
    "var": lambda v: m.func_var(v),
    "std": lambda v: m.func_std(v),
    "median": lambda v: m.func_median(v),
    "quantile": lambda v: m.func_quantile(v, 0.5),
    "percentile": lambda v: m.func_percentile(v, 50),
}


@pytest.mark.parametrize(
    "value, expected",
    [
        (np.array([], dtype=float), dict.fromkeys(STATS, 0.0)),
        (obj(None), dict.fromkeys(STATS, 0.0)),
        (
            np.array([5, 10, 15]),
            dict(mean=10, var=50 / 3, std=4.08248290463863, median=10, quantile=10, percentile=10),
        ),
        (
            np.array(["-5.5", "-10.5", "-15.5"]),
            dict(mean=-10.5, var=50 / 3, std=4.08248290463863, median=-10.5, quantile=-10.5, percentile=-10.5),
        ),
        (
            obj(None, 7, -5, 5.5, -5.5),
            dict(mean=0.4, var=26.74, std=5.171073389539158, median=0.0, quantile=0.0, percentile=0.0),
        ),
        (
            np.array([7, -5, 5.5, -5.5]),
            dict(mean=0.5, var=33.375, std=5.777110004145672, median=0.25, quantile=0.25, percentile=0.25),
        ),
        ("10.5", dict(mean=10.5, var=0.0, std=0.0, median=10.5, quantile=10.5, percentile=10.5)),
        ("abc", dict.fromkeys(STATS, 0.0)),
        ("", dict.fromkeys(STATS, 0.0)),
    ],
)
def test_statistics(value, expected):
    for name, func in STATS.items():
        assert func(value) == pytest.approx(expected[name], rel=1e-12), name


def test_statistics_after_drop_nan():
    cleaned = m.func_drop_nan(obj(None, "7", "-5", "5.5", "-5.5"))
    assert m.func_mean(cleaned) == 0.5
    assert m.func_median(cleaned) == 0.25
    assert m.func_mean(m.func_drop_nan(obj(None))) == 0.0


@pytest.mark.parametrize(
    "method, expected",
    [("linear", 10.25), ("lower", 9.5), ("higher", 11), ("midpoint", 10.25), ("nearest", 11)],
)
def test_quantile_methods(recwarn, method, expected):
    data = np.array([13, 7, 9.5, 11])
    assert m.func_quantile(data, 0.5, method) == expected
    assert m.func_percentile(data, 50, method) == expected
    assert m.func_percentile(data, "50", method) == expected
    # numpy's deprecated keyword is not used.
    assert not [w for w in recwarn if issubclass(w.category, DeprecationWarning)]


def test_quantile_of_integers_keeps_the_entry_type():
    assert isinstance(m.func_quantile(np.array([1, 2, 3, 4]), 0.5, "lower"), np.integer)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: m.func_quantile(np.array([1.0]), "invalid"), ValueError),
        (lambda: m.func_percentile(np.array([1.0]), "invalid"), ValueError),
        (lambda: m.func_percentile(np.array([1.0]), 50, "invalid"), ValueError),
        (lambda: m.func_quantile(np.array([1.0]), 50), ValueError),
        (lambda: m.func_quantile(np.array([1.0]), None), TypeError),
        (lambda: m.func_mean(np.array([[1, 2], [3, 4]])), TypeError),
    ],
)
def test_statistics_errors(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("func", list(STATS.values()) + [m.func_average, m.func_min, m.func_max, m.func_absmax])
@pytest.mark.parametrize("value, type_name", [(None, "NoneType"), (5, "int"), (np.float64(1.5), "numpy.float64")])
def test_reductions_refuse_values_without_length(func, value, type_name):
    with pytest.raises(TypeError, match=f"^object of type '{type_name}' has no len\\(\\)$"):
        func(value)


def test_empty_input_wins_over_bad_options():
    assert m.func_quantile(np.array([]), "invalid", "nope") == 0.0
    assert m.func_average(np.array([]), np.array([1, 2])) == 0.0


# --- weighted average ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, weights, expected",
    [
        (np.array([5, 10, 15]), None, 10.0),
        (np.array(["-5.5", "-10.5", "-15.5"]), None, -10.5),
        (obj(None, 7, -5, 5.5, -5.5), None, 0.4),
        (obj(None, None), None, 0.0),
        (np.array([5, 10, 15]), np.array([3, 1, 1]), 8.0),
        (np.array([-5.5, -10.5, -15.5]), np.array([3, 1, 1]), -8.5),
        (obj(None, -10.5, -15.5), obj(3, 1, None), -2.625),
        (np.array([5, 10, 15]), np.array([3, 0, -3]), 10.0),
        (obj(6, None, 15), obj(3, None, -3), 7.0),
        (np.array(["5", "15"]), np.array(["3", "-3"]), 10.0),
        (np.array([5, 15]), obj(None, None), 10.0),
        (np.array([INF, 1.0]), None, 0.5),
    ],
)
def test_average(value, weights, expected):
    assert m.func_average(value, weights) == pytest.approx(expected, rel=1e-12)


def test_average_errors():
    with pytest.raises(ValueError, match="^Value and weights must have the same length.$"):
        m.func_average(obj(None, -10.5, -15.5), obj(3, None))
    with pytest.raises(TypeError):
        m.func_average(np.array([1.0]), 5)


# --- extremes -----------------------------------------------------------------------------------

EXTREMES = {"min": m.func_min, "max": m.func_max, "absmax": m.func_absmax}


@pytest.mark.parametrize(
    "value, min_, max_, absmax",
    [
        (np.array([5, 10, 15]), 5, 15, 15),
        (np.array([-5, -10, -15]), -15, -5, -15),
        (np.array([5.5, 10.5, 15.5]), 5.5, 15.5, 15.5),
        (obj(None, 5, -5, 5.5, -5.5), -5.5, 5.5, 5.5),
        (obj(None, "5", "-5", "5.5", "-5.5"), -5.5, 5.5, 5.5),
        (np.array([-3, 2]), -3, 2, -3),
    ],
)
def test_extremes(value, min_, max_, absmax):
    for name, expected in (("min", min_), ("max", max_), ("absmax", absmax)):
        result = EXTREMES[name](value)
        assert result == expected, name
        if all(isinstance(cell, int) for cell in (min_, max_, absmax)) and value.dtype.kind == "i":
            assert isinstance(result, np.integer), name


@pytest.mark.filterwarnings("ignore:All-NaN")
@pytest.mark.parametrize("name", EXTREMES)
@pytest.mark.parametrize(
    "value, default, expected",
    [
        (np.array([]), 0.0, 0.0),
        (np.array([]), 10.0, 10.0),
        (np.array([]), "10.0", 10.0),
        ([], 1, 1.0),
        (obj(None, None), 0.0, 0.0),
        (obj(None, None), 1, 1.0),
        ([NAN, NAN], 1, 1.0),
    ],
)
def test_extremes_default(name, value, default, expected):
    result = EXTREMES[name](value, default)
    assert result == expected
    assert isinstance(result, float)


@pytest.mark.filterwarnings("ignore:All-NaN")
@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("min", [INF], INF),
        ("min", [INF, 2.0], 2.0),
        ("min", [-INF, 2.0], -INF),
        ("max", [INF, 2.0], INF),
        ("max", [-INF, 2.0], 2.0),
        ("max", [NAN, 2.0], 2.0),
        ("absmax", [INF, 2.0], 2.0),
        ("absmax", [-INF], 1.0),
    ],
)
def test_extremes_and_infinities(name, value, expected):
    assert EXTREMES[name](np.array(value), 1) == expected


@pytest.mark.parametrize("name", EXTREMES)
def test_extremes_bad_default(name):
    with pytest.raises(ValueError, match="could not convert string to float: 'invalid'"):
        EXTREMES[name](np.array([5.5, 10.5]), "invalid")
    with pytest.raises(TypeError):
        EXTREMES[name](np.array([]), None)


@pytest.mark.parametrize("name", ["min", "max"])
def test_extremes_of_nothing_give_any_float_default(name):
    assert EXTREMES[name]([], INF) == INF
    assert EXTREMES[name]([], -INF) == -INF
    assert math.isnan(EXTREMES[name]([], NAN))


def test_extremes_default_by_keyword():
    assert m.func_min(obj(None), default=1) == 1.0


# --- differences, returns, moving average, correlation ---------------------------------------------


@pytest.mark.parametrize(
    "value, expected, kind",
    [
        (np.array([], dtype=float), [], "float"),
        (obj(None), [], "float"),
        (np.array([1]), [], "int"),
        (obj(None, None), [0.0], "float"),
        (obj(1, None, 3, None), [-1.0, 3.0, -3.0], "float"),
        (np.array([-1, 2, -3, 4]), [3, -5, 7], "int"),
        (np.array(["-1", "2", "-3", "4"]), [3, -5, 7], "int"),
        (np.array(["1.5", "2.7", "3.6", "4.8"]), [1.2000000000000002, 0.8999999999999999, 1.1999999999999997], "float"),
    ],
)
def test_diff(value, expected, kind):
    result = m.func_diff(value)
    check(result, expected, kind)
    assert result.tolist() == expected


def test_diff_of_a_number_fails_in_numpy():
    with pytest.raises(ValueError, match="diff requires input that is at least one dimensional"):
        m.func_diff(5)


@pytest.mark.parametrize(
    "arr, window, expected",
    [
        (np.array([], dtype=float), 0, []),
        (np.array([], dtype=float), "invalid", []),
        (np.array([1, 2, 3, 4, 5]), 0, [0.0] * 5),
        (np.array([1, 2, 3, 4, 5]), 2, [0.0, 0.0, 2.0, 2.0, 2.0]),
        (np.array([-1, -2, -3, -4, -5]), -2, [2.0, 2.0, 2.0, 0.0, 0.0]),
        (np.array(["1.1", "2.2", "3.3", "4.4", "5.5"]), 2, [0.0, 0.0, 2.2, 2.2, 2.2]),
        (np.array([-1.1, -2.2, -3.3, -4.4, -5.5]), -2, [2.2, 2.2, 2.2, 0.0, 0.0]),
        (obj(None, 2, 3, 4, None), 2, [0.0, 0.0, 3.0, 2.0, -3.0]),
        (obj(None, 2, 3, 4, None), -2, [-3.0, -2.0, 3.0, 0.0, 0.0]),
        (obj(None, 2, 3, 4, None), 2.7, [0.0, 0.0, 3.0, 2.0, -3.0]),
        (np.array([1.0, 2.0, 3.0]), 3, [0.0, 0.0, 0.0]),
        (np.array([1.0, 2.0, 3.0]), -7, [0.0, 0.0, 0.0]),
        (np.array([1.0, 2.0, 3.0]), 2**70, [0.0, 0.0, 0.0]),
        (np.array([1.7e308, -1.7e308]), 1, [0.0, 0.0]),
    ],
)
def test_return(arr, window, expected):
    with np.errstate(over="ignore"):
        result = m.func_return(arr, window)
    check(result, expected, "float")


@pytest.mark.parametrize("window, error", [("invalid", ValueError), (None, TypeError)])
def test_return_bad_window(window, error):
    with pytest.raises(error):
        m.func_return(np.array([1.0, 2.0]), window)


def test_return_uses_the_shift_bound_in_the_module(monkeypatch):
    calls = []
    original = m.func_shift_

    def shift(arr, window, fill_value=None):
        calls.append(window)
        return original(arr, window, fill_value)

    monkeypatch.setattr(m, "func_shift_", shift)
    check(m.func_return(np.array([1.0, 4.0]), 1), [0.0, 3.0], "float")
    assert calls == [1]


@pytest.mark.parametrize(
    "arr, window, expected",
    [
        (np.array([1, 2, 3, 4, 5]), 2, [1.5, 2.5, 3.5, 4.5]),
        (np.array([-1, -2, -3, -4, -5]), 2, [-1.5, -2.5, -3.5, -4.5]),
        (np.array([1, 2, 3, 4, 5]), 5, [3.0]),
        (np.array(["-1.1", "-2.2", "-3.3", "-4.4", "-5.5"]), 2, [-1.65, -2.75, -3.85, -4.95]),
        (obj(None, 2, 3, 4, 5), 2, [1.0, 2.5, 3.5, 4.5]),
        (np.array([1, 2]), 3, [1.0, 1.0]),
        (np.array([1, 2]), "2", [1.5]),
    ],
)
def test_ma(arr, window, expected):
    check(m.func_ma(arr, window), expected, "float")


@pytest.mark.parametrize(
    "arr, window, message",
    [
        # numpy names the empty argument "v" or, from 2.2 on, "a".
        (np.array([1, 2]), 0, "^[av] cannot be empty$"),
        (np.array([], dtype=float), 2, "^[av] cannot be empty$"),
        (np.array([1, 2]), -1, "^negative dimensions are not allowed$"),
    ],
)
def test_ma_errors_are_numpys(arr, window, message):
    with pytest.raises(ValueError, match=message):
        m.func_ma(arr, window)


@pytest.mark.parametrize(
    "x, y, mode, expected, kind",
    [
        (np.array([1, 2, 3]), np.array([1, 2, 3]), "valid", [14], "int"),
        (np.array([-1, -2, -3]), np.array([-1, -2, -3]), "valid", [14], "int"),
        (obj(None, 2, 3), obj(None, 2, 3), "valid", [13], "float"),
        (np.array(["-1.1", "-2.2", "-3.3"]), np.array([-1.1, -2.2, -3.3]), "valid", [16.94], "float"),
        (np.array([1, 2, 3]), np.array([1, 2, 3]), "full", [3, 8, 14, 8, 3], "int"),
        (np.array([1, 2, 3]), np.array([1, 2, 3]), "same", [8, 14, 8], "int"),
    ],
)
def test_correlate(x, y, mode, expected, kind):
    check(m.func_correlate(x, y, mode), expected, kind)


def test_correlate_errors_are_numpys():
    with pytest.raises(ValueError, match="first array argument cannot be empty"):
        m.func_correlate(np.array([]), np.array([1.0]))


def test_correlate_unknown_mode_answers_as_numpy_does():
    # numpy refuses an unknown mode from 2.1 on; 2.0 only warns and correlates in "valid" mode.
    x, y = np.array([1.0, 2.0, 3.0]), np.array([1.0, 2.0])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            expected = np.correlate(x, y, "sideways")
        except ValueError as refusal:
            with pytest.raises(ValueError, match=re.escape(str(refusal))):
                m.func_correlate(x, y, "sideways")
            return
    with pytest.warns(DeprecationWarning):
        got = m.func_correlate(x, y, "sideways")
    assert got.tolist() == expected.tolist()


# --- annualisation, risk conversions, scaling ---------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((None,), {}, None),
        ((0.0,), {}, 0.0),
        ((10.0,), {}, 70.9929573971954),
        ((0.1,), {}, 0.709929573971954),
        ((1.0,), {}, 7.0992957397195395),
        ((2.0,), {}, 14.198591479439079),
        ((5.0, 1.0), {}, 79.37253933193772),
        ((5.0, 1.0, 252), {}, 79.37253933193772),
        ((5.0,), {"horizon": 1.0, "year_base": 252}, 79.37253933193772),
        (("-5.0", "1.0"), {}, -79.37253933193772),
        ((3.0, 10.0, 360.0), {}, 18.0),
    ],
)
def test_annualize(args, kwargs, expected):
    result = m.func_annualize(*args, **kwargs)
    check(result, expected)
    if expected is not None:
        assert result == pytest.approx(expected, rel=1e-15)


def test_annualize_arrays_and_errors():
    check(m.func_annualize(obj(None)), [None], "object")
    check(
        m.func_annualize(np.array(["0.0", "5.0", "-5.0"]), "1.0"), [0.0, 79.37253933193772, -79.37253933193772], "float"
    )
    check(m.func_annualize(obj(0.1, NAN, None)), [0.709929573971954, None, None], "object")
    with pytest.raises(ValueError, match="could not convert string to float: 'invalid'"):
        m.func_annualize(5.0, "invalid")
    with pytest.raises(ValueError, match="could not convert string to float: 'invalid'"):
        m.func_annualize(5.0, 1.0, "invalid")
    with pytest.raises(ZeroDivisionError):
        m.func_annualize(5.0, 1.0, 0)


@pytest.mark.parametrize(
    "args, var, cvar, vol",
    [
        ((0.1,), -0.16448536269514724, -0.20627128075074264, -0.06079568319117692),
        ((-0.1,), 0.16448536269514724, 0.20627128075074264, 0.06079568319117692),
        ((0.2, 0.99), -0.46526957480816816, -0.5330428440691611, -0.08597166495679866),
        (("0.2", "0.99"), -0.46526957480816816, -0.5330428440691611, -0.08597166495679866),
        (("-0.2", "0.99"), 0.46526957480816816, 0.5330428440691611, 0.08597166495679866),
        ((1.0, "0.90"), -1.2815515655446004, None, None),
    ],
)
def test_risk_conversions_to_the_last_digit(args, var, cvar, vol):
    assert m.func_vol_to_var(*args) == var
    if cvar is not None:
        assert m.func_vol_to_cvar(*args) == cvar
        assert m.func_var_to_vol(*args) == vol


@pytest.mark.parametrize("func", [m.func_vol_to_var, m.func_vol_to_cvar, m.func_var_to_vol])
def test_risk_conversions_cells(func):
    assert func(None) is None
    zero = func(0.0)
    assert zero == 0.0 and math.copysign(1.0, zero) == -1.0
    check(func(obj(None)), [None], "object")
    expected = [func(0.0), func(0.2, "0.99"), func(-0.2, "0.99")]
    check(func(np.array(["0.0", "0.2", "-0.2"]), "0.99"), expected, "float")
    with pytest.raises(KeyError):
        func(1.0, 0.9)
    with pytest.raises(KeyError):
        func(None, "0.999")


def test_risk_conversion_level_errors():
    with pytest.raises(ValueError, match="could not convert string to float: 'invalid'"):
        m.func_vol_to_cvar(1.0, "invalid")
    for func in (m.func_vol_to_var, m.func_var_to_vol):
        with pytest.raises(KeyError):
            func(1.0, "invalid")


@pytest.mark.parametrize(
    "value, limits, expected",
    [
        (obj(None), (), [1.0]),
        (np.array([0]), (), [1.0]),
        (np.array([-5]), (), [-1.0]),
        (np.array([2, 2, 2]), (), [1.0, 1.0, 1.0]),
        (obj(1, None, -1, None), (), [1.0, 0.0, -1.0, 0.0]),
        (np.array([1, 2, 3, 4, 5]), (), [0.0, 0.25, 0.5, 0.75, 1.0]),
        (obj(1.0, 2.0, NAN, None), (), [0.5, 1.0, 0.0, 0.0]),
        (np.array([-1, -2, -3, -4, -5]), (), [-1e-08, -0.25000001, -0.50000001, -0.75000001, -1.00000001]),
        (np.array([-2, -1, 3, 4, 5]), (-2, 2), [-2.00000001, -1e-08, 0.0, 1.0, 2.0]),
        (np.array(["-2", "-1", "3", "4", "5"]), ("-2", "2"), [-2.00000001, -1e-08, 0.0, 1.0, 2.0]),
        (np.array([], dtype=float), (), []),
    ],
)
def test_scale(value, limits, expected):
    result = m.func_scale(value, *limits)
    assert result.dtype == np.float64
    np.testing.assert_allclose(result, expected, rtol=0, atol=1e-12)


def test_scale_scalars_and_errors():
    assert m.func_scale(3) == 1.0
    assert m.func_scale(0) == 1.0
    assert m.func_scale(-3) == -1.0
    with pytest.raises(ValueError, match="could not convert string to float: 'invalid'"):
        m.func_scale(np.array([1.0]), "invalid")
    with pytest.raises(ValueError, match="could not convert string to float: 'invalid'"):
        m.func_scale(np.array([1.0]), -1.0, "invalid")
