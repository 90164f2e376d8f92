"""Dates written with the C locale's names, the 12-hour clock, the day of the year and the week numbers,
texts of names read back, and float day numbers and timestamps, over 1,000,000 rows through ``solve``.

Each writer is timed over every form a caller passes (an object column of Date texts, the same with 2%
missing, a fixed-width ``<U8`` column, a list, the object column through ``apply``) against pandas'
``.dt.strftime`` of the same texts, parse included (``pd.to_datetime`` then ``.dt.strftime`` then
``.tolist()``). The readers of names are timed against ``pd.to_datetime`` with the format, written back
as Date texts (as ``solve`` hands dates back). ``from_ordinal_days`` and ``from_timestamp`` of floats
with fractions are timed against the same of whole floats. Results are checked equal first; the
missing cells' warnings go to a handler writing to the null device. CPU seconds, best of the rounds,
every run taking turns in each round.

    PYTHONPATH=src python bench/bench_date_names.py [rounds] [rows]
"""

import logging
import os
import sys

import numpy as np
import pandas as pd
from _timing import best

from zentrim.sdk.engines.expression import Expression

ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
FORMATS = ["%B %d, %Y", "%a %d/%m/%y", "%j", "%A %e %b %Y %I %p", "%U %W %w %%"]
READ_FORMATS = ["%B %d, %Y", "%a %d/%m/%y", "%d %b %Y %I:%M %p"]


def pandas_written(texts, fmt):
    out = pd.to_datetime(pd.Series(texts), format="%Y%m%d").dt.strftime(fmt).tolist()
    return [None if t != t else t for t in out]


def pandas_read(texts, fmt):
    out = pd.to_datetime(pd.Series(texts), format=fmt).dt.strftime("%Y%m%d").tolist()
    return [None if t != t else t for t in out]


def main():
    logging.basicConfig(stream=open(os.devnull, "w"), level=logging.WARNING)  # noqa: SIM115 - for the whole run
    rng = np.random.default_rng(2026)
    engine = Expression()
    days = pd.Series(pd.Timestamp("1990-01-01") + pd.to_timedelta(rng.integers(0, 20_000, ROWS), "D"))
    moments = days + pd.to_timedelta(rng.integers(0, 86_400, ROWS), "s")
    clean = days.dt.strftime("%Y%m%d").to_numpy(dtype=object)
    missing = clean.copy()
    missing[rng.random(ROWS) < 0.02] = None
    forms = {
        "object": clean,
        "object, 2% missing": missing,
        "<U8": clean.astype("<U8"),
        "list": clean.tolist(),
    }

    print(f"{ROWS:,} rows, best of {ROUNDS} rounds, CPU seconds")
    print(f"{'formula':<46}{'form':<20}{'ours':>8}{'pandas':>8}{'ratio':>8}")
    for fmt in FORMATS:
        formula = f'to_date_format(d, "{fmt}")'
        runs = [(form, lambda f=formula, v=values: engine.solve(f, {"d": v})) for form, values in forms.items()]
        runs.append(("apply", lambda f=fmt: engine.solve(f'apply(d, "to_date_format", "{f}")', {"d": clean})))
        for form, values in forms.items():
            assert engine.solve(formula, {"d": values}) == pandas_written(values, fmt), (formula, form)
        assert runs[-1][1]() == pandas_written(clean, fmt), (formula, "apply")
        peer = lambda f=fmt: pandas_written(missing, f)  # noqa: E731
        times = best(peer, *(run for _, run in runs), repeat=ROUNDS)
        for (form, _), ours in zip(runs, times[1:], strict=True):
            print(f"{formula:<46}{form:<20}{ours:8.3f}{times[0]:8.3f}{ours / times[0]:8.2f}")

    for fmt in READ_FORMATS:
        texts = moments.dt.strftime(fmt).to_numpy(dtype=object)
        texts[rng.random(ROWS) < 0.02] = None
        formula = f'from_date_format(t, "{fmt}")'
        assert engine.solve(formula, {"t": texts}) == pandas_read(texts, fmt), formula
        ours, peer = best(
            lambda f=formula, t=texts: engine.solve(f, {"t": t}),
            lambda f=fmt, t=texts: pandas_read(t, f),
            repeat=ROUNDS,
        )
        print(f"{formula:<46}{'object, 2% missing':<20}{ours:8.3f}{peer:8.3f}{ours / peer:8.2f}")

    print(f"\n{'formula':<46}{'floats':<20}{'ours':>8}{'whole':>8}{'ratio':>8}")
    whole_days = rng.integers(1, 3_652_059, ROWS).astype(np.float64)
    whole_seconds = rng.integers(-62_135_596_800, 253_402_300_799, ROWS).astype(np.float64)
    for formula, whole in [
        ("from_ordinal_days(x)", whole_days),
        ("from_timestamp(x)", whole_seconds),
        ("from_timestamp(x, 1)", whole_seconds),
    ]:
        fractions = whole + rng.random(ROWS) * 0.999
        with_nan = fractions.copy()
        with_nan[rng.random(ROWS) < 0.02] = np.nan
        for form, values in [("with fractions", fractions), ("fractions, 2% NaN", with_nan)]:
            ours, reference = best(
                lambda f=formula, v=values: engine.solve(f, {"x": v}),
                lambda f=formula, w=whole: engine.solve(f, {"x": w}),
                repeat=ROUNDS,
            )
            print(f"{formula:<46}{form:<20}{ours:8.3f}{reference:8.3f}{ours / reference:8.2f}")


if __name__ == "__main__":
    main()
