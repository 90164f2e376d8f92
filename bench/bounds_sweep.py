"""Short hostile formulas over the whole registry, each in a child that reads its own peak, CPU and log bytes.

Run from a checkout after a developer build:

    PYTHONPATH=src python bench/bounds_sweep.py [--count N] [--jobs J] [--seed S] [--cap SECONDS] [--show K]

A generator with a fixed seed writes formulas of at most 1,000 characters as a
hostile user would: every function of the registry called with columns the
formula makes (`tile`/`repeat` of texts, nones, numbers and dates up to the
limit's ten million cells), long texts as formats, patterns and templates
(`"x" * 999999`, directives repeated), counts and widths past the limit, and
functions nested in one another. Each formula runs through `Expression().solve`
with no data given, in a fresh interpreter that reads its own peak resident
growth, CPU time and the bytes its records would write, under a CPU cap and a
4 GB address space (a child past either is reported, not waited for).

The promise checked: each formula is refused in the size limit's words, or
answered (or refused with an error of its own) within 1 GB of growth, 10 s of
CPU and 5 MB of log. The summary counts each outcome and lists every formula
past a bound; nothing is asserted (the suite does not run this: it takes
minutes with several children at once).
"""

import argparse
import inspect
import json
import os
import random
import subprocess
import sys
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

GROWTH_BOUND = 1 << 30  # bytes of peak resident growth
CPU_BOUND = 10.0  # seconds
LOG_BOUND = 5 * 1000 * 1000  # bytes written

CHILD = r"""
import io, json, logging, resource, sys, time, warnings
warnings.simplefilter("ignore")
cap = int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_CPU, (cap, cap + 1))
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


class Bytes(logging.Handler):
    written = 0

    def emit(self, record):
        Bytes.written += len((self.format(record) + "\n").encode("utf-8", "surrogatepass"))


logging.getLogger().addHandler(Bytes())
logging.getLogger().setLevel(logging.DEBUG)
from zentrim.sdk.engines.expression import Expression

engine = Expression()
engine.solve("1 + 1", {})
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.process_time()
try:
    engine.solve(sys.argv[1], {})
    outcome = "answered"
except MemoryError as error:
    outcome = "refused" if "ENGINES_EXPRESSION_REPETITION_LIMIT" in str(error) else "memory error"
except Exception as error:
    outcome = "error " + type(error).__name__
cpu = time.process_time() - start
growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) * 1024
print(json.dumps([outcome, growth, cpu, Bytes.written]), flush=True)
"""

# Columns the formula makes, at sizes up to the limit and past it.
SIZES = [1_000, 100_000, 1_000_000, 3_000_000, 10_000_000, 30_000_000]
CELLS = ['["x"]', "[None]", "[1.5]", "[1]", '["20250527"]', '["a b c"]', '["x", None]', '["𝔘" * 300]', "[True]"]
MAKERS = ["tile", "repeat"]
# Further arguments: small and large numbers, long texts, formats, patterns, templates.
OTHERS = [
    "1",
    "0",
    "-1",
    "2",
    "10000000",
    "None",
    '"D"',
    '"x"',
    '"%Y%m%d"',
    '"x" * 999999',
    '"%Y" * 300000',
    '"a" * 100000',
    '"(a|b)*"',
    '"\\\\d"',
    '"N2"',
    '"20250527"',
    '"sum"',
    '"upper"',
    '"extract"',
    '"replace"',
]


def registry() -> dict:
    from zentrim.sdk.engines.expression.functions.base import get_functions

    return get_functions()


def arities(functions: dict) -> dict:
    """(fewest, most) positional arguments of each function."""
    out = {}
    for name, func in functions.items():
        try:
            parameters = list(inspect.signature(func).parameters.values())
        except (TypeError, ValueError):
            out[name] = (1, 3)
            continue
        required = sum(
            1 for p in parameters if p.default is inspect.Parameter.empty and p.kind is p.POSITIONAL_OR_KEYWORD
        )
        most = 4 if any(p.kind is p.VAR_POSITIONAL for p in parameters) else len(parameters)
        out[name] = (required, max(most, required))
    return out


def column(rng: random.Random) -> str:
    return f"{rng.choice(MAKERS)}({rng.choice(CELLS)}, {rng.choice(SIZES)})"


