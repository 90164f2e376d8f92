"""What counting every logged record costs, and how soon a formula's own flood is refused.

A caller's columns of 1,000,000 rows through ``solve`` (date texts with 2% missing, and company
names, none a date), every warning to a handler writing to the null device, with the count on
(as the library runs) and off (the kit's logger's counter unset), taking turns in every round;
results checked equal first. Then the formulas that multiply records out of no input, each
refused: CPU seconds and bytes of log written to the null device before the refusal.

    PYTHONPATH=src python bench/bench_logged_records.py [rounds] [rows]
"""

import logging
import os
import sys
import time

import numpy as np

from zentrim.core import log
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _logged_records
from _timing import best

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000


class Written(logging.StreamHandler):
    """Writes to the null device, keeping count of the bytes written."""

    def __init__(self):
        super().__init__(open(os.devnull, "w"))
        self.bytes = 0

    def emit(self, record):
        self.bytes += len(self.format(record)) + 1
        super().emit(record)


def counted(on):
    log.count_records(_logged_records.count_record if on else None)


def main():
    handler = Written()
    logging.getLogger().addHandler(handler)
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
