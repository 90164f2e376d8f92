"""Every function of the registry over a 1,000,000-row column, through `solve`, against its peer.

Run from a checkout after a developer build:

    PYTHONPATH=src python bench/sweep_registry.py [--rows N] [--cap SECONDS] [--jobs J] [names...]

Each function is called on three columns (clean, one missing cell, 2% missing
cells), each call in a child process of its own that is stopped after the cap
(the row then reads "> cap"). Where pandas or numpy has the same operation,
the child times it on the same column (missing cells as pandas holds them)
right after the formula, and the ratio ours/peer is printed; "own" is the
missing column's time over the clean one's. With --long the columns are the
clean one and the same with one 5,000-character cell in its middle (the
caller's own data, which no text function may refuse), and "own" is the long
column's time over the clean one's. Nothing is asserted: the table is
for reading. A function whose formula the table below does not name is called
with its data argument alone.
"""

import argparse
import json
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

# The formula of each function that needs more than its data argument, over
# the input `x`; the data a function reads: numbers unless named here.
FORMULAS = {
    "apply": 'apply(x, "round", 1)',
    "at": "at(x, 5)",
    "append": "append(x, 1)",
    "bottom": "bottom(x, 2)",
    "top": "top(x, 2)",
    "delete": "delete(x, 3)",
    "filter": "filter(x, x > 0)",
    "group_by": 'group_by(g, x, "sum")',
    "insert": "insert(x, 3, 1)",
    "map": "map(x, x > 0, 0)",
    "repeat": "repeat(x, 2)",
    "tile": "tile(x, 2)",
    "resize": "resize(x, 10)",
    "roll": "roll(x, 2)",
    "shift": "shift(x, 1, 0)",
    "shift_": "shift_(x, 1, 0)",
    "slice": "slice(x, 1, 10)",
    "where_np": "where_np(x > 0, x, 0)",
    "concatenate": "concatenate(x, x)",
    "contains": 'contains("abc", x)',
    "is_in": 'is_in(x, "abc")',
    "clip": "clip(x, -1, 1)",
    "ceil": "ceil(x, 1)",
    "floor": "floor(x, 1)",
    "fix": "fix(x, 1)",
    "round": "round(x, 1)",
    "round_down": "round_down(x, 1)",
    "round_up": "round_up(x, 1)",
    "power": "power(x, 2)",
    "percentile": "percentile(x, 50)",
    "quantile": "quantile(x, 0.5)",
    "ma": "ma(x, 5)",
    "return": "return(x, 5)",
    "correlate": "correlate(x, x)",
    "average": "average(x, x)",
    "to_float_fixed": "to_float_fixed(x, 2)",
    "conditional": "conditional(x > 0, 1, 0)",
    "conditional_display": 'conditional_display(x, ">", 0, "a")',
    "count_where": 'count_where(x, ">", 0)',
    "sum_where": 'sum_where(x, ">", 0)',
    "where": 'where(x, ">", 0)',
    "multiple_text": 'multiple_text(x, ",")',
    "port_attribute": "port_attribute(x, 0)",
    "single_value": "single_value(x, 0)",
    "to_format": 'to_format(x, "N2")',
    "normalize_cnpj": 'normalize_cnpj(x, False, "coerce")',
    "center": "center(x, 12)",
    "ljust": "ljust(x, 12)",
    "rjust": "rjust(x, 12)",
    "zfill": "zfill(x, 12)",
    "endswith": 'endswith(x, "c")',
    "startswith": 'startswith(x, "a")',
    "expand_tabs": "expand_tabs(x, 2)",
    "find": 'find(x, "b")',
    "rfind": 'rfind(x, "b")',
    "index": 'index(x, "b")',
    "rindex": 'rindex(x, "b")',
    "has_substring": 'has_substring(x, "b")',
    "is_substring": 'is_substring(x, "abc")',
    "join": 'join(x, ",")',
    "match": 'match(x, "[a-z]+")',
    "regex": 'regex(x, "[0-9]", "replace", "#")',
    "replace": 'replace(x, "a", "b")',
    "split": 'at(split(x, ","), 1)',
    "str_concat": 'str_concat(x, x, "-")',
    "str_slice": "str_slice(x, 1, 3)",
    "substring": "substring(x, 1, 3)",
    "cast_string": 'cast_string(x, "-")',
    "date_delta": 'date_delta(x, 1, "D")',
    "dates_diff": 'dates_diff(x, "20250601", "D")',
    "days_range": 'days_range("20250101", x)',
    "bizday_after_specific_day": "bizday_after_specific_day(x, 5, 1)",
    "bizday_before_specific_day": "bizday_before_specific_day(x, 5, 1)",
    "bizday_after_specific_weekday": "bizday_after_specific_weekday(x, 1, 1)",
    "bizday_before_specific_weekday": "bizday_before_specific_weekday(x, 1, 1)",
    "nth_bizday": "nth_bizday(x, 2)",
    "nth_normal_day": "nth_normal_day(x, 2)",
    "to_date_format": 'to_date_format(x, "%d/%m/%Y")',
    "from_date_format": 'from_date_format(x, "%d/%m/%Y")',
}
TEXTS = set(
    "capitalize cast_string center drop_nas endswith expand_tabs find has_substring index is_alnum is_alpha "
    "is_decimal is_digit is_lower is_numeric is_space is_substring is_title is_upper join ljust lower lstrip "
    "match regex replace rfind rindex rjust rstrip split startswith str_concat str_len str_normalize str_slice "
    "strip substring swapcase title to_lower to_upper upper zfill contains is_in single_text multiple_text".split()
)
CNPJS = {"format_cnpj", "is_valid_cnpj", "normalize_cnpj", "sanitize_cnpj"}
ISINS = {"is_valid_isin"}
ISO = {"from_iso_format"}
ORDINALS = {"from_ordinal_days"}
STAMPS = {"from_timestamp"}
FORMATTED = {"from_date_format"}
# Functions that take no column at all.
NO_COLUMN = {"today", "now", "time", "generate_cnpj", "str_random"}

