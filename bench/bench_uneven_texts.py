"""Uneven text columns through ``solve`` against pandas: one long cell among a million short ones.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_uneven_texts.py [rows]

Two object columns of ``rows`` cells, each with and without 2% of its cells
missing (None): company names (as in ``bench_text_columns.py``) with one of
250 characters, and short comments with one of 5,200. Each formula and
pandas' own ``.str`` calls on the same cells (a Series of objects) are
checked equal first, then timed alternately (one thread); the minimum and
the median of the rounds are printed, and the ratio engine / pandas of each
(below 1 means the engine is faster). Then each formula runs once in a
fresh child process, which prints how far its peak resident size grew.
"""

import statistics
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
ROUNDS = 3
WORDS = ["Acme", "Corp", "Holdings", "Banco", "Itaú", "Crédito", "Brasil", "Global", "Energia", "S.A.", "Ltda", "Co"]
SAID = ["good", "late", "paid", "call back", "ok", "não", "pending", "review", "approved", "wrong address"]

FORMULAS = [
    ("upper(s)", lambda s, t: s.str.upper()),
    ("lower(strip(s))", lambda s, t: s.str.strip().str.lower()),
    ("str_len(strip(s))", lambda s, t: s.str.strip().str.len()),
    ('replace(strip(s), "a", "4")', lambda s, t: s.str.strip().str.replace("a", "4", regex=False)),
    # A missing cell joins as the empty text.
    ('str_concat(s, " - ", t)', lambda s, t: s.fillna("") + " - " + t),
    ("title(lower(s))", lambda s, t: s.str.lower().str.title()),
]

# The columns, built alike here and in the children.
COLUMNS = textwrap.dedent(
    """
    import numpy as np

    def column(kind, rows, missing, seed=7):
        rng = np.random.default_rng(seed)
        if kind == "names":
            words, long_cell = {words!r}, 250
            count = rng.integers(1, 5, rows)
        else:
            words, long_cell = {said!r}, 5200
            count = rng.integers(1, 9, rows)
        picks = rng.integers(0, len(words), (rows, 8))
        cells = [" ".join(words[p] for p in picks[i, : count[i]]) + ("  " if i % 3 == 0 else "") for i in range(rows)]
        cells[rows // 2] = ("Long " * (long_cell // 5 + 1))[:long_cell]
        array = np.array(cells, dtype=object)
        if missing:
            array[rng.random(rows) < 0.02] = None
            array[rows // 2] = cells[rows // 2]
        return array
    """
).format(words=WORDS, said=SAID)
exec(COLUMNS)  # noqa: S102 - the same definition the children run

CHILD = COLUMNS + textwrap.dedent(
    """
    import sys
    import pandas as pd
    from zentrim.sdk.engines.expression import Expression

    kind, rows, missing, formula, peer = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4], sys.argv[5]
    s = column(kind, rows, missing)
    t = np.array([f"ID{{i}}" for i in range(rows)], dtype=object)
    engine = Expression()
    # The peak is set back to what is resident now (the columns built above may have peaked higher),
    # and read again after the formula.
    def resident(field):
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith(field))

    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = resident("VmRSS:")
    if peer == "engine":
        engine.solve(formula, {{"s": s, "t": t}})
    else:
        calls = {calls}
        calls[formula](pd.Series(s, dtype=object), pd.Series(t, dtype=object))
    print((resident("VmHWM:") - before) // 1024)
    """
).replace(
    "{calls}",
    "{"
    + ", ".join(
        f"{formula!r}: {peer}"
        for formula, peer in [
            ("upper(s)", "lambda s, t: s.str.upper()"),
            ("lower(strip(s))", "lambda s, t: s.str.strip().str.lower()"),
            ("str_len(strip(s))", "lambda s, t: s.str.strip().str.len()"),
            ('replace(strip(s), "a", "4")', 'lambda s, t: s.str.strip().str.replace("a", "4", regex=False)'),
            ('str_concat(s, " - ", t)', 'lambda s, t: s.fillna("") + " - " + t'),
            ("title(lower(s))", "lambda s, t: s.str.lower().str.title()"),
        ]
    )
    + "}",
).replace("{{", "{").replace("}}", "}")


def plain(values):
    """pandas' answers as the engine's: a missing cell as None, numpy scalars as host values."""
    return [None if v is None or (isinstance(v, float) and np.isnan(v)) else v for v in values]


def timed(statements):
    rounds = [[] for _ in statements]
    for _ in range(ROUNDS):
        for times, statement in zip(rounds, statements, strict=True):
            start = time.perf_counter()
            statement()
            times.append(time.perf_counter() - start)
    return [(min(times), statistics.median(times)) for times in rounds]


def grown_mb(kind, missing, formula, peer):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, kind, str(ROWS), "1" if missing else "0", formula, peer],
        capture_output=True,
        text=True,
        check=False,
    )
    return done.stdout.split()[-1] if done.returncode == 0 else "failed: " + done.stderr.strip()[-200:]


def main():
    engine = Expression()
    t = np.array([f"ID{i}" for i in range(ROWS)], dtype=object)
    print(f"{ROWS:,} rows; times in ms (min / median), ratio engine / pandas; peak growth of a child in MB")
    for kind in ("names", "comments"):
        for missing in (False, True):
            s = column(kind, ROWS, missing)  # noqa: F821 - defined by the exec above
            series, other = pd.Series(s, dtype=object), pd.Series(t, dtype=object)
            print(f"-- {kind}, {'2% missing' if missing else 'no missing cell'}")
            for formula, peer in FORMULAS:
                run = lambda formula=formula, s=s: engine.solve(formula, {"s": s, "t": t})  # noqa: E731
                call = lambda peer=peer, series=series, other=other: peer(series, other)  # noqa: E731
                got, want = run(), plain(call().tolist())
                assert got == want, formula
                (e_min, e_med), (p_min, p_med) = timed([run, call])
                print(
                    f"{formula:<28} engine {e_min * 1e3:7.1f} / {e_med * 1e3:7.1f}   pandas {p_min * 1e3:7.1f} / "
                    f"{p_med * 1e3:7.1f}   ratio {e_min / p_min:5.2f} / {e_med / p_med:5.2f}   grown "
                    f"{grown_mb(kind, missing, formula, 'engine')} / {grown_mb(kind, missing, formula, 'pandas')}"
                )


if __name__ == "__main__":
    main()
