"""The array mode of the evaluator against its operator-by-operator route.

An element-wise formula over numeric arrays runs as one pass over the cells;
with the mode switched off the same formula runs one numpy call per operator.
Both must give the same bits, element types, warnings and exceptions, for
every build of the loops and every thread count.
"""

import contextlib
import ctypes
import ctypes.util
import itertools
import platform
import random
import re
import threading

import numpy as np
import pytest

from zentrim.sdk.engines.expression import _native, interpreter
from zentrim.sdk.engines.expression.interpreter import evaluate_expression
from engine_switches import array_mode, thread_count
from comparisons import assert_same, assert_same_outcome, outcome

BLOCK = 2048  # cells per block of the pass
I64 = np.iinfo(np.int64)

FLOAT_SPECIALS = [np.nan, -np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, 2.2e-308, 1e308, -1e308, 1.0, -1.0]
INT_SPECIALS = [I64.min, I64.max, I64.min + 1, -1, 0, 1, 2, -2, 2**53 + 1]

# Leaves of the generated formulas: columns the pass reads, plain numbers it
# takes as constants, and values it must leave to the operator route.
COVERED_LEAVES = ["f1", "f2", "i1", "i2", "b1", "b2", "x", "n", "t", "2", "0.5", "0", "True", "1e400"] + [
    "f1",
    "f2",
    "i1",
] * 3
OTHER_LEAVES = ["y", "big", "g", "s", "m"]
BINARY = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", "and", "or"] + ["+", "-", "*", "/"] * 2


@contextlib.contextmanager
def loop_build(name):
    before = _native.array_mode_build()[0]
    _native.array_mode_build(name)
    try:
        yield
    finally:
        _native.array_mode_build(before)


def columns(n, seed, specials):
    """Inputs of length `n`: float, int and bool columns, plain numbers, and
    values the pass does not take (a numpy scalar, a huge int, float32, a
    strided view, a column one cell longer)."""
    rng = np.random.default_rng(seed)

    def sprinkle(values, pool):
        if specials and n:
            at = rng.random(n) < 0.15
            values[at] = rng.choice(np.array(pool, dtype=values.dtype), size=int(at.sum()))
        return values

    floats = [sprinkle(rng.normal(scale=10.0, size=n), FLOAT_SPECIALS) for _ in range(2)]
    ints = [sprinkle(rng.integers(-5, 6, size=n), INT_SPECIALS) for _ in range(2)]
    wide = rng.normal(size=2 * n)
    with np.errstate(over="ignore"):
        narrow = floats[0].astype(np.float32)
    return {
        "f1": floats[0],
        "f2": floats[1],
        "i1": ints[0],
        "i2": ints[1],
        "b1": rng.random(n) < 0.5,
        "b2": rng.random(n) < 0.5,
        "x": 2.5,
        "n": 3,
        "t": True,
        "y": np.float64(1.5),
        "big": 2**70,
        "g": narrow,
        "s": wide[::2],
        "m": rng.normal(size=n + 1),
    }


def formula(rng, depth, others):
    if depth == 0 or rng.random() < 0.25:
        leaves = COVERED_LEAVES + (OTHER_LEAVES if others else [])
        return rng.choice(leaves)
    pick = rng.random()
    if pick < 0.15:
        return f"({rng.choice(['-', '+', 'not '])}{formula(rng, depth - 1, others)})"
    if others and pick < 0.2:
        return f"({formula(rng, depth - 1, others)} if t else {formula(rng, depth - 1, others)})"
    if others and pick < 0.23:
        return f"({formula(rng, depth - 1, others)} in [1, 2])"
    op = rng.choice(BINARY)
    return f"({formula(rng, depth - 1, others)} {op} {formula(rng, depth - 1, others)})"


def compare_routes(texts, inputs, errstate=None):
    # NaN cells compare as NaN whatever their sign and payload: where both
    # operands of `+` or `*` are NaN, which one the result keeps is left open
    # by numpy itself (its loops answer differently by length).
    errstate = errstate or {}
    for text in texts:
        with array_mode(False), np.errstate(**errstate):
            expected = outcome(evaluate_expression, text, inputs)
        with array_mode(True), np.errstate(**errstate):
            got = outcome(evaluate_expression, text, inputs)
        assert_same_outcome(got, expected, text)


ERROR_STATES = [
    {},
    {"all": "ignore"},
    {"over": "raise", "invalid": "raise"},
    {"under": "warn", "invalid": "ignore"},
    {"divide": "raise", "under": "raise"},
]


@pytest.mark.parametrize("length", [0, 1, BLOCK - 1, BLOCK, BLOCK + 1])
@pytest.mark.parametrize("errstate", ERROR_STATES)
@pytest.mark.parametrize("specials", [False, True])
def test_random_formulas_match_the_operator_route(length, errstate, specials):
    rng = random.Random(length * 7 + len(errstate) + specials)
    inputs = columns(length, length + specials, specials)
    texts = [formula(rng, 4, others=rng.random() < 0.2) for _ in range(120)]
    before = _native.array_mode_passes()
    compare_routes(texts, inputs, errstate)
    # Most of them run as passes (the rest meet uncovered values or warn).
    assert _native.array_mode_passes() - before >= (5 if length else 0)


def test_the_pass_is_taken_and_matches_on_a_million_cells():
    inputs = columns(1_000_000, 1, specials=False)
    texts = [
        "f1 * f2 + x - f1 / (f2 + 1)",
        "(f1 > 0) and (i1 < n) or not b1",
        "i1 * i2 - n + i1 // i2 + i2 % i1",
        "f1 * i1 + b1 * x - t",
        "-(f1 - i2) / i1",
    ]
    before = _native.array_mode_passes()
    compare_routes(texts, inputs)
    assert _native.array_mode_passes() - before == len(texts)


