"""Side-by-side timings of the framework's lifting against the same work written by hand.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_framework.py
Prints one ratio per case (hand-written time / framework time; above 1 means faster); for the
lifted scalar call the other side is the same call checked through the signature introspection.
"""

import types
import warnings

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression.functions.base import float_vectorize, vectorize
from zentrim.sdk.engines.helpers.mathematical import scale

from _timing import side_by_side


def report(label, hand_label, t_hand, t_native):
    print(
        f"{label:<34}{hand_label:<11} {t_hand * 1e3:8.1f} ms   framework {t_native * 1e3:8.1f} ms   "
        f"ratio {t_hand / t_native:5.2f}"
    )


def cell_function(value, offset=1):
    return value + offset


def python_loop(values, *args, **kwargs):
    return np.array([cell_function(element, *args, **kwargs) for element in values])


def hand_chain(data):
    value = pd.to_numeric(data, errors="coerce")
    value = np.sqrt(value)
    mask = np.isnan(value)
    if np.any(mask):
        value = value.astype("object")
        value[mask] = None
    return value


def scale_by_hand(column, lower_limit=-1.0, upper_limit=1.0):
    column = np.copy(column)
    pos_mask = column >= 0
    neg_mask = column < 0
    if pos_mask.any():
        max_pos, min_pos = column[pos_mask].max(), column[pos_mask].min()
        if np.isclose(max_pos, min_pos):
            column[pos_mask] = upper_limit
        else:
            column[pos_mask] = (column[pos_mask] - min_pos) / (max_pos - min_pos) * (upper_limit - 0)
    if neg_mask.any():
        max_neg, min_neg = column[neg_mask].max(), column[neg_mask].min()
        if np.isclose(max_neg, min_neg):
            column[neg_mask] = lower_limit
        else:
            column[neg_mask] = (column[neg_mask] - max_neg) / (max_neg - min_neg) * (0 - lower_limit) - 1e-08
    return column


def introspected_twin(func):
    """The same function, made to go through the host's signature introspection on every check.

    A ``__signature__`` of None sends the check to ``inspect.signature``, which
    then builds the signature from the function's code: the full introspection.
    """
    twin = types.FunctionType(func.__code__, func.__globals__, func.__name__, func.__defaults__, func.__closure__)
    twin.__signature__ = None
    return twin


def scalar_calls(lifted, count=20_000):
    for _ in range(count):
        lifted(3, offset=2)


def main():
    fast = vectorize(cell_function)
    introspected = vectorize(introspected_twin(cell_function))
    assert fast(3, offset=2) == introspected(3, offset=2) == 5
    t_slow, t_fast = side_by_side(lambda: scalar_calls(introspected), lambda: scalar_calls(fast))
    report("lifted scalar call, 20,000:", "introspect", t_slow, t_fast)

    lifted = vectorize(cell_function)
    cells = np.arange(100_000, dtype=np.int64)
    assert np.array_equal(lifted(cells, offset=2), python_loop(cells, offset=2))
    t_python, t_native = side_by_side(lambda: python_loop(cells, offset=2), lambda: lifted(cells, offset=2))
    report("vectorize, 100,000 cells:", "python loop", t_python, t_native)

    rng = np.random.default_rng(0)
    mixed = rng.uniform(-1.0, 100.0, 1_000_000).astype(object)
    mixed[rng.integers(0, mixed.size, 50_000)] = None
    mixed[rng.integers(0, mixed.size, 50_000)] = "x"
    mixed[rng.integers(0, mixed.size, 50_000)] = "12.5"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        got = float_vectorize(np.sqrt, False, None, mixed)
        want = hand_chain(mixed)
        assert got.dtype == want.dtype and got.shape == want.shape
        assert all(a is b or a == b for a, b in zip(got[:1000], want[:1000], strict=True))
        t_hand, t_native = side_by_side(lambda: hand_chain(mixed), lambda: float_vectorize(np.sqrt, False, None, mixed))
    report("float_vectorize sqrt, 1,000,000:", "hand chain", t_hand, t_native)

    floats = rng.uniform(-1.0, 100.0, 1_000_000)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        t_hand, t_native = side_by_side(
            lambda: hand_chain(floats), lambda: float_vectorize(np.sqrt, False, None, floats)
        )
    report("  same over a float array:", "hand chain", t_hand, t_native)

    assert np.array_equal(scale(floats), scale_by_hand(floats))
    t_hand, t_native = side_by_side(lambda: scale_by_hand(floats), lambda: scale(floats))
    report("scale, 1,000,000 floats:", "numpy expr", t_hand, t_native)


if __name__ == "__main__":
    main()