# The peer a user would otherwise write, over `v` (the column as pandas holds it).
PEERS = {
    "round": "v.round(1)",
    "apply": "v.round(1)",
    "sort": "np.sort(v.to_numpy())",
    "top": "np.partition(v.to_numpy(), -2)[-2:]",
    "bottom": "np.partition(v.to_numpy(), 2)[:2]",
    "abs": "v.abs()",
    "sqrt": "np.sqrt(v)",
    "exp": "np.exp(v)",
    "log": "np.log(v)",
    "sum": "v.sum()",
    "mean": "v.mean()",
    "median": "v.median()",
    "std": "v.std(ddof=0)",
    "var": "v.var(ddof=0)",
    "max": "v.max()",
    "min": "v.min()",
    "cumsum": "v.cumsum()",
    "diff": "v.diff()",
    "unique": "v.unique()",
    "clip": "v.clip(-1, 1)",
    "ceil": "np.ceil(v * 10) / 10",
    "floor": "np.floor(v * 10) / 10",
    "power": "v ** 2",
    "ma": "v.rolling(5).mean()",
    "shift": "v.shift(1, fill_value=0)",
    "cast_float": "pd.to_numeric(v, errors='coerce')",
    "cast_string": "v.astype(str)",
    "upper": "v.str.upper()",
    "lower": "v.str.lower()",
    "strip": "v.str.strip()",
    "str_len": "v.str.len()",
    "replace": "v.str.replace('a', 'b', regex=False)",
    "split": "v.str.split(',').str[1]",
    "substring": "v.str[1:3]",
    "str_slice": "v.str[1:3]",
    "regex": "v.str.replace('[0-9]', '#', regex=True)",
    "expand_tabs": "v.str.replace('\\t', '  ')",
    "startswith": "v.str.startswith('a')",
    "endswith": "v.str.endswith('c')",
    "find": "v.str.find('b')",
    "match": "v.str.match('[a-z]+')",
    "zfill": "v.str.zfill(12)",
    "is_in": "v.isin(['abc'])",
    "sanitize_cnpj": "v.str.replace(r'\\D', '', regex=True)",
    "normalize_cnpj": "v.str.replace(r'\\D', '', regex=True).str.zfill(14)",
    "format_cnpj": "v.str.replace(r'(\\d{2})(\\d{3})(\\d{3})(\\d{4})(\\d{2})', r'\\1.\\2.\\3/\\4-\\5', regex=True)",
    "get_year": "pd.to_datetime(v, format='%Y%m%d').dt.year",
    "get_month": "pd.to_datetime(v, format='%Y%m%d').dt.month",
    "date_delta": "pd.to_datetime(v, format='%Y%m%d') + pd.Timedelta(days=1)",
    "days_range": "(pd.to_datetime(v, format='%Y%m%d') - pd.Timestamp('2025-01-01')).dt.days",
}

