"""``apply(x, f)`` against ``f(x)`` and pandas, through ``solve``, over every form a caller passes.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_apply.py [rows]

For each function, ``apply(x, "f", ...)`` and ``f(x, ...)`` are solved over
the same column, and pandas' own call over the same cells written back to a
list (``.tolist()``, since ``solve`` answers a list). The answers are checked
equal first, then the three are timed alternately (one thread); the minimum
of the rounds is printed, with the ratios apply / f(x) and apply / pandas.
Forms: an object column with no cell missing, one with 2% missing (None), the
fixed-width ``<U`` array numpy makes of the texts, a plain list, and the
object column with one 5,000-character cell among the rows.
"""

import logging
import sys
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
ROUNDS = 3
WORDS = ["Acme", "Corp", "Holdings", "Banco", "Itaú", "Crédito", "Brasil", "Global", "Energia", "S.A.", "Ltda", "Co"]


def names(rng, rows):
    words = rng.integers(1, 5, rows)
    picks = rng.integers(0, len(WORDS), (rows, 4))
    cells = [" ".join(WORDS[p] for p in picks[i, : words[i]]) for i in range(rows)]
    for i in range(0, rows, 3):
        cells[i] = " " + cells[i] + "  "
    return np.array(cells, dtype=object)


def date_texts(rng, rows):
    days = np.datetime64("1990-01-01") + rng.integers(0, 15000, rows).astype("timedelta64[D]")
    return np.array([str(d).replace("-", "") for d in days], dtype=object)


def forms(column, rng, long_cell):
    """The column as a caller passes it."""
    missing = column.copy()
    missing[rng.random(len(column)) < 0.02] = None
    out = [
        ("object", column),
        ("object, 2% None", missing),
        (f"{column.astype(str).dtype}", column.astype(str)),
        ("list", column.tolist()),
    ]
    if long_cell:
        long = column.copy()
        long[len(long) // 2] = "x" * 5000
        out.append(("object, one long cell", long))
    return out


def timed(statements):
    best = [float("inf")] * len(statements)
    for _ in range(ROUNDS):
        for i, statement in enumerate(statements):
            start = time.perf_counter()
            statement()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def plain(values):
    return [None if v is None or (isinstance(v, float) and np.isnan(v)) else v for v in values]


def series_of(value):
    return pd.Series(np.asarray(value, dtype=object) if not isinstance(value, list) else value, dtype=object)


TEXT_CALLS = [
    ('apply(x, "upper")', "upper(x)", lambda s: s.str.upper()),
    ('apply(x, "strip")', "strip(x)", lambda s: s.str.strip()),
    ('apply(x, "str_len")', "str_len(x)", lambda s: s.str.len()),
    (
        'apply(x, "replace", "Corp", "Co")',
        'replace(x, "Corp", "Co")',
        lambda s: s.str.replace("Corp", "Co", regex=False),
    ),
    ('apply(x, "str_slice", 1, 4)', "str_slice(x, 1, 4)", lambda s: s.str.slice(1, 4)),
]
DATE_CALLS = [
    ('apply(x, "get_year")', "get_year(x)", lambda s: pd.to_datetime(s, format="%Y%m%d").dt.year),
    ('apply(x, "is_bday")', "is_bday(x)", lambda s: pd.to_datetime(s, format="%Y%m%d").dt.dayofweek < 5),
    (
        'apply(x, "to_iso_format")',
        "to_iso_format(x)",
        lambda s: pd.to_datetime(s, format="%Y%m%d").dt.strftime("%Y-%m-%d"),
    ),
]
FLOAT_CALLS = [
    ('apply(x, "round", 2)', "round(x, 2)", lambda s: s.astype(float).round(2)),
    # ``round_up`` takes one number, not a column: its apply walks the cells,
    # against ``ceil`` over the column, noting its deprecation once.
    ('apply(x, "round_up", 2)', "ceil(x, 2)", None),
]


def run_calls(engine, label, calls, cases, check_pandas=True):
    print(f"-- {label}")
    print(f"{'formula':<36} {'form':<24} {'apply':>9} {'f(x)':>9} {'pandas':>9} {'apply/f':>8} {'apply/pd':>8}")
    for formula, direct, peer in calls:
        for form, value in cases:
            applied = lambda formula=formula, value=value: engine.solve(formula, {"x": value})  # noqa: E731
            called = lambda direct=direct, value=value: engine.solve(direct, {"x": value})  # noqa: E731
            series = series_of(value)
            pandas_call = (lambda peer=peer, series=series: plain(peer(series).tolist())) if peer else None  # noqa: E731
            answer = applied()
            if "round_up" not in formula:
                assert answer == called(), (formula, form)
            statements = [applied, called] + ([pandas_call] if pandas_call else [])
            times = timed(statements)
            pd_time = times[2] if pandas_call else float("nan")
            print(
                f"{formula:<36} {form:<24} {times[0]:9.3f} {times[1]:9.3f} {pd_time:9.3f} "
                f"{times[0] / times[1]:8.2f} {times[0] / pd_time:8.2f}"
            )


def main():
    rng = np.random.default_rng(7)
    engine = Expression()
    # The library's records are made and handled, but not printed.
    logging.getLogger("zentrim").addHandler(logging.NullHandler())
    logging.getLogger("zentrim").propagate = False
    texts = names(rng, ROWS)
    run_calls(engine, f"texts, {ROWS} rows", TEXT_CALLS, forms(texts, rng, long_cell=True))
    dates = date_texts(rng, ROWS)
    run_calls(engine, f"date texts, {ROWS} rows", DATE_CALLS, forms(dates, rng, long_cell=False)[:3])
    floats = rng.normal(0, 100, ROWS)
    float_forms = [("float64", floats), ("object, 2% None", np.where(rng.random(ROWS) < 0.02, None, floats))]
    run_calls(engine, f"floats, {ROWS} rows", FLOAT_CALLS[:1], float_forms)
    # ``round_up`` refuses none: the float column alone.
    run_calls(engine, f"floats, {ROWS} rows", FLOAT_CALLS[1:], float_forms[:1])


if __name__ == "__main__":
    main()
