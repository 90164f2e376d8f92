"""Date functions over arrays of 100,000 date texts: the native route against its peers.

- dates_diff(a, b, "B", "ANBIMA") against numpy's busday_count given the same
  holidays (on datetime64 arrays made beforehand, and with the reading of the
  texts included), and against a Python loop over the service's Date.diff;
- date_delta(x, 5, "B", "ANBIMA"), is_bday(x, "ANBIMA") and
  get_last_day_of_month(x, True, "BR") against the same function forced down
  the cell-by-cell route.

Results are checked equal before timing; times are the best of a few runs,
side by side in one run.
"""

import time

import numpy as np
import pandas as pd

from zentrim.core.datetime import Date, calendar
from zentrim.sdk.engines.expression.functions import date as dates

SIZE = 100_000
EPOCH = 719163  # day number of 1970-01-01


def best_of(func, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        times.append(time.perf_counter() - start)
    return min(times)


def cell_by_cell(func):
    def forced(*args):
        # The route stands aside while the date cast it stands for is replaced.
        original = dates.cast_date
        dates.cast_date = lambda *given, **options: original(*given, **options)
        try:
            return func(*args)
        finally:
            dates.cast_date = original

    return forced


def date_texts(rng, size):
    days = rng.integers(Date(2000, 1, 1).toordinal(), Date(2040, 12, 31).toordinal(), size=size)
    return days, np.array([Date.fromordinal(int(n)).strftime() for n in days])


def same(a, b):
    assert a.dtype == b.dtype and a.shape == b.shape
    assert all(type(x) is type(y) and x == y for x, y in zip(a.tolist(), b.tolist(), strict=True))


def main():
    rng = np.random.default_rng(2026)
    start_days, starts = date_texts(rng, SIZE)
    end_days, ends = date_texts(rng, SIZE)
    holidays = np.array(
        sorted(d.toordinal() - EPOCH for d in calendar.get_holidays("ANBIMA", years=list(range(1999, 2042)))),
        dtype="datetime64[D]",
    )

    def numpy_count(begin, end):
        # dates_diff counts the business days after the start up to and including the end.
        low, high = np.minimum(begin, end), np.maximum(begin, end)
        return np.sign((end - begin).astype(np.int64)) * np.busday_count(low + 1, high + 1, holidays=holidays)

    begin64 = (start_days - EPOCH).astype("datetime64[D]")
    end64 = (end_days - EPOCH).astype("datetime64[D]")

    def numpy_from_texts():
        b = pd.to_datetime(starts, format="%Y%m%d").values.astype("datetime64[D]")
        e = pd.to_datetime(ends, format="%Y%m%d").values.astype("datetime64[D]")
        return numpy_count(b, e)

    def python_loop():
        return np.array(
            [Date.diff(Date.strptime(a), Date.strptime(b), "B", "ANBIMA") for a, b in zip(starts, ends, strict=True)]
        )

    native = dates.func_dates_diff(starts, ends, "B", "ANBIMA")
    assert native.dtype == np.int64
    assert native.tolist() == numpy_count(begin64, end64).tolist() == numpy_from_texts().tolist()
    assert native[:2000].tolist() == [
        Date.diff(Date.strptime(a), Date.strptime(b), "B", "ANBIMA")
        for a, b in zip(starts[:2000], ends[:2000], strict=True)
    ]

    t_native = best_of(lambda: dates.func_dates_diff(starts, ends, "B", "ANBIMA"))
    t_numpy = best_of(lambda: numpy_count(begin64, end64))
    t_numpy_texts = best_of(lambda: numpy_from_texts())
    t_loop = best_of(python_loop, repeat=1)
    print(f"dates_diff over {SIZE:,} pairs of date texts, \"B\", \"ANBIMA\"")
    print(f"  native route                          {t_native * 1e3:9.1f} ms")
    print(f"  numpy busday_count on datetime64      {t_numpy * 1e3:9.1f} ms   native/numpy {t_native / t_numpy:6.2f}x")
    print(
        f"  numpy busday_count, texts read first  {t_numpy_texts * 1e3:9.1f} ms   "
        f"native/numpy {t_native / t_numpy_texts:6.2f}x"
    )
    print(f"  Python loop over Date.diff            {t_loop * 1e3:9.1f} ms   loop/native {t_loop / t_native:6.1f}x")

    print(f"\nthe native route against the cell-by-cell route, over {SIZE:,} date texts")
    cases = [
        ("date_delta(x, 5, \"B\", \"ANBIMA\")", dates.func_date_delta, (starts, 5, "B", "ANBIMA")),
        ("is_bday(x, \"ANBIMA\")", dates.func_is_bday, (starts, "ANBIMA")),
        ("get_last_day_of_month(x, True, \"BR\")", dates.func_get_last_day_of_month, (starts, True, "BR")),
    ]
    for label, func, args in cases:
        walked = cell_by_cell(func)(*args)
        same(func(*args), walked)
        t_route = best_of(lambda func=func, args=args: func(*args))
        t_walk = best_of(lambda func=func, args=args: cell_by_cell(func)(*args), repeat=1)
        print(
            f"  {label:<40}native {t_route * 1e3:8.1f} ms   cell by cell {t_walk * 1e3:8.1f} ms   "
            f"{t_walk / t_route:6.1f}x"
        )


if __name__ == "__main__":
    main()