CHILD = r"""
import json, sys, time, warnings
import numpy as np, pandas as pd
from zentrim.sdk.engines.expression import Expression
warnings.simplefilter("ignore")
name, variant, rows, formula, kind, peer = json.loads(sys.argv[1])
rng = np.random.default_rng(7)
if kind == "text":
    pool = np.array(["abc", "a,b,c", "x1y2", "  pad ", "Hello World", "b\tc", "", "123", "ábc"], dtype=object)
    cells = pool[rng.integers(0, len(pool), rows)]
elif kind == "date":
    days = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 2000, rows), unit="D")
    cells = np.array(days.strftime("%Y%m%d"), dtype=object)
elif kind == "formatted":
    days = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 2000, rows), unit="D")
    cells = np.array(days.strftime("%d/%m/%Y"), dtype=object)
elif kind == "iso":
    days = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 2000, rows), unit="D")
    cells = np.array(days.strftime("%Y-%m-%d"), dtype=object)
elif kind == "cnpj":
    digits = rng.integers(0, 10**14, rows)
    cells = np.array([f"{d:014d}" for d in digits], dtype=object)
    cells[::3] = [f"{c[:2]}.{c[2:5]}.{c[5:8]}/{c[8:12]}-{c[12:]}" for c in cells[::3]]
elif kind == "isin":
    cells = np.array(["BRPETRACNPR6", "US0378331005", "XX0000000000"], dtype=object)[rng.integers(0, 3, rows)]
elif kind == "ordinal":
    cells = rng.integers(737000, 739000, rows).astype(object)
elif kind == "stamp":
    cells = rng.integers(1_600_000_000, 1_700_000_000, rows).astype(float).astype(object)
else:
    cells = (rng.normal(size=rows) * 100).astype(object)
if variant == "one long":
    # The kind's own characters repeated, so that a cell of the kind is read.
    seed = str(cells[rows // 2])
    cells[rows // 2] = (seed + ",") * (5000 // (len(seed) + 1)) if kind != "num" else "1" * 5000
    cells[rows // 2] = cells[rows // 2].ljust(5000, "1")[:5000]
elif variant == "one missing":
    cells[rows // 2] = None
elif variant == "2% missing":
    cells[rng.random(rows) < 0.02] = None
inputs = {"x": cells}
if "g" in formula:
    inputs["g"] = np.array(["a", "b", "c"], dtype=object)[rng.integers(0, 3, rows)]
engine = Expression()
out = {}
# The first call loads the registry and its modules: not the function's time.
try:
    engine.solve(formula, {key: value[:10] for key, value in inputs.items()})
except Exception:
    pass
start = time.perf_counter()
try:
    engine.solve(formula, inputs)
    out["ours"] = time.perf_counter() - start
except Exception as error:
    out["ours"] = time.perf_counter() - start
    out["error"] = f"{type(error).__name__}: {str(error)[:60]}"
if peer:
    if kind in ("num", "ordinal", "stamp"):
        v = pd.Series(pd.to_numeric(pd.Series(cells), errors="coerce"), dtype=float)
    else:
        v = pd.Series(cells, dtype=object)
    start = time.perf_counter()
    try:
        eval(peer)
        out["peer"] = time.perf_counter() - start
    except Exception as error:
        out["peer_error"] = f"{type(error).__name__}"
print(json.dumps(out))
"""

VARIANTS = ("clean", "one missing", "2% missing")
LONG_VARIANTS = ("clean", "one long")


