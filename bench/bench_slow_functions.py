"""apply of the roundings and element-wise math functions, sort, top, bottom and the CNPJ functions over a
million rows, against the peer a user would otherwise write.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_slow_functions.py [--rows N]

Each formula goes through `solve` on a pandas column (object cells, 2% of them missing) and on the same
column with no cell missing; its peer is pandas' or numpy's own call on the same column (the missing cells
as pandas holds them: not-a-number for numbers, none for texts; `apply` of round is shown against both).
Results are checked equal first; then the three take turns in every round, and the minimum and median of
the rounds are printed, with the ratios ours / peer (2% missing) and ours with 2% missing / ours clean.
Goals: at most 1.5x the peer (the CNPJ functions at most 1.0x) and at most 1.5x the clean time. Nothing is
asserted on time.
"""

import argparse
import statistics
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression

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


CASES = [
    ('apply(x, "round", 1)', numbers, lambda v: v.round(1)),
    ('apply(x, "round", 1)', numbers, lambda v: np.round(v.to_numpy(), 1)),
    ('apply(x, "floor", 1)', numbers, lambda v: np.floor(v.to_numpy() * 10) / 10),
    ('apply(x, "ceil")', numbers, lambda v: np.ceil(v.to_numpy())),
    ('apply(x, "abs")', numbers, lambda v: np.fabs(v.to_numpy())),
    ('apply(x, "sign")', numbers, lambda v: np.sign(v.to_numpy())),
    ('apply(x, "sqrt")', positive_numbers, lambda v: np.sqrt(v.to_numpy())),
    ('apply(x, "log")', positive_numbers, lambda v: np.log(v.to_numpy())),
    ('apply(x, "exp")', numbers, lambda v: np.exp(v.to_numpy())),
    ("sort(x)", numbers, lambda v: np.sort(v.to_numpy())),
    ("top(x, 2)", numbers, lambda v: first_sorted(v.to_numpy(), 2, True)),
    ("bottom(x, 2)", numbers, lambda v: first_sorted(v.to_numpy(), 2, False)),
    ("sanitize_cnpj(x)", cnpjs, lambda v: bare(v).str.zfill(14)),
    ('normalize_cnpj(x, False, "coerce")', cnpjs, normalized),
    ('format_cnpj(x, "coerce")', cnpjs, formatted),
]


def as_cells(result):
    """A result as a list, not-a-number as none."""
    cells = result.tolist() if hasattr(result, "tolist") else list(result)
    return [None if cell is None or (isinstance(cell, float) and cell != cell) else cell for cell in cells]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    engine = Expression()
    print(
        f"{'formula':<38}{'ours min/med':>18}{'peer min/med':>18}{'clean min/med':>18}"
        f"{'x peer min/med':>18}{'x clean min/med':>18}"
    )
    for formula, make, peer in CASES:
        rng = np.random.default_rng(45)
        missing = make(options.rows, True, rng)
        clean = make(options.rows, False, rng)
        column = pd.Series(missing, dtype=object)
        if make in (numbers, positive_numbers):
            column = pd.Series(pd.to_numeric(column), dtype=float)
        got = engine.solve(formula, {"x": missing})
        assert as_cells(np.array(got, dtype=object)) == as_cells(np.asarray(peer(column), dtype=object)), formula
        timings = {"ours": [], "peer": [], "clean": []}
        calls = {
            "ours": (engine.solve, (formula, {"x": missing})),
            "peer": (peer, (column,)),
            "clean": (engine.solve, (formula, {"x": clean})),
        }
        for _ in range(options.rounds):
            for name, (call, args) in calls.items():
                start = time.perf_counter()
                call(*args)
                timings[name].append(time.perf_counter() - start)
        low = {name: min(times) for name, times in timings.items()}
        mid = {name: statistics.median(times) for name, times in timings.items()}
        print(
            f"{formula:<38}"
            f"{low['ours']:8.3f}/{mid['ours']:.3f} s{low['peer']:8.3f}/{mid['peer']:.3f} s"
            f"{low['clean']:8.3f}/{mid['clean']:.3f} s"
            f"{low['ours'] / low['peer']:11.2f}/{mid['ours'] / mid['peer']:.2f}"
            f"{low['ours'] / low['clean']:13.2f}/{mid['ours'] / mid['clean']:.2f}",
            flush=True,
        )


if __name__ == "__main__":
    main()
