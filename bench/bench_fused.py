"""Element-wise formulas over numeric columns: the array mode against the
operator-by-operator route, numpy by hand and numexpr, side by side.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_fused.py [sizes...]

For each formula and size it prints the times of: our route one numpy call
per operator ("before", the array mode off), the array mode on one thread
and on every core, numpy written by hand, and numexpr on one thread and on
every core (numexpr is optional: its columns are left out when it is not
installed). Ratios: before/after (above 1 means the mode is faster), ours
against numexpr at one thread and at every core (below 1 means faster than
numexpr). Results are checked before timing: bit for bit against our route
and numpy by hand, to 1e-12 against numexpr.
"""

import os
import sys

import numpy as np

from zentrim.config import settings
from zentrim.sdk.engines.expression import _native
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

import _timing

try:
    import numexpr
except ImportError:  # a peer to time, not a dependency
    numexpr = None

CORES = os.cpu_count() or 1

# (label, our formula, numexpr's spelling, numpy by hand)
CASES = [
    ("a * b + c - d", "a * b + c - d", "a * b + c - d", lambda v: v["a"] * v["b"] + v["c"] - v["d"]),
    (
        "a * b + c * d - a / (b + 1)",
        "a * b + c * d - a / (b + 1)",
        "a * b + c * d - a / (b + 1)",
        lambda v: v["a"] * v["b"] + v["c"] * v["d"] - v["a"] / (v["b"] + 1),
    ),
    (
        "filter (a > 0 and b < c or d >= 1.5)",
        "(a > 0) and (b < c) or (d >= 1.5)",
        "(a > 0) & (b < c) | (d >= 1.5)",
        lambda v: ((v["a"] > 0) & (v["b"] < v["c"])) | (v["d"] >= 1.5),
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
        "mixed int/float: i * a + j * 2 - i / (j + 1)",
        "i * a + j * 2 - i / (j + 1)",
        "i * a + j * 2 - i / (j + 1)",
        lambda v: v["i"] * v["a"] + v["j"] * 2 - v["i"] / (v["j"] + 1),
    ),
]


def columns(n):
    rng = np.random.default_rng(0)
    inputs = {k: rng.normal(size=n) for k in "abcdefgh"}
    inputs["i"] = rng.integers(-1000, 1000, size=n)
    inputs["j"] = rng.integers(0, 1000, size=n)
    return inputs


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
        times = _timing.best(*runs, number=number, repeat=repeat)
        t_before, t_one, t_all, t_hand = times[:4]
        line = (
            f"{n:>10,} {label:<44} before {t_before * 1e3:8.2f} ms  after(1) {t_one * 1e3:8.2f}  "
            f"after({CORES}) {t_all * 1e3:8.2f}  numpy {t_hand * 1e3:8.2f}"
        )
        if numexpr is not None:
            t_ne1, t_ne_all = times[4:]
            line += f"  numexpr(1) {t_ne1 * 1e3:8.2f}  numexpr({CORES}) {t_ne_all * 1e3:8.2f}"
        line += f"  | before/after(1) x{t_before / t_one:.2f}"
        if numexpr is not None:
            line += f"  ours/numexpr 1: {t_one / t_ne1:.2f}  {CORES}: {t_all / t_ne_all:.2f}"
        print(line, flush=True)
    _native.use_array_mode(True)
    settings.ENGINES_EXPRESSION_THREADS = 1


if __name__ == "__main__":
    sizes = [int(float(s)) for s in sys.argv[1:]] or [100_000, 1_000_000, 10_000_000]
    for size in sizes:
        bench(size)
