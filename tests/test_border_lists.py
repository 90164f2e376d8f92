"""A caller's list or tuple at the border: the engine's array of it is what numpy's constructor makes.

The border builds the arrays of lists of plain values itself; numpy's constructor
is the reference for the element type, the width of a text array and every
value, except where the border deliberately differs: texts too uneven for one
fixed-width array become an object array of host texts, each read as numpy's
array would read it. Nothing of the caller's list changes.
"""

import math
import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression, validator
from zentrim.sdk.engines.expression.functions import _width_rule


def fits(texts):
    return _width_rule.fits_fixed_width(len(texts), max([1] + [len(t) for t in texts]), sum(len(t) for t in texts))


def expected_array(values):
    """numpy's array of ``values``, under the border's rule for uneven texts."""
    made = np.array(values)
    if made.dtype.kind != "U" or not all(isinstance(v, (str, int, float, np.generic)) for v in values):
        return made
    # Numbers beside texts count as the texts numpy writes of them once the texts alone are too uneven.
    texts = [v for v in values if isinstance(v, str)]
    if _width_rule.fits_fixed_width(len(values), max([1] + [len(t) for t in texts]), sum(len(t) for t in texts)):
        if not any(isinstance(v, np.generic) for v in values):
            return made
    written = [v if isinstance(v, str) else str(v) for v in values]
    if fits(written):
        # numpy's scalars are written as their texts, the array as wide as the longest.
        return np.array(written) if any(isinstance(v, np.generic) for v in values) else made
    return np.array([t.rstrip("\x00") for t in written] + [None], dtype=object)[:-1]


def same_cells(got, want):
    assert type(got) is np.ndarray
    assert (got.dtype, got.shape) == (want.dtype, want.shape)
    for a, b in zip(got.tolist(), want.tolist(), strict=True):
        both_nan = isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b)
        assert both_nan or (type(a) is type(b) and a == b), (a, b)


TEXTS = ["", "a", "Acme Corp", "ação", "\U0001f600x", "\ud800", "a\x00", "\x00b", "tab\there"]
FLOATS = [0.0, -0.0, 1.5, -2.25, float("nan"), float("inf"), 1e300, 5e-324]
INTS = [0, 1, -1, 2**53 + 1, 2**63 - 1, -(2**63), 7]
BOOLS = [True, False]


def random_list(rng):
    kinds = rng.sample([TEXTS, FLOATS, INTS, BOOLS, [None]], rng.randint(1, 3))
    pool = [v for kind in kinds for v in kind]
    values = [rng.choice(pool) for _ in range(rng.randint(1, 40))]
    if rng.random() < 0.2:
        values.append("L" * rng.choice([50, 3000]))
    return values


def test_random_lists_become_numpys_arrays():
    rng = random.Random(20260)
    for _ in range(600):
        values = random_list(rng)
        given = tuple(values) if rng.random() < 0.3 else values
        before = list(given)
        same_cells(validator.convert_to_internal_value(given), expected_array(values))
        assert list(given) == before or any(v != v for v in before)


@pytest.mark.parametrize(
    "values",
    [
        [1, True],
        [1.5, True],
        [None, True],
        [True, False],
        [2**63],
        [1, 2**63],
        [-(2**63), 1.5],
        [2**80, 1],
        [None],
        [],
        (),
        [1, 2.5],
        ["", ""],
        ["a", None],
        ["a", 1],
        ["a", 1.5],
        ["a", True],
        [np.float64(1.5), 2.0],
        [np.str_("a"), "bc"],
        [np.int8(3), "a"],
        [[1, 2], [3, 4]],
        [b"a", b"bc"],
        ["a\x00", "b"],
        ["a\x00"] + [""] * 200 + ["abcdefghij"],
        ["x"] * 300 + ["L" * 5000],
        [1.5, None, "a"],
    ],
)
def test_lists_of_every_kind(values):
    same_cells(validator.convert_to_internal_value(values), expected_array(values))


def test_subclasses_and_odd_cells_are_left_to_numpy():
    class Text(str):
        pass

    class Number(float):
        pass

    for values in ([Text("ab"), "c"], [Number(1.5), 2.5], [1, Number(2.0)], [True, np.bool_(False)]):
        same_cells(validator.convert_to_internal_value(values), np.array(values))


def test_a_list_answers_as_numpys_array_through_solve():
    engine = Expression()
    rng = random.Random(7)
    for _ in range(150):
        values = random_list(rng)
        before = list(values)
        for formula in ("x", "str_len(x)", "upper(x)", "abs(x)"):
            try:
                want = engine.solve(formula, {"x": expected_array(values)})
            except Exception as error:  # noqa: BLE001 - the error itself is compared
                with pytest.raises(type(error)):
                    engine.solve(formula, {"x": values})
                continue
            got = engine.solve(formula, {"x": values})
            # Typed: True equals 1, and 1.0 equals 1.
            assert [(type(v), v) for v in got] == [(type(v), v) for v in want], formula
        assert values == before


