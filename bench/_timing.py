"""The timing that the benches share: run them as ``python bench/bench_<area>.py``, which puts this
folder on the path."""

import timeit


def best(*statements, number=1, repeat=7):
    """Seconds per run of each statement, the best of `repeat` rounds; the
    statements take turns in every round, so a change of machine load falls
    on all of them alike."""
    times = [float("inf")] * len(statements)
    for _ in range(repeat):
        for i, statement in enumerate(statements):
            times[i] = min(times[i], timeit.timeit(statement, number=number) / number)
    return times


def side_by_side(first, second, repeat=7, number=1):
    """Best times per run of the two, measured alternately."""
    return tuple(best(first, second, number=number, repeat=repeat))