@pytest.mark.parametrize("where", [0, 4 * BLOCK, 9 * BLOCK - 1])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_condition_in_one_cell_of_a_long_column_is_reported(where, threads):
    # A long column's pass runs without the interpreter lock and stops at the
    # block that meets a condition: the one cell that overflows is still
    # reported (or raised) as numpy reports it.
    x = np.ones(9 * BLOCK)
    x[where] = 1e200
    with thread_count(threads):
        for errstate in ({}, {"over": "raise"}):
            compare_routes(["x * x + 1"], {"x": x}, errstate)


@pytest.mark.parametrize("threads", [1, 2, 8, 2**100])  # the last: more than any machine has
def test_thread_counts_give_the_same_bits(threads):
    inputs = columns(5 * 32 * BLOCK + 3, 2, specials=True)
    rng = random.Random(threads)
    texts = [formula(rng, 4, others=False) for _ in range(40)]
    with thread_count(threads):
        for errstate in ({}, {"all": "ignore"}):
            compare_routes(texts, inputs, errstate)


def test_formulas_on_several_python_threads_at_once_give_their_own_results():
    # The workers serve one caller at a time; the others run their cells
    # on their own thread, with the interpreter lock released meanwhile.
    inputs = columns(8 * 32 * BLOCK, 9, specials=False)
    texts = ["f1 * f2 + i1 - f1 / (f2 + 1)", "(f1 > 0) and (i2 < n) or b1", "i1 * i2 - i2 + n", "-f2 * x + f1"]
    with array_mode(False):
        expected = {text: evaluate_expression(text, inputs) for text in texts}
    failures = []

    def work(text):
        for _ in range(5):
            got = evaluate_expression(text, inputs)
            if got.dtype != expected[text].dtype or got.tobytes() != expected[text].tobytes():
                failures.append(text)

    with array_mode(True), thread_count(4):
        pool = [threading.Thread(target=work, args=(text,)) for text in texts * 2]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
    assert failures == []


@pytest.mark.parametrize("build", _native.array_mode_build()[1])
def test_every_build_of_the_loops_matches(build):
    inputs = columns(3 * BLOCK + 5, 3, specials=True)
    rng = random.Random(build)
    texts = [formula(rng, 4, others=False) for _ in range(150)]
    with loop_build(build):
        for errstate in ({}, {"all": "ignore"}):
            compare_routes(texts, inputs, errstate)


# The tile path (AVX2 and AVX-512 builds) runs plans of arithmetic over float
# and int64 cells, float comparisons and and/or/not, 32 cells at a time
# through every step, in blocks of TILE_BLOCK cells; other plans (floor
# division, remainder, int or bool comparisons, a float read as a truth
# value) stay on the block loops.
TILE = 32
SPAN = 4 * TILE  # cells per call of a step
TILE_BLOCK = 8 * BLOCK
TILE_LENGTHS = [0, 1, TILE - 1, TILE, TILE + 1, SPAN - 1, SPAN + TILE + 1, BLOCK - 1, BLOCK + 1, TILE_BLOCK - 1]
TILE_LENGTHS += [TILE_BLOCK + TILE + 1]
SIGNALLING_NAN = np.frombuffer(b"\x01\x00\x00\x00\x00\x00\xf0\x7f", "<f8")[0]
TILE_SPECIALS = [np.nan, -np.nan, SIGNALLING_NAN, np.inf, -np.inf, -0.0, 0.0, 5e-324, -2.2e-310, 1e308, -1e-300, 1.0]


def tile_columns(n, seed):
    rng = np.random.default_rng(seed)
    inputs = {}
    for name in ("f1", "f2", "f3"):
        cells = rng.normal(scale=4.0, size=n)
        at = rng.random(n) < 0.2
        cells[at] = np.array(TILE_SPECIALS)[rng.integers(len(TILE_SPECIALS), size=int(at.sum()))]
        inputs[name] = cells
    inputs["i1"] = rng.integers(-3, 4, size=n)
    inputs["i2"] = rng.integers(-(2**40), 2**40, size=n)
    at = rng.random(n) < 0.2
    inputs["i2"][at] = np.array(INT_SPECIALS)[rng.integers(len(INT_SPECIALS), size=int(at.sum()))]
    # True stored as other bytes than 1 as well, as a view of other bytes holds it.
    inputs["b1"] = rng.choice(np.array([0, 1, 2, 255], dtype=np.uint8), size=n).view(np.bool_)
    return inputs


def by_hand_quotient(x, y):
    # The division rule on numpy's own quotient: what is not finite is 0.0.
    with np.errstate(divide="ignore"):
        q = np.true_divide(x, y)
    return np.where(np.isfinite(q), q, 0.0)


def tile_formula(rng, depth, truth):
    """A random formula (mostly plans the tile path takes, some it leaves to
    the block loops) and the same written with numpy's functions by hand."""
    if truth:
        pick = rng.random()
        if depth == 0 or pick < 0.3:
            left, right = tile_formula(rng, 0, False), tile_formula(rng, 0 if rng.random() < 0.9 else 1, False)
            op, ufunc = rng.choice(list(COMPARISONS.items()))
            return f"({left[0]} {op} {right[0]})", f"np.{ufunc}({left[1]}, {right[1]})"
        if pick < 0.4:
            return "b1", "v['b1']"
        if pick < 0.55:
            inner = tile_formula(rng, depth - 1, True)
            return f"(not {inner[0]})", f"np.logical_not({inner[1]})"
        left, right = tile_formula(rng, depth - 1, True), tile_formula(rng, depth - 1, True)
        op = rng.choice(["and", "or"])
        return f"({left[0]} {op} {right[0]})", f"np.logical_{op}({left[1]}, {right[1]})"
    if depth == 0 or rng.random() < 0.25:
        leaf = rng.choice(TILE_LEAVES)
        return leaf, (f"v['{leaf}']" if leaf[0] in "fi" else leaf)
    if rng.random() < 0.15:
        inner = tile_formula(rng, depth - 1, False)
        return f"(-{inner[0]})", f"np.negative({inner[1]})"
    left, right = tile_formula(rng, depth - 1, False), tile_formula(rng, depth - 1, False)
    op = rng.choice(["+", "-", "*", "/"])
    if op == "/":
        return f"({left[0]} / {right[0]})", f"by_hand_quotient({left[1]}, {right[1]})"
    return f"({left[0]} {op} {right[0]})", f"({left[1]} {op} {right[1]})"


