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


def previous_release() -> str:
    """The ``src`` folder of a developer build of the release to compare with, from ``ZENTRIM_BASE``
    (for example ``git worktree add ../base <commit>`` built with CMake, then ``ZENTRIM_BASE=../base/src``)."""
    import os

    base = os.environ.get("ZENTRIM_BASE")
    if not base:
        raise SystemExit("set ZENTRIM_BASE to the src folder of a built checkout of the previous release")
    return base
