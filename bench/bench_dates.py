"""Business days under "ANBIMA": native counting and stepping against a day-by-day walk in Python.

Prints, for a short and a long span, the time per call of each form and their
ratio, measured side by side in one run. The native cost stays flat as the
span grows; the walk grows with it.
"""

import datetime as dt
import time

from zentrim.core.datetime import Date, calendar


def best_of(func, repeat=5, number=None):
    if number is None:
        number, elapsed = 1, 0.0
        while elapsed < 0.05:
            start = time.perf_counter()
            for _ in range(number):
                func()
            elapsed = time.perf_counter() - start
            number *= 2
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            func()
        times.append((time.perf_counter() - start) / number)
    return min(times)


def walk_count(start, end, holidays):
    count, day = 0, start + dt.timedelta(days=1)
    while day <= end:
        if day.weekday() < 5 and day not in holidays:
            count += 1
        day += dt.timedelta(days=1)
    return count


def walk_step(start, n, holidays):
    day = start
    while n:
        day += dt.timedelta(days=1)
        if day.weekday() < 5 and day not in holidays:
            n -= 1
    return day


def main():
    start = Date(2000, 1, 3)
    holidays = set(calendar.get_holidays("ANBIMA", years=range(2000, 2061)))
    print(f"{'operation':<34}{'native':>12}{'walk':>12}{'walk/native':>13}")
    rows = []
    for years in (1, 30):
        end = Date(start.year + years, start.month, start.day)
        assert Date.diff(start, end, "B", "ANBIMA") == walk_count(start, end, holidays)
        native = best_of(lambda end=end: Date.diff(start, end, "B", "ANBIMA"))
        walk = best_of(lambda end=end: walk_count(start, end, holidays), repeat=3)
        rows.append((f"count over {years:>2} years", native, walk))
    for steps in (250, 5000):
        assert start.delta(steps, "B", "ANBIMA") == walk_step(start, steps, holidays)
        native = best_of(lambda steps=steps: start.delta(steps, "B", "ANBIMA"))
        walk = best_of(lambda steps=steps: walk_step(start, steps, holidays), repeat=3)
        rows.append((f"step {steps:>4} business days", native, walk))
    for label, native, walk in rows:
        print(f"{label:<34}{native * 1e6:>10.2f}us{walk * 1e6:>10.1f}us{walk / native:>12.0f}x")
    print(
        f"native long/short span: count {rows[1][1] / rows[0][1]:.2f}x, step {rows[3][1] / rows[2][1]:.2f}x; "
        f"walk long/short span: count {rows[1][2] / rows[0][2]:.1f}x, step {rows[3][2] / rows[2][2]:.1f}x"
    )


if __name__ == "__main__":
    main()
