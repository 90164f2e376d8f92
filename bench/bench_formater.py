"""Side-by-side timings of the display formatters over 100,000 floats.

1. `currency_format` of each float's `Decimal` (and `number_format`, which
   converts the float itself) against a plain Python loop of `decimal`
   quantize plus `format(..., ",")`; then the same on decimals made
   beforehand, which leaves only the rounding and the text.
2. `percent_format` against the same decimal loop on the percentage.

The texts are checked equal before anything is timed.

Run: PYTHONPATH=src python bench/bench_formater.py
"""

import functools
import random
from decimal import Decimal

from zentrim.sdk.engines.helpers.formater import currency_format, number_format, percent_format

import _timing

COUNT = 100_000
CENT = Decimal("0.01")


best = functools.partial(_timing.best, repeat=11)


def data():
    rng = random.Random(13)
    return [rng.uniform(-1e7, 1e7) if rng.random() < 0.9 else rng.uniform(-1, 1) for _ in range(COUNT)]


def bench_currency(values):
    decimals = [Decimal(v) for v in values]

    def ours_floats():
        return [currency_format(Decimal(v)) for v in values]

    def loop_floats():
        return [format(Decimal(v).quantize(CENT), ",") for v in values]

    def ours_number():
        return [number_format(v, "") for v in values]

    def ours_decimals():
        return [currency_format(d) for d in decimals]

    def loop_decimals():
        return [format(d.quantize(CENT), ",") for d in decimals]

    assert ours_floats() == loop_floats() == ours_number()
    assert ours_decimals() == loop_decimals()

    t_cur, t_loop, t_num, t_cur_d, t_loop_d = best(ours_floats, loop_floats, ours_number, ours_decimals, loop_decimals)
    print(f"currency_format(Decimal(x)), {COUNT:,} floats:   {t_cur * 1e3:8.2f} ms")
    print(f"number_format(x, ''), same floats:            {t_num * 1e3:8.2f} ms")
    print(f"  loop of Decimal(x).quantize + format:       {t_loop * 1e3:8.2f} ms")
    print(f"currency_format, the same as decimals:        {t_cur_d * 1e3:8.2f} ms")
    print(f"  loop of quantize + format:                  {t_loop_d * 1e3:8.2f} ms")
    print(f"  loop / currency_format over floats   = {t_loop / t_cur:5.2f}  (target >= 1)")
    print(f"  loop / number_format over floats     = {t_loop / t_num:5.2f}")
    print(f"  loop / currency_format over decimals = {t_loop_d / t_cur_d:5.2f}")


def bench_percent(values):
    # fractions whose percentages never read as zero, so both write the fixed form
    fractions = [v / 1e7 for v in values if abs(v / 1e7) * 100.0 >= 0.01]

    def ours():
        return [percent_format(v) for v in fractions]

    def loop():
        return [format(Decimal(v * 100.0).quantize(CENT), ",") + "%" for v in fractions]

    # grouping never shows: every percentage lies below 1,000
    assert ours() == loop()

    t_ours, t_loop = best(ours, loop)
    print(f"percent_format, {len(fractions):,} floats:            {t_ours * 1e3:8.2f} ms")
    print(f"  loop of Decimal(x * 100).quantize + format: {t_loop * 1e3:8.2f} ms")
    print(f"  loop / percent_format                = {t_loop / t_ours:5.2f}  (target >= 1)")


if __name__ == "__main__":
    values = data()
    bench_currency(values)
    bench_percent(values)
