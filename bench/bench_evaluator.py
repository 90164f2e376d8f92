"""Evaluator speed, measured side by side in one run.

Scalar: evaluate_expression on a warm parse cache against a plain lark
Interpreter walk written here in Python, and against the host's own eval of a
precompiled code object (the floor).
Arrays: the same four-operand formula over 1,000,000 floats against numpy by hand.
Long formula: a 10,000-term sum against Python's eval of the same text compiled.
Membership: `x in ["a", "b", "c"]` over 1,000,000 texts against numpy's isin.
"""

import sys
import timeit

import numpy as np

from plain_walk import PlainWalk
from zentrim.sdk.engines.expression.interpreter import evaluate_expression, parse_expression

SCALAR = "a * b + c if x > 0 else d"
SCALAR_INPUTS = {"a": 1.5, "b": 2.0, "c": 3.0, "x": 1, "d": 4.0}


def best(stmt, number, repeat=7):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def main():
    parse_expression(SCALAR)
    evaluate_expression(SCALAR, SCALAR_INPUTS)
    code = compile(SCALAR, "<formula>", "eval")
    n = 100_000
    t_native = best(lambda: evaluate_expression(SCALAR, SCALAR_INPUTS), n)
    t_walk = best(lambda: PlainWalk(SCALAR_INPUTS).visit(parse_expression(SCALAR)), n)
    t_floor = best(lambda: eval(code, {}, SCALAR_INPUTS), n)
    assert evaluate_expression(SCALAR, SCALAR_INPUTS) == eval(code, {}, SCALAR_INPUTS)
    print(f"scalar  evaluate_expression {t_native * 1e9:8.0f} ns")
    print(f"scalar  python lark walk    {t_walk * 1e9:8.0f} ns   speed-up x{t_walk / t_native:.1f} (target >= 6)")
    print(
        f"scalar  host eval (floor)   {t_floor * 1e9:8.0f} ns   ratio to floor x{t_native / t_floor:.2f} (target <= 5)"
    )

    rng = np.random.default_rng(0)
    arrays = {k: rng.normal(size=1_000_000) for k in "abcd"}
    a, b, c, d = (arrays[k] for k in "abcd")
    formula = "a * b + c - d"
    assert np.array_equal(evaluate_expression(formula, arrays), a * b + c - d)
    m = 30
    t_arr = best(lambda: evaluate_expression(formula, arrays), m)
    t_np = best(lambda: a * b + c - d, m)
    print(f"arrays  evaluate_expression {t_arr * 1e3:8.2f} ms")
    print(f"arrays  numpy by hand       {t_np * 1e3:8.2f} ms   ratio x{t_arr / t_np:.2f} (target <= 1.2)")


def long_sum():
    formula = " + ".join(["x"] * 10_000)
    inputs = {"x": 1.5}
    parse_expression(formula)
    # Python's own compiler recurses once per term: its limit must be raised.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(100_000)
    try:
        code = compile(formula, "<formula>", "eval")
    finally:
        sys.setrecursionlimit(limit)
    assert evaluate_expression(formula, inputs) == eval(code, {}, inputs)
    n = 200
    t_native = best(lambda: evaluate_expression(formula, inputs), n)
    t_floor = best(lambda: eval(code, {}, inputs), n)
    print(f"sum     10,000 terms        {t_native * 1e6:8.0f} us")
    print(f"sum     host eval (floor)   {t_floor * 1e6:8.0f} us   ratio to floor x{t_native / t_floor:.2f}")


def membership():
    rng = np.random.default_rng(1)
    x = rng.choice(np.array(["a", "b", "c", "d", "e", "f"]), 1_000_000)
    formula = 'x in ["a", "b", "c"]'
    inputs = {"x": x}
    pool = np.array(["a", "b", "c"])
    assert np.array_equal(evaluate_expression(formula, inputs), np.isin(x, pool))
    m = 10
    t_native = best(lambda: evaluate_expression(formula, inputs), m)
    t_isin = best(lambda: np.isin(x, pool), m)
    print(f"in      evaluate_expression {t_native * 1e3:8.2f} ms")
    print(f"in      numpy isin          {t_isin * 1e3:8.2f} ms   ratio x{t_native / t_isin:.2f} (target <= 2)")


if __name__ == "__main__":
    main()
    long_sum()
    membership()