TILE_LEAVES = ["f1", "f2", "f3", "f1", "f2", "i1", "i2", "2", "3", "0.5", "-1.5", "1e300", "1e-300"]
COMPARISONS = {"<": "less", "<=": "less_equal", ">": "greater", ">=": "greater_equal", "==": "equal", "!=": "not_equal"}


@pytest.mark.parametrize("build", _native.array_mode_build()[1])
@pytest.mark.parametrize("length", TILE_LENGTHS)
@pytest.mark.parametrize("truth", [False, True])
def test_random_tile_plans_match_the_operator_route_and_numpy_by_hand(build, length, truth):
    rng = random.Random(f"{build} {length} {truth}")
    v = tile_columns(length, length + truth)
    cases = [tile_formula(rng, 3, truth) for _ in range(40)]
    cases = [case for case in cases if re.search(r"[fib]\d", case[0])][:25]  # columns in them
    with loop_build(build):
        for errstate in ({"all": "raise"}, {"all": "warn"}, {"all": "ignore"}):
            compare_routes([text for text, _ in cases], v, errstate)
        with array_mode(True), np.errstate(all="ignore"):
            for text, by_hand in cases:
                assert_same(evaluate_expression(text, v), np.asarray(eval(by_hand)))


@pytest.mark.parametrize("build", _native.array_mode_build()[1])
@pytest.mark.parametrize("at", [0, TILE + 3, TILE_BLOCK + 2])  # in a whole tile, in a short last tile
@pytest.mark.parametrize(
    "text", ["(a < b) or (a >= 1.0)", "not (a != b) and (b > a) or (a <= 0.5)", "(a < b) or (b * 2.0 + 1.0 > a)"]
)
def test_comparing_a_signalling_nan_raises_nothing_and_runs_as_one_pass(build, at, text):
    # numpy's comparison loops clear what the hardware raised: nothing to
    # report, so nothing sends the formula operator by operator.
    v = {"a": np.ones(TILE_BLOCK + TILE + 3), "b": np.zeros(TILE_BLOCK + TILE + 3)}
    v["a"][at] = SIGNALLING_NAN
    before = _native.array_mode_passes()
    with loop_build(build):
        compare_routes([text], v, {"all": "raise"})
    assert _native.array_mode_passes() - before == 1


@pytest.mark.parametrize("build", _native.array_mode_build()[1])
@pytest.mark.parametrize("invalid", ["raise", "warn"])
@pytest.mark.parametrize("text", ["x + 1 > 0", "0 < x * 2", "x - 1 >= x"])
@pytest.mark.parametrize("length", [TILE - 1, TILE_BLOCK + SPAN + TILE + 5])  # a short tail, whole tiles too
def test_comparing_a_quiet_nan_with_a_constant_runs_as_one_pass(build, invalid, text, length):
    # A quiet NaN compared raises nothing in numpy's loops, whatever the error state: a comparison
    # beside arithmetic keeps the invalid flag as it found it, or the part goes operator by operator.
    x = np.linspace(-2.0, 2.0, length)
    x[::3] = np.nan
    x[-1] = np.nan
    with loop_build(build):
        passes = _native.array_mode_passes()
        compare_routes([text], {"x": x}, {"invalid": invalid})
        assert _native.array_mode_passes() - passes == 1


# The builds that have a tile path; the baseline runs every plan on the block loops.
TILE_BUILDS = {"avx2", "avx512"}
NUMBERS = ["f", "i", "2.5", "3", "True"]  # float and int64 columns, and constants of the three types
# The longest plan the tile path takes, in steps (a chain of subtractions, one step each).
MOST_TILE_STEPS = 32


def _chain(steps):
    return " - ".join((["f", "g"] * steps)[: steps + 1])


def _tile_plans():
    """Formulas whose plans the tile path admits: every step over every operand type it takes, a
    constant on either side, arithmetic alone, comparisons and logic alone, and both in one plan."""
    texts = []
    for op in ["+", "-", "*", "/"]:
        for left, right in itertools.product(NUMBERS, repeat=2):
            if left in "fi" or right in "fi":
                texts.append(f"({left} {op} {right}) {op} {right}")
    texts += ["-f * f", "-i * j", "+f - g", "+i - j", "-(f - i) / 3", "+(i * 2) + 1"]
    for op in COMPARISONS:
        texts += [f"(f {op} g) or b", f"(f {op} 2.5) and b", f"(3 {op} f) or not b", f"(f * 2 {op} g - True) and c"]
    texts += ["not b and c", "(b or c) and not c", "not (b and c) or b"]
    return texts + [_chain(MOST_TILE_STEPS)]


# Plans the block loops keep: floor division and remainder, comparisons of integers, a float or a
# constant read as a truth value, a bool column in arithmetic, an integer value compared with a float.
BLOCK_LOOP_PLANS = [
    "(i // j) + i",
    "i % j * 2",
    "(i < j) or b",
    "(f and g) or b",
    "(f > g) and True",
    "b + i * 2",
    "i * 2 > f",
    _chain(MOST_TILE_STEPS + 1),  # one step more than the tile path holds
]


