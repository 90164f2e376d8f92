"""Integer results that never wrap around, booleans as numbers, rounding past the float range,
complex object arrays and byte-swapped arrays in the math library."""

import warnings

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import math as m
from zentrim.sdk.engines.expression.functions.base import get_functions

from cells import obj
from math_checks import INF, check

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

TOP = 2**63 - 1
BOTTOM = -(2**63)


# --- integer results leave int64 for floats, and only then -------------------------------------


@pytest.mark.parametrize(
    "func, args, expected, kind",
    [
        (m.func_power, (10, 19), 1e19, "float"),
        (m.func_power, (2, 64), 2.0**64, "float"),
        (m.func_power, (10, 100000000), INF, "float"),
        (m.func_power, (2, 63), 2.0**63, "float"),
        (m.func_power, (-2, 63), BOTTOM, "int"),
        (m.func_power, (np.int64(10), 18), 10**18, "int"),
        (m.func_power, (np.array([3, 3037000500]), 2), [9.0, 3037000500.0**2], "float"),
        (m.func_power, (np.array([3037000499, -3037000499]), 2), [3037000499**2] * 2, "int"),
        (m.func_power, (np.array([-1, 1, 0]), 10**8), [1, 1, 0], "int"),
        (m.func_power, (np.array([100], dtype=np.int8), 2), [10000.0], "float"),
        (m.func_power, (np.array([2**32], dtype=np.uint64), 2), [2.0**64], "float"),
        (m.func_square, (3037000500,), 3037000500.0**2, "float"),
        (m.func_square, (-3037000499,), 3037000499**2, "int"),
        (m.func_square, (np.array([2**32, 3]),), [2.0**64, 9.0], "float"),
        (m.func_diff, (np.array([BOTTOM, TOP]),), [2.0**64], "float"),
        (m.func_diff, (np.array([TOP, BOTTOM]),), [-(2.0**64)], "float"),
        (m.func_diff, (np.array([-(2**62), 2**62 - 1, 0]),), [TOP, 1 - 2**62], "int"),
        (m.func_diff, (np.array([3, 1], dtype=np.uint64),), [-2.0], "float"),
        (m.func_round, (TOP, -1), 2.0**63, "float"),
        (m.func_round, (np.array([TOP, 6]), -1), [2.0**63, 10.0], "float"),
        (m.func_round, (np.array([1234, -1250]), -2), [1200, -1200], "int"),
        (m.func_correlate, (np.array([2**62, 2**62]), np.array([2, 2])), [2.0**64], "float"),
        (m.func_correlate, (np.array([2**62, -(2**62)]), np.array([2, 2])), [0], "int"),
        (m.func_correlate, (np.array([3, 2**62]), np.array([1, 1]), "full"), [3, 2**62 + 3, 2**62], "int"),
        (m.func_absmax, (np.array([BOTTOM, 5]),), BOTTOM, "int"),
        (m.func_absmax, (np.array([TOP, -TOP]),), TOP, "int"),
    ],
)
def test_integer_results_never_wrap_around(func, args, expected, kind):
    check(func(*args), expected, kind)


def random_integers(rng, size):
    """int64 cells of every magnitude, the ends of the range among them."""
    bits = rng.integers(0, 64, size)
    cells = [int(rng.integers(-(2 ** int(b)), 2 ** int(b), dtype=np.int64, endpoint=False)) for b in bits]
    ends = [BOTTOM, TOP, BOTTOM + 1, TOP - 1, -1, 0, 1]
    picks = rng.integers(0, len(ends), size)
    mask = rng.random(size) < 0.1
    return np.array([ends[p] if m else c for c, p, m in zip(cells, picks, mask, strict=True)], dtype=np.int64)


def exact_or_float(got, exact):
    """Integers equal to the exact results when they all fit int64; else floats close to them."""
    fits = all(BOTTOM <= e <= TOP for e in exact)
    assert got.dtype.kind == ("i" if fits else "f"), (got, exact)
    if fits:
        assert got.tolist() == exact
    else:
        assert got.tolist() == pytest.approx([float(e) for e in exact], rel=1e-12)


