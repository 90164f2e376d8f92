"""``apply(x, "f", ...)`` against ``f(x, ...)`` for every registry function, over every form it takes.

Run from a checkout after a developer build, one thread:
    OMP_NUM_THREADS=1 PYTHONPATH=src python bench/bench_apply_sweep.py [rows] [name,name...]

For each function that takes a column and each form of column (floats, an
object column of floats with 2% none, a ``<U`` column of texts, an object
column of texts with 2% none, date texts with 2% none), ``apply(x, "f", ...)``
and ``f(x, ...)`` are solved over the same column. Where the two answer alike
on a sample of the rows (a function whose answer is of the column as a whole
answers otherwise, and is left out), both are timed over the full rows,
alternately, one thread (a pair of a few milliseconds over several runs a
round), and the ratio apply / f(x) printed: the worst first, then how many
pass 1.5x.
"""

import logging
import sys
import time

import numpy as np

from _timing import best
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import base

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
# A comma-separated list of names sweeps those functions alone.
ONLY = set(sys.argv[2].split(",")) if len(sys.argv) > 2 else None
SAMPLE = 2_000
GOAL = 1.5
WORDS = ["Acme", "Corp", "Holdings", "Banco", "Itaú", "Crédito", "Brasil", "Global", "S.A.", "Ltda", "BRPETRACNOR9"]

# Further arguments each function is applied with; () for the others.
ARGUMENTS: dict[str, tuple] = {
    "center": (20,),
    "ljust": (20, "-"),
    "rjust": (20,),
    "zfill": (20,),
    "endswith": ("a",),
    "startswith": ("A",),
    "find": ("o",),
    "rfind": ("o",),
    "replace": ("Corp", "Co"),
    "expand_tabs": (2,),
    "cast_string": ("-",),
    "str_slice": (1, 4),
    "substring": (1, 3),
    "index": ("o",),
    "rindex": ("o",),
    "match": ("A.*",),
    "regex": ("[a-z]+",),
    "to_format": ("S",),
    "to_date_format": ("%d/%m/%Y",),
    "from_date_format": ("%Y%m%d",),
    "cast_date": ("-",),
    "bizday_after_specific_day": ("20200115",),
    "bizday_before_specific_day": ("20200115",),
    "bizday_after_specific_weekday": ("MON",),
    "bizday_before_specific_weekday": ("MON",),
    "nth_bizday": (3, 2020),
    "nth_normal_day": (3, 2020),
    "round": (2,),
    "round_up": (2,),
    "round_down": (1,),
    "to_float_fixed": (2,),
    "power": (2,),
    "clip": (1, 5),
    "cast_float": (0.0,),
    "contains": ("a",),
    "is_in": ("Acme",),
    "is_substring": ("Acme Beta",),
    "has_substring": ("Corp",),
    "dates_diff": ("20250601",),
    "date_delta": (1, "B", "BR"),
    "str_concat": ("-",),
}


def text_cells(rng, rows):
    picks = rng.integers(0, len(WORDS), (rows, 2))
    return np.array([f"{WORDS[a]} {WORDS[b]}" for a, b in picks], dtype=object)


def with_gaps(column, rng):
    gapped = column.astype(object)
    gapped[rng.random(len(column)) < 0.02] = None
    return gapped


def forms(rng, rows):
    floats = rng.normal(0, 100, rows)
    texts = text_cells(rng, rows)
    days = np.datetime64("1990-01-01") + rng.integers(0, 15000, rows).astype("timedelta64[D]")
    dates = np.array([str(day).replace("-", "") for day in days], dtype=object)
    return {
        "floats": floats,
        "object floats, 2% none": with_gaps(floats, rng),
        "<U texts": texts.astype(str),
        "texts, 2% none": with_gaps(texts, rng),
        "date texts, 2% none": with_gaps(dates, rng),
    }


def formulas(name, args):
    names = [f"a{i}" for i in range(len(args))]
    rest = "".join(f", {n}" for n in names)
    return f'apply(x, "{name}"{rest})', f"{name}(x{rest})", dict(zip(names, args, strict=True))


def main():
    rng = np.random.default_rng(7)
    engine = Expression()
    # The library's records are made and handled, but not printed.
    logging.getLogger("zentrim").addHandler(logging.NullHandler())
    logging.getLogger("zentrim").propagate = False
    columns = forms(rng, ROWS)
    measured, left_out = [], 0
    for name in sorted(base.get_functions()):
        if name == "apply" or (ONLY is not None and name not in ONLY):
            continue
        applied, direct, extra = formulas(name, ARGUMENTS.get(name, ()))
        for form, column in columns.items():
            sample = {"x": column[:SAMPLE], **extra}
            try:
                alike = engine.solve(applied, sample) == engine.solve(direct, sample)
            except Exception:
                alike = False
            if not alike:
                left_out += 1
                continue
            inputs = {"x": column, **extra}
            started = time.perf_counter()
            answer = engine.solve(applied, inputs)
            took = time.perf_counter() - started
            # A walk of seconds is timed once: its ratio is far past the goal either way. A pair of a few
            # milliseconds is timed over several runs a round, so that a moment's load on the machine does
            # not decide its ratio.
            rounds = 1 if took > 1.0 else 3
            runs = max(1, min(20, int(0.02 / max(took, 1e-6))))
            if answer != engine.solve(direct, inputs):
                left_out += 1
                continue
            times = best(
                lambda formula=applied, inputs=inputs: engine.solve(formula, inputs),
                lambda formula=direct, inputs=inputs: engine.solve(formula, inputs),
                number=runs,
                repeat=rounds,
            )
            measured.append((times[0] / times[1], applied, form, times[0], times[1]))
            print(f"{applied:<44} {form:<24} {times[0] * 1e3:9.1f} ms {times[1] * 1e3:9.1f} ms {measured[-1][0]:6.2f}x")
    measured.sort(reverse=True)
    print(f"\n-- worst 15 of {len(measured)} measured ({left_out} pairs answer otherwise, left out), {ROWS} rows")
    for ratio, applied, form, applied_time, direct_time in measured[:15]:
        print(f"{applied:<44} {form:<24} {applied_time * 1e3:9.1f} ms {direct_time * 1e3:9.1f} ms {ratio:6.2f}x")
    print(f"over {GOAL}x: {sum(ratio > GOAL for ratio, *_ in measured)}")


if __name__ == "__main__":
    main()
