"""The functions the cost weighing touches, over a caller's column, against the previous release in one run.

Run from a checkout after a developer build, with the previous release's
checkout built at BASE (default the checkout whose ``src`` ``ZENTRIM_BASE`` names):

    PYTHONPATH=src python bench/bench_bounds_callers.py [rows] [BASE]

Two worker processes, one on each checkout, are handed the same caller's
columns (``rows`` cells, seeded) and formulas; each formula's answer is
checked equal between them first, then the workers time it in turns, one
round at a time (one thread each), and the best of the rounds is printed with
the ratio this checkout / the previous release (below 1: faster now).
"""

import json
import os
import subprocess
import sys

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
if len(sys.argv) > 2:
    BASE = sys.argv[2]
else:
    import _timing

    BASE = os.path.dirname(os.path.abspath(_timing.previous_release()))
ROUNDS = 9

# (formula, the caller's column it reads): texts, date texts, numbers as
# texts, an object column of numbers and nones, numbers.
FORMULAS = [
    ("drop_nas(s)", "texts"),
    ("len(split(s))", "texts"),
    ('str_slice(s, 0, 3)', "texts"),
    ('regex(s, "[0-9]")', "texts"),
    ("get_year(d)", "dates"),
    ('date_delta(d, 1, "D")', "dates"),
    ('from_date_format(d, "%Y%m%d")', "dates"),
    ("sum(n)", "numbers as texts"),
    ("abs(o)", "objects"),
    ("cumsum(o)", "objects"),
    ('to_format(f, "N2")', "floats"),
]

WORKER = r"""
import json, sys, time
import numpy as np
from zentrim.sdk.engines.expression import Expression

rows = int(sys.argv[1])
rng = np.random.default_rng(7)
days = np.datetime64("2020-01-01") + rng.integers(0, 2000, rows).astype("timedelta64[D]")
columns = {
    "s": np.array([f"ab{i % 977} cd" for i in range(rows)]),
    "d": np.array([str(day).replace("-", "") for day in days]),
    "n": np.array([str(i % 1000) for i in range(rows)]),
    "o": np.array([None if i % 50 == 0 else float(i % 1000) for i in range(rows)], dtype=object),
    "f": rng.integers(0, 4, rows) / 2,
}
engine = Expression()
for line in sys.stdin:
    kind, formula = json.loads(line)
    if kind == "answer":
        answer = engine.solve(formula, columns)
        print(json.dumps(repr(answer)[:10_000] + str(len(repr(answer)))), flush=True)
    else:
        start = time.perf_counter()
        engine.solve(formula, columns)
        print(json.dumps(time.perf_counter() - start), flush=True)
"""


def worker(root):
    env = dict(os.environ, PYTHONPATH=os.path.join(root, "src"), OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    return subprocess.Popen(
        [sys.executable, "-c", WORKER, str(ROWS)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env
    )


def ask(process, kind, formula):
    process.stdin.write(json.dumps([kind, formula]) + "\n")
    process.stdin.flush()
    return json.loads(process.stdout.readline())


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    now, before = worker(here), worker(BASE)
    print(f"{ROWS:,} rows of the caller's columns; best of {ROUNDS} rounds in ms, ratio now / previous release")
    for formula, column in FORMULAS:
        assert ask(now, "answer", formula) == ask(before, "answer", formula), formula
        best_now = best_before = float("inf")
        for _ in range(ROUNDS):
            best_now = min(best_now, ask(now, "time", formula))
            best_before = min(best_before, ask(before, "time", formula))
        print(
            f"{formula:<34} {column:<17} now {best_now * 1e3:8.1f}  before {best_before * 1e3:8.1f}"
            f"  ratio {best_now / best_before:5.2f}"
        )
    for process in (now, before):
        process.stdin.close()
        process.wait()


if __name__ == "__main__":
    main()
