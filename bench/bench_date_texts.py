"""Date texts over a real date column of 1,000,000 rows, through ``solve``: clean, with one missing
cell and with 2% missing, against what an analyst writes in pandas or numpy over the same texts,
parse included.

The column is what ``column.dt.strftime("%Y%m%d").to_numpy(dtype=object)`` gives (and the same
days written "%d/%m/%Y", "%Y-%m-%d" and "%Y%m%d %H:%M:%S" for the readers and the date-and-time
writer), then cells set to ``None``. Every missing cell a writer casts logs the date cast's
warning, as the cell-by-cell route logs it; the warnings go to a handler writing to the null
device, as an application that keeps its logs would pay for them. The readers log nothing for a
missing cell. The peers run over the 2% column, write dates back as texts where the formula's
result is a date (as ``solve`` does), and give the same cells as ``solve`` (checked before
timing). Everything takes turns in every round; min and median of the rounds are printed, with
the ratios against the clean column and against the peer.

    PYTHONPATH=src python bench/bench_date_texts.py [rounds] [rows]
"""

import logging
import os
import statistics
import sys
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression

ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
EPOCH = pd.Timestamp("1970-01-01")


def columns(rng):
    days = pd.Series(pd.Timestamp("1990-01-01") + pd.to_timedelta(rng.integers(0, 20_000, ROWS), "D"))
    moments = days + pd.to_timedelta(rng.integers(0, 86_400, ROWS), "s")
    texts = {
        "d": days.dt.strftime("%Y%m%d"),
        "b": days.dt.strftime("%d/%m/%Y"),
        "i": days.dt.strftime("%Y-%m-%d"),
        "c": moments.dt.strftime("%Y%m%d %H:%M:%S"),
    }
    missing = rng.random(ROWS) < 0.02
    out = {}
    for name, series in texts.items():
        clean = series.to_numpy(dtype=object)
        one = clean.copy()
        one[ROWS // 2] = None
        some = clean.copy()
        some[missing] = None
        out[name] = {"clean": clean, "one missing": one, "2% missing": some}
    return out


def parsed(texts, fmt="%Y%m%d"):
    return pd.to_datetime(pd.Series(texts), format=fmt)


def written(moments, fmt):
    return [None if t != t else t for t in moments.dt.strftime(fmt).tolist()]


def iso(texts):
    out = np.datetime_as_string(parsed(texts).to_numpy().astype("datetime64[D]"))
    return [None if t == "NaT" else t for t in out.tolist()]


PEERS = [
    ("to_iso_format(d)", iso),
    ('to_date_format(d, "%d/%m/%Y")', lambda t: written(parsed(t), "%d/%m/%Y")),
    ('to_date_format(d, "%Y-%m-%d")', lambda t: written(parsed(t), "%Y-%m-%d")),
    (
        'to_date_format(c, "%Y-%m-%dT%H:%M:%S")',
        lambda t: written(parsed(t, "%Y%m%d %H:%M:%S"), "%Y-%m-%dT%H:%M:%S"),
    ),
    ("cast_date(d)", lambda t: written(parsed(t), "%Y%m%d")),
    ('from_date_format(d, "%Y%m%d")', lambda t: written(parsed(t), "%Y%m%d")),
    ('from_date_format(b, "%d/%m/%Y")', lambda t: written(parsed(t, "%d/%m/%Y"), "%Y%m%d")),
    ("from_iso_format(i)", lambda t: written(parsed(t, "%Y-%m-%d"), "%Y%m%d")),
    ("to_timestamp(d)", lambda t: [None if s != s else float(s) for s in (parsed(t) - EPOCH).dt.total_seconds()]),
    ("to_ordinal_days(d)", lambda t: [None if s != s else int(s) + 719163 for s in (parsed(t) - EPOCH).dt.days]),
    ("from_ordinal_days(to_ordinal_days(d))", lambda t: written(parsed(t), "%Y%m%d")),
    ("from_timestamp(to_timestamp(d))", lambda t: written(parsed(t), "%Y%m%d")),
]
VARIANTS = ("clean", "one missing", "2% missing")


def main():
    logging.basicConfig(stream=open(os.devnull, "w"), level=logging.WARNING)  # noqa: SIM115 - for the whole run
    rng = np.random.default_rng(2026)
    data = columns(rng)
    engine = Expression()

    runs = []
    for formula, peer in PEERS:
        name = formula[formula.rindex("(") + 1]
        for variant in VARIANTS:
            given = {name: data[name][variant]}
            runs.append(((formula, variant), lambda f=formula, g=given: engine.solve(f, g)))
        texts = data[name]["2% missing"]
        ours = engine.solve(formula, {name: texts})
        assert ours == peer(texts), formula
        runs.append(((formula, "peer"), lambda p=peer, t=texts: p(t)))

    times = {key: [] for key, _ in runs}
    for _ in range(ROUNDS):
        for key, run in runs:
            start = time.process_time()
            run()
            times[key].append(time.process_time() - start)

    print(f"{ROWS:,} rows, {ROUNDS} rounds interleaved, CPU seconds (min / median)")
    print(
        f"{'formula':<40}{'clean':>14}{'one missing':>14}{'2% missing':>14}{'peer (2%)':>14}"
        f"{'2%/clean':>14}{'2%/peer':>14}"
    )

    def cell(key):
        return f"{min(times[key]):6.3f}/{statistics.median(times[key]):<6.3f}"

    for formula, _ in PEERS:
        keys = [(formula, v) for v in (*VARIANTS, "peer")]
        mins = [min(times[k]) for k in keys]
        medians = [statistics.median(times[k]) for k in keys]
        print(
            f"{formula:<40}"
            + "".join(f"{cell(k):>14}" for k in keys)
            + f"{mins[2] / mins[0]:7.2f}/{medians[2] / medians[0]:<6.2f}"
            + f"{mins[2] / mins[3]:7.2f}/{medians[2] / medians[3]:<6.2f}"
        )


if __name__ == "__main__":
    main()
