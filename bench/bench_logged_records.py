"""What counting every logged record costs, and how soon a formula's own flood is refused.

First, what the kit's logger adds to a record within an evaluation (counted against its bound)
against a bare ``logger.warning`` of the same text through the same handler: 200,000 of each from a
function added to the registry for the run, an empty loop taken off both; the records written to the
null device, and dropped by the root logger's level. Then what one record costs inside a library
function: ``cast_date``, ``get_year`` and ``to_timestamp`` through ``solve`` over 200,000 texts none
of which is a date, the function with the kit's logger making no record at all taken off, against
200,000 bare ``logger.warning`` calls of the same texts through the same handler. ``--release PATH``
runs both again over the release whose ``src`` is at PATH (in a child process), for before and after.

A caller's columns of 1,000,000 rows through ``solve`` (date texts with 2% missing, and company
names, none a date), every warning to a handler writing to the null device, with the count on
(as the library runs) and off (the kit's logger's counter unset), taking turns in every round;
results checked equal first. Then the formulas that multiply records out of no input, each
refused: CPU seconds and bytes of log written to the null device before the refusal
(``--records-only`` stops before these).

    PYTHONPATH=src python bench/bench_logged_records.py [rounds] [rows] [--release PATH]
"""

import logging
import os
import subprocess
import sys
import time

import numpy as np

from zentrim.core import log
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import base
from _timing import best

ARGS = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
RELEASE = sys.argv[sys.argv.index("--release") + 1] if "--release" in sys.argv else None
if RELEASE in ARGS:
    ARGS.remove(RELEASE)
ROUNDS = int(ARGS[0]) if ARGS else 3
ROWS = int(ARGS[1]) if len(ARGS) > 1 else 1_000_000
RECORDS = 200_000


class Written(logging.StreamHandler):
    """Writes to the null device, keeping count of the bytes written."""

    def __init__(self):
        super().__init__(open(os.devnull, "w"))
        self.bytes = 0

    def emit(self, record):
        self.bytes += len(self.format(record)) + 1
        super().emit(record)


def counted(on):
    from zentrim.sdk.engines.expression.functions import _logged_records

    log.count_records(_logged_records.count_record if on else None)


class Silent:
    """The kit's logger making no record: what the function costs without its records."""

    def warning(self, text):
        pass


def per_record(rounds, level=logging.WARNING):
    """Per function: (what a record costs inside it) / (a bare ``logger.warning`` of it), same handler, the root
    logger at ``level`` (above WARNING: every record dropped by level, before a handler sees it)."""
    engine = Expression()
    names = np.array([f"Company {i} Ltd" for i in range(RECORDS)], dtype=object)
    bare = logging.getLogger(base.__name__)
    ours = base.log
    rows = []
    for formula in ("cast_date(d)", "get_year(d)", "to_timestamp(d)"):
        inputs = {"d": names}
        logging.getLogger().setLevel(logging.WARNING)
        texts = []
        catch = logging.Handler()
        catch.emit = lambda record, texts=texts: texts.append(record.getMessage())
        bare.addHandler(catch)
        answer = engine.solve(formula, inputs)
        bare.removeHandler(catch)
        assert len(texts) == RECORDS, len(texts)
        base.log = Silent()
        assert engine.solve(formula, inputs) == answer
        base.log = ours
        logging.getLogger().setLevel(level)

        def logged(formula=formula, inputs=inputs):
            engine.solve(formula, inputs)

        def silent(formula=formula, inputs=inputs):
            base.log = Silent()
            try:
                engine.solve(formula, inputs)
            finally:
                base.log = ours

        def warned(texts=texts):
            for text in texts:
                bare.warning(text)

        with_records, without, plain = best(logged, silent, warned, repeat=rounds)
        rows.append((formula, (with_records - without) / plain, with_records / without))
    logging.getLogger().setLevel(logging.WARNING)
    return rows