def call(rng: random.Random, name: str, shape: tuple, inner: str | None = None) -> str:
    fewest, most = shape
    # Most calls pass the arguments a function needs, some every argument it takes.
    count = (fewest if rng.random() < 0.6 else rng.randint(fewest, most)) if most else 0
    count = max(count, 1) if most else 0
    args = [inner or column(rng)] if count else []
    args += [rng.choice(OTHERS if rng.random() < 0.8 else [column(rng)]) for _ in range(count - 1)]
    return f"{name}({', '.join(args)})"


def generate(count: int, seed: int) -> list[str]:
    """``count`` formulas: every function at least ``count // len(registry)`` times, some nested, most wrapped in
    ``len`` so that the answer handed back is small."""
    rng = random.Random(seed)
    functions = registry()
    shapes = arities(functions)
    names = sorted(functions)
    formulas = []
    while len(formulas) < count:
        for name in names:
            if len(formulas) >= count:
                break
            inner = None
            if rng.random() < 0.3:
                nested = rng.choice(names)
                inner = call(rng, nested, shapes[nested])
            formula = call(rng, name, shapes[name], inner)
            if rng.random() < 0.75:
                formula = f"len({formula})"
            if len(formula) <= 1000:
                formulas.append(formula)
    return formulas


def run(formula: str, cap: int) -> tuple:
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    started = time.monotonic()
    try:
        child = subprocess.run(
            # A shell forks the interpreter, so that the peak it reads is its own.
            ["/bin/sh", "-c", '"$@"; exit $?', "sh", sys.executable, "-c", CHILD, formula, str(cap)],
            capture_output=True,
            text=True,
            env=env,
            timeout=cap * 4 + 60,
        )
    except subprocess.TimeoutExpired:
        return formula, "timed out", 0, cap, 0
    lines = child.stdout.strip().splitlines()
    if child.returncode != 0 or not lines:
        kind = f"ended by signal {child.returncode - 128}" if child.returncode > 128 else f"exit {child.returncode}"
        if "MemoryError" in child.stderr:
            kind = "memory error (address space)"
        return formula, kind, 0, time.monotonic() - started, 0
    outcome, growth, cpu, logged = json.loads(lines[-1])
    return formula, outcome, growth, cpu, logged


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=2200)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--seed", type=int, default=57)
    parser.add_argument("--cap", type=int, default=30, help="CPU seconds a child may take before it is ended")
    parser.add_argument("--show", type=int, default=8, help="the slowest and largest formulas listed")
    options = parser.parse_args()
    formulas = generate(options.count, options.seed)
    started = time.monotonic()
    with ThreadPoolExecutor(options.jobs) as pool:
        rows = list(pool.map(lambda formula: run(formula, options.cap), formulas))
    outcomes = Counter(outcome if not outcome.startswith("error") else "error of its own" for _, outcome, *_ in rows)
    past = [
        row
        for row in rows
        if row[2] > GROWTH_BOUND
        or row[3] > CPU_BOUND
        or row[4] > LOG_BOUND
        or row[1] not in ("answered", "refused")
        and not row[1].startswith("error")
    ]
    print(f"{len(rows)} formulas over {len(registry())} functions in {time.monotonic() - started:.0f} s")
    for outcome, count in outcomes.most_common():
        print(f"  {outcome:30s} {count:6d}")
    print(f"past a bound (1 GB growth, {CPU_BOUND:.0f} s CPU, 5 MB log) or crashed: {len(past)}")
    for formula, outcome, growth, cpu, logged in past:
        print(f"  {outcome:16s} {growth / 2**20:8.0f} MB {cpu:6.1f} s {logged / 1e6:6.2f} MB log  {formula[:150]}")
    print("slowest:")
    for formula, outcome, growth, cpu, logged in sorted(rows, key=lambda row: -row[3])[: options.show]:
        print(f"  {outcome:16s} {growth / 2**20:8.0f} MB {cpu:6.1f} s {logged / 1e6:6.2f} MB log  {formula[:150]}")
    print("largest:")
    for formula, outcome, growth, cpu, logged in sorted(rows, key=lambda row: -row[2])[: options.show]:
        print(f"  {outcome:16s} {growth / 2**20:8.0f} MB {cpu:6.1f} s {logged / 1e6:6.2f} MB log  {formula[:150]}")
    most = max(rows, key=lambda row: row[4])
    print(f"most log: {most[4] / 1e6:.2f} MB  {most[0][:150]}")


if __name__ == "__main__":
    main()
