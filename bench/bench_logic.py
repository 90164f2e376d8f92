"""Emptiness and existence over a million cells: the formula functions against the numpy a user would write.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_logic.py
Prints, per case, both times and their ratio (function / numpy), measured side by side in one
run after checking that both give the same cells.
"""

import numpy as np

from zentrim.sdk.engines.expression.functions import logic
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

from _timing import side_by_side

CELLS = 1_000_000


def report(label, numpy_label, t_engine, t_numpy):
    print(f"{label}")
    print(f"  engine:                  {t_engine * 1e3:9.2f} ms")
    print(f"  {numpy_label + ':':<24} {t_numpy * 1e3:9.2f} ms")
    print(f"  ratio engine / numpy:    {t_engine / t_numpy:9.2f}x")


def check(engine, numpy):
    got, want = engine(), numpy()
    assert isinstance(got, np.ndarray) and got.dtype == bool and np.array_equal(got, want)


def main():
    rng = np.random.default_rng(8)
    x = rng.standard_normal(CELLS)
    x[rng.random(CELLS) < 0.1] = np.nan
    x[rng.random(CELLS) < 0.01] = np.inf
    x[rng.random(CELLS) < 0.05] = 0.0
    texts = np.array(["", "a", " ", "nan", "price"])[rng.integers(0, 5, CELLS)]
    integers = rng.integers(-5, 5, CELLS)

    cases = [
        ("is_empty, a million floats", "~np.isfinite", lambda: logic.func_is_empty(x), lambda: ~np.isfinite(x)),
        ("is_empty, a million texts", 'x == ""', lambda: logic.func_is_empty(texts), lambda: texts == ""),
        (
            "is_empty, a million integers",
            "np.zeros",
            lambda: logic.func_is_empty(integers),
            lambda: np.zeros(integers.shape, dtype=bool),
        ),
        (
            "exists, a million floats",
            "np.ones",
            lambda: logic.func_exists(x),
            lambda: np.ones(x.shape, dtype=bool),
        ),
        (
            '"is_empty(x) or x == 0", a million floats',
            "its operator form",
            lambda: evaluate_expression("is_empty(x) or x == 0", {"x": x}),
            lambda: evaluate_expression("x != x or x == 0 or x == a or x == b", {"x": x, "a": np.inf, "b": -np.inf}),
        ),
    ]
    for label, numpy_label, engine, numpy in cases:
        check(engine, numpy)
        t_engine, t_numpy = side_by_side(engine, numpy, repeat=9)
        report(label, numpy_label, t_engine, t_numpy)


if __name__ == "__main__":
    main()