def logger_alone(rounds, level):
    """Nanoseconds a record through the kit's logger and through a bare ``logger.warning``, within an evaluation
    given cells enough for every record, the root logger at ``level``."""
    from zentrim.sdk.engines.expression.functions.base import get_functions

    logging.getLogger().setLevel(level)
    text = "Datetime to_date forced to default: Company 1 Ltd, <class 'str'> -> None, <class 'NoneType'>"
    bare = logging.getLogger(base.__name__)

    def through(warning):
        def loop(n):
            for _ in range(int(n)):
                warning(text)
            return 0

        return loop

    functions = get_functions()
    added = {"bench_ours": through(base.log.warning), "bench_bare": through(bare.warning), "bench_none": through(len)}
    functions.update(added)
    engine = Expression()
    inputs = {"x": list(range(RECORDS))}
    try:
        runs = [
            lambda name=name: engine.solve(f"{name}({RECORDS}) + len(x)", inputs)
            for name in ("bench_ours", "bench_bare", "bench_none")
        ]
        ours, plain, empty = best(*runs, repeat=rounds)
    finally:
        for name in added:
            del functions[name]
        logging.getLogger().setLevel(logging.WARNING)
    return (ours - empty) / RECORDS * 1e9, (plain - empty) / RECORDS * 1e9


def print_logger_alone(rounds, label):
    for level, how in ((logging.WARNING, "written to the null device"), (logging.ERROR, "dropped by level")):
        ours, plain = logger_alone(rounds, level)
        print(f"{label}, {how}: the kit's logger {ours:.0f} ns a record, bare {plain:.0f} ns: {ours / plain:.2f}x")


def print_per_record(rows, label):
    print(f"{label}: a record inside the function / a bare logger.warning, {RECORDS:,} records")
    for formula, ratio, whole in rows:
        print(f"  {formula:<18} {ratio:>5.2f}x   (the function with its records {whole:.2f}x without them)")


def main():
    handler = Written()
    logging.getLogger().addHandler(handler)
    print_logger_alone(ROUNDS, "this checkout")
    for level, how in ((logging.WARNING, "written to the null device"), (logging.ERROR, "dropped by level")):
        print_per_record(per_record(ROUNDS, level), f"this checkout, {how}")
    if RELEASE is not None:
        # The release in a child process of its own, which imports this file for the same measure.
        code = (
            f"import sys, logging; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r}); "
            "import bench_logged_records as bench; logging.getLogger().addHandler(bench.Written()); "
            f"bench.print_logger_alone({ROUNDS}, 'release at {RELEASE}'); "
            f"bench.print_per_record(bench.per_record({ROUNDS}), 'release at {RELEASE}, written'); "
            f"bench.print_per_record(bench.per_record({ROUNDS}, logging.ERROR), 'release at {RELEASE}, dropped')"
        )
        child = subprocess.run(
            [sys.executable, "-c", code], env=dict(os.environ, PYTHONPATH=RELEASE), capture_output=True, text=True
        )
        print(child.stdout + child.stderr[-2000:])
    if "--records-only" in sys.argv:
        return
    engine = Expression()
    rng = np.random.default_rng(7)
    dates = np.where(rng.random(ROWS) < 0.02, None, "20230704").astype(object)
    names = np.array([f"Company {i} Ltd" for i in range(ROWS)], dtype=object)
    print(f"{ROWS:,} rows, best of {ROUNDS}")
    print(f"{'formula, column':<44} {'counted':>9} {'uncounted':>10} {'ratio':>6}")
    for formula, column, label in (
        ("get_year(d)", dates, "2% missing"),
        ("get_day_of_week(d)", dates, "2% missing"),
        ("get_day_of_week(d)", names, "company names"),
        ("cast_date(d)", names, "company names"),
    ):
        inputs = {"d": column}
        counted(True)
        ours = engine.solve(formula, inputs)
        counted(False)
        assert engine.solve(formula, inputs) == ours

        def on(formula=formula, inputs=inputs):
            counted(True)
            engine.solve(formula, inputs)

        def off(formula=formula, inputs=inputs):
            counted(False)
            engine.solve(formula, inputs)

        a, b = best(on, off, repeat=ROUNDS)
        print(f"{formula + ', ' + label:<44} {a:>8.2f}s {b:>9.2f}s {a / b:>6.2f}")
    counted(True)
    print()
    print(f"{'formula (no inputs)':<50} {'CPU':>6} {'log written':>12}")
    for formula in (
        "len(get_year(tile([None], 10000000)))",
        'len(cast_date(tile(["x"], 10000000)))',
        'len(apply(tile([1], 200000), "display"))',
        'len(apply(tile(["A"], 200000), "to_lower"))',
    ):
        handler.bytes = 0
        start = time.process_time()
        try:
            engine.solve(formula, {})
            outcome = "answered"
        except MemoryError:
            outcome = "refused"
        cpu = time.process_time() - start
        print(f"{formula:<50} {cpu:>5.2f}s {handler.bytes / 1e6:>9.2f} MB {outcome}")


if __name__ == "__main__":
    main()
