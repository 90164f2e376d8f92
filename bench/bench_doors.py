"""The doors a value takes to a function: object number columns with gaps, fixed-width text columns, one value.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_doors.py [rows ...]

Every case is solved through ``Expression().solve`` and timed alternately with
its numpy reference (``_timing.best``, one thread); the same cases then run
under the previous release (the ``src`` folder ``ZENTRIM_BASE`` names) in a
child process with its own ``PYTHONPATH``, against the same references. The
answers of both releases and numpy's are checked equal first. Each line prints
ours / numpy and the release's / numpy beside the goal.

- Number columns as README's idiom hands them over
  (``column.to_numpy(dtype=object, na_value=None)``: Python floats and None, 2%
  missing) against ``np.asarray(x, dtype=float)`` and numpy's call (written to
  a list where the answer is a column): goal at most 1.5x. The last column
  shows the function called on its own against the same reference: what the
  function costs without ``solve``'s borders (reading the caller's object
  column in, writing the answer out).
- ``is_in(s, "Acme")`` over a "<U" column against its object twin (goal 1.2x),
  ``sort(s)`` against ``np.sort(s).tolist()`` (goal 1.5x).
- One value: a library function against the operator ``x + 1``, both through
  ``solve``: goal at most 4 µs above it.
"""

import base64
import json
import math
import os
import pickle
import subprocess
import sys

# One thread, before numpy loads its BLAS (a correlation's sum order follows its threads).
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _timing  # noqa: E402

BASE = os.environ.get("ZENTRIM_BASE", "")


def floats(a):
    return np.asarray(a, dtype=float)


def zeroed(a):
    a = floats(a)
    return np.where(np.isnan(a), 0.0, a)


def absmax(a):
    a = floats(a)
    return a[np.nanargmax(np.abs(a))]


# (formula, numpy reference over the object columns x and y; y's numbers lie near 1, for a product).
NUMBER_CASES = [
    ("min(x)", lambda x, y: np.nanmin(floats(x))),
    ("max(x)", lambda x, y: np.nanmax(floats(x))),
    ("mean(x)", lambda x, y: np.mean(zeroed(x))),
    ("sum(x)", lambda x, y: np.nansum(floats(x))),
    ("std(x)", lambda x, y: np.std(zeroed(x))),
    ("var(x)", lambda x, y: np.var(zeroed(x))),
    ("absmax(x)", lambda x, y: absmax(x)),
    ("prod(y)", lambda x, y: np.nanprod(floats(y))),
    ("average(x)", lambda x, y: np.average(zeroed(x))),
    # any and all read the cells as they are (None is false), as numpy does.
    ("any(x)", lambda x, y: np.any(x)),
    ("all(x)", lambda x, y: np.all(x)),
    ("round(x, 2)", lambda x, y: np.round(floats(x), 2).tolist()),
    ("abs(x)", lambda x, y: np.fabs(floats(x)).tolist()),
    ("floor(x)", lambda x, y: np.floor(floats(x)).tolist()),
    ("ceil(x)", lambda x, y: np.ceil(floats(x)).tolist()),
    ("sqrt(x)", lambda x, y: np.sqrt(floats(x)).tolist()),
    ("sign(x)", lambda x, y: np.sign(floats(x)).tolist()),
    ("correlate(x, y)", lambda x, y: np.correlate(zeroed(x), zeroed(y)).tolist()),
    ("mean(y)", lambda x, y: np.mean(zeroed(y))),
]
ONE_VALUE_CASES = [
    ("upper(s)", {"s": "Acme Corp"}),
    ("str_len(s)", {"s": "Acme Corp"}),
    ("round(x, 2)", {"x": 1.2345}),
    ("clip(x, 0, 1)", {"x": 0.5}),
    ("abs(x)", {"x": -2.5}),
    ("sqrt(x)", {"x": 2.0}),
    ("floor(x)", {"x": 2.5}),
    ("lower(s)", {"s": "Acme Corp"}),
]
OPERATOR = ("x + 1", {"x": 0.5})


def number_columns(rows):
    rng = np.random.default_rng(0)
    columns = []
    for centre, spread in ((100.0, 15.0), (1.0, 1e-4)):
        numbers = rng.normal(centre, spread, rows)
        numbers[rng.random(rows) < 0.02] = np.nan
        columns.append(pd.Series(numbers).to_numpy(dtype=object, na_value=None))
    return columns


def text_column(rows):
    words = np.array(["Acme", "Beta", "Corp", "Acme Corp", "Delta Holdings", "Itaú", "Crédito"])
    return words[np.random.default_rng(1).integers(0, len(words), rows)]


