"""A daemon thread still inside the engine when the interpreter exits.

CPython 3.11 to 3.13 end such a thread when it next asks for the GIL, from
wherever it is: a released native kernel, the array mode's pass, or a numpy
call the engine made on the way through a library function. The process must
still end with the main thread's status, every time.
"""

import os
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import zentrim
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

RUNS = 20

CHILD = """
import sys, threading, time
import numpy as np
from zentrim.config import settings
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

rng = np.random.default_rng(0)
{setup}
call = lambda: {call}
call()
running = threading.Event()


def loop():
    while True:
        call()
        running.set()


threading.Thread(target=loop, daemon=True).start()
running.wait()
time.sleep({pause})
# The peak read here, in the interpreter the shell forked, is this child's own.
import resource
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, flush=True)
raise SystemExit(3)
"""

# (setup, call): each call takes a good part of a second's tenth, so the exit
# meets the thread in every phase of it over the runs.
CASES = {
    "array_mode": (
        "a = rng.standard_normal(2_000_000); b = np.arange(2_000_000)",
        'evaluate_expression("(a * b + 3) / (b - 7) > a", {"a": a, "b": b})',
    ),
    "array_mode_one_thread": (
        "settings.ENGINES_EXPRESSION_THREADS = 1; a = rng.standard_normal(2_000_000); b = np.arange(2_000_000)",
        'evaluate_expression("(a * b + 3) / (b - 7) > a", {"a": a, "b": b})',
    ),
    "group_by": (
        "a = rng.standard_normal(300_000); b = np.arange(300_000)",
        'evaluate_expression("group_by(b % 1000, a, \\"sum\\")", {"a": a, "b": b})',
    ),
    "sum_of_sort": (
        "a = rng.standard_normal(150_000)",
        'evaluate_expression("sum(sort(a))", {"a": a})',
    ),
    "text_kernel": (
        'words = np.array([f"word{i} and text {i % 97}" for i in range(300_000)])',
        'evaluate_expression("str_concat(t, t)", {"t": words})',
    ),
    "solve": (
        "a = rng.standard_normal(2_000_000); b = np.arange(2_000_000)",
        'Expression().solve("(a * b + 3) / (b - 7) > a", {"a": a, "b": b})',
    ),
}


def child_environment():
    root = os.path.dirname(os.path.dirname(os.path.abspath(zentrim.__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")]))
    return env


def run_child(script, env):
    """(exit status, stderr, peak resident kilobytes) of one fresh interpreter running ``script``.

    A shell forks the interpreter, as ``children.run_child`` does, and the child
    reads its own peak: a peak read of a process carries over that of the
    process that exec'd it, and the suite's own grows past what a child holds.
    """
    child = subprocess.run(
        ["/bin/sh", "-c", '"$@"; exit $?', "sh", sys.executable, "-c", script],
        capture_output=True,
        text=True,
        env=env,
    )
    peak = int(child.stdout.split()[-1]) if child.stdout.split() else None
    return child.returncode, child.stderr, peak


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_daemon_thread_inside_the_engine_leaves_the_exit_status_alone(case):
    setup, call = CASES[case]
    env = child_environment()
    # The pause before the exit differs from run to run, so that the exit
    # lands at different points of the thread's call.
    scripts = [textwrap.dedent(CHILD.format(setup=setup, call=call, pause=0.05 + 0.01 * run)) for run in range(RUNS)]
    with ThreadPoolExecutor(RUNS) as pool:
        outcomes = list(pool.map(lambda script: run_child(script, env), scripts))
    wrong = [
        (status, stderr[-400:])
        for status, stderr, _ in outcomes
        if status != 3 or "terminate" in stderr or "fatal" in stderr.lower()
    ]
    assert wrong == []
    # The inputs are tens of megabytes: a thread copying or leaking them per
    # call would show here.
    assert max(peak for _, _, peak in outcomes) < 600_000


@pytest.mark.caps_address_space
def test_a_kernel_out_of_memory_without_the_gil_raises_memory_error_and_the_interpreter_goes_on():
    # The split kernel's list of parts outgrows the address space left to the
    # child while the GIL is released: its std::bad_alloc must reach Python
    # as MemoryError with the GIL taken back, and the interpreter stay usable.
    script = """
    import resource
    import numpy as np
    from zentrim.config import settings
    from zentrim.sdk.engines.expression.interpreter import evaluate_expression

    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = None
    texts = np.array(["," * 20_000_000])
    evaluate_expression('split(t, ",")', {"t": np.array(["a,b"])})
    with open("/proc/self/statm") as statm:
        size = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
    try:
        evaluate_expression('split(t, ",")', {"t": texts})
        print("no error")
    except MemoryError:
        print("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(evaluate_expression("x + 1", {"x": np.arange(3)}).tolist())
    """
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        env=child_environment(),
        timeout=120,
    )
    assert (done.returncode, done.stdout.split()) == (0, ["MemoryError", "[1,", "2,", "3]"]), done.stderr[-2000:]


def test_the_array_mode_pass_lets_other_threads_run():
    # With switching left to voluntary releases, the main thread gets the GIL
    # back only where the other thread gives it up: the array mode's pass is
    # the one place in these evaluations that does.
    a = np.random.default_rng(0).standard_normal(1_000_000)
    b = np.arange(1_000_000)
    formula = "(a * b + 3) / (b - 7) > a"
    evaluate_expression(formula, {"a": a, "b": b})
    calls = 5
    finished = []
    started = threading.Event()

    def evaluate():
        started.set()
        for _ in range(calls):
            evaluate_expression(formula, {"a": a, "b": b})
            finished.append(1)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=evaluate)
        thread.start()
        started.wait()
        finished_when_woken = len(finished)
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert finished_when_woken < calls


def _extensions():
    root = os.path.dirname(os.path.abspath(zentrim.__file__))
    return sorted(
        os.path.join(folder, name)
        for folder, _, names in os.walk(root)
        for name in names
        if name.endswith(".so") and f"cpython-{sys.version_info.major}{sys.version_info.minor}" in name
    )


@pytest.mark.skipif(
    not sys.platform.startswith("linux") or sys.version_info >= (3, 14),
    reason="the parking wrapper is linked below 3.14",
)
def test_every_frame_of_the_extensions_unwinds_through_the_parking_wrapper():
    # A frame whose unwind data names a personality routine itself (C++'s or
    # C's, as the link-time optimiser builds some) would run its cleanups in a
    # forced unwind: the only references to the routines left are the
    # wrapper's own calls.
    try:
        found = [
            (path, subprocess.run(["readelf", "-rW", path], capture_output=True, text=True, check=True).stdout)
            for path in _extensions()
        ]
    except FileNotFoundError:
        pytest.skip("readelf is not installed")
    assert found
    direct = [
        (os.path.basename(path), line.split()[4])
        for path, relocations in found
        for line in relocations.splitlines()
        if "_personality_v0" in line and "JUMP_SLOT" not in line
    ]
    assert direct == []