@pytest.mark.parametrize("seed", range(3))
def test_integer_results_against_exact_integers(seed):
    rng = np.random.default_rng(seed)
    for _ in range(150):
        size = int(rng.integers(1, 6))
        cells = random_integers(rng, size)
        if rng.random() < 0.5:
            # Small magnitudes, where every result fits.
            cells = cells % 3037000499
        values = [int(c) for c in cells]
        exponent = int(rng.integers(0, 5))
        exact_or_float(np.asarray(m.func_power(cells, exponent)), [v**exponent for v in values])
        exact_or_float(np.asarray(m.func_square(cells)), [v * v for v in values])
        exact_or_float(m.func_diff(cells), [b - a for a, b in zip(values, values[1:], strict=False)])
        other = random_integers(rng, int(rng.integers(1, 4)))
        full = m.func_correlate(cells, other, "full")
        right = [int(o) for o in other]
        exact = [
            sum(values[i] * right[i - k] for i in range(len(values)) if 0 <= i - k < len(right))
            for k in range(1 - len(right), len(values))
        ]
        exact_or_float(full, exact)
        digits = -int(rng.integers(1, 20))
        rounded = np.asarray(m.func_round(cells, digits))
        floats = np.round(cells.astype(np.float64), digits)
        if rounded.dtype.kind == "i":
            assert rounded.tolist() == np.round(cells, digits).tolist()
            assert ((floats >= -(2.0**63)) & (floats < 2.0**63)).all()
        else:
            assert rounded.tolist() == floats.tolist()
            assert not ((floats >= -(2.0**63)) & (floats < 2.0**63)).all()


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.uint8, np.uint32, np.uint64])
def test_integer_results_of_other_widths_against_exact_integers(dtype):
    # Results that fit keep the cells' own type and numpy's values; the others are floats.
    rng = np.random.default_rng(7)
    low, high = int(np.iinfo(dtype).min), int(np.iinfo(dtype).max)
    for _ in range(200):
        size = int(rng.integers(1, 5))
        top = [high, high // 2, 16][int(rng.integers(0, 3))]
        values = [
            int(v)
            for v in rng.integers(
                max(low, -top), top, size, endpoint=True, dtype=np.int64 if high < 2**63 else np.uint64
            )
        ]
        cells = np.array(values, dtype=dtype)
        other = cells[::-1].copy()
        exponent = int(rng.integers(0, 4))
        cases = [
            (m.func_power(cells, exponent), [v**exponent for v in values]),
            (m.func_square(cells), [v * v for v in values]),
            (m.func_diff(cells), [b - a for a, b in zip(values, values[1:], strict=False)]),
            (
                m.func_correlate(cells, other, "full"),
                [
                    sum(values[i] * values[::-1][i - k] for i in range(size) if 0 <= i - k < size)
                    for k in range(1 - size, size)
                ],
            ),
        ]
        for got, exact in cases:
            got = np.asarray(got)
            if all(low <= e <= high for e in exact):
                assert got.dtype == dtype and got.tolist() == exact, (values, got, exact)
            else:
                assert got.dtype.kind == "f", (values, got, exact)
                assert got.tolist() == pytest.approx([float(e) for e in exact], rel=1e-12)


def test_integer_weights_are_totalled_exactly():
    # The weights total 2**64, which wraps to 0 and would read as weights that cancel out.
    result = m.func_average(np.array([1, 1, 100]), np.array([TOP, TOP, 2]))
    assert result == pytest.approx(1.0)


# Weights whose exact total is 1 while numpy, summing them as floats, divides by 0.
CANCELLING = [9007199254740993, -9007199254740992]


@pytest.mark.parametrize(
    "value, weights",
    [
        (np.array([1.0, 3.0]), np.array(CANCELLING)),
        (np.array([1, 3]), np.array(CANCELLING)),
        ([1, 3], CANCELLING),
        (np.array([1.0, 3.0]), np.array(CANCELLING, dtype=float)),
        ([1.0, 3.0], [float(w) for w in CANCELLING]),
        (np.array([1.0, 3.0, 5.0]), np.array([1e16, 1.0, -1e16])),
        # Summed in float32, as numpy sums float32 values and weights.
        (np.array([1.0, 3.0, 5.0], dtype=np.float32), np.array([1e8, 1.0, -1e8], dtype=np.float32)),
    ],
)
def test_weights_that_numpy_totals_as_zero_give_the_plain_mean(value, weights):
    assert m.func_average(value, weights) == pytest.approx(np.mean(np.asarray(value, dtype=float)))


# Weights whose total lies within 1e-8 of zero give the plain mean, where
# numpy divides by the small total (or by the one weight that counts).
# Narrow integer weights of boolean or integer cells are totalled as numpy
# totals them, as floats: in their own type 256 would wrap to 0 and read as
# weights that cancel out.
NEAR_ZERO_AND_NARROW_WEIGHTS = [
    ([1.0, 2.0, 3.0], [0.1, 0.2, -0.3], 2.0),  # numpy: -7205759403792792.0
    ([1.0, 2.0, 3.0], [1e-9, 0.0, 0.0], 2.0),  # numpy: 1.0
    ([1.0, 2.0, 3.0], [1e-8, 0.0, 0.0], 2.0),  # the bound itself
    ([1.0, 2.0, 3.0], [2e-8, 0.0, 0.0], 1.0),  # past it: numpy's answer
    (np.array([True, False, True]), np.array([100, 100, 56], dtype=np.int8), 0.609375),
    (np.array([True, False]), np.array([200, 56], dtype=np.uint8), 0.78125),
    (np.array([True, True]), np.array([200, 56], dtype=np.uint8), 1.0),
    (np.array([1, 0], dtype=np.int8), np.array([200, 56], dtype=np.uint8), 0.78125),
]


@pytest.mark.parametrize("value, weights, expected", NEAR_ZERO_AND_NARROW_WEIGHTS)
def test_weights_near_zero_give_the_plain_mean_and_narrow_integer_weights_do_not_wrap(value, weights, expected):
    got = m.func_average(value, weights)
    assert type(got) is np.float64 and got == expected, (got, expected)
    if not np.isclose(np.sum(np.asarray(weights, dtype=float)), 0.0, rtol=0, atol=1e-8):
        assert got == np.average(np.asarray(value), weights=np.asarray(weights))


def test_weights_that_numpy_totals_as_zero_give_the_plain_mean_in_a_formula():
    assert Expression().solve("average(x, w)", {"x": [1, 3], "w": CANCELLING}) == pytest.approx(2.0)


@pytest.mark.parametrize("func", [m.func_vol_to_var, m.func_var_to_vol, m.func_vol_to_cvar])
@pytest.mark.parametrize(
    "value, expected",
    [
        (np.array([INF, -INF, np.nan]), [-INF, INF, None]),
        # (a text past the largest float is read as infinite by some pandas releases only)
        (np.array(["inf", INF, None], dtype=object), [-INF, -INF, None]),
        (INF, -INF),
        (-INF, INF),
    ],
    ids=repr,
)
def test_risk_conversions_keep_infinite_results_and_none_only_for_what_is_no_number(func, value, expected):
    got = func(value)
    if isinstance(expected, list):
        assert got.tolist() == expected, got
    else:
        assert type(got) is np.float64 and got == expected


@pytest.mark.parametrize("func", [m.func_vol_to_var, m.func_var_to_vol, m.func_vol_to_cvar])
def test_risk_conversions_of_the_most_negative_integer_keep_its_sign(func):
    result = func(np.array([BOTTOM, 1]))
    assert result.tolist() == func(np.array([float(BOTTOM), 1.0])).tolist()
    assert np.sign(result[0]) == -np.sign(result[1])


@pytest.mark.parametrize("func", [m.func_vol_to_var, m.func_var_to_vol, m.func_vol_to_cvar])
@pytest.mark.parametrize(
    "unsigned, signed",
    [
        (np.array([1, 0, 200], dtype=np.uint8), np.array([1, 0, 200])),
        (np.array([3, 2**63], dtype=np.uint64), np.array([3.0, 2.0**63])),
        (np.uint64(7), np.int64(7)),
    ],
)
def test_risk_conversions_of_unsigned_integers_negate_without_wrapping(func, unsigned, signed):
    got, want = func(unsigned), func(signed)
    assert np.asarray(got).tolist() == np.asarray(want).tolist()


# --- booleans are 1 and 0 -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "func, args",
    [
        (m.func_quantile, (0.5,)),
        (m.func_quantile, (0.25, "lower")),
        (m.func_percentile, (50,)),
        (m.func_percentile, (90, "nearest")),
        (m.func_vol_to_var, ()),
        (m.func_var_to_vol, ("0.99",)),
        (m.func_vol_to_cvar, ("0.90",)),
    ],
)
@pytest.mark.parametrize(
    "flags, numbers",
    [
        (np.array([True, False, True, True]), np.array([1, 0, 1, 1])),
        (obj(True, False, False), np.array([1, 0, 0])),
    ],
)
def test_booleans_count_as_one_and_zero(func, args, flags, numbers):
    got, want = func(flags, *args), func(numbers, *args)
    assert np.asarray(got).tolist() == np.asarray(want).tolist()
    assert np.asarray(got).dtype.kind == "f"


