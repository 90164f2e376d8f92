"""days_range, the substring tests, unique and port_attribute over a million rows: what the registry
sweep found slow, against the peer a user would write, the same call on a clean column, and the route
the shortcut stands for.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_sweep_mends.py [--rows N]

Each formula goes through `solve` on an object column with 2% of its cells missing ("ours"), on the same
column with none missing ("clean"), through the peer on the column as pandas holds it (missing texts
none, missing numbers not-a-number), and through the route the shortcut stands for, forced by replacing
the name it watches ("route"). days_range reads one date of the column and fails on a column of texts
and nones, so it is timed on the clean column only. Results (or the error) are checked equal first;
then the calls take turns in every round, and the minimum and median of the rounds are printed, with
the ratios ours / peer, ours / clean and ours / route. Goals: at most 1.5x the peer and 1.5x the clean
time. Nothing is asserted on time.
"""

import argparse
import contextlib
import statistics
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import list as list_module
from zentrim.sdk.engines.expression.functions import miscellaneous

POOL = np.array(["abc", "a,b,c", "x1y2", "  pad ", "Hello World", "b\tc", "", "123", "ábc"], dtype=object)


def texts(rows, rng):
    return POOL[rng.integers(0, len(POOL), rows)]


def numbers(rows, rng):
    return (rng.normal(size=rows) * 100).astype(object)


def dates(rows, rng):
    days = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 2000, rows), unit="D")
    return np.array(days.strftime("%Y%m%d"), dtype=object)


def as_floats(cells):
    return pd.to_numeric(pd.Series(cells), errors="coerce").to_numpy(dtype=float)


@contextlib.contextmanager
def replaced(owner, name):
    """``owner.name`` replaced by a wrapper of itself: the shortcut that watches it stands aside."""
    original = getattr(owner, name)
    setattr(owner, name, lambda *args, **kwargs: original(*args, **kwargs))
    try:
        yield
    finally:
        setattr(owner, name, original)


def contains(text):
    return lambda v: v.str.contains(text, regex=False, na=False).to_numpy()


# formula, column maker, whether missing cells are set, how the column reaches solve, the peer over the
# column as pandas holds it, and the name the shortcut watches (None: the route is per cell, too slow to time).
CASES = [
    ('days_range("20250101", x)', dates, False, None, None, (np, "unique")),
    ('has_substring(x, "b")', texts, True, None, contains("b"), None),
    ('has_substring(x, "abc")', texts, True, None, contains("abc"), None),
    ('is_substring("abc", x)', texts, True, None, contains("abc"), None),
    ('is_substring(x, "abc")', texts, True, None, None, None),
    ("unique(x)", numbers, True, None, lambda v: pd.Series(as_floats(v)).unique(), (list_module, "np_unique")),
    ("unique(x)", texts, True, None, lambda v: pd.Series(v, dtype=object).unique(), (list_module, "np_unique")),
    ("unique(x)", numbers, True, as_floats, lambda v: pd.unique(v), (list_module, "np_unique")),
    ("port_attribute(x, 0)", numbers, True, None, lambda v: pd.Series(as_floats(v)).unique(), None),
    ("port_attribute(x, 0)", numbers, True, None, None, (miscellaneous, "np_unique")),
]


def as_cells(result):
    """A result as a list, not-a-number as none."""
    cells = result.tolist() if hasattr(result, "tolist") else list(result)
    return [None if cell is None or (isinstance(cell, float) and cell != cell) else cell for cell in cells]


def answer(call, *args):
    """The result, or the error's type and text."""
    try:
        return call(*args)
    except Exception as error:  # noqa: BLE001 - the error is the answer compared
        return (type(error), str(error))


def calls_of(engine, formula, cells, clean, feed, peer, watched):
    """The calls timed for one case, by name."""
    calls = {"ours": lambda: answer(engine.solve, formula, {"x": feed(cells)})}
    if peer is not None:
        calls["peer"] = lambda: peer(pd.Series(cells, dtype=object) if feed is not as_floats else feed(cells))
    calls["clean"] = lambda: answer(engine.solve, formula, {"x": feed(clean)})
    if watched is not None:

        def route():
            with replaced(*watched):
                return answer(engine.solve, formula, {"x": feed(cells)})

        calls["route"] = route
    return calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    engine = Expression()
    print(
        f"{'formula':<28}{'column':<10}{'ours min/med':>17}{'peer':>16}{'clean':>16}{'route':>16}"
        f"{'x peer':>12}{'x clean':>12}{'x route':>12}"
    )
    for formula, make, missing, feed, peer, watched in CASES:
        rng = np.random.default_rng(45)
        clean = make(options.rows, rng)
        cells = clean.copy()
        if missing:
            cells[rng.random(options.rows) < 0.02] = None
        calls = calls_of(engine, formula, cells, clean, feed or (lambda v: v), peer, watched)
        got = calls["ours"]()
        if "route" in calls:
            assert repr(got) == repr(calls["route"]()), formula
        if "peer" in calls and not isinstance(got, tuple):
            assert as_cells(np.array(got, dtype=object)) == as_cells(calls["peer"]()), formula
        timings = {name: [] for name in calls}
        for _ in range(options.rounds):
            for name, call in calls.items():
                start = time.perf_counter()
                call()
                timings[name].append(time.perf_counter() - start)
        low = {name: min(times) for name, times in timings.items()}
        mid = {name: statistics.median(times) for name, times in timings.items()}
        column = f"{make.__name__[:7]}{'/f64' if feed is as_floats else ''}"
        row = f"{formula:<28}{column:<10}{low['ours']:7.3f}/{mid['ours']:.3f} s"
        for name in ("peer", "clean", "route"):
            row += f"{low[name]:7.3f}/{mid[name]:.3f} s" if name in low else f"{'-':>16}"
        for name in ("peer", "clean", "route"):
            row += f"{low['ours'] / low[name]:7.2f}/{mid['ours'] / mid[name]:.2f}" if name in low else f"{'-':>12}"
        print(row, flush=True)


if __name__ == "__main__":
    main()
