"""Texts made at the end of `solve`, over 1,000,000 rows: number formats and date results.

1. `to_format(x, "N2")` through `solve` against pandas' own call,
   `pd.Series(x).map("{:,.2f}".format)`, over a float column, and over the
   same column as an object array with 2% missing cells (pandas with
   `na_action="ignore"`).
2. `get_last_day_of_month(d)` through `solve` (whose Date results leave as
   their texts) against the same formula through `evaluate_expression`
   (which hands the Date objects back), over date texts.

Each line also shows the route the native pass stands for, run once: the
cell-by-cell formatter (a pass-through in place of `format_property`) and
the Python result border (a pass-through in place of the validator's
`sanitize`).

Results are checked equal before anything is timed; the pairs take turns in
every round, and the minimum and median of the rounds are shown.

Run: PYTHONPATH=src python bench/bench_solve_texts.py
"""

import platform
import statistics
import time

import numpy as np
import pandas as pd

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression import Expression, validator
from zentrim.sdk.engines.expression.functions import miscellaneous
from zentrim.sdk.engines.expression.interpreter import evaluate_expression
from zentrim.sdk.engines.helpers import formater

SIZE = 1_000_000
ROUNDS = 7


def processor():
    """The processor's model name where the system tells it, else the machine type."""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def interleaved(*calls, rounds=ROUNDS):
    """Seconds of each call per round, the calls taking turns in every round."""
    times = [[] for _ in calls]
    for _ in range(rounds):
        for spent, call in zip(times, calls, strict=True):
            start = time.perf_counter()
            call()
            spent.append(time.perf_counter() - start)
    return times


def once(call):
    start = time.perf_counter()
    result = call()
    return result, time.perf_counter() - start


def show(label, ours, theirs, their_label):
    low, mid = min(ours), statistics.median(ours)
    t_low, t_mid = min(theirs), statistics.median(theirs)
    print(f"{label}")
    print(f"  ours           min {low * 1e3:8.1f} ms   median {mid * 1e3:8.1f} ms")
    print(f"  {their_label:<14} min {t_low * 1e3:8.1f} ms   median {t_mid * 1e3:8.1f} ms")
    print(f"  ratio          min {low / t_low:8.2f}x     median {mid / t_mid:8.2f}x")


def cell_by_cell_format(engine, formula, inputs):
    saved = miscellaneous.format_property
    miscellaneous.format_property = lambda raw, code: formater.format_property(raw, code)
    try:
        return once(lambda: engine.solve(formula, inputs))
    finally:
        miscellaneous.format_property = saved


def python_border(engine, formula, inputs):
    saved = validator.sanitize
    validator.sanitize = lambda value: saved(value)
    try:
        return once(lambda: engine.solve(formula, inputs))
    finally:
        validator.sanitize = saved


def bench_format(engine, rng):
    numbers = rng.uniform(-1e7, 1e7, SIZE)
    column = pd.Series(numbers)
    missing = numbers.astype(object)
    missing[rng.random(SIZE) < 0.02] = None
    missing_column = pd.Series(missing)
    formula = 'to_format(x, "N2")'

    for inputs, pandas_call in [
        ({"x": numbers}, lambda: column.map("{:,.2f}".format)),
        ({"x": missing}, lambda: missing_column.map("{:,.2f}".format, na_action="ignore")),
    ]:
        ours = engine.solve(formula, inputs)
        # pandas leaves a missing cell as its own missing value.
        assert ours == [v if isinstance(v, str) else None for v in pandas_call().tolist()]
        walked, t_walk = cell_by_cell_format(engine, formula, inputs)
        assert walked == ours
        times = interleaved(lambda inputs=inputs: engine.solve(formula, inputs), pandas_call)
        kind = "float column" if inputs["x"].dtype == np.float64 else "object column, 2% missing"
        show(f'{formula} through solve, {SIZE:,} floats ({kind})', *times, "pandas .map")
        print(f"  cell by cell (the route before), once: {t_walk * 1e3:8.1f} ms")
    print("  goal: ours at most 0.5x pandas")


def bench_dates(engine, rng):
    days = rng.integers(Date(1990, 1, 1).toordinal(), Date(2040, 12, 31).toordinal(), SIZE)
    texts = np.array([Date.fromordinal(int(n)).strftime() for n in days])
    formula = "get_last_day_of_month(d)"
    inputs = {"d": texts}

    ours = engine.solve(formula, inputs)
    objects = evaluate_expression(formula, inputs)
    assert ours == [day.strftime() for day in objects]
    walked, t_walk = python_border(engine, formula, inputs)
    assert walked == ours
    times = interleaved(lambda: engine.solve(formula, inputs), lambda: evaluate_expression(formula, inputs))
    show(f"{formula} through solve, {SIZE:,} date texts", *times, "evaluate")
    print(f"  the Python result border (the route before), once: {t_walk * 1e3:8.1f} ms")
    print("  goal: ours at most 2x evaluate_expression")


if __name__ == "__main__":
    print(f"processor: {processor()}, Python {platform.python_version()}")
    engine = Expression()
    generator = np.random.default_rng(36)
    bench_format(engine, generator)
    bench_dates(engine, generator)