def kind_of(name):
    if name in TEXTS:
        return "text"
    for names, kind in (
        (CNPJS, "cnpj"),
        (ISINS, "isin"),
        (ISO, "iso"),
        (ORDINALS, "ordinal"),
        (STAMPS, "stamp"),
        (FORMATTED, "formatted"),
    ):
        if name in names:
            return kind
    from zentrim.sdk.engines.expression.functions.base import get_functions

    module = get_functions()[name].__module__
    # The date functions lifted by the framework report its module.
    if module.endswith(".date") or (
        module.endswith(".base") and name not in CNPJS | {"to_format", "exists", "is_empty"}
    ):
        return "date"
    return "num"


def formula_of(name):
    return FORMULAS.get(name, f"{name}()" if name in NO_COLUMN else f"{name}(x)")


def run_one(name, variant, rows, cap):
    formula = formula_of(name)
    payload = json.dumps([name, variant, rows, formula, kind_of(name), PEERS.get(name)])
    start = time.perf_counter()
    try:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, payload], capture_output=True, text=True, timeout=cap, check=False
        )
    except subprocess.TimeoutExpired:
        return {"ours": None, "wall": time.perf_counter() - start}
    try:
        return json.loads(done.stdout.strip().splitlines()[-1])
    except (IndexError, json.JSONDecodeError):
        return {"ours": None, "error": (done.stderr.strip().splitlines() or ["?"])[-1][:60]}


def seconds(value, cap):
    return f"> {cap:.0f} s" if value is None else f"{value:.2f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cap", type=float, default=30.0)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--long", action="store_true", help="a clean column against one with a 5,000-character cell")
    parser.add_argument("names", nargs="*")
    options = parser.parse_args()
    if options.long:
        return sweep_long(options)
    from zentrim.sdk.engines.expression.functions.base import get_names

    names = options.names or get_names()
    print(
        f"{'function':<32}{'formula':<42}{'clean':>10}{'one missing':>13}{'2% missing':>12}{'peer':>9}"
        f"{'x peer':>8}{'own':>6}  note",
        flush=True,
    )
    with ThreadPoolExecutor(options.jobs) as pool:
        futures = {(n, v): pool.submit(run_one, n, v, options.rows, options.cap) for n in names for v in VARIANTS}
        for name in names:
            got = {v: futures[(name, v)].result() for v in VARIANTS}
            times = [got[v].get("ours") for v in VARIANTS]
            peer = got["2% missing"].get("peer")
            worst = times[2]
            ratio = f"{worst / peer:8.1f}" if worst is not None and peer else f"{'':>8}"
            own = f"{times[2] / times[0]:6.1f}" if times[0] and times[2] else f"{'':>6}"
            note = "; ".join(sorted({g["error"] for g in got.values() if "error" in g}))
            formula = formula_of(name)
            print(
                f"{name:<32}{formula[:40]:<42}{seconds(times[0], options.cap):>10}{seconds(times[1], options.cap):>13}"
                f"{seconds(times[2], options.cap):>12}{(f'{peer:.2f} s' if peer else ''):>9}{ratio}{own}  {note}",
                flush=True,
            )


def sweep_long(options):
    """Each function on the clean text column and on it with one long cell: its time, and any refusal."""
    from zentrim.sdk.engines.expression.functions.base import get_names

    names = options.names or [n for n in get_names() if n not in NO_COLUMN]
    print(f"{'function':<32}{'formula':<42}{'clean':>10}{'one long':>10}{'x clean':>9}  note", flush=True)
    with ThreadPoolExecutor(options.jobs) as pool:
        futures = {(n, v): pool.submit(run_one, n, v, options.rows, options.cap) for n in names for v in LONG_VARIANTS}
        for name in names:
            got = {v: futures[(name, v)].result() for v in LONG_VARIANTS}
            clean, long = (got[v].get("ours") for v in LONG_VARIANTS)
            ratio = f"{long / clean:9.2f}" if clean and long else f"{'':>9}"
            note = "; ".join(f"{v}: {g['error']}" for v, g in got.items() if "error" in g)
            times = f"{seconds(clean, options.cap):>10}{seconds(long, options.cap):>10}"
            print(
                f"{name:<32}{formula_of(name)[:40]:<42}{times}{ratio}  {note}",
                flush=True,
            )


if __name__ == "__main__":
    main()
