"""Evaluator speed, measured side by side in one run.

Scalar: evaluate_expression and Expression().solve on a warm parse cache
against the host's own eval of the formula's text compiled once (the peer a
caller would otherwise pick), and against a plain lark Interpreter walk
written here in Python.
Arrays: the same four-operand formula over 1,000,000 floats against numpy by hand.
Long formula: a 10,000-term sum against Python's eval of the same text compiled.
Membership: `x in ["a", "b", "c"]` over 1,000,000 texts against numpy's isin.
"""

import sys
import timeit

import numpy as np

from plain_walk import PlainWalk
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.interpreter import evaluate_expression, parse_expression

import _timing

SCALAR = "a * b + c if x > 0 else d"
SCALAR_INPUTS = {"a": 1.5, "b": 2.0, "c": 3.0, "x": 1, "d": 4.0}


def best(stmt, number, repeat=7):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def main():
    parse_expression(SCALAR)
    engine = Expression()
    code = compile(SCALAR, "<formula>", "eval")
    expected = eval(code, {}, SCALAR_INPUTS)  # noqa: S307 - the bench's own reference text
    assert evaluate_expression(SCALAR, SCALAR_INPUTS) == expected
    assert engine.solve(SCALAR, SCALAR_INPUTS) == expected
    t_native, t_solve, t_floor, t_walk = _timing.best(
        lambda: evaluate_expression(SCALAR, SCALAR_INPUTS),
        lambda: engine.solve(SCALAR, SCALAR_INPUTS),
        lambda: eval(code, {}, SCALAR_INPUTS),  # noqa: S307
        lambda: PlainWalk(SCALAR_INPUTS).visit(parse_expression(SCALAR)),
        number=100_000,
        repeat=9,
    )
    print(f"scalar  evaluate_expression {t_native * 1e9:8.0f} ns   to eval x{t_native / t_floor:.2f} (target <= 1.2)")
    print(f"scalar  Expression().solve  {t_solve * 1e9:8.0f} ns   to eval x{t_solve / t_floor:.2f} (target <= 2.5)")
    print(f"scalar  host eval of code   {t_floor * 1e9:8.0f} ns")
    print(f"scalar  python lark walk    {t_walk * 1e9:8.0f} ns   speed-up x{t_walk / t_native:.1f} (target >= 6)")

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
