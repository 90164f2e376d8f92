"""The math kernels against numpy's own route over generated inputs, bit for bit."""

import math
import warnings

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import math as m
from zentrim.sdk.engines.expression.functions._kernels import math as kernels
from zentrim.sdk.engines.expression.functions.base import float_vectorize

from comparisons import assert_same

SPECIALS = np.array(
    [
        np.nan,
        np.inf,
        -np.inf,
        -0.0,
        0.0,
        5e-324,
        -2.2250738585072014e-308,
        1.7976931348623157e308,
        0.5,
        -0.5,
        2.675,
        0.29,
        1.005,
        1e16,
        -1e-300,
    ]
)


def generated_floats(rng, count):
    """Arrays of 0 to 40 doubles mixing ordinary numbers, specials and decimals on rounding edges."""
    for _ in range(count):
        size = int(rng.integers(0, 41))
        pick = rng.random(size)
        cells = rng.normal(scale=10.0 ** rng.integers(-3, 6), size=size)
        cells = np.where(pick < 0.2, rng.choice(SPECIALS, size=size), cells)
        with np.errstate(all="ignore"):
            cells = np.where((pick >= 0.2) & (pick < 0.4), np.round(cells, int(rng.integers(0, 4))), cells)
        yield cells


def bits(array):
    return np.ascontiguousarray(array, dtype=np.float64).view(np.int64)


def same_array(got, want):
    assert isinstance(got, np.ndarray) and got.dtype == want.dtype and got.shape == want.shape
    if got.dtype == object:
        assert [type(c) for c in got] == [type(c) for c in want]
        numbers = [c for c in got if c is not None]
        expected = [c for c in want if c is not None]
        assert bits(np.array(numbers, dtype=float)).tolist() == bits(np.array(expected, dtype=float)).tolist()
    else:
        assert bits(got).tolist() == bits(want).tolist()


@pytest.mark.parametrize("default", [0, 0.0, np.nan, 5, -1.5, True])
def test_cast_matches_the_lifted_array_constructor(default):
    rng = np.random.default_rng(7)
    for cells in generated_floats(rng, 600):
        got = kernels.cast_doubles(cells, default)
        want = float_vectorize(np.array, True, default, cells)
        same_array(got, want)
        assert got is not cells


@pytest.mark.parametrize(
    "value, default",
    [
        (np.array([1.0, np.nan]), None),
        (np.array([1.0, np.nan]), "x"),
        (np.array([1.0, np.nan]), np.float64(2.0)),
        (np.array([1, 2]), 0.0),
        (np.array([[1.0, 2.0]]), 0.0),
        (np.array([1.0, 2.0, 3.0])[::2], 0.0),
        (np.array([1.0, 2.0], dtype=">f8"), 0.0),
        (np.ma.array([1.0, 2.0]), 0.0),
        ([1.0, 2.0], 0.0),
        (1, 0.0),
        (np.float32(1.0), 0.0),
        (1.0, None),
        (np.array(1.0), 0.0),
    ],
)
def test_cast_declines_what_numpy_must_handle(value, default):
    assert kernels.cast_doubles(value, default) is None