@pytest.mark.parametrize("build", _native.array_mode_build()[1])
@pytest.mark.parametrize(
    "text", _tile_plans() + BLOCK_LOOP_PLANS, ids=lambda text: text if len(text) < 40 else f"{text.count('-')} steps"
)
def test_the_tile_path_runs_every_plan_it_admits_and_no_other(build, text):
    # A step the plan admits to the tile path and the tile path has no loop for would send the whole
    # part operator by operator, with the same values: only the counts tell.
    n = TILE_BLOCK + SPAN + 3
    v = tile_columns(n, 5)
    v |= {"f": v["f1"], "g": v["f2"], "i": v["i1"], "j": v["i2"], "b": v["b1"], "c": np.arange(n) % 3 == 0}
    on_tiles = build in TILE_BUILDS and text not in BLOCK_LOOP_PLANS
    with loop_build(build):
        passes, tiles = _native.array_mode_passes(), _native.array_mode_tile_passes()
        compare_routes([text], v, {"all": "ignore"})
        assert (_native.array_mode_passes() - passes, _native.array_mode_tile_passes() - tiles) == (1, on_tiles)


@pytest.mark.parametrize("build", _native.array_mode_build()[1])
@pytest.mark.parametrize(
    "text",
    [
        "f1 * f1 + f1 - f1",
        "f1 / f1 - i2 * i2 + i2",
        "(f1 < f1) or not (f1 >= f1) or (f1 != f1)",
        "(f1 * f1 > f1) and (b1 or b1) and not b1 == (f1 == f1)",
    ],
)
def test_a_column_read_twice_by_one_step_gives_the_operator_route_s_bits(build, text):
    # Both operands of a step, and an operand and a later step, read the same cells.
    v = tile_columns(TILE_BLOCK + SPAN + TILE + 3, 17)
    with loop_build(build):
        compare_routes([text], v, {"all": "raise"})
        before = _native.array_mode_passes()
        compare_routes([text], v, {"all": "ignore"})
        assert _native.array_mode_passes() - before == 1


@pytest.mark.parametrize("threads", [2, 4])
@pytest.mark.parametrize("truth", [False, True])
def test_tile_plans_give_the_same_bits_on_every_thread_count(threads, truth):
    # The shares of the threads end on blocks of the block loops, not of the tiles.
    rng = random.Random(threads * 2 + truth)
    v = tile_columns(5 * 32 * BLOCK + 3, threads)
    texts = [tile_formula(rng, 3, truth)[0] for _ in range(12)]
    with thread_count(threads):
        for errstate in ({}, {"all": "ignore"}):
            compare_routes(texts, v, errstate)


@pytest.mark.parametrize(
    ("text", "inputs"),
    [
        # The smallest integer over -1 wraps and reports an overflow; a zero divisor gives 0.
        ("a // b + a % b", {"a": np.array([I64.min, 7, -7, 0]), "b": np.array([-1, 0, 2, -3])}),
        ("(a // b) * 1", {"a": np.array([I64.min, 7]), "b": np.array([-1, -1])}),
        # Integer arithmetic wraps silently, as numpy's array loops do.
        ("a * b + a - b", {"a": np.array([I64.max, I64.min]), "b": np.array([2, -1])}),
        ("-a + 0", {"a": np.array([I64.min, 0])}),
        # Quotients that are not finite become 0.0; 0/0 warns of an invalid value.
        ("a / b + 0", {"a": np.array([1.0, -1.0, 0.0, np.nan]), "b": np.array([0.0, -0.0, 0.0, 1.0])}),
        ("a / b * 2", {"a": np.array([1, 0, -3]), "b": np.array([0, 0, 2])}),
        # Comparisons with NaN raise nothing; -0.0 equals 0.0 and is false.
        ("(a < b) or (a >= b) or (a == 0)", {"a": np.array([np.nan, -0.0, 1.0]), "b": np.array([1.0, 0.0, np.nan])}),
        ("not a and (b > 1)", {"a": np.array([np.nan, -0.0, 0.0]), "b": np.array([2.0, 2.0, 2.0])}),
        # Overflow and underflow, each reported per numpy's error state.
        ("a * b * 2", {"a": np.array([1e308, 1e-308]), "b": np.array([10.0, 1e-10])}),
        ("a - b + 0.0", {"a": np.array([np.inf]), "b": np.array([np.inf])}),
        # int64 to float64 as numpy converts it.
        ("a * 1.0 + b", {"a": np.array([2**53 + 1, -(2**63)]), "b": np.array([0.5, 0.5])}),
        # Signed zeros: -0.0 + -0.0 stays negative, 0.0 - 0.0 does not.
        ("a + b - (b - b)", {"a": np.array([-0.0, 0.0]), "b": np.array([-0.0, 0.0])}),
    ],
)
@pytest.mark.parametrize("errstate", ERROR_STATES)
def test_edge_cases_match(text, inputs, errstate):
    compare_routes([text], inputs, errstate)


