"""apply of the roundings and element-wise math functions, sort, top, bottom and the CNPJ functions over a
million rows, against the peers a user would otherwise write.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_slow_functions.py [--rows N]
[--split]

Each formula goes through `solve` on a pandas column (object cells, 2% of them missing) and on the same
column with no cell missing; its peers are pandas' or numpy's own calls on the same column (the missing cells
as pandas holds them: not-a-number for numbers, none for texts). The sorts have two peers: numpy's sort or
partition of the float column, the least a computer could do, and the call a pandas user makes for the same
answer as a plain list (`sort_values(...).tolist()`, `nlargest(2).tolist()`, `nsmallest(2).tolist()` of the
float column). Results are checked equal first; then all take turns in every round, and the minimum and
median of the rounds are printed, with the ratios ours / each peer (2% missing) and ours with 2% missing /
ours clean. Goals: at most 1.5x the pandas peer (the CNPJ functions at most 1.0x) and at most 1.5x the clean
time. Nothing is asserted on time.

Each call's result is held until its time is taken: freeing it is the caller's. With --split, each sort's
time is also split, in rounds of their own: the border in (`len(x)` solved over the same column: the cells
checked and copied), the function called directly on the column, and the border out (what is left of the
solve: the result list written).
"""

import argparse
import statistics
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import list as lists

FORM = r"^[0-9A-Z]{12}[0-9]{2}$"
PUNCTUATION = r"[.\-/\s]"


def numbers(rows, missing, rng):
    values = np.round(rng.normal(size=rows) * 100, 3)
    cells = values.astype(object)
    if missing:
        cells[rng.random(rows) < 0.02] = None
    return cells


def positive_numbers(rows, missing, rng):
    cells = numbers(rows, missing, rng)
    present = cells != None  # noqa: E711 - the cells that are not none
    cells[present] = np.abs(cells[present].astype(float)) + 1.0
    return cells


def cnpjs(rows, missing, rng):
    digits = rng.integers(0, 10**14, rows)
    cells = np.array([f"{d:014d}" for d in digits], dtype=object)
    cells[::3] = [f"{c[:2]}.{c[2:5]}.{c[5:8]}/{c[8:12]}-{c[12:]}" for c in cells[::3]]
    cells[1::7] = [c.lower() for c in cells[1::7]]
    if missing:
        cells[rng.random(rows) < 0.02] = None
    return cells


def bare(column):
    return column.str.replace(PUNCTUATION, "", regex=True).str.upper()


def normalized(column):
    text = bare(column)
    return text.where(text.str.match(FORM) == True, None)  # noqa: E712 - none stays none


def formatted(column):
    return normalized(column).str.replace(r"^(..)(...)(...)(....)(..)$", r"\1.\2.\3/\4-\5", regex=True)


def first_sorted(values, count, descending):
    present = values[~np.isnan(values)]
    if descending:
        part = -np.partition(-present, count - 1)[:count]
        return -np.sort(-part)
    return np.sort(np.partition(present, count - 1)[:count])


def pandas_sorted(column):
    return column.sort_values(na_position="last").tolist()


NUMPY = "numpy"
PANDAS = "pandas"

# formula, cells, peers by name, the function called by the split
CASES = [
    (
        'apply(x, "round", 1)',
        numbers,
        {NUMPY: lambda v: np.round(v.to_numpy(), 1), PANDAS: lambda v: v.round(1)},
        lambda c: lists.func_apply(c, "round", 1),
    ),
    ('apply(x, "floor", 1)', numbers, {NUMPY: lambda v: np.floor(v.to_numpy() * 10) / 10}, None),
    ('apply(x, "ceil")', numbers, {NUMPY: lambda v: np.ceil(v.to_numpy())}, None),
    ('apply(x, "abs")', numbers, {NUMPY: lambda v: np.fabs(v.to_numpy())}, None),
    ('apply(x, "sign")', numbers, {NUMPY: lambda v: np.sign(v.to_numpy())}, None),
    ('apply(x, "sqrt")', positive_numbers, {NUMPY: lambda v: np.sqrt(v.to_numpy())}, None),
    ('apply(x, "log")', positive_numbers, {NUMPY: lambda v: np.log(v.to_numpy())}, None),
    ('apply(x, "exp")', numbers, {NUMPY: lambda v: np.exp(v.to_numpy())}, None),
    (
        "sort(x)",
        numbers,
        {NUMPY: lambda v: np.sort(v.to_numpy()), PANDAS: pandas_sorted},
        lists.func_sort,
    ),
    (
        "top(x, 2)",
        numbers,
        {NUMPY: lambda v: first_sorted(v.to_numpy(), 2, True), PANDAS: lambda v: v.nlargest(2).tolist()},
        lambda c: lists.func_top(c, 2),
    ),
    (
        "bottom(x, 2)",
        numbers,
        {NUMPY: lambda v: first_sorted(v.to_numpy(), 2, False), PANDAS: lambda v: v.nsmallest(2).tolist()},
        lambda c: lists.func_bottom(c, 2),
    ),
    ("sanitize_cnpj(x)", cnpjs, {PANDAS: lambda v: bare(v).str.zfill(14)}, None),
    ('normalize_cnpj(x, False, "coerce")', cnpjs, {PANDAS: normalized}, None),
    ('format_cnpj(x, "coerce")', cnpjs, {PANDAS: formatted}, None),
]