@pytest.mark.parametrize("func", [m.func_vol_to_var, m.func_var_to_vol, m.func_vol_to_cvar])
@pytest.mark.parametrize("flag, number", [(True, 1), (np.True_, 1), (np.False_, 0)])
def test_a_boolean_scalar_counts_as_its_number(func, flag, number):
    assert func(flag) == func(number)


# --- rounding past the float range ------------------------------------------------------------

SCALED = [m.func_floor, m.func_ceil, m.func_fix]


@pytest.mark.parametrize("func", SCALED + [m.func_round])
@pytest.mark.parametrize(
    "value, precision, expected, kind",
    [
        (2.5, 308, 2.5, "float"),
        (-1.5, 308, -1.5, "float"),
        (1e300, 10, 1e300, "float"),
        (-1e308, 2, -1e308, "float"),
        (np.float64(1.7e308), 1, 1.7e308, "float"),
        (np.array([-1e308, 1.25, 1e308]), 2, [-1e308, 1.25, 1e308], "float"),
        (np.array([1.5, 1e300, -1e300]), 300, [1.5, 1e300, -1e300], "float"),
        (obj(-1e308, None, "1e308"), 2, [-1e308, None, 1e308], "object"),
        (obj(2.5, None, "abc"), 308, [2.5, None, None], "object"),
        (INF, 308, INF, "float"),
    ],
)
def test_a_scaling_past_the_float_range_keeps_the_value(func, value, precision, expected, kind):
    check(func(value, precision), expected, kind)