@pytest.mark.parametrize("nan", [np.nan, -np.nan, np.frombuffer(b"\x01\x00\x00\x00\x00\x00\xf8\x7f", "<f8")[0]])
@pytest.mark.parametrize("text", ["a + b * 2", "b * 2 + a", "a - b - 1", "(1 - a) / b", "-a + b", "a / (b - b)"])
def test_a_nan_keeps_its_sign_and_payload(nan, text):
    # One NaN operand: numpy's loops hand on its exact bits (the sign of
    # -nan included), and so does the pass.
    inputs = {"a": np.full(BLOCK + 3, nan), "b": np.linspace(-3.0, 3.0, BLOCK + 3)}
    with array_mode(False), np.errstate(all="ignore"):
        expected = evaluate_expression(text, inputs)
    with array_mode(True), np.errstate(all="ignore"):
        got = evaluate_expression(text, inputs)
    assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize(
    ("text", "error"),
    [
        ("b1 - b2 + f1", TypeError),  # numpy has no bool subtraction
        ("-b1 * 2", TypeError),
        ("f1 + m * 2", ValueError),  # lengths that do not broadcast
    ],
)
def test_errors_are_those_of_the_operator_route(text, error):
    inputs = columns(10, 4, specials=False)
    with array_mode(True), pytest.raises(error):
        evaluate_expression(text, inputs)
    compare_routes([text], inputs)


def test_parts_of_a_formula_around_a_call_run_as_passes(monkeypatch):
    seen = []
    inputs = columns(BLOCK + 1, 5, specials=False)
    monkeypatch.setattr(interpreter, "get_functions", lambda: {"keep": lambda v: seen.append(v) or v})
    text = "keep(f1 * f2 + 1) - f2 / (f1 - 2)"
    before = _native.array_mode_passes()
    compare_routes([text], inputs)
    assert _native.array_mode_passes() - before == 2
    # The call received the array the operators give.
    np.testing.assert_array_equal(seen[-1], inputs["f1"] * inputs["f2"] + 1)


@pytest.mark.parametrize("test", [True, False])
@pytest.mark.parametrize(
    "text",
    [
        "(f1 * f2 + 1 if c else f2 / (f1 - 1)) * 2 - f1",
        "f1 * f2 - f1 if c else f2 * f2 - 1",
        "(f1 - f2 * 2) * (f1 if c else f2 + f2 * 2) + 1",
        "x * n + 1 if c else f1 * f2 - 1",
    ],
)
def test_parts_in_the_branches_of_a_conditional(text, test):
    inputs = columns(BLOCK + 7, 10, specials=False) | {"c": test}
    before = _native.array_mode_passes()
    for _ in range(2):
        compare_routes([text], inputs)
    plain_branch_taken = text.startswith("x * n") and test
    assert (_native.array_mode_passes() > before) != plain_branch_taken


def test_a_formula_met_with_plain_numbers_runs_as_a_pass_again_with_arrays():
    text = "u * v + u / (v - 1)"
    assert evaluate_expression(text, {"u": 3.0, "v": 2.0}) == 9.0
    arrays = {"u": np.arange(5.0), "v": np.arange(5.0) + 2}
    with array_mode(True):
        before = _native.array_mode_passes()
        for _ in range(3):
            np.testing.assert_array_equal(
                evaluate_expression(text, arrays), arrays["u"] * arrays["v"] + arrays["u"] / (arrays["v"] - 1)
            )
        assert _native.array_mode_passes() - before >= 2
        assert evaluate_expression(text, {"u": 3, "v": 2}) == 9.0


def test_a_replaced_operator_function_is_honoured(monkeypatch):
    inputs = columns(5, 6, specials=False)
    monkeypatch.setattr(interpreter, "logical_and", lambda a, b: "replaced")
    with array_mode(True):
        assert evaluate_expression("(f1 > 0) and (f2 > 0)", inputs) == "replaced"


def test_inputs_read_through_a_mapping_other_than_dict_go_per_operator():
    class Inputs(dict):
        pass

    inputs = Inputs(columns(BLOCK, 7, specials=False))
    before = _native.array_mode_passes()
    compare_routes(["f1 * f2 + f1"], inputs)
    assert _native.array_mode_passes() == before


class WalkedEval(interpreter.Eval):
    """An evaluator subclass: formulas walk its Python methods."""


@contextlib.contextmanager
def route(name, monkeypatch):
    """The compiled program with the array mode on or off, or the walk of a replaced evaluator."""
    if name == "python walk":
        monkeypatch.setattr(interpreter, "Eval", WalkedEval)
    with array_mode(name == "array mode"):
        yield


ROUTES = ["array mode", "per operator", "python walk"]
# One formula the array mode takes as one pass, one it leaves to numpy.
ARRAY_FORMULAS = ["f1 * f2 + f1", "f1 * 2"]


@pytest.mark.parametrize(
    "bad", [0, -2, -(2**70), 1.5, np.float64(2.0), np.array(2.0), "4", None, True, np.bool_(True)], ids=repr
)
@pytest.mark.parametrize("text", ARRAY_FORMULAS)
@pytest.mark.parametrize("way", ROUTES)
def test_a_thread_count_that_is_not_a_positive_integer_raises(bad, text, way, monkeypatch):
    inputs = columns(BLOCK, 8, specials=False)
    message = rf"^settings\.ENGINES_EXPRESSION_THREADS must be a positive integer, not {re.escape(repr(bad))}$"
    with route(way, monkeypatch), thread_count(bad), pytest.raises(ValueError, match=message):
        evaluate_expression(text, inputs)
    # Scalar formulas never read it.
    with route(way, monkeypatch), thread_count(bad):
        assert evaluate_expression("x * 2 + 1", {"x": 1.5}) == 4.0


@pytest.mark.parametrize("good", [1, np.int64(4), np.int32(2), np.uint8(3), 2**100], ids=repr)
@pytest.mark.parametrize("text", ARRAY_FORMULAS)
@pytest.mark.parametrize("way", ROUTES)
def test_python_and_numpy_integers_are_thread_counts(good, text, way, monkeypatch):
    inputs = columns(BLOCK, 8, specials=False)
    with array_mode(False):
        expected = evaluate_expression(text, inputs)
    with route(way, monkeypatch), thread_count(good):
        assert np.array_equal(evaluate_expression(text, inputs), expected)