def as_cells(result):
    """A result as a list, not-a-number as none."""
    cells = result.tolist() if hasattr(result, "tolist") else list(result)
    return [None if cell is None or (isinstance(cell, float) and cell != cell) else cell for cell in cells]


def timed(calls, rounds):
    """The minimum and median seconds of each call, the calls taking turns in every round; the result is
    held until the time is taken, its freeing being the caller's."""
    timings = {name: [] for name in calls}
    for _ in range(rounds):
        for name, (call, args) in calls.items():
            start = time.perf_counter()
            result = call(*args)
            timings[name].append(time.perf_counter() - start)
            del result
    return {name: (min(times), statistics.median(times)) for name, times in timings.items()}


def ratio(ours, peer):
    return f"{ours[0] / peer[0]:.2f}/{ours[1] / peer[1]:.2f}"


def seconds(pair):
    return f"{pair[0]:.3f}/{pair[1]:.3f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--split", action="store_true", help="also split each sort's time: border in, function, out")
    options = parser.parse_args()
    engine = Expression()
    print(
        f"{'formula':<38}{'ours min/med':>18}{'clean min/med':>18}{'x clean':>12}"
        f"{'numpy min/med':>18}{'x numpy':>12}{'pandas min/med':>18}{'x pandas':>12}"
    )
    splits = []
    for formula, make, peers, function in CASES:
        rng = np.random.default_rng(45)
        missing = make(options.rows, True, rng)
        clean = make(options.rows, False, rng)
        column = pd.Series(missing, dtype=object)
        if make in (numbers, positive_numbers):
            column = pd.Series(pd.to_numeric(column), dtype=float)
        got = as_cells(np.array(engine.solve(formula, {"x": missing}), dtype=object))
        for name, peer in peers.items():
            assert got == as_cells(np.asarray(peer(column), dtype=object)), (formula, name)
        calls = {
            "ours": (engine.solve, (formula, {"x": missing})),
            "clean": (engine.solve, (formula, {"x": clean})),
            **{name: (peer, (column,)) for name, peer in peers.items()},
        }
        times = timed(calls, options.rounds)
        line = f"{formula:<38}{seconds(times['ours']):>18}{seconds(times['clean']):>18}"
        line += f"{ratio(times['ours'], times['clean']):>12}"
        for name in (NUMPY, PANDAS):
            if name in times:
                line += f"{seconds(times[name]):>18}{ratio(times['ours'], times[name]):>12}"
            else:
                line += f"{'-':>18}{'-':>12}"
        print(line, flush=True)
        if options.split and function is not None:
            parts = timed(
                {
                    "solve": (engine.solve, (formula, {"x": missing})),
                    "in": (engine.solve, ("len(x)", {"x": missing})),
                    "function": (function, (missing,)),
                },
                options.rounds,
            )
            splits.append((formula, parts))
    if splits:
        print(f"\n{'formula':<38}{'solve min/med':>18}{'in':>18}{'function':>18}{'out (the rest)':>18}")
        for formula, parts in splits:
            rest = tuple(s - i - f for s, i, f in zip(parts["solve"], parts["in"], parts["function"], strict=True))
            print(
                f"{formula:<38}{seconds(parts['solve']):>18}{seconds(parts['in']):>18}"
                f"{seconds(parts['function']):>18}{seconds(rest):>18}",
                flush=True,
            )


if __name__ == "__main__":
    main()
