"""Side-by-side timings of the math functions against numpy on the same data.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_math.py
Each line prints numpy's time, ours, and ``ours / numpy`` (below 1 means faster than numpy)
next to the target for that case. Results are checked equal, bit for bit, before timing.
"""

import functools
import warnings

import numpy as np

from zentrim.sdk.engines.expression.functions import math as m
from zentrim.sdk.engines.expression.functions.base import float_vectorize
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

import _timing

SIZE = 1_000_000

side_by_side = functools.partial(_timing.side_by_side, repeat=9)


def report(label, t_numpy, t_ours, target):
    print(
        f"{label:<44} numpy {t_numpy * 1e3:7.2f} ms   ours {t_ours * 1e3:7.2f} ms   "
        f"ours/numpy {t_ours / t_numpy:5.2f}   target {target}"
    )


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape, (a.dtype, b.dtype)
    assert np.array_equal(
        a.view(np.int64) if a.dtype == np.float64 else a, b.view(np.int64) if b.dtype == np.float64 else b
    )


def compare(label, numpy_side, ours, target):
    same_bits(numpy_side(), ours())
    report(label, *side_by_side(numpy_side, ours), target)


def main():
    rng = np.random.default_rng(0)
    with_nan = rng.normal(100.0, 15.0, SIZE)
    with_nan[rng.random(SIZE) < 0.01] = np.nan
    # What the statistics see: the invalid cells counted as zero.
    cleaned = np.where(np.isnan(with_nan), 0.0, with_nan)
    args = {"x": with_nan}

    print("Aggregations through evaluate_expression, 1,000,000 floats with 1% NaN:")
    compare(
        "  sum(x)  vs numpy nansum", lambda: np.nansum(with_nan), lambda: evaluate_expression("sum(x)", args), "<= 1.3"
    )
    compare("  mean(x) vs numpy mean", lambda: np.mean(cleaned), lambda: evaluate_expression("mean(x)", args), "<= 1.3")
    compare("  std(x)  vs numpy std", lambda: np.std(cleaned), lambda: evaluate_expression("std(x)", args), "<= 1.3")
    compare(
        "  quantile(x, 0.3) vs numpy quantile",
        lambda: np.quantile(cleaned, 0.3),
        lambda: evaluate_expression("quantile(x, 0.3)", args),
        "<= 1.3",
    )

    floats = rng.normal(0.0, 1000.0, SIZE)
    print("Rounding and windows, 1,000,000 floats:")

    def floor_by_hand():
        return np.true_divide(np.floor(np.multiply(floats, 100)), 100)

    compare("  floor(x, 2) vs numpy's three steps", floor_by_hand, lambda: m.func_floor(floats, 2), "<= 0.67")

    def ma_by_hand():
        return np.convolve(floats, np.ones(20), "valid") / 20

    compare("  ma(x, 20) vs numpy convolve", ma_by_hand, lambda: m.func_ma(floats, 20), "<= 1.2")

    def return_by_hand():
        shifted = np.empty_like(floats)
        shifted[:1] = np.nan
        shifted[1:] = floats[:-1]
        result = floats - shifted
        result[~np.isfinite(result)] = 0.0
        return result

    compare("  return(x, 1) vs numpy by hand", return_by_hand, lambda: m.func_return(floats, 1), "<= 1.2")

    print("Kernels against the numpy route they stand in for (same data):")

    def cast_route():
        return float_vectorize(np.array, True, 0, with_nan)

    compare("  float cast, default 0", cast_route, lambda: m.func_cast_float(with_nan, 0), "< 1")

    def floor_route():
        scaled = float_vectorize(np.multiply, False, np.nan, floats, 100)
        rounded = float_vectorize(np.floor, False, np.nan, scaled)
        return float_vectorize(np.true_divide, False, None, rounded, 100)

    compare("  floor(x, 2), lifted three steps", floor_route, lambda: m.func_floor(floats, 2), "< 1")

    def return_route():
        cast = m.func_cast_float(floats, 0.0)
        result = np.subtract(cast, m.func_shift_(cast, 1).astype("float"))
        result[np.logical_not(np.isfinite(result))] = 0.0
        return result

    compare("  return(x, 1), shift and subtract", return_route, lambda: m.func_return(floats, 1), "< 1")

    integers = rng.integers(-1000, 1000, SIZE)
    compare("  sum of int64, overflow-checked", lambda: np.nansum(integers), lambda: m.func_sum(integers), "~ 1")
    compare(
        "  cumsum of int64, overflow-checked", lambda: np.nancumsum(integers), lambda: m.func_cumsum(integers), "~ 1"
    )

    print("Integer results checked against int64 overflow, 1,000,000 cells:")
    compare(
        "  power(int64, 3) vs numpy power", lambda: np.power(integers, 3), lambda: m.func_power(integers, 3), "<= 3"
    )
    compare("  square(int64) vs numpy square", lambda: np.square(integers), lambda: m.func_square(integers), "<= 3")
    compare("  diff(int64) vs numpy diff", lambda: np.diff(integers), lambda: m.func_diff(integers), "<= 3")
    compare(
        "  round(int64, -2) vs numpy round", lambda: np.round(integers, -2), lambda: m.func_round(integers, -2), "<= 2"
    )
    compare("  round(x, 2) vs numpy round", lambda: np.round(floats, 2), lambda: m.func_round(floats, 2), "<= 2")
    short = integers[:2000]
    compare(
        "  correlate(int64, int64), 2,000 cells",
        lambda: np.correlate(short, short, "full"),
        lambda: m.func_correlate(short, short, "full"),
        "<= 3",
    )


if __name__ == "__main__":
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        main()