@pytest.mark.parametrize(
    "text",
    [
        "(a == b) or (f > 0)",
        "(a != True) or (f > 0)",
        "(a < b) * 1.5 + f",
        "(a <= b) and (a >= b) and (f < 1)",
        "(a == (f > 0)) * 1 + i",
        "a * 2 + i - b",
        "not a or b and (f > 0)",
    ],
)
def test_bool_cells_stored_as_other_bytes_than_0_and_1_are_true(text):
    # A bool array viewed from other bytes holds 2 or 255 for True: numpy's
    # loops read any byte but 0 as True, in comparisons as much as in logic.
    bytes_ = np.array([0, 1, 2, 255, 0, 1, 2, 128, 3, 1] * (BLOCK // 5), np.uint8)
    inputs = {
        "a": bytes_.view(bool),
        "b": np.roll(bytes_, 3).view(bool),
        "f": np.linspace(-2.0, 2.0, bytes_.size),
        "i": np.arange(bytes_.size),
    }
    before = _native.array_mode_passes()
    compare_routes([text], inputs)
    assert _native.array_mode_passes() > before


@pytest.mark.parametrize("text", ["not f or (i > 2)", "(f and i) or g", "(f or g) and (i > 1)", "(f < g) or (i > 1)"])
@pytest.mark.parametrize("errstate", [{}, {"all": "raise"}, {"all": "ignore"}])
def test_a_signalling_nan_read_as_a_truth_value_reports_what_numpy_reports(text, errstate):
    # numpy's logical_not and its casts to bool report an invalid value for a
    # signalling NaN, while its comparisons and some logical loops do not.
    snan = np.frombuffer(b"\x01\x00\x00\x00\x00\x00\xf0\x7f", "<f8")[0]
    inputs = {
        "f": np.array([snan, 1.0, np.nan, 0.0] * BLOCK),
        "g": np.array([1.0, snan, 0.0, -0.0] * BLOCK),
        "i": np.arange(4 * BLOCK),
    }
    compare_routes([text], inputs, errstate)


DBL_MAX = float(np.finfo(np.float64).max)


@pytest.mark.parametrize(
    ("text", "inputs"),
    [
        ("a / b + 0", {"a": np.full(3, DBL_MAX), "b": np.ones(3)}),
        # -DBL_MAX is as finite as DBL_MAX; a quotient one step past either is not.
        ("a / b + 0", {"a": np.array([-DBL_MAX, DBL_MAX, DBL_MAX, 5e-324]), "b": np.array([1.0, -1.0, 0.5, 1.0])}),
        ("a / b * 1", {"a": np.array([DBL_MAX, -DBL_MAX, np.inf]), "b": np.array([1, 1, 1])}),
        # Two plain numbers divided before the pass: the scalar quotient keeps the same rule.
        ("m / 1.0 + a", {"m": DBL_MAX, "a": np.zeros(3)}),
        ("(0 - m) / 1 + a", {"m": DBL_MAX, "a": np.zeros(3)}),
        ("m / -1.0 + a", {"m": DBL_MAX, "a": np.zeros(3)}),
    ],
)
def test_quotients_at_the_largest_float_stay_and_those_past_it_become_zero(text, inputs):
    before = _native.array_mode_passes()
    compare_routes([text], inputs, {"all": "ignore"})
    assert _native.array_mode_passes() > before


# Truth values whose lowest byte is 0, and the smallest ones of each kind.
TRUTHS = ["256", "512", "-256", "4294967296", "9223372036854775552", "-9223372036854775807 - 1", "1", "-1", "0"] + [
    "0.5",
    "1e-320",
    "-0.0",
]


@pytest.mark.parametrize("literal", TRUTHS)
@pytest.mark.parametrize("shape", ["(a > 0) and {}", "{} and (a > 0)", "(a > 0) or {}", "(a < 0) or {}"])
def test_a_number_literal_is_true_unless_it_is_zero(shape, literal):
    text = shape.format(literal)
    before = _native.array_mode_passes()
    compare_routes([text], {"a": np.array([1.0, -1.0, 0.0, np.nan])})
    assert _native.array_mode_passes() > before


@pytest.mark.parametrize(
    "cells",
    [
        np.array([256, 512, -256, 2**32, 2**63 - 256, -(2**63), 0, 1]),
        np.array([0.5, 1e-320, 5e-324, -0.0, 0.0, np.inf, np.nan, 256.0]),
    ],
)
@pytest.mark.parametrize("text", ["(a > 0) and c", "c and (a > 0)", "(a < 0) or c", "not c or (a < 0)"])
def test_cells_are_true_unless_they_are_zero(text, cells):
    inputs = {"a": np.tile([1.0, -1.0], cells.size // 2), "c": cells}
    before = _native.array_mode_passes()
    compare_routes([text], inputs)
    assert _native.array_mode_passes() > before


def one_cell_raising(length, at, cell, fill):
    values = np.full(length, fill)
    values[at] = cell
    return values


# Each formula raises one condition at one cell; `passes` says whether its
# part can run as a pass at all (a plain quotient that underflows cannot).
CONDITIONS = [
    ("divide", "a / b + 0", {"a": (1.0, 2.0), "b": (0.0, 3.0)}, True),
    ("divide", "i // j + i % j", {"i": (7, 7), "j": (0, 2)}, True),
    ("over", "a * b + 0", {"a": (1e200, 2.0), "b": (1e200, 3.0)}, True),
    ("over", "i // j * 1", {"i": (I64.min, 6), "j": (-1, 2)}, True),
    ("under", "a * b + a", {"a": (1e-300, 1.0), "b": (1e-300, 1.0)}, True),
    ("under", "a * b + 1e-300 / 1e10", {"a": (1e-300, 1.0), "b": (1e-300, 1.0)}, False),
    ("invalid", "a - b + 0.0", {"a": (np.inf, 2.0), "b": (np.inf, 1.0)}, True),
    ("invalid", "a * 0 + b", {"a": (np.inf, 2.0), "b": (1.0, 1.0)}, True),
    # A later comparison of floats must not clear what an earlier step raised.
    ("invalid", "(a - b) * 2 > 0", {"a": (np.inf, 2.0), "b": (np.inf, 1.0)}, True),
]


@pytest.mark.parametrize(("condition", "text", "cells", "passes"), CONDITIONS)
@pytest.mark.parametrize("mode", ["raise", "warn", "ignore"])
@pytest.mark.parametrize("others", ["ignore", "warn"])
@pytest.mark.parametrize(
    ("length", "at", "threads"),
    [(3, 0, 1), (3, 2, 1), (3 * BLOCK + 1, 3 * BLOCK, 1), (4 * 32 * BLOCK + 5, 3 * 32 * BLOCK + 7, 4)],
)
def test_each_condition_raises_warns_or_passes_as_numpy_s_error_state_says(
    condition, text, cells, passes, mode, others, length, at, threads
):
    # The condition arises in one cell (in the first, a middle or the last
    # block, or in another thread's share); the pass must stop for it, or
    # not, exactly as numpy's error state tells the operator route.
    inputs = {name: one_cell_raising(length, at, *pair) for name, pair in cells.items()}
    before = _native.array_mode_passes()
    with thread_count(threads):
        compare_routes([text], inputs, {"all": others, condition: mode})
    quiet = mode == "ignore" or condition == "divide"  # the division rule silences its zero divisors
    assert (_native.array_mode_passes() > before) == (passes and quiet)


ONE_CELL = {
    "a": np.array([1.5]),
    "b": np.array([2.0]),
    "i": np.array([7]),
    "j": np.array([2]),
    "c": np.array([True]),
    "t": True,
    "u": False,
    "n": 3,
}


@pytest.mark.parametrize(
    ("text", "passes"),
    [
        # One operator is numpy's own loop, unless it divides (the division
        # rule's repair would be a second pass over the cells).
        ("a + b", 0),
        ("-a", 0),
        ("a / b", 1),
        ("i // j", 1),
        ("i % j", 1),
        ("a * b + 1", 1),
        ("+a * b", 1),
        ("-a * b", 1),
        ("-(a * b + 1) * 2", 1),
        ("not c or (a > b)", 1),
        ("(a > b) and c", 1),
        ("(a > b) or c", 1),
        ("a * b + True", 1),
        ("a * b + 2.5", 1),
        ("a * b - n", 1),
        ("i // j + i % j", 1),
        # numpy adds bools as a logical or: no step for it.
        ("(i > 2) + (i < 1)", 0),
        # A literal past 64 bits leaves only the part below it to the pass.
        ("99999999999999999999 + (a * b - 1)", 1),
        ('("x" == "x") + a * b * 2', 1),
        ("[a * b + 1, 2]", 1),
        ("[1.5, 2.5] * a + 1", 0),
        ("[2.5] * a + 1", 0),
        ("(a * b + 1) if t else (a * b - 1)", 1),
        ("(a * b + 1) if u else (a * b - 1)", 1),
        ("(a * b if u else (a - b * 2 if u else a + b * 2)) * 2 - 1", 1),
        ("(b if a * b + 1 > 0 else a) * 2", 1),
        ("abs(a * b + 1) - b / (a - 2)", 2),
        ("abs(a) * b + 1", 0),
    ],
)
def test_which_parts_of_a_formula_run_as_passes(text, passes):
    before = _native.array_mode_passes()
    compare_routes([text], ONE_CELL)
    assert _native.array_mode_passes() - before == passes


def misaligned(values):
    raw = np.zeros(values.nbytes + 1, np.uint8)
    cells = np.frombuffer(raw.data, values.dtype, values.size, offset=1)
    cells[...] = values
    return cells


class Masked(np.ma.MaskedArray):
    pass


@pytest.mark.parametrize(
    "a",
    [
        np.array(2.5),  # no axis
        np.arange(4.0).reshape(2, 2),
        np.arange(4.0).astype(">f8"),  # the other byte order
        misaligned(np.arange(4.0)),
        np.arange(8.0)[::2],
        np.ma.masked_array(np.arange(4.0), mask=[0, 1, 0, 0]),
        np.arange(4.0).view(Masked),
        np.arange(4, dtype=np.int32),
        np.arange(4.0, dtype=np.float32),
    ],
    ids=["0-d", "2-d", "swapped", "misaligned", "strided", "masked", "subclass", "int32", "float32"],
)
def test_arrays_the_pass_cannot_read_in_place_go_per_operator(a):
    inputs = {"a": a, "b": np.arange(4.0) + 1}
    before = _native.array_mode_passes()
    compare_routes(["a * b + 1", "b * a - 1", "a / b * 2"], inputs)
    assert _native.array_mode_passes() == before


class Loud(float):
    """A float whose arithmetic answers for itself."""

    def __add__(self, other):
        return "added"

    __array_ufunc__ = None  # numpy hands the operation back to it
    __radd__ = __mul__ = __rmul__ = __sub__ = __rsub__ = __add__


@pytest.mark.parametrize(
    ("text", "inputs"),
    [
        # The plain numbers a part computes first must stay within 64 bits.
        ("-(-9223372036854775807 - 1) + i", {"i": np.arange(3)}),
        ("9223372036854775807 + 1 + i", {"i": np.arange(3)}),
        ("i * 2 + 4611686018427387904 * 2", {"i": np.arange(3)}),
        ("n * n + i", {"i": np.arange(3), "n": 2**40}),
        # A float of another class keeps its own arithmetic.
        ("a * k + 1", {"a": np.arange(3.0), "k": Loud(2.0)}),
        ("k * 2 + a", {"a": np.arange(3.0), "k": Loud(2.0)}),
        # Columns of different lengths broadcast, or refuse, as numpy says.
        ("a * b + 1", {"a": np.arange(0.0), "b": np.arange(1.0)}),
        ("a * b + 1", {"a": np.arange(1.0), "b": np.arange(3.0)}),
        ("a * b + 1", {"a": np.arange(3.0), "b": np.arange(1.0)}),
        ("a * b + 1", {"a": np.arange(3.0), "b": np.arange(2.0)}),
    ],
)
def test_values_the_pass_cannot_take_go_per_operator(text, inputs):
    compare_routes([text], inputs)


def test_a_formula_holding_many_values_at_once_runs_as_one_pass():
    # Every input is loaded before the first operator: more values wait on
    # the stack than the planner keeps in place.
    text = "a + (b * (a - (b + (a * (b - (a + (b * (a - (b + 1.5)))))))))"
    inputs = {"a": np.linspace(-3.0, 3.0, BLOCK + 1), "b": np.linspace(1.0, 2.0, BLOCK + 1)}
    before = _native.array_mode_passes()
    compare_routes([text], inputs)
    assert _native.array_mode_passes() - before == 1


@pytest.mark.parametrize(
    ("name", "text"),
    [
        ("logical_and", "(f1 > 0) and (f2 > 0)"),
        ("logical_or", "(f1 > 0) or (f2 * 2 > 0)"),
        ("atom_not", "not (f1 > 0) * 1 + f2"),
    ],
)
def test_each_replaced_operator_function_is_honoured(monkeypatch, name, text):
    inputs = columns(5, 6, specials=False)
    monkeypatch.setattr(interpreter, name, lambda *args: "replaced")
    with array_mode(True):
        assert evaluate_expression(text, inputs) == "replaced"


@pytest.mark.parametrize(
    ("x", "y"),
    [(0.0, 0.0), (np.inf, np.inf), (1e308, 1e-10), (1e-300, 1e10), (5e-324, 2.0), (-1e308, 0.1), (1.0, 0.0), (7, 0)],
)
@pytest.mark.parametrize("errstate", ERROR_STATES)
def test_a_quotient_of_two_plain_numbers_raises_what_numpy_raises(x, y, errstate):
    compare_routes(["x / y + a", "a * 2 - x / y"], {"x": x, "y": y, "a": np.arange(3.0)}, errstate)


def leave_overflow_raised():
    assert float("1e308") * 10.0 == np.inf


def leave_underflow_raised():
    assert float("1e-300") * 1e-300 == 0.0


def leave_invalid_raised():
    assert np.isnan(float("inf") - float("inf"))


@pytest.mark.parametrize("leave_raised", [leave_overflow_raised, leave_underflow_raised, leave_invalid_raised])
@pytest.mark.parametrize("text", ["x / y + a", "a * 2 + 1", "(a > 1) or (a < x)"])
def test_a_pass_ignores_the_flags_that_earlier_code_left_raised(leave_raised, text):
    # Python's float arithmetic raises the hardware's flags and leaves them so.
    inputs = {"x": 3.0, "y": 2.0, "a": np.arange(3.0)}
    with array_mode(False):
        expected = evaluate_expression(text, inputs)
    with array_mode(True), np.errstate(all="raise"):
        before = _native.array_mode_passes()
        leave_raised()
        got = evaluate_expression(text, inputs)
        assert _native.array_mode_passes() - before == 1
    assert got.dtype == expected.dtype and got.tobytes() == expected.tobytes()


@contextlib.contextmanager
def rounding_upward():
    # The caller's rounding mode, set through the C library as a program
    # embedding the engine might set it.
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    upward = {"x86_64": 0x800, "AMD64": 0x800, "aarch64": 0x400000, "arm64": 0x400000}.get(platform.machine())
    if upward is None:
        pytest.skip("rounding-mode constant unknown for this machine")
    before = libm.fegetround()
    assert libm.fesetround(upward) == 0
    try:
        yield
    finally:
        libm.fesetround(before)


@pytest.mark.parametrize("threads", [1, 4])
def test_every_thread_rounds_as_the_caller_does(threads):
    n = 4 * 32 * BLOCK + 3
    inputs = {"a": np.linspace(1.0, 7.0, n), "b": np.full(n, 3.0), "c": np.full(n, 0.1)}
    with thread_count(threads), rounding_upward():
        compare_routes(["a / b + c", "a * c - b / 7.0"], inputs)
        with array_mode(False):
            upward = evaluate_expression("a / b + c", inputs)
    assert not np.array_equal(upward, inputs["a"] / inputs["b"] + inputs["c"])  # the mode was in force


def test_a_part_found_plain_beside_an_array_runs_as_a_pass_again_once_it_meets_arrays():
    # `w` is an array, so the part's inputs are looked at, found plain, and
    # the part left to the instructions until it ends with an array again.
    text = "abs(w) * 0 + (u * v + u / (v - 1))"
    w = np.arange(5.0)
    plain = {"u": 3.0, "v": 2.0, "w": w}
    arrays = {"u": np.arange(5.0), "v": np.arange(5.0) + 2, "w": w}
    with array_mode(True):
        np.testing.assert_array_equal(evaluate_expression(text, plain), np.full(5, 9.0))
        before = _native.array_mode_passes()
        for _ in range(3):
            np.testing.assert_array_equal(
                evaluate_expression(text, arrays), arrays["u"] * arrays["v"] + arrays["u"] / (arrays["v"] - 1)
            )
        assert _native.array_mode_passes() - before == 2
