"""The border's conversions through `solve`: lists against the same values as an object array, and a large
fixed-width text column read where it lies against its copy, each against a previous release.

Run from a checkout after a developer build:

    PYTHONPATH=src python bench/bench_border.py [rows ...] [--base /path/to/previous/src]

The previous release runs in a child process under its own PYTHONPATH, timed in turn with this one (each
round times every form here, then asks the child), so a change of machine load falls on both alike.
Results are checked equal first. One thread.
"""

import os

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import hashlib  # noqa: E402
import json  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import timeit  # noqa: E402

import numpy as np  # noqa: E402

ROUNDS = 5

# (name, kind of values, formulas): every formula over the list and over the object array of the same values.
LIST_CASES = [
    ("texts", ["x", "str_len(x)", "upper(x)", 'is_in(x, "Acme")']),
    ("floats", ["x", "abs(x)", "sum(x)", "round(x, 2)"]),
    ("ints", ["x", "abs(x)", "sum(x)"]),
    ("floats and none", ["x", "abs(x)", "sum(x)", "round(x, 2)"]),
]
COLUMN_FORMULAS = ["upper(x)", "str_len(x)", "strip(x)"]


def values(kind, rows):
    rng = np.random.default_rng(54)
    if kind == "texts":
        words = np.array(["Acme", "Beta", "Corp", "Ltda", "Gamma", "SA", "Holding", "Delta"])
        picks = rng.integers(0, len(words), (rows, 3))
        return [" ".join(words[p]) for p in picks]
    if kind == "floats":
        return (rng.random(rows) * 100).tolist()
    if kind == "ints":
        return rng.integers(-1000, 1000, rows).tolist()
    floats = (rng.random(rows) * 100).tolist()
    for i in range(0, rows, 50):
        floats[i] = None
    return floats


def column(rows):
    # Company names as numpy builds them: a fixed-width `<U37` column.
    rng = np.random.default_rng(55)
    return np.array([f" Acme Corp {i:09d} " + "x" * int(k) for i, k in enumerate(rng.integers(0, 16, rows))])


def inputs(rows):
    """Every form by its label, each as (formula, input value)."""
    made = {}
    for kind, formulas in LIST_CASES:
        listed = values(kind, rows)
        for formula in formulas:
            made[f"{kind} list {formula}"] = (formula, listed)
            made[f"{kind} object {formula}"] = (formula, np.array(listed, dtype=object))
    wide = column(rows)
    for formula in COLUMN_FORMULAS:
        made[f"<U37 column {formula}"] = (formula, wide)
    return made


def digest(value):
    return hashlib.sha1(repr(value).encode("utf-8", "surrogatepass")).hexdigest()


def timed(engine, formula, value):
    return timeit.timeit(lambda: engine.solve(formula, {"x": value}), number=1)


def worker(rows):
    # The previous release's side: answers "label" with the seconds of one solve and the result's digest.
    from zentrim.sdk.engines.expression import Expression

    engine = Expression()
    made = inputs(rows)
    for line in sys.stdin:
        formula, value = made[line.strip()]
        seconds = timed(engine, formula, value)
        print(json.dumps([seconds, digest(engine.solve(formula, {"x": value}))]), flush=True)


def copying(engine_base):
    """A context in which the border copies every array, as before the uncopied read."""

    class Copying:
        def __enter__(self):
            self.kept = engine_base._reads_only
            engine_base._reads_only = lambda table, calls: False

        def __exit__(self, *exc):
            engine_base._reads_only = self.kept

    return Copying()


def main(sizes, base_src):
    from zentrim.sdk.engines.expression import Expression
    from zentrim.sdk.engines.expression import base as engine_base

    engine = Expression()
    for rows in sizes:
        env = dict(os.environ, PYTHONPATH=base_src)
        child = subprocess.Popen(
            [sys.executable, __file__, "--worker", str(rows)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            env=env,
        )

        def ask(label, child=child):
            child.stdin.write(label + "\n")
            child.stdin.flush()
            return json.loads(child.stdout.readline())

        made = inputs(rows)
        best = {}
        for round_ in range(ROUNDS):
            for label, (formula, value) in made.items():
                now = timed(engine, formula, value)
                with copying(engine_base):
                    copied = timed(engine, formula, value) if label.startswith("<U37") else now
                before, before_digest = ask(label)
                if round_ == 0:
                    got = digest(engine.solve(formula, {"x": value}))
                    assert got == before_digest, f"{label}: the answers differ from the previous release's"
                old = best.get(label, (float("inf"),) * 3)
                best[label] = (min(old[0], now), min(old[1], copied), min(old[2], before))
        child.stdin.close()
        child.wait()

        print(f"\n{rows:,} rows (best of {ROUNDS}, ms)")
        print(f"{'values':17s} {'formula':19s} {'list':>8s} {'object':>8s} {'ratio':>6s} {'list before':>12s}")
        for kind, formulas in LIST_CASES:
            for formula in formulas:
                listed = best[f"{kind} list {formula}"]
                obj = best[f"{kind} object {formula}"]
                print(
                    f"{kind:17s} {formula:19s} {listed[0] * 1e3:8.1f} {obj[0] * 1e3:8.1f} "
                    f"{listed[0] / obj[0]:6.2f} {listed[2] * 1e3:12.1f}"
                )
        print(f"\n{'<U37 column':17s} {'formula':19s} {'now':>8s} {'copied':>8s} {'ratio':>6s} {'before':>12s}")
        for formula in COLUMN_FORMULAS:
            now, copied, before = best[f"<U37 column {formula}"]
            print(
                f"{'':17s} {formula:19s} {now * 1e3:8.1f} {copied * 1e3:8.1f} {now / copied:6.2f} {before * 1e3:12.1f}"
            )


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[:1] == ["--worker"]:
        worker(int(arguments[1]))
    else:
        if "--base" in arguments:
            at = arguments.index("--base")
            base = arguments[at + 1]
            del arguments[at : at + 2]
        else:
            import _timing

            base = _timing.previous_release()
        main([int(a) for a in arguments] or [200_000, 1_000_000], base)