def same(got, want):
    """Equal answers: a missing cell (None) as numpy's not-a-number, numbers to the bit."""
    if isinstance(got, list) or isinstance(want, list):
        return len(got) == len(want) and all(same(g, w) for g, w in zip(got, want, strict=True))
    if got is None or want is None:
        other = want if got is None else got
        return other is None or (isinstance(other, float) and math.isnan(other))
    if isinstance(want, (float, np.floating)) and math.isnan(want):
        return isinstance(got, (float, np.floating)) and math.isnan(got)
    return bool(got == want)


def direct(formula, given):
    """The registry function of ``formula`` called on its own (no ``solve``), a column answer written to a list."""
    from zentrim.sdk.engines.expression.functions.base import get_functions

    func = get_functions()[formula[: formula.index("(")]]
    args = [given[a] if a in given else int(a) for a in formula[formula.index("(") + 1 : -1].split(", ")]

    def call():
        answer = func(*args)
        return answer.tolist() if isinstance(answer, np.ndarray) else answer

    return call


def timed_columns(engine, rows, out):
    """The number and text cases over columns of ``rows`` cells, into ``out``: through ``solve``, numpy's
    reference, and the function called on its own (which leaves out what ``solve`` does at its borders)."""
    x, y = number_columns(rows)
    given = {"x": x, "y": y}
    for formula, reference in NUMBER_CASES:
        answer = engine.solve(formula, given)
        assert same(answer, reference(x, y)), (formula, rows)
        times = _timing.best(
            lambda f=formula: engine.solve(f, given), lambda r=reference: r(x, y), direct(formula, given), repeat=5
        )
        out[f"{formula} @{rows}"] = (answer, *times)
    texts = {"s": text_column(rows)}
    twin = {"s": texts["s"].astype(object)}
    references = {
        'is_in(s, "Acme Corp")': lambda: engine.solve('is_in(s, "Acme Corp")', twin),
        "sort(s)": lambda: np.sort(texts["s"]).tolist(),
    }
    for formula, reference in references.items():
        answer = engine.solve(formula, texts)
        assert answer == reference(), formula
        t_ours, t_ref = _timing.best(lambda f=formula: engine.solve(f, texts), reference, repeat=5)
        out[f"{formula} <U @{rows}"] = (answer, t_ours, t_ref, None)


def run(rows_list):
    """Each case's answer, its time, its reference's time; timed alternately."""
    from zentrim.sdk.engines.expression import Expression

    engine = Expression()
    out = {}
    for rows in rows_list:
        timed_columns(engine, rows, out)
    operator, given = OPERATOR
    for formula, values in ONE_VALUE_CASES:
        answer = engine.solve(formula, values)
        t_ours, t_ref = _timing.best(
            lambda f=formula, v=values: engine.solve(f, v), lambda: engine.solve(operator, given), number=20000
        )
        out[f"{formula} one value"] = (answer, t_ours, t_ref, None)
    return out


def in_base(rows_list):
    """``run`` under the previous release, in a child process."""
    env = dict(os.environ, PYTHONPATH=BASE or _timing.previous_release())
    script = os.path.abspath(__file__)
    done = subprocess.run(
        [sys.executable, script, "--child", *map(str, rows_list)], env=env, capture_output=True, text=True, check=True
    )
    return pickle.loads(base64.b64decode(done.stdout.strip().splitlines()[-1]))


def main():
    if sys.argv[1:2] == ["--child"]:
        print(base64.b64encode(pickle.dumps(run([int(r) for r in sys.argv[2:]]))).decode())
        return
    rows_list = [int(r) for r in sys.argv[1:]] or [200_000, 1_000_000]
    ours = run(rows_list)
    base = in_base(rows_list)
    print(f"{'case':<34} {'ours/ref':>9} {'release/ref':>12} {'ours':>10} {'ref':>10}   goal   fn/ref (ours, release)")
    for case, (answer, t_ours, t_ref, t_fn) in ours.items():
        base_answer, t_base, t_base_ref, t_base_fn = base[case]
        assert same(answer, base_answer) or case.startswith("sort"), (case, answer, base_answer)
        if case.endswith("one value"):
            goal = "<= ref + 4 us"
            print(
                f"{case:<34} {t_ours * 1e6 - t_ref * 1e6:+8.2f}us {t_base * 1e6 - t_base_ref * 1e6:+10.2f}us "
                f"{t_ours * 1e6:8.2f}us {t_ref * 1e6:8.2f}us   {goal}"
            )
            continue
        goal = "<= 1.2" if "is_in" in case else "<= 1.5"
        alone = "" if t_fn is None else f"   {t_fn / t_ref:.2f}, {t_base_fn / t_base_ref:.2f}"
        print(
            f"{case:<34} {t_ours / t_ref:9.2f} {t_base / t_base_ref:12.2f} "
            f"{t_ours * 1e3:8.2f}ms {t_ref * 1e3:8.2f}ms   {goal}{alone}"
        )
    print(json.dumps({"rows": rows_list}))


if __name__ == "__main__":
    main()
