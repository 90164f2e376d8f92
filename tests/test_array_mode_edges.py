"""Edges of the array mode: inputs it must leave to numpy, its switch and thread-count readers, and a
process made by fork."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zentrim
from zentrim.sdk.engines.expression import _native
from zentrim.sdk.engines.expression.interpreter import evaluate_expression
from engine_switches import array_mode, thread_count
from comparisons import assert_same, assert_same_outcome, outcome


# Arrays of any number of dimensions but one are no column of a pass: read as
# one, a table would be walked along its first axis only.
NOT_COLUMNS = [
    np.arange(6.0).reshape(3, 2),
    np.arange(6.0).reshape(2, 3),
    np.arange(3).reshape(3, 1),
    np.arange(8.0).reshape(2, 2, 2),
    np.array([True, False, True, True]).reshape(2, 2),
    np.array(2.5),
]


@pytest.mark.parametrize("a", NOT_COLUMNS, ids=lambda a: f"{a.dtype}{a.shape}")
@pytest.mark.parametrize("text", ["a * 2 + a", "a * b - a", "(a > 1) or (b < 0)"])
def test_an_array_of_other_than_one_dimension_is_left_to_numpy(a, text):
    inputs = {"a": a, "b": np.linspace(-1.0, 1.0, a.shape[-1] if a.ndim else 1)}
    with array_mode(False):
        expected = outcome(evaluate_expression, text, inputs)
    before = _native.array_mode_passes()
    got = outcome(evaluate_expression, text, inputs)
    assert _native.array_mode_passes() == before
    assert_same_outcome(got, expected, text)


def test_a_two_dimensional_sum_has_its_table_shape():
    got = evaluate_expression("a * 2 + a", {"a": np.arange(6.0).reshape(3, 2)})
    assert_same(got, np.array([[0.0, 3.0], [6.0, 9.0], [12.0, 15.0]]))


@pytest.mark.parametrize("setting", [2**31, 2**31 - 1, 2**32 + 5, 2**62, np.int64(2**40)], ids=repr)
def test_a_thread_count_past_an_int_reads_as_the_largest_int(setting):
    with thread_count(setting):
        assert _native.array_mode_threads() == 2**31 - 1
        # And a pass under it takes the threads there are.
        x = np.arange(40_000.0)
        assert_same(evaluate_expression("x * 2 + x", {"x": x}), x * 3)


@pytest.mark.parametrize("setting", [1, 2, 2**31 - 2], ids=repr)
def test_a_thread_count_within_an_int_reads_as_itself(setting):
    with thread_count(setting):
        assert _native.array_mode_threads() == setting


@pytest.mark.parametrize("args", [(False, False), (True, None), (1, 2, 3)], ids=repr)
def test_the_switch_takes_one_flag_at_most(args):
    before = _native.use_array_mode()
    with pytest.raises(TypeError, match=r"use_array_mode\(\) takes exactly 1 arguments"):
        _native.use_array_mode(*args)
    assert _native.use_array_mode() is before


@pytest.mark.parametrize("flag, on", [(0, False), (1, True), ([], False), ("x", True)], ids=repr)
def test_the_switch_reads_the_truth_of_its_flag(flag, on):
    with array_mode(True):
        assert _native.use_array_mode(flag) is on
        assert _native.use_array_mode() is on


def test_a_forked_child_runs_its_passes_on_workers_of_its_own():
    # The parent's workers do not survive the fork: a child that handed its
    # tasks to them would wait for ever or do all the work on one thread. It
    # reports how many threads it runs after its pass (one before it).
    script = """
    import os, sys, warnings
    import numpy as np
    from zentrim.config import settings
    from zentrim.sdk.engines.expression import _native
    from zentrim.sdk.engines.expression.interpreter import evaluate_expression

    warnings.simplefilter("ignore", DeprecationWarning)  # forking a process that has threads
    settings.ENGINES_EXPRESSION_THREADS = 4
    x = np.arange(2_000_000, dtype=np.float64)
    want = x * 3 - 1
    passes = _native.array_mode_passes()
    assert np.array_equal(evaluate_expression("x * 2 + x - 1", {"x": x}), want)
    assert _native.array_mode_passes() == passes + 1
    parent_threads = len(os.listdir("/proc/self/task"))
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        before = len(os.listdir("/proc/self/task"))
        same = np.array_equal(evaluate_expression("x * 2 + x - 1", {"x": x}), want)
        ran = _native.array_mode_passes() == passes + 2
        after = len(os.listdir("/proc/self/task"))
        os.write(write, f"{before} {after} {same} {ran}".encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as got:
        report = got.read()
    _, status = os.waitpid(pid, 0)
    print(parent_threads, report, os.waitstatus_to_exitcode(status))
    """
    root = os.path.dirname(os.path.dirname(os.path.abspath(zentrim.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")])))
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, env=env, timeout=120
    )
    assert done.returncode == 0, done.stderr[-2000:]
    parent_threads, before, after, same, ran, status = done.stdout.split()
    assert int(parent_threads) >= 4  # the parent's pass started its workers
    assert (before, same, ran, status) == ("1", "True", "True", "0")
    assert int(after) >= 4, done.stdout


def test_a_fresh_process_runs_its_passes_with_the_array_mode_on():
    # The suite's own switch (--no-array-mode) and the tests' context managers
    # hide the mode a process starts in: a fresh interpreter shows it.
    script = """
    import numpy as np
    from zentrim.sdk.engines.expression import _native
    from zentrim.sdk.engines.expression.interpreter import evaluate_expression

    on = _native.use_array_mode()
    before = _native.array_mode_passes()
    evaluate_expression("x * 2 + x", {"x": np.arange(10.0)})
    print(on, _native.array_mode_passes() - before)
    """
    root = os.path.dirname(os.path.dirname(os.path.abspath(zentrim.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")])))
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, env=env, timeout=120
    )
    assert (done.returncode, done.stdout.split()) == (0, ["True", "1"]), done.stderr[-2000:]


def _cpu_flags():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("flags"):
                    return set(line.partition(":")[2].split())
    except OSError:
        pass
    return None


@pytest.mark.skipif(
    sys.platform != "linux" or os.uname().machine != "x86_64", reason="the processor's flags are read from Linux"
)
def test_a_fresh_process_offers_every_vector_build_its_processor_runs_and_uses_the_widest():
    # A build left out only slows the pass, and the tests that compare every
    # build would then quietly compare fewer: the processor's own list says
    # which builds must be there.
    flags = _cpu_flags()
    if flags is None:
        pytest.skip("no processor flags to read")
    wanted = ["baseline"]
    if "avx2" in flags:
        wanted.append("avx2")
        if {"avx512f", "avx512dq", "avx512vl", "avx512bw"} <= flags:
            wanted.append("avx512")
    script = """
    from zentrim.sdk.engines.expression import _native

    in_use, runnable = _native.array_mode_build()
    print(in_use, *runnable)
    """
    root = os.path.dirname(os.path.dirname(os.path.abspath(zentrim.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")])))
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, env=env, timeout=120
    )
    assert (done.returncode, done.stdout.split()) == (0, [wanted[-1], *wanted]), done.stderr[-2000:]