@pytest.mark.parametrize("default", [0, 0.0, np.nan, 5, -1.5, True, 2**53])
@pytest.mark.parametrize("number", [0.0, -0.0, 1.5, -2.5e300, 5e-324, np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("kind", [float, np.float64])
def test_cast_of_one_float_matches_the_lifted_array_constructor(number, default, kind):
    got = kernels.cast_doubles(kind(number), default)
    assert_same(got, float_vectorize(np.array, True, default, kind(number)))


def numpy_scaled(op, cells, factor):
    scaled = float_vectorize(np.multiply, False, np.nan, cells, factor)
    rounded = float_vectorize(op, False, np.nan, scaled)
    result = float_vectorize(np.true_divide, False, None, rounded, factor)
    # A cell whose scaling overflowed has no digits past the precision: it stays as it is.
    numbers = float_vectorize(np.asarray, False, np.nan, cells)
    kept = np.isinf(scaled) & np.isfinite(numbers)
    result[kept] = numbers[kept]
    return result


@pytest.mark.parametrize("name, op", [("floor", np.floor), ("ceil", np.ceil), ("fix", np.fix)])
def test_fused_rounding_matches_numpys_three_steps(name, op):
    rng = np.random.default_rng(11)
    func = getattr(m, "func_" + name)
    for cells in generated_floats(rng, 700):
        precision = int(rng.integers(-6, 12))
        if precision == 0:
            continue
        factor = 10**precision
        with warnings.catch_warnings(record=True) as numpy_warnings:
            warnings.simplefilter("always")
            want = numpy_scaled(op, cells, factor)
        with warnings.catch_warnings(record=True) as our_warnings:
            warnings.simplefilter("always")
            got = func(cells, precision)
        same_array(got, want)
        assert [str(w.message) for w in our_warnings] == [str(w.message) for w in numpy_warnings]


def test_fused_rounding_declines_on_floating_point_conditions():
    assert kernels.scaled_round(np.array([1e307]), 100, "floor") is None
    assert kernels.scaled_round(np.array([5e-324]), 0.01, "ceil") is None
    assert kernels.scaled_round(np.array([1.5, np.nan]), 100, "fix")[1] is True
    with np.errstate(over="raise"):
        with pytest.raises(FloatingPointError):
            m.func_floor(np.array([1e307, 1.0]), 2)


def numpy_return(cells, window):
    if len(cells) == 0:
        return np.array([])
    shifted = m.func_shift_(cells, window).astype("float")
    result = np.subtract(cells, shifted)
    result[np.logical_not(np.isfinite(result))] = 0.0
    return result


def test_window_difference_matches_shift_and_subtract():
    rng = np.random.default_rng(13)
    for cells in generated_floats(rng, 1500):
        window = int(rng.integers(-45, 46))
        # The function casts first; the route is compared on the cells it sees.
        cast = m.func_cast_float(cells, 0.0) if len(cells) else cells
        with warnings.catch_warnings(record=True) as numpy_warnings:
            warnings.simplefilter("always")
            want = numpy_return(cast, window)
        with warnings.catch_warnings(record=True) as our_warnings:
            warnings.simplefilter("always")
            got = m.func_return(cells, window)
        same_array(got, want)
        assert [str(w.message) for w in our_warnings] == [str(w.message) for w in numpy_warnings]


def test_window_difference_declines_on_overflow():
    assert kernels.window_difference(np.array([1.7e308, -1.7e308]), 1) is None
    assert kernels.window_difference(np.array([1, 2]), 1) is None
    got = kernels.window_difference(np.array([1.0, 2.0, 4.0]), -(2**63))
    assert got.tolist() == [0.0, 0.0, 0.0]


def exact_or_float(cells, operation):
    """Python's exact integer arithmetic; floats as numpy gives them once past 64 bits."""
    limits = (-(2**63), 2**63 - 1) if cells.dtype.kind == "i" else (0, 2**64 - 1)
    totals, running = [], 0 if operation in ("sum", "cumsum") else 1
    for cell in cells.tolist():
        running = running + cell if operation in ("sum", "cumsum") else running * cell
        totals.append(running)
    # The running forms hand every partial result out; the totals only the last.
    checked = totals if operation.startswith("cum") else totals[-1:]
    fits = all(limits[0] <= total <= limits[1] for total in checked)
    routine = {"sum": np.nansum, "prod": np.nanprod, "cumsum": np.nancumsum, "cumprod": np.nancumprod}[operation]
    if not fits:
        return routine(cells.astype("float"))
    if operation in ("sum", "prod"):
        return routine(cells)
    return np.array(totals, dtype=np.int64 if cells.dtype.kind == "i" else np.uint64)


@pytest.mark.parametrize("operation", ["sum", "prod", "cumsum", "cumprod"])
@pytest.mark.parametrize("dtype", [np.int64, np.int32, np.uint64, np.uint8])
def test_checked_integer_reductions_against_exact_arithmetic(operation, dtype):
    rng = np.random.default_rng(17)
    info = np.iinfo(dtype)
    func = getattr(m, "func_" + operation)
    for _ in range(500):
        size = int(rng.integers(0, 12))
        scale = int(rng.choice([3, 1000, 2**20, 2**40, info.max]))
        high = min(scale, info.max)
        low = max(-scale, info.min)
        cells = rng.integers(low, high, size=size, dtype=dtype, endpoint=True)
        with np.errstate(over="ignore"):
            got = func(cells)
            want = exact_or_float(cells, operation)
        if isinstance(want, np.ndarray):
            assert got.dtype == want.dtype and got.tolist() == want.tolist()
        else:
            assert type(got) is type(want) and (got == want or (math.isnan(got) and math.isnan(want)))


def test_checked_reduce_leaves_other_values_to_the_routine():
    assert kernels.checked_reduce(np.array([1.5, np.nan]), np.nansum, "sum") == 1.5
    assert kernels.checked_reduce(5, np.nansum, "sum") == 5
    assert kernels.checked_reduce(np.array([True, True]), np.nansum, "sum") == 2
    with pytest.raises(ValueError, match="^unknown reduction: mean$"):
        kernels.checked_reduce(np.array([1]), np.nansum, "mean")


def test_views_off_their_alignment_are_read_safely():
    raw = np.arange(1, 9 * 8 + 2, dtype=np.uint8)
    doubles = np.frombuffer(raw.data, dtype=np.float64, count=8, offset=1)
    integers = np.frombuffer(raw.data, dtype=np.int64, count=8, offset=1)
    assert not doubles.flags.aligned and not integers.flags.aligned
    assert kernels.cast_doubles(doubles, 0.0) is None
    assert kernels.scaled_round(doubles, 100, "floor") is None
    assert kernels.window_difference(doubles, 1) is None
    for operation in ("sum", "prod", "cumsum", "cumprod"):
        with np.errstate(over="ignore"):
            got = getattr(m, "func_" + operation)(integers)
            want = exact_or_float(integers.copy(), operation)
        assert np.asarray(got).dtype == np.asarray(want).dtype
        assert np.asarray(got).tolist() == np.asarray(want).tolist()