@pytest.mark.parametrize("name", ["round", "floor", "ceil", "fix"])
@pytest.mark.parametrize("formula", ["{name}(x, 2)", "{name}(-1e308, 2)", 'apply(x, "{name}", 2)', "{name}(x, p)"])
def test_a_scaling_past_the_float_range_keeps_the_value_through_the_engine(name, formula):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        got = Expression().solve(formula.format(name=name), {"x": [-1e308, 1e308, None], "p": 2})
    assert got == (-1e308 if "(-1e308" in formula else [-1e308, 1e308, None])


@pytest.mark.parametrize("func", SCALED)
@pytest.mark.parametrize(
    "value, precision, expected",
    [
        (2**62, 2, 2.0**62),
        (np.array([2**62, -(2**62), 7]), 5, [2.0**62, -(2.0**62), 7.0]),
        (np.int64(TOP), 18, float(TOP)),
    ],
)
def test_an_integer_scaled_past_int64_keeps_its_value(func, value, precision, expected):
    check(func(value, precision), expected, "float")


@pytest.mark.parametrize("func", SCALED)
@pytest.mark.parametrize("precision", [40, 300])
def test_narrow_floats_scaled_past_their_range_keep_value_and_type(func, precision):
    value = np.array([1.5, -3e38], dtype=np.float32)
    result = func(value, precision)
    assert result.dtype == func(value, 2).dtype == np.float32
    assert result.tolist() == value.tolist()


@pytest.mark.parametrize("func", SCALED)
@pytest.mark.parametrize("value", [1.5, 2.5, -2.5])
def test_floor_ceil_fix_at_the_end_of_the_float_range(func, value):
    assert func(value, 308) == value
    for precision in (309, 400):
        with pytest.raises(OverflowError):
            func(value, precision)


@pytest.mark.parametrize("value, precision", [(1.5, 400), (-2.5, 309), (1.7976931348623157e308, 1), (0.0, 400)])
def test_round_past_the_float_range_is_the_hosts_round(value, precision):
    result = m.func_round(value, precision)
    assert isinstance(result, np.float64) and result == round(value, precision)


# --- complex cells and byte-swapped arrays ----------------------------------------------------


@pytest.mark.parametrize(
    "func, value, expected",
    [
        (m.func_cumsum, obj("a", 1 + 2j), [0j, 1 + 2j]),
        (m.func_cumsum, obj(None, "x", 3 + 0j, 2), [0j, 0j, 3 + 0j, 5 + 0j]),
        (m.func_sqrt, obj("x", 4 + 0j), [None, 2 + 0j]),
        (m.func_cumsum, obj(1 + 2j, 3), [1 + 2j, 4 + 2j]),
        (m.func_cumsum, np.array([1 + 2j, 3]), [1 + 2j, 4 + 2j]),
    ],
)
def test_complex_cells_among_other_cells_read_as_numbers_or_not_a_number(func, value, expected):
    # Unreadable cells once came back as whatever memory pandas left there; the call is repeated
    # so that a result read from such memory would show.
    for _ in range(3):
        assert func(value).tolist() == expected


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("unique", np.array([1.5, 2.5, 1.5], dtype=">f8"), [1.5, 2.5]),
        ("unique", np.array([3, 1, 3], dtype=">i4"), [3, 1]),
        ("single_value", np.array([3, 3], dtype=">i8"), 3),
        ("single_value", np.array([3, 4], dtype=">i8"), None),
        ("single_number", np.array([2.5, 2.5], dtype=">f8"), 2.5),
        ("cast_float", np.array([1.5, np.nan], dtype=">f8"), [1.5, None]),
        ("cumsum", np.array([1, 2], dtype=">i8"), [1, 3]),
        ("sqrt", np.array([4.0, 9.0], dtype=">f4"), [2.0, 3.0]),
    ],
)
def test_byte_swapped_arrays_read_as_their_values(name, value, expected):
    before = value.copy()
    result = get_functions()[name](value)
    assert (result.tolist() if isinstance(result, np.ndarray) else result) == expected
    assert value.dtype == before.dtype and value.tobytes() == before.tobytes()
