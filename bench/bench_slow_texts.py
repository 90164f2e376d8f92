"""Text functions that once walked a million cells in Python, through ``solve``, against pandas' or numpy's call.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_slow_texts.py [rows]

The text column is an object array (a pandas column as a user holds it) of
codes such as "AB\\t12,x7,z" with 2% of its cells missing (None), and the
same codes ending in a comma for the searches that raise where it is not; the number
column is float64 with 2% not-a-number. Each formula runs over that data and
over the same data with no cell missing ("clean"); its peer runs pandas' or
numpy's own call on the same object (a Series of the same cells). Each pair is
checked equal first (the peer's missing cells read as the engine's), then all
are timed alternately, round after round, in one process; the minimum and the
median of the rounds are printed, with the ratios engine / peer (2% missing)
and engine 2% missing / engine clean.
"""

import logging
import statistics
import sys
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
ROUNDS = 7


def texts(rng, rows, missing):
    letters = np.array(list("ABCDEFGH"))
    heads = letters[rng.integers(0, 8, rows)]
    numbers = rng.integers(0, 10**6, rows)
    tails = rng.integers(0, 100, rows)
    cells = [f"{h}\t{n},x{t},z" if n % 3 else f"{h}{n}" for h, n, t in zip(heads, numbers, tails, strict=True)]
    column = np.array(cells, dtype=object)
    if missing:
        column[rng.random(rows) < 0.02] = None
    return column


def numbers(rng, rows, missing):
    places = rng.integers(0, 6, rows)
    column = np.round(rng.normal(0, 1e4, rows) * 10.0**places) / 10.0**places
    if missing:
        column[rng.random(rows) < 0.02] = np.nan
    return column


def plain(values):
    """pandas' answers as the engine's: a missing cell as None, numpy scalars as host values."""
    return [None if v is None or (isinstance(v, float) and np.isnan(v)) else v for v in values]


def cases(s, x):
    """(formula, its inputs, the peer's call, the peer's answer made comparable with the engine's)."""
    series = pd.Series(s)
    kept = ~np.isnan(x)
    # Every text with a comma, so that each finds it.
    t = np.array([None if cell is None else cell + "," for cell in s], dtype=object)
    t_series = pd.Series(t)
    return [
        ("substring(s, 1, 3)", {"s": s}, lambda: series.str[1:3], plain),
        ("str_slice(s, 1, 3)", {"s": s}, lambda: series.str.slice(1, 3), plain),
        ('at(split(s, ","), 1)', {"s": s}, lambda: series.str.split(",").str[1], None),
        ('first(split(s, ","))', {"s": s}, lambda: series.str.split(",").str[0], None),
        ('last(split(s, ","))', {"s": s}, lambda: series.str.split(",").str[-1], None),
        (
            'regex(s, "[0-9]", "replace", "#")',
            {"s": s},
            lambda: series.str.replace("[0-9]", "#", regex=True),
            plain,
        ),
        ("expand_tabs(s, 2)", {"s": s}, lambda: series.map(lambda t: t.expandtabs(2), na_action="ignore"), plain),
        ('cast_string(x, "-")', {"x": x}, lambda: x.astype(str), lambda v: list(np.asarray(v)[kept])),
        ('index(t, ",")', {"t": t}, lambda: t_series.str.index(","), plain),
        ('match(s, "[A-D]")', {"s": s}, lambda: series.str.match("[A-D]", na=False), list),
        ('regex(s, "[0-9]+")', {"s": s}, lambda: series.str.extract("([0-9]+)", expand=False), plain),
    ]


def check(engine, formula, inputs, peer, comparable):
    got = engine.solve(formula, inputs)
    if comparable is None:
        # split's parts of a missing cell: the engine splits its empty text, pandas keeps it missing.
        want = plain(peer())
        got = [g for g, cell in zip(got, inputs["s"], strict=True) if cell is not None]
        want = [w for w, cell in zip(want, inputs["s"], strict=True) if cell is not None]
    elif formula.startswith("cast_string"):
        want = comparable(peer())
        got = comparable(got)
    else:
        want = comparable(peer())
    assert got == want, formula


def timed(statements):
    rounds = [[] for _ in statements]
    for _ in range(ROUNDS):
        for times, statement in zip(rounds, statements, strict=True):
            start = time.perf_counter()
            statement()
            times.append(time.perf_counter() - start)
    return [(min(times), statistics.median(times)) for times in rounds]


def main():
    # substring's deprecation, once per call, would fill the screen.
    logging.disable(logging.CRITICAL)
    rng = np.random.default_rng(7)
    engine = Expression()
    s, x = texts(rng, ROWS, True), numbers(rng, ROWS, True)
    clean_s, clean_x = texts(rng, ROWS, False), numbers(rng, ROWS, False)
    missing = cases(s, x)
    clean = cases(clean_s, clean_x)
    print(f"{ROWS:,} rows; times in ms (min / median); ratios min / median")
    print(f"{'formula':36} {'engine 2%':>15} {'peer 2%':>15} {'engine clean':>15} {'vs peer':>12} {'vs clean':>12}")
    for (formula, inputs, peer, comparable), (_, clean_inputs, _, _) in zip(missing, clean, strict=True):
        check(engine, formula, inputs, peer, comparable)
        (ours, theirs, ours_clean) = timed(
            [
                lambda formula=formula, inputs=inputs: engine.solve(formula, inputs),
                peer,
                lambda formula=formula, inputs=clean_inputs: engine.solve(formula, inputs),
            ]
        )
        print(
            f"{formula:36} {ours[0] * 1e3:7.0f}/{ours[1] * 1e3:<7.0f} {theirs[0] * 1e3:7.0f}/{theirs[1] * 1e3:<7.0f} "
            f"{ours_clean[0] * 1e3:7.0f}/{ours_clean[1] * 1e3:<7.0f} "
            f"{ours[0] / theirs[0]:5.2f}/{ours[1] / theirs[1]:<6.2f} "
            f"{ours[0] / ours_clean[0]:5.2f}/{ours[1] / ours_clean[1]:<6.2f}"
        )


if __name__ == "__main__":
    main()
