"""Element-wise formulas over numeric columns: the array mode against the
operator-by-operator route, numpy by hand and numexpr, side by side.

Run from a checkout after a developer build:

    PYTHONPATH=src python bench/bench_fused.py [--build NAME] [sizes...]

Sizes default to a log grid from 1e4 to 3e7; --build runs one build of the
array mode's loops ("baseline", "avx2", "avx512": those this processor runs),
the widest by default. For each formula and size it prints the ratios of our
array mode on one thread and on every core to numpy written by hand and to
numexpr on as many threads (below 1 means ours is faster), the minimum and
the median of interleaved rounds (the statements take turns in every round,
so a change of machine load falls on all alike), and before/after: our route
one numpy call per operator (the array mode off) over the array mode on one
thread (above 1 means the mode is faster). numexpr is optional: its columns
are left out when it is not installed. Results are checked before timing:
bit for bit against our route and numpy by hand, to 1e-12 against numexpr.
"""

import os
import statistics
import sys
import timeit

import numpy as np

from zentrim.config import settings
from zentrim.sdk.engines.expression import _native
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

try:
    import numexpr
except ImportError:  # a peer to time, not a dependency
    numexpr = None

CORES = os.cpu_count() or 1

# (label, our formula, numexpr's spelling, numpy by hand)
CASES = [
    ("a * b + c - d", "a * b + c - d", "a * b + c - d", lambda v: v["a"] * v["b"] + v["c"] - v["d"]),
    (
        "a > 0.5 and b < 0.2 or c > d",
        "a > 0.5 and b < 0.2 or c > d",
        "(a > 0.5) & (b < 0.2) | (c > d)",
        lambda v: ((v["a"] > 0.5) & (v["b"] < 0.2)) | (v["c"] > v["d"]),
    ),
    (
        "weighted sum of 8 columns",
        "0.1 * a + 0.2 * b + 0.05 * c + 0.15 * d + 0.1 * e + 0.2 * f + 0.1 * g + 0.1 * h",
        "0.1 * a + 0.2 * b + 0.05 * c + 0.15 * d + 0.1 * e + 0.2 * f + 0.1 * g + 0.1 * h",
        lambda v: (
            0.1 * v["a"]
            + 0.2 * v["b"]
            + 0.05 * v["c"]
            + 0.15 * v["d"]
            + 0.1 * v["e"]
            + 0.2 * v["f"]
            + 0.1 * v["g"]
            + 0.1 * v["h"]
        ),
    ),
    (
        "a * b + c * d - a / (b + 1)",
        "a * b + c * d - a / (b + 1)",
        "a * b + c * d - a / (b + 1)",
        lambda v: v["a"] * v["b"] + v["c"] * v["d"] - v["a"] / (v["b"] + 1),
    ),
    (
        "mixed int/float: i * a + j * 2 - i / (j + 1)",
        "i * a + j * 2 - i / (j + 1)",
        "i * a + j * 2 - i / (j + 1)",
        lambda v: v["i"] * v["a"] + v["j"] * 2 - v["i"] / (v["j"] + 1),
    ),
]
GRID = [10_000, 30_000, 100_000, 300_000, 1_000_000, 3_000_000, 10_000_000, 30_000_000]


def columns(n):
    rng = np.random.default_rng(7)
    inputs = {k: rng.random(n) for k in "abcdefgh"}
    inputs["i"] = rng.integers(-1000, 1000, size=n)
    inputs["j"] = rng.integers(0, 1000, size=n)
    return inputs


def interleaved(*statements, number, repeat):
    """Seconds per run of each statement, every round, the statements taking turns."""
    rounds = [[] for _ in statements]
    for _ in range(repeat):
        for i, statement in enumerate(statements):
            rounds[i].append(timeit.timeit(statement, number=number) / number)
    return rounds


def ratio(ours_rounds, theirs_rounds):
    """Ours over theirs: of the minima / of the medians."""
    least = min(ours_rounds) / min(theirs_rounds)
    middle = statistics.median(ours_rounds) / statistics.median(theirs_rounds)
    return f"{least:.2f}/{middle:.2f}"


def ours(formula, inputs, on, threads):
    _native.use_array_mode(on)
    settings.ENGINES_EXPRESSION_THREADS = threads
    return evaluate_expression(formula, inputs)


def bench(n):
    inputs = columns(n)
    number = max(1, 2_000_000 // n)
    repeat = 5 if n >= 10_000_000 else 9
    for label, formula, ne_formula, by_hand in CASES:
        before = ours(formula, inputs, False, 1)
        assert before.tobytes() == by_hand(inputs).tobytes(), label
        for threads in (1, CORES):
            after = ours(formula, inputs, True, threads)
            assert after.dtype == before.dtype and after.tobytes() == before.tobytes(), label
        runs = [
            lambda formula=formula: ours(formula, inputs, False, 1),
            lambda formula=formula: ours(formula, inputs, True, 1),
            lambda formula=formula: ours(formula, inputs, True, CORES),
            lambda by_hand=by_hand: by_hand(inputs),
        ]
        if numexpr is not None:
            for threads in (1, CORES):
                numexpr.set_num_threads(threads)
                peer = numexpr.evaluate(ne_formula, local_dict=inputs)
                assert np.allclose(peer, before, rtol=1e-12, atol=0), label

            def peer_at(threads, ne_formula=ne_formula):
                def run():
                    numexpr.set_num_threads(threads)
                    return numexpr.evaluate(ne_formula, local_dict=inputs)

                return run

            runs += [peer_at(1), peer_at(CORES)]
        rounds = interleaved(*runs, number=number, repeat=repeat)
        t_before, t_one, t_all, t_hand = rounds[:4]
        line = (
            f"{n:>10,} {label:<44} after(1) {min(t_one) * 1e3:8.3f} ms"
            f"  /numpy 1: {ratio(t_one, t_hand)}  {CORES}: {ratio(t_all, t_hand)}"
        )
        if numexpr is not None:
            t_ne1, t_ne_all = rounds[4:]
            line += f"  /numexpr 1: {ratio(t_one, t_ne1)}  {CORES}: {ratio(t_all, t_ne_all)}"
        line += f"  | before/after(1) x{min(t_before) / min(t_one):.2f}"
        print(line, flush=True)
    _native.use_array_mode(True)
    settings.ENGINES_EXPRESSION_THREADS = 1


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[:1] == ["--build"]:
        _native.array_mode_build(arguments[1])
        arguments = arguments[2:]
    print(f"loops: {_native.array_mode_build()[0]}; ratios are min/median of interleaved rounds", flush=True)
    for size in [int(float(s)) for s in arguments] or GRID:
        bench(size)