def test_the_engine_array_of_a_list_is_its_own():
    # A function that writes into its argument changes the engine's array, never the caller's list.
    values = [3.0, 1.0, 2.0]
    made = validator.convert_to_internal_value(values)
    made[0] = 9.0
    assert values == [3.0, 1.0, 2.0]
    texts = ["b", None, "a"]
    made = validator.convert_to_internal_value(texts)
    made[1] = "z"
    assert texts == ["b", None, "a"]


def test_a_list_alone_under_a_caller_s_evaluator_is_its_array(monkeypatch):
    from zentrim.sdk.engines.expression import interpreter

    class Seen(interpreter.Eval):
        def _cpp_var(self, var_name):
            value = super()._cpp_var(var_name)
            return np.array([type(value).__name__, str(value.dtype)])

    monkeypatch.setattr(interpreter, "Eval", Seen)
    assert Expression().solve("x", {"x": ["a", "bc"]}) == ["ndarray", "<U2"]


class _Text(str):
    pass


class _Number(float):
    pass


# Cells the border's own walk leaves to numpy, mixed among the plain ones.
ODD = [
    np.float64(1.5),
    np.int64(3),
    np.str_("ab"),
    np.bool_(True),
    _Text("t"),
    _Number(2.5),
    2**63,
    -(2**63) - 1,
    2**64,
]


def test_random_lists_with_cells_left_to_numpy_become_numpys_arrays():
    rng = random.Random(5)
    for _ in range(600):
        values = random_list(rng)
        for _ in range(rng.choice([0, 1, 3])):
            values.insert(rng.randint(0, len(values)), rng.choice(ODD))
        before = list(values)
        try:
            want = np.array(values)
        except Exception as error:  # noqa: BLE001 - the error itself is compared
            with pytest.raises(type(error)):
                validator.convert_to_internal_value(values)
            continue
        got = validator.convert_to_internal_value(values)
        if want.dtype.kind == "U" and any(isinstance(v, np.generic) for v in values):
            # Numbers beside numpy's scalars are written as texts as wide as the longest, not numpy's widths.
            assert got.dtype.kind in "UO" and got.tolist() == want.tolist()
            continue
        if want.dtype.kind == "U" and got.dtype == object:
            # Too uneven for one text array: numpy's texts, each a host text.
            want = np.array([*want.tolist(), None], dtype=object)[:-1]
        same_cells(got, want)
        assert [(type(v), v) for v in values] == [(type(v), v) for v in before] or any(v != v for v in before)


# Code the collector runs (a callback, at the first collection from the moment
# the solve starts; the list free list is drained, so that the first new list
# the solve makes runs the collector) empties the caller's list or replaces
# the result check; a fault ends only the child.
_RUN_BY_THE_COLLECTOR = """
    import gc
    import sys
    from zentrim.sdk.engines.expression import Expression, validator

    engine = Expression()
    engine.solve("x", {"x": ["a"]})
    original = validator._check_result
    drained = []
    for kind in ("text", "number"):
        target = ["abc%d" % i for i in range(3000)] if kind == "text" else [float(i) for i in range(3000)]
        seen = {"collections": 0, "on": False}

        def run(phase, info):
            if phase == "start" and seen["on"]:
                seen["collections"] += 1
                if seen["collections"] == 1 and sys.argv[1] == "empty":
                    target.clear()
                if seen["collections"] == 1 and sys.argv[1] == "replace":
                    validator._check_result = lambda value: ("replaced", type(value).__name__, len(value))

        inputs = {"x": target}
        gc.callbacks.append(run)
        drained.append([[] for _ in range(200)])
        gc.set_threshold(1)
        seen["on"] = True
        try:
            got = engine.solve("x", inputs)
        finally:
            seen["on"] = False
            gc.set_threshold(700)
            gc.callbacks.remove(run)
            validator._check_result = original
        if sys.argv[1] == "empty":
            assert got == [] or len(got) == 3000 and got[5] in ("abc5", 5.0), got[:5]
        elif seen["collections"] and sys.version_info < (3, 12):
            # The result check as it stands once the inputs are read, as for any formula.
            assert got == ("replaced", "ndarray", 3000), got[:5]
        elif seen["collections"]:
            # From Python 3.12 the collector runs at the next bytecode boundary, not inside the allocation
            # that triggered it: after the native route's own check, or inside it where Python code runs.
            assert got == ("replaced", "ndarray", 3000) or got == target, got[:5]
        else:
            assert len(got) == 3000
    print("ok")
"""


@pytest.mark.parametrize("action", ["empty", "replace"])
def test_code_the_collector_runs_during_a_solve_of_a_list_alone(action):
    from children import run_child

    done = run_child(_RUN_BY_THE_COLLECTOR, args=(action,))
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr[-2000:]
