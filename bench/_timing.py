"""The timing that the benches share: run them as ``python bench/bench_<area>.py``, which puts this folder on the path."""

import timeit


def side_by_side(first, second, repeat=7, number=1):
    """Best times per run of the two, measured alternately so that load on the machine hits both alike."""
    first_times, second_times = [], []
    for _ in range(repeat):
        first_times.append(timeit.timeit(first, number=number) / number)
        second_times.append(timeit.timeit(second, number=number) / number)
    return min(first_times), min(second_times)
