"""Text functions over 100,000 texts: the engine against the peers a user would otherwise pick.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_string.py
Prints one ratio per case (peer time / engine time; above 1 means the engine is faster),
measured side by side in one run after checking that both give the same results.
"""

import functools
import random
import re
import timeit

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression.functions.string import func_str_concat
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

import _timing

ROWS = 100_000
WORDS = ["alpha", "beta", "gamma", "delta", "ômega", "CDI", "IPCA", "PRE", "104.5", "x"]

side_by_side = functools.partial(_timing.side_by_side, repeat=5)


def report(label, peer_label, t_peer, t_engine):
    print(
        f"{label:<40}{peer_label:<22} {t_peer * 1e3:8.1f} ms   engine {t_engine * 1e3:8.1f} ms   "
        f"ratio {t_peer / t_engine:5.2f}"
    )


def texts(rng, words, sep):
    return np.array([sep.join(rng.choice(WORDS) for _ in range(words)) for _ in range(ROWS)])


def bench_split(rng):
    x = texts(rng, 4, ",")
    series = pd.Series(x)
    engine = lambda: evaluate_expression('split(x, ",")', {"x": x})  # noqa: E731
    peer = lambda: series.str.split(",")  # noqa: E731
    got, want = engine(), peer()
    assert [cell.tolist() for cell in got] == want.tolist()
    report('split(x, ",")', "pandas .str.split", *side_by_side(peer, engine))


def bench_regex(rng):
    x = np.array([f"{rng.choice(WORDS)} rate {rng.randint(0, 999)}.{rng.randint(0, 99)} pct" for _ in range(ROWS)])
    x[::7] = "no number here"
    series = pd.Series(x)
    pattern = r"(\d+\.\d+)"
    engine = lambda: evaluate_expression('regex(x, p, "extract")', {"x": x, "p": pattern})  # noqa: E731
    peer = lambda: series.str.extract(pattern, expand=False)  # noqa: E731
    got, want = engine(), peer()
    assert [None if v is None else v for v in got.tolist()] == [None if pd.isna(v) else v for v in want.tolist()]
    t_peer, t_engine = side_by_side(peer, engine)
    report('regex(x, pattern, "extract")', "pandas .str.extract", t_peer, t_engine)

    # Where the engine's time goes: one native pass makes a host text of each
    # cell, hands it to the compiled pattern's search and writes the array of
    # the matches; pandas maps a lambda over host texts.
    compiled = re.compile(pattern)
    texts_ = x.tolist()
    parts = {
        "cells as host texts": lambda: x.tolist(),
        "re search of every cell": lambda: [compiled.search(text) for text in texts_],
    }
    times = {label: min(timeit.repeat(run, number=1, repeat=5)) for label, run in parts.items()}
    times["the rest (whole matches, the array)"] = t_engine - sum(times.values())
    print("    engine: " + ", ".join(f"{label} {t * 1e3:.1f} ms" for label, t in times.items()))


def bench_pattern_ids():
    # The pattern row of the text family's goals: pandas returns the group and
    # the formula the whole match, which is the same search work.
    x = np.array([f"ID-{i:07d}/BR" for i in range(ROWS)])
    series = pd.Series(x)
    engine = lambda: evaluate_expression(r'regex(x, "ID-(\d+)")', {"x": x})  # noqa: E731
    peer = lambda: series.str.extract(r"ID-(\d+)", expand=False)  # noqa: E731
    got, want = engine(), peer()
    assert got.tolist() == ["ID-" + digits for digits in want.tolist()]
    report('regex(x, "ID-(\\d+)") ids', "pandas .str.extract", *side_by_side(peer, engine))


def bench_concat(rng):
    a, b, c = (texts(rng, 1, "") for _ in range(3))
    engine = lambda: func_str_concat(a, b, c, delimiter="-")  # noqa: E731
    peer = lambda: np.array(["-".join(row) for row in zip(a.tolist(), b.tolist(), c.tolist(), strict=True)])  # noqa: E731
    assert engine().tolist() == peer().tolist()
    report('str_concat(a, b, c, delimiter="-")', 'Python "-".join loop', *side_by_side(peer, engine))

    formula = lambda: evaluate_expression('str_concat(a, "-", b, "-", c)', {"a": a, "b": b, "c": c})  # noqa: E731
    assert formula().tolist() == peer().tolist()
    report('formula str_concat(a, "-", b, "-", c)', 'Python "-".join loop', *side_by_side(peer, formula))


def bench_substring(rng):
    x = texts(rng, 3, " ")
    series = pd.Series(x)
    engine = lambda: evaluate_expression('has_substring(x, "ta")', {"x": x})  # noqa: E731
    loop = lambda: np.array(["ta" in text for text in x.tolist()])  # noqa: E731
    peer = lambda: series.str.contains("ta", regex=False)  # noqa: E731
    assert engine().tolist() == loop().tolist() == peer().tolist()
    report('has_substring(x, "ta")', "Python loop of in", *side_by_side(loop, engine))
    report('has_substring(x, "ta")', "pandas .str.contains", *side_by_side(peer, engine))


if __name__ == "__main__":
    rng = random.Random(11)
    print(f"{ROWS:,} texts per case")
    bench_split(rng)
    bench_regex(rng)
    bench_pattern_ids()
    bench_concat(rng)
    bench_substring(rng)
