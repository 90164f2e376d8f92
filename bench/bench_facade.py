"""Side-by-side timings of the engine facade.

1. A warm `solve` of a scalar formula over five inputs, against
   `evaluate_expression` alone, the host's `eval` of a precompiled code object
   and a plain Python walk of the same parse tree.
2. The result conversion of a 1,000,000-cell float array holding
   not-a-number cells, against the numpy route.
3. The input check of a 1,000,000-row text column (which counts the NaN
   cells among its texts on the way), against the copy the border makes of
   the column and a whole solve of it.
4. The package's import, in fresh interpreters, against importing its
   dependencies (numpy, pandas, lark) alone.

Run: PYTHONPATH=src python bench/bench_facade.py
"""

import functools

import warnings

import numpy as np
import pandas as pd

from plain_walk import PlainWalk
from zentrim.sdk.engines.expression import Expression, validator
from zentrim.sdk.engines.expression.interpreter import evaluate_expression, parse_expression
from zentrim.sdk.engines.expression.validator import convert_to_external_value

import _timing

FORMULA = "(a + b) * c - d * e if a > 0 else e"
ARGS = {"a": 1.5, "b": 2, "c": 3.25, "d": 4, "e": 0.5, "unused": [1, 2, 3]}


best = functools.partial(_timing.best, repeat=9)


def bench_solve():
    engine = Expression()
    code = compile(FORMULA, "<formula>", "eval")
    tree = parse_expression(FORMULA)
    named = {k: v for k, v in ARGS.items() if k != "unused"}
    expected = eval(code, {}, dict(named))  # noqa: S307 - the bench's own reference text
    assert engine.solve(FORMULA, ARGS) == expected
    assert PlainWalk(named).visit(tree) == expected

    t_solve, t_eval_expr, t_eval_fresh, t_host, t_walk = best(
        lambda: engine.solve(FORMULA, ARGS),
        lambda: evaluate_expression(FORMULA, named),
        # solve hands the evaluation a new mapping every time
        lambda: evaluate_expression(FORMULA, dict(named)),
        lambda: eval(code, {}, named),  # noqa: S307
        lambda: PlainWalk(named).visit(tree),
        number=5000,
    )
    print(f"solve, five inputs:           {t_solve * 1e6:8.2f} us")
    print(f"evaluate_expression alone:    {t_eval_expr * 1e6:8.2f} us")
    print(f"  the same, new mapping each: {t_eval_fresh * 1e6:8.2f} us")
    print(f"host eval of code object:     {t_host * 1e6:8.2f} us")
    print(f"plain lark Interpreter walk:  {t_walk * 1e6:8.2f} us")
    print(f"  solve / evaluate_expression = {t_solve / t_eval_expr:6.2f}  (target <= 2)")
    print(f"  solve / host eval           = {t_solve / t_host:6.2f}  (target <= 10)")
    print(f"  solve / plain lark walk     = {t_solve / t_walk:6.2f}")


def bench_conversion():
    rng = np.random.default_rng(7)
    a = rng.standard_normal(1_000_000)
    a[rng.random(a.size) < 0.1] = np.nan
    a[:5] = np.inf
    numpy_route = lambda: np.where(np.isfinite(a), a, None).tolist()  # noqa: E731
    assert convert_to_external_value(a) == numpy_route()
    # numpy's own C loop with no cell rule (a.tolist) is the cost of making a
    # million host floats and their list, which no route can go below.
    t_native, t_numpy, t_floor = best(lambda: convert_to_external_value(a), numpy_route, a.tolist, number=2, repeat=5)
    print(f"1e6 floats -> list, native:   {t_native * 1e3:8.2f} ms")
    print(f"1e6 floats -> list, numpy:    {t_numpy * 1e3:8.2f} ms")
    print(f"plain a.tolist() (floor):     {t_floor * 1e3:8.2f} ms")
    print(f"  numpy / native              = {t_numpy / t_native:6.2f}  (target >= 3)")
    print(f"  native / floor              = {t_native / t_floor:6.2f}")


def _text_column_times(engine, column):
    tables = (validator.EXTERNAL_SCALAR_TYPES, validator.EXTERNAL_VECTORIAL_TYPES)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return best(
            lambda: validator._validate_value(column, *tables, "x"),
            lambda: np.array(column),
            lambda: engine.solve("x", {"x": column}),
            number=3,
            repeat=5,
        )


def bench_text_columns():
    rng = np.random.default_rng(35)
    names = pd.Series(["N" * k for k in rng.integers(5, 35, 1_000_000)])
    names[rng.random(names.size) < 0.02] = None
    engine = Expression()
    expected = names.to_numpy(dtype=object, na_value=None).tolist()
    # As the idiom hands the column over (missing as None), and as pandas 3's to_numpy() does (NaN: warned of).
    for label, column in (("None", names.to_numpy(dtype=object, na_value=None)), ("NaN", names.to_numpy())):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            # The result border hands a NaN cell back as None.
            assert engine.solve("x", {"x": column}) == expected
        t_check, t_copy, t_solve = _text_column_times(engine, column)
        print(f"1e6 texts, missing as {label:4}: check {t_check * 1e3:6.2f} ms, copy {t_copy * 1e3:6.2f} ms,", end="")
        print(f" solve {t_solve * 1e3:7.2f} ms   check / solve = {t_check / t_solve:5.3f}")


IMPORT_DEPENDENCIES = "import numpy, pandas, lark"
IMPORT_PACKAGE = "import zentrim.sdk.engines.expression"


def bench_import(rounds=7):
    import os
    import subprocess
    import sys
    import tempfile

    src = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")
    script = (
        "import time; t = time.perf_counter(); {deps}; t1 = time.perf_counter(); {pkg}; "
        "t2 = time.perf_counter(); print(t1 - t, t2 - t1)"
    ).format(deps=IMPORT_DEPENDENCIES, pkg=IMPORT_PACKAGE)

    def timed(env):
        deps, own = [], []
        for _ in range(rounds):
            out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True)
            a, b = map(float, out.stdout.split())
            deps.append(a)
            own.append(b)
        return min(deps), min(own)

    base = dict(os.environ)
    base["PYTHONPATH"] = os.pathsep.join(filter(None, [src, base.get("PYTHONPATH")]))
    # As installed: Python's compiled bytecode at hand (kept in a scratch
    # directory, not beside the sources), the first round writing it.
    with tempfile.TemporaryDirectory() as cache:
        installed = dict(base, PYTHONPYCACHEPREFIX=cache)
        installed.pop("PYTHONDONTWRITEBYTECODE", None)
        d, o = timed(installed)
    # Every module compiled from its source at each import.
    _, o_source = timed(dict(base, PYTHONDONTWRITEBYTECODE="1", PYTHONPYCACHEPREFIX=os.devnull))
    print(f"import  numpy, pandas, lark       {d * 1e3:8.1f} ms")
    print(f"import  the package on top        {o * 1e3:8.1f} ms   share x{(d + o) / d:.2f} (target <= 15 ms)")
    print(f"  the same, no bytecode at hand   {o_source * 1e3:8.1f} ms")


if __name__ == "__main__":
    bench_solve()
    bench_conversion()
    bench_text_columns()
    bench_import()
