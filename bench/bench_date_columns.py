"""Date functions over a real date column of 1,000,000 rows, through ``solve``: clean, with one
missing cell and with 2% missing, against what an analyst writes in pandas or numpy over the
same texts, parse included.

The column is what ``column.dt.strftime("%Y%m%d").to_numpy(dtype=object)`` gives (date-and-time
texts for the time parts), then cells set to ``None``. Every missing cell logs the date cast's
warning, as the cell-by-cell route logs it; the warnings go to a handler writing to the null
device, as an application that keeps its logs would pay for them. The peers run over the 2%
column, write dates back as texts where the formula's result is a date (as ``solve`` does), and
give the same cells as ``solve`` (checked before timing). Everything takes turns in every round;
min and median of the rounds are printed, with the ratios against the clean column and against
the peer.

    PYTHONPATH=src python bench/bench_date_columns.py [rounds] [rows]
"""

import logging
import os
import re
import statistics
import sys
import time

import numpy as np
import pandas as pd
from pandas.tseries.offsets import MonthEnd

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression import Expression

ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
EPOCH = np.datetime64("1970-01-01", "D")


def columns(rng):
    days = pd.Series(pd.Timestamp("1990-01-01") + pd.to_timedelta(rng.integers(0, 20_000, ROWS), "D"))
    moments = days + pd.to_timedelta(rng.integers(0, 86_400, ROWS), "s")
    clean = days.dt.strftime("%Y%m%d").to_numpy(dtype=object)
    later = (days + pd.to_timedelta(rng.integers(-400, 400, ROWS), "D")).dt.strftime("%Y%m%d").to_numpy(dtype=object)
    clock = moments.dt.strftime("%Y%m%d %H:%M:%S").to_numpy(dtype=object)
    positions = np.array(POSITIONS, dtype=object)[rng.integers(0, len(POSITIONS), ROWS)]
    missing = rng.random(ROWS) < 0.02
    out = {}
    for name, texts in (("d", clean), ("e", later), ("c", clock), ("p", positions)):
        one = texts.copy()
        one[ROWS // 2] = None
        some = texts.copy()
        some[missing] = None
        out[name] = {"clean": texts, "one missing": one, "2% missing": some}
    return out


POSITIONS = ["first", "second", "3rd", "5th", "tenth", "15th", "20th"]


def by_position(texts, expression):
    """The answer of each distinct position, written as a text, mapped over the column by pandas."""
    table = {
        p: Date.get_date_from_expression(expression.format(p), 2024, 5, calendar=None) for p in set(texts) - {None}
    }
    mapped = pd.Series(texts).map({p: None if d is None else d.strftime() for p, d in table.items()})
    return [None if t != t else t for t in mapped.tolist()]  # pandas maps a missing cell to NaN


def parsed(texts, fmt="%Y%m%d"):
    return pd.to_datetime(pd.Series(texts), format=fmt)


def as_list(values):
    """Cells as ``solve`` gives them: numbers as ints, missing cells None."""
    return [None if pd.isna(v) else (bool(v) if isinstance(v, (bool, np.bool_)) else int(v)) for v in values]


def as_texts(moments):
    return [None if t is None or t != t else t for t in moments.dt.strftime("%Y%m%d").tolist()]


def days_of(texts):
    return parsed(texts).to_numpy().astype("datetime64[D]")


def business(texts, operation):
    # numpy's business-day routines refuse NaT: the readable days only.
    days = days_of(texts)
    valid = ~np.isnat(days)
    out = np.full(len(days), None, dtype=object)
    out[valid] = operation(days[valid])
    return out


def busday_diff(d, e):
    start, end = days_of(d), days_of(e)
    valid = ~(np.isnat(start) | np.isnat(end))
    a, b = start[valid], end[valid]
    low, high = np.minimum(a, b), np.maximum(a, b)
    out = np.full(len(start), None, dtype=object)
    out[valid] = np.sign((b - a).astype(np.int64)) * np.busday_count(low + 1, high + 1)
    return out


def week_of_year(texts):
    # Weeks run Sunday to Saturday; the week of 1 January is 1.
    moments = parsed(texts)
    first = (moments - pd.to_timedelta(moments.dt.dayofyear - 1, "D")).dt.dayofweek
    return (moments.dt.dayofyear - 1 + (first + 1) % 7) // 7 + 1


PEERS = [
    ("get_year(d)", lambda t: as_list(parsed(t["d"]).dt.year)),
    ("get_day_of_week(d)", lambda t: as_list(parsed(t["d"]).dt.dayofweek)),
    ("get_week_of_year(d)", lambda t: as_list(week_of_year(t["d"]))),
    ("get_last_day_of_month(d)", lambda t: as_texts(parsed(t["d"]) + MonthEnd(0))),
    ("get_first_day_of_month(d)", lambda t: as_texts(parsed(t["d"]).dt.to_period("M").dt.start_time)),
    ("dates_diff(d, e)", lambda t: as_list((parsed(t["e"]) - parsed(t["d"])).dt.days)),
    ('dates_diff(d, e, "B")', lambda t: busday_diff(t["d"], t["e"]).tolist()),
    ("date_delta(d, 30)", lambda t: as_texts(parsed(t["d"]) + pd.Timedelta(days=30))),
    ('date_delta(d, 2, "M")', lambda t: as_texts(parsed(t["d"]) + pd.DateOffset(months=2))),
    (
        "next_bizday(d)",
        lambda t: as_texts(
            pd.Series(business(t["d"], lambda x: np.busday_offset(x, 1, roll="backward")).astype("datetime64[ns]"))
        ),
    ),
    ("is_bday(d)", lambda t: business(t["d"], np.is_busday).tolist()),
    ("is_last_day_of_month(d)", lambda t: as_list(parsed(t["d"]).dt.is_month_end)),
    ("is_first_day_of_month(d)", lambda t: as_list(parsed(t["d"]).dt.is_month_start)),
    ("get_hour(c)", lambda t: as_list(parsed(t["c"], "%Y%m%d %H:%M:%S").dt.hour)),
    ("nth_bizday(p, 5, 2024)", lambda t: by_position(t["p"], "{} bizday")),
    ('bizday_after_specific_day(p, "20240515")', lambda t: by_position(t["p"], "{} bizday after 15th day")),
]
VARIANTS = ("clean", "one missing", "2% missing")
# The pandas or numpy operation alone, its dates left as datetime64 values: the write-back as texts,
# which the peers above include as solve writes its dates, costs pandas most of its time.
OPERATIONS = {
    "get_last_day_of_month(d)": lambda t: parsed(t["d"]) + MonthEnd(0),
    "get_first_day_of_month(d)": lambda t: parsed(t["d"]).dt.to_period("M").dt.start_time,
    "date_delta(d, 30)": lambda t: parsed(t["d"]) + pd.Timedelta(days=30),
    'date_delta(d, 2, "M")': lambda t: parsed(t["d"]) + pd.DateOffset(months=2),
    "next_bizday(d)": lambda t: business(t["d"], lambda x: np.busday_offset(x, 1, roll="backward")),
}


def quietly(run):
    """The run with warnings off, as an application that raised the kit's log level past them has it."""

    def quiet():
        logging.disable(logging.WARNING)
        try:
            run()
        finally:
            logging.disable(logging.NOTSET)

    return quiet


def main():
    logging.basicConfig(stream=open(os.devnull, "w"), level=logging.WARNING)  # noqa: SIM115 - for the whole run
    rng = np.random.default_rng(2026)
    data = columns(rng)
    engine = Expression()
    inputs = {v: {name: data[name][v] for name in data} for v in VARIANTS}
    peer_inputs = inputs["2% missing"]

    runs = []
    for formula, peer in PEERS:
        names = sorted(set(re.findall(r"\b[decp]\b", formula)))
        for variant in VARIANTS:
            given = {n: inputs[variant][n] for n in names}
            runs.append(((formula, variant), lambda f=formula, g=given: engine.solve(f, g)))
        runs.append(((formula, "2% quiet"), quietly(runs[-1][1])))
        ours = engine.solve(formula, {n: peer_inputs[n] for n in names})
        theirs = peer(peer_inputs)
        # pandas writes no missing cell of a date result as None; compare the read cells.
        assert len(ours) == len(theirs) and all(o == p for o, p in zip(ours, theirs, strict=True)), formula
        runs.append(((formula, "peer"), lambda p=peer: p(peer_inputs)))
        operation = OPERATIONS.get(formula, peer)
        runs.append(((formula, "operation"), lambda p=operation: p(peer_inputs)))

    times = {key: [] for key, _ in runs}
    for _ in range(ROUNDS):
        for key, run in runs:
            start = time.process_time()
            run()
            times[key].append(time.process_time() - start)

    print(f"{ROWS:,} rows, {ROUNDS} rounds interleaved, CPU seconds, min/median")
    print("  2% quiet: the 2% column with warnings off; peer: the pandas/numpy equivalent over the 2% column,")
    print("  dates written back as texts; op: the same without the write-back (the peer where it has none)")
    columns_shown = (*VARIANTS, "2% quiet", "peer", "operation")
    header = ("clean", "one missing", "2% missing", "2% quiet", "peer", "op")
    print(
        f"{'formula':<42}"
        + "".join(f"{h:>14}" for h in header)
        + "".join(f"{h:>12}" for h in ("2%/clean", "quiet/clean", "2%/peer", "2%/op", "quiet/op"))
    )

    def cell(key):
        return f"{min(times[key]):.3f}/{statistics.median(times[key]):.3f}"

    def ratio(a, b):
        return f"{min(times[a]) / min(times[b]):.2f}/{statistics.median(times[a]) / statistics.median(times[b]):.2f}"

    for formula, _ in PEERS:
        k = {v: (formula, v) for v in columns_shown}
        print(
            f"{formula:<42}"
            + "".join(f"{cell(k[v]):>14}" for v in columns_shown)
            + "".join(
                f"{ratio(k[a], k[b]):>12}"
                for a, b in (
                    ("2% missing", "clean"),
                    ("2% quiet", "clean"),
                    ("2% missing", "peer"),
                    ("2% missing", "operation"),
                    ("2% quiet", "operation"),
                )
            )
        )


if __name__ == "__main__":
    main()
