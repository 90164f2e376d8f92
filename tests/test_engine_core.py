"""The engine core as a whole: long and deep formulas, the repetition limit,
membership over arrays, engines sent to other processes, the forced public
route, and the calendar core's ends."""

import collections
import multiprocessing
import operator
import pickle
import sys
import types
from concurrent.futures import ProcessPoolExecutor
from functools import reduce

import numpy as np
import pytest
from lark import Token, Tree

from zentrim.config import settings
from zentrim.core.datetime import Date
from zentrim.core.datetime import _business
from zentrim.core.datetime import _native as _datetime_native
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import _native as _expression_native
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression
from comparisons import assert_same_outcome, outcome
from children import run_child


class Faithful(Eval):
    """Replaces one method, which sends the whole walk through Python."""

    def visit(self, tree):
        return super().visit(tree)


# ---------------------------------------------------------------- long chains and deep nesting

N = 100_000  # the flat sum
M = 20_000  # every other shape, far past any recursion limit


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ("+".join(["1"] * N), {}, N),
        ("-".join([str(M)] + ["1"] * (M - 1)), {}, 1),
        ("*".join(["a"] * M), {"a": 1}, 1),
        ("*".join(["a"] * 1000), {"a": 2.0}, 2.0**1000),
        ("/".join(["1"] + ["2"] * 1000), {}, reduce(operator.truediv, [1] + [2] * 1000)),
        (" and ".join(["a"] * M), {"a": 3}, 3),
        (" or ".join(["z"] * M + ["7"]), {"z": 0}, 7),
        (" == ".join(["1"] * 5), {}, True),
        ("-" * N + "1", {}, 1),
        ("not " * (M + 1) + "True", {}, False),
        ("(" * M + "x" + ")" * M, {"x": 5}, 5),
        ("1 + (" * M + "1" + ")" * M, {}, M + 1),
        ("1 if c else " * 10_000 + "2", {"c": 0}, 2),
        ("1 if c else " * 10_000 + "2", {"c": 1}, 1),
        ("[" + ", ".join(["1"] * M) + "]", {}, None),
    ],
    ids=[
        "sum",
        "difference",
        "product",
        "float-product",
        "quotient",
        "and",
        "or",
        "equalities",
        "negations",
        "nots",
        "parentheses",
        "right-nested",
        "conditionals-false",
        "conditionals-true",
        "long-list",
    ],
)
def test_long_and_deep_formulas_evaluate(formula, inputs, expected):
    value = evaluate_expression(formula, inputs)
    if expected is None:
        assert isinstance(value, np.ndarray) and value.shape == (M,) and (value == 1).all()
    else:
        assert value == expected and type(value) is type(expected)


def test_long_chains_over_arrays_match_numpy():
    a = np.array([1.0, 2.0, 3.0])
    value = evaluate_expression("+".join(["a"] * 10_000), {"a": a})
    np.testing.assert_array_equal(value, a * 10_000)
    np.testing.assert_array_equal(a, [1.0, 2.0, 3.0])
    assert Expression().solve(" * ".join(["x"] * 5000), {"x": [1, -1]}) == [1, 1]


@pytest.mark.parametrize(
    "formula, error, message",
    [
        ("+".join(["1"] * M) + " + x", KeyError, "Variable not found: 'x'"),
        ("1 + " * M + '"a"', TypeError, "unsupported operand type(s) for +: 'int' and 'str'"),
        ("(" * M + "f(1)" + ")" * M, KeyError, "Function not found: 'f'"),
        ("-" * M + '"a"', TypeError, "bad operand type for unary -: 'str'"),
    ],
)
def test_errors_inside_long_formulas_keep_their_type_and_message(formula, error, message):
    with pytest.raises(error) as caught:
        evaluate_expression(formula, {})
    assert caught.value.args[0] == message
    if error is KeyError:
        assert isinstance(caught.value.__cause__, KeyError)


def test_the_python_walk_of_a_long_chain_still_raises_recursion_error():
    tree = parse_expression("+".join(["1"] * M))
    with pytest.raises(RecursionError):
        Faithful({}).visit(tree)
    assert Faithful({}).visit(parse_expression("+".join(["1"] * 50))) == 50


def test_hand_built_nodes_the_program_does_not_cover_go_through_python():
    tree = Tree("add", [Tree("number", [Token("NUMBER", "1")]), Tree("paramlist", [Tree("true", [])])])
    with pytest.raises(TypeError):
        Eval({}).visit(tree)
    assert Eval({}).visit(Tree("paramlist", [Tree("true", []), Token("X", "t")])) == [True, Token("X", "t")]


def test_a_small_thread_stack_under_a_raised_limit_never_crashes():
    done = run_child(
        """
        import sys, threading
        from lark import Token, Tree
        from zentrim.sdk.engines.expression import Expression
        from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression
        from zentrim.sdk.engines.expression.functions.base import vectorize, float_vectorize

        def down(n):
            n = int(n)
            return 0 if n <= 0 else step(n - 1)

        step = vectorize(down)
        floats = lambda n: float_vectorize(lambda v: 0.0 if v <= 0 else floats(v - 1), False, None, n)
        out = []

        def job():
            for call in (lambda: step(10**6), lambda: floats(10**6)):
                try:
                    call()
                    out.append("no error")
                except RecursionError:
                    out.append("RecursionError")
            out.append(Expression().solve("-" * 200000 + "1", {}))
            out.append(Expression().solve("(" * 100000 + "x" + ")" * 100000, {"x": 2}))
            out.append(evaluate_expression(" + ".join(["x"] * 100000), {"x": 1}))
            tree = Tree("number", [Token("NUMBER", "1")])
            for _ in range(100000):
                tree = Tree("atom_neg", [tree])
            try:
                out.append(Eval({}).visit(tree))
            except RecursionError:
                out.append("RecursionError")

        sys.setrecursionlimit(10**6)
        threading.stack_size(1 << 20)
        worker = threading.Thread(target=job)
        worker.start()
        worker.join()
        print(*out)
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    words = done.stdout.split()
    assert words[:5] == ["RecursionError", "RecursionError", "1", "2", "100000"]
    assert words[5] in ("1", "RecursionError")


# ---------------------------------------------------------------- repetition limit


REPETITIONS = [
    ('672542621 * "20250527"', {}),
    ('"20250527" * 672542621', {}),
    ("x * 100000000", {"x": [1, 2]}),
    ("100000000 * x", {"x": ("a", "b")}),
    ('"a" * 10000001', {}),
]


@pytest.mark.caps_address_space
def test_a_repetition_past_the_limit_raises_memory_error_before_allocating():
    # In a child whose address space is capped: a repetition that were built
    # would fail there, not exhaust this machine. The child's peak memory
    # tells whether anything of the size asked for was allocated.
    done = run_child(
        f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

        class Faithful(Eval):
            def visit(self, tree):
                return super().visit(tree)

        for formula, inputs in {REPETITIONS!r}:
            for route in ("native", "python"):
                try:
                    if route == "native":
                        evaluate_expression(formula, inputs)
                    else:
                        Faithful(inputs).visit(parse_expression(formula))
                    print(formula, route, "no error")
                except MemoryError as error:
                    text = str(error)
                    named = "ENGINES_EXPRESSION_REPETITION_LIMIT" in text and "10000000" in text
                    print(formula, route, "named" if named else text)
        print("peak", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
        """,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    *lines, peak = done.stdout.splitlines()
    assert len(lines) == 2 * len(REPETITIONS)
    assert all(line.endswith(" named") for line in lines), lines
    # In kibibytes: far below what the large repetitions above would take
    # (200 million list cells, billions of characters); the message alone
    # tells the small one past the limit.
    assert int(peak.split()[1]) < 512 * 1024, peak


@pytest.mark.parametrize("route", ["native", "python"])
@pytest.mark.parametrize(
    "count, size",
    [
        (2**62, 2**63 - 1),  # a size past 64 bits, counted as the largest
        (10**30, 2**63 - 1),  # a count past 64 bits itself
    ],
)
def test_a_repetition_past_64_bits_is_refused_with_its_size(route, count, size):
    run = evaluate_expression if route == "native" else lambda f, i: Eval(i).visit(parse_expression(f))
    with pytest.raises(MemoryError, match=f"^repetition of {size} characters or items exceeds the limit of "):
        run("x * n", {"x": "ab", "n": count})


def test_repetitions_within_the_limit_are_unchanged(size_limit):
    assert evaluate_expression('"ab" * 3', {}) == "ababab"
    assert evaluate_expression("x * 2", {"x": [1, 2]}) == [1, 2, 1, 2]
    assert evaluate_expression("-1 * x", {"x": "ab"}) == ""
    assert evaluate_expression("x * True", {"x": (1,)}) == (1,)
    assert Expression().solve("x * 3", {"x": [1, 2]}) == [3, 6]  # inputs are arrays: no repetition
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = 6
    assert evaluate_expression('"ab" * 3', {}) == "ababab"
    assert Faithful({}).visit(parse_expression('3 * "ab"')) == "ababab"
    for formula in ('"ab" * 4', '4 * "ab"'):
        with pytest.raises(MemoryError, match="limit of 6"):
            evaluate_expression(formula, {})
        with pytest.raises(MemoryError, match="limit of 6"):
            Faithful({}).visit(parse_expression(formula))
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = None
    assert evaluate_expression('"ab" * 4', {}) == "abababab"


# ---------------------------------------------------------------- temporaries and input selection


def test_an_input_array_held_only_by_the_engine_is_never_overwritten():
    assert Expression().solve("(a * 2) - a", {"a": [1.0, 2.0]}) == [1.0, 2.0]
    assert Expression().solve("-(a * 2) + a", {"a": [1.0, 2.0]}) == [-1.0, -2.0]
    assert Expression().solve("(a + 1) / a", {"a": [1.0, 2.0]}) == [2.0, 1.5]
    # An array held only by the caller's mapping, handed straight to the evaluator.
    value = evaluate_expression("(a * 2) - a", {"a": np.array([1.0, 2.0])})
    np.testing.assert_array_equal(value, [1.0, 2.0])
    inputs = {"a": np.array([3.0, 4.0])}
    evaluate_expression("a * 2 + 1", inputs)
    np.testing.assert_array_equal(inputs["a"], [3.0, 4.0])


@pytest.mark.parametrize(
    "args",
    [{"a": [1, 2], "b": np.int64(1)}, {"b": np.int64(1), "a": [1, 2]}, {"a": np.float64(1.5), "b": [1, 2]}],
)
def test_lists_beside_numpy_scalars(args):
    # A list left unconverted would repeat under `*` instead of scaling.
    a, b = np.asarray(args["a"]), np.asarray(args["b"])
    assert Expression().solve("a * 2 + b * 2", args) == (a * 2 + b * 2).tolist()


# ---------------------------------------------------------------- membership over arrays


def plain_membership(left, right, negated):
    pool = set(right)
    return np.array([(item in pool) != negated for item in left])


def random_sides(rng):
    kind = rng.integers(4)
    n, m = int(rng.integers(1, 40)), int(rng.integers(0, 8))
    if kind == 0:
        words = np.array(["", "a", "b", "ab", "ba", "á", "a\u0000", "zz"])
        return rng.choice(words, n), rng.choice(words, m) if m else np.array(["x"])[:0]
    if kind == 1:
        return rng.integers(-3, 4, n), rng.integers(-3, 4, m)
    if kind == 2:
        pool = np.array([0.0, -0.0, 1.5, np.nan, np.inf, -2.0])
        return rng.choice(pool, n), rng.choice(pool, m) if m else np.zeros(0)
    return rng.integers(0, 2, n).astype(bool), rng.integers(0, 2, m).astype(bool)


def test_membership_over_arrays_matches_the_item_by_item_test():
    from zentrim.sdk.engines.expression.interpreter import within_in, within_not_in

    rng = np.random.default_rng(15)
    for _ in range(3000):
        left, right = random_sides(rng)
        for negated, function in ((False, within_in), (True, within_not_in)):
            value = function(left, right)
            expected = plain_membership(left, right, negated)
            assert value.dtype == expected.dtype and value.tolist() == expected.tolist(), (left, right)


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ('x in ["a", "b"]', {"x": ["a", "c", "b"]}, [True, False, True]),
        ('x not in ["a", "b"]', {"x": ["a", "c"]}, [False, True]),
        ("x in [1, 2]", {"x": [1.0, 3.0]}, [True, False]),
        ("x in [1, 2]", {"x": [True, False]}, [True, False]),
        ('x in ["1", 2]', {"x": [1, 2]}, [False, False]),
        ("x in []", {"x": ["a"]}, [False]),
    ],
)
def test_membership_keeps_its_set_semantics_through_solve(formula, inputs, expected):
    assert Expression().solve(formula, inputs) == expected


def test_membership_of_an_empty_array_and_of_a_list_literal_on_the_left():
    value = evaluate_expression("x in [1]", {"x": np.array([], dtype=np.int64)})
    assert value.dtype == np.float64 and value.size == 0
    # Rows of a two-dimensional array are arrays, which no set can hold.
    with pytest.raises(TypeError, match="unhashable"):
        evaluate_expression("[1, 5] in [[1, 5], [2, 3]]", {})


# ---------------------------------------------------------------- pickling


def _solve_with(engine, formula, inputs):
    return engine.solve(formula, inputs)


def test_an_engine_pickles_and_solves_in_worker_processes():
    engine = pickle.loads(pickle.dumps(Expression()))
    assert engine.parser.__self__ is Expression().parser.__self__
    assert engine.solve("x + 1", {"x": [1, 2]}) == [2, 3]
    # Fresh interpreters, which know the engine only from its pickle; forking a test runner's threads could hang.
    with ProcessPoolExecutor(max_workers=2, mp_context=multiprocessing.get_context("spawn")) as pool:
        futures = [pool.submit(_solve_with, engine, "x * y if x > 1 else -x", {"x": v, "y": 3}) for v in (1, 2)]
        assert [f.result(timeout=120) for f in futures] == [-1, 6]


def test_an_engine_keeps_its_own_attributes_through_pickle():
    engine = Expression()
    engine.note = "kept"
    copy = pickle.loads(pickle.dumps(engine))
    assert copy.note == "kept" and copy.solve("1 + 1", {}) == 2


# ---------------------------------------------------------------- the public route, forced


@pytest.mark.parametrize("switch_after_import", [False, True])
def test_the_forced_public_route_gives_the_same_results(switch_after_import):
    script = """
        import sys
        import numpy as np
        from zentrim.sdk.engines.expression import _native
        if sys.argv[1] == "off" and sys.argv[2] == "before":
            _native.use_private_fast_paths(False)
        from zentrim.sdk.engines.expression import Expression
        if sys.argv[1] == "off" and sys.argv[2] == "after":
            _native.use_private_fast_paths(False)
        np.seterr(over="raise")
        e = Expression()
        print(_native.use_private_fast_paths())
        for formula, inputs in [
            ("a / b + a // b - a % b", {'a': [7.0, -7.0, 1.0], 'b': [2.0, 0.0, 3.0]}),
            ('x in ["a", "b"] and y > 1', {'x': ['a', 'c'], 'y': [2, 3]}),
            ("1 / 0 if False else 5 // 0", {}),
            ("+".join(["1"] * 3000), {}),
        ]:
            print(e.solve(formula, inputs))
        print(np.geterr()["divide"])
    """
    when = "after" if switch_after_import else "before"
    forced = run_child(script, args=("off", when))
    usual = run_child(script, args=("on", when))
    assert forced.returncode == 0 and usual.returncode == 0, forced.stderr[-2000:] + usual.stderr[-2000:]
    assert forced.stdout.splitlines()[0] == "False" and usual.stdout.splitlines()[0] == "True"
    assert forced.stdout.splitlines()[1:] == usual.stdout.splitlines()[1:]
    assert forced.stdout.splitlines()[-1] == "warn"


def test_the_public_api_only_option_turns_the_fast_paths_off(request):
    from zentrim.sdk.engines.expression import _native

    assert _native.use_private_fast_paths() is not request.config.getoption("--public-api-only")


# ---------------------------------------------------------------- random formulas, both walks


_OPERATORS = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", "in", "not in", "and", "or"]
_LEAVES = [
    "0",
    "1",
    "-3",
    "2.5",
    "-0.0",
    "1e300",
    "9223372036854775808",
    '"ab"',
    "'i'",
    "True",
    "None",
    "[]",
    "[1, 2, 3]",
    "[1.5, 0.0, 2.0]",
    '["a", "b"]',
    "[None, 1]",
    "i",
    "f",
    "n",
    "s",
    "z",
    "nan",
    "ni",
    "nf",
    "nb",
    "big",
    "a",
    "ai",
    "ab",
    "as_",
    "au",
]
_CALLS = ["abs", "sum", "max", "len", "round", "sqrt", "cumsum", "upper", "unique", "first", "any", "where"]


def _random_formula(rng, depth):
    pick = rng.random()
    if depth == 0 or pick < 0.25:
        return rng.choice(_LEAVES)
    if pick < 0.65:
        return f"({_random_formula(rng, depth - 1)} {rng.choice(_OPERATORS)} {_random_formula(rng, depth - 1)})"
    if pick < 0.75:
        return rng.choice(["-", "+", "not "]) + _random_formula(rng, depth - 1)
    if pick < 0.85:
        parts = [_random_formula(rng, depth - 1) for _ in range(3)]
        return f"({parts[0]} if {parts[1]} else {parts[2]})"
    if pick < 0.93:
        return "[" + ", ".join(_random_formula(rng, depth - 1) for _ in range(rng.randint(0, 3))) + "]"
    return f"{rng.choice(_CALLS)}({_random_formula(rng, depth - 1)})"


def _random_inputs(as_lists):
    # Fresh objects per walk: arrays made here are held by the mapping alone,
    # and lists become arrays that only the engine holds.
    vectors = {"a": [1.0, -2.0, 0.0], "ai": [3, 0, -4], "ab": [True, False, True], "as_": ["a", "b", "zz"]}
    inputs = {key: value if as_lists else np.array(value) for key, value in vectors.items()}
    inputs["au"] = [1, 2, 3] if as_lists else np.array([1, 2, 3], dtype=np.uint8)
    inputs.update(
        i=3,
        f=-1.5,
        n=None,
        s="xy",
        z=0,
        nan=float("nan"),
        ni=np.int64(7),
        nf=np.float64(0.0),
        nb=np.bool_(True),
        big=np.int64(2**63 - 1),
    )
    return inputs


def _faithful_walk(formula, inputs):
    return Faithful(inputs).visit(parse_expression(formula))


@pytest.mark.parametrize("error_state", ["warn", "raise"])
def test_random_formulas_give_the_same_outcome_on_both_walks(error_state, monkeypatch):
    import random

    from zentrim.sdk.engines.expression import interpreter

    rng = random.Random(15)
    engine = Expression()
    with np.errstate(all=error_state):
        for _ in range(250):
            formula = _random_formula(rng, rng.randint(1, 4))
            native_inputs, python_inputs = _random_inputs(False), _random_inputs(False)
            native = outcome(evaluate_expression, formula, native_inputs)
            python = outcome(_faithful_walk, formula, python_inputs)
            assert_same_outcome(native, python, formula)
            assert repr(native_inputs) == repr(python_inputs) == repr(_random_inputs(False)), formula
            native = outcome(engine.solve, formula, _random_inputs(True))
            with monkeypatch.context() as patch:
                patch.setattr(interpreter, "Eval", Faithful)
                python = outcome(engine.solve, formula, _random_inputs(True))
            assert_same_outcome(native, python, formula)


# ---------------------------------------------------------------- the calendar core's ends


@pytest.mark.parametrize("year, leap", [(1900, False), (2000, True), (2100, False), (2024, True), (1, False)])
def test_month_arithmetic_knows_the_leap_years(year, leap):
    assert Date(year, 1, 31).delta(1, "M") == Date(year, 2, 29 if leap else 28)
    assert Date(year, 2, 1).get_last_day_of_month() == Date(year, 2, 29 if leap else 28)


def test_business_day_count_stops_before_a_holiday_on_the_stop_day():
    # 25 December 2024, a Wednesday, is an ANBIMA holiday.
    christmas = Date(2024, 12, 25).toordinal()
    calendar = _business.holidays_for("ANBIMA", 2024, 2024)
    assert calendar.is_holiday(christmas)
    assert calendar.count(christmas - 2, christmas) == 2
    assert calendar.count(christmas - 2, christmas + 1) == 2
    assert calendar.count(christmas - 2, christmas + 2) == 3
    assert Date.diff(Date(2024, 12, 20), Date(2024, 12, 24), "B", "ANBIMA") == 2


def test_business_day_shifts_onto_the_first_and_last_representable_days():
    done = run_child(
        """
        from zentrim.core.datetime import Date
        print(Date(9999, 12, 30).delta(1, "B", "ANBIMA"))
        print(Date(9999, 12, 27).delta(4, "B", "ANBIMA"))
        print(Date(1, 1, 2).delta(-1, "B", "ANBIMA"))
        print(Date(1, 1, 3).delta(-2, "B", "ANBIMA"))
        for start, n in (((9999, 12, 31), 1), ((1, 1, 1), -1)):
            try:
                Date(*start).delta(n, "B", "ANBIMA")
            except OverflowError:
                print("OverflowError")
        """,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["99991231", "99991231", "00010101", "00010101", "OverflowError", "OverflowError"]


@pytest.mark.parametrize("bad", [_business.MAX_DAY + 2, 10**9, 0, -5])
def test_the_calendar_bindings_check_both_ends_of_every_day_number(bad):
    calendar = _business.NO_HOLIDAYS
    with pytest.raises(ValueError, match="out of range"):
        calendar.count(1, bad)
    with pytest.raises(ValueError, match="out of range"):
        calendar.count(bad, _business.MAX_DAY)
    with pytest.raises(ValueError, match="out of range"):
        calendar.is_business_day(bad)
    # One past the last day closes a half-open range.
    assert calendar.count(_business.MAX_DAY, _business.MAX_DAY + 1) == 1


def test_a_name_deleted_from_the_interpreter_module_raises_name_error_as_python_would():
    # The evaluation reads the module's names each time (they may be
    # replaced); one deleted must raise, in a child in case it brings the
    # host down.
    done = run_child(
        """
        from zentrim.sdk.engines.expression import interpreter
        from zentrim.sdk.engines.expression.interpreter import evaluate_expression

        for name, formula in [("get_functions", "abs(x)"), ("Eval", "x + 1"), ("parse_expression", "x + 2"),
                              ("logical_or", "x or 1")]:
            saved = getattr(interpreter, name)
            delattr(interpreter, name)
            try:
                evaluate_expression(formula, {"x": -1})
                print("no error")
            except NameError as error:
                print(str(error) == f"name '{name}' is not defined")
            finally:
                setattr(interpreter, name, saved)
            print(evaluate_expression(formula, {"x": -1}) is not None)
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True"] * 8


def test_a_number_literal_python_cannot_convert_raises_only_where_the_formula_reaches_it():
    # Python refuses an integer text past its digit limit; the compiled
    # program converts it again when it gets there, and a branch it skips
    # never does. In a child: a program missing the step could crash.
    done = run_child(
        """
        from zentrim.sdk.engines.expression.interpreter import evaluate_expression

        big = "9" * 5000
        for formula in [big + " + 1", "x + 1 if x > 0 else " + big, big + " if x > 0 else 1", "-" + big]:
            try:
                print(repr(evaluate_expression(formula, {"x": 1})))
            except ValueError as error:
                print(str(error).startswith("Exceeds the limit (4300 digits)"))
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True", "2", "True", "True"]


class _WalkedByHand(Eval):
    """Python's walk of the evaluator, visited by hand."""


@pytest.mark.parametrize(
    "run",
    [
        lambda variables: evaluate_expression("x + 1", variables),
        lambda variables: _WalkedByHand(variables).visit(parse_expression("x + 1")),
    ],
    ids=["program", "walked by hand"],
)
@pytest.mark.parametrize("mapping", [dict, collections.UserDict])
def test_an_evaluation_keeps_no_reference_to_its_variables(run, mapping):
    variables = mapping({"x": 1.0})
    run(variables)
    before = sys.getrefcount(variables)
    for _ in range(20):
        assert run(variables) == 2.0
    assert sys.getrefcount(variables) == before


@pytest.mark.parametrize("at", [0, 1, 2, 3, 4, 7, 8])
def test_the_evaluator_binding_refuses_an_argument_of_the_wrong_type(at):
    # Each argument checked alone: the rest well typed, nothing is bound.
    arguments = [{}, {}, object, (), {}, object, object(), "LIMIT", {}]
    arguments[at] = 1
    with pytest.raises(TypeError, match=r"^bind_evaluator\(dict, dict, type, tuple, dict, type, object, str, dict\)$"):
        _expression_native.bind_evaluator(*arguments)


# The texts bind_evaluator takes, well typed; each case below spoils one.
_EVALUATOR_TEXTS = {
    "refuse": print,
    "refuse_held": print,
    "refuse_logged": print,
    "where": "w",
    "single_quoted_name": "s",
    "not": "n",
    "missing_operand": "m",
}


@pytest.mark.parametrize(
    "texts",
    [
        _EVALUATOR_TEXTS | {"refuse": "MemoryError"},
        _EVALUATOR_TEXTS | {"refuse_held": "MemoryError"},
        _EVALUATOR_TEXTS | {"where": b"w"},
        _EVALUATOR_TEXTS | {"single_quoted_name": None},
        _EVALUATOR_TEXTS | {"not": 1},
        _EVALUATOR_TEXTS | {"missing_operand": None},
        _EVALUATOR_TEXTS | {"refuse_logged": "MemoryError"},
    ],
    ids=[
        "refuse not callable",
        "bound refusal not callable",
        "a note of bytes",
        "no note",
        "a note of a number",
        "no note of a missing operand",
        "logged records' refusal not callable",
    ],
)
def test_the_evaluator_binding_refuses_texts_of_the_wrong_kind(texts):
    # Checked before any role is read: the roles given here are none.
    with pytest.raises(TypeError, match=r"^bind_evaluator's texts: callable refusals and notes of str$"):
        _expression_native.bind_evaluator({}, {}, object, (), {}, object, object(), "LIMIT", texts)


@pytest.mark.parametrize(
    "names", [[("tokenize", "tokenize")], "tokenize", types.MappingProxyType({"parser": "parser"})]
)
def test_the_route_binding_refuses_names_that_are_not_a_dict(names):
    with pytest.raises(TypeError, match=r"^the route's names must be a dict$"):
        _expression_native.bind_engine(Expression, {}, {}, object(), names)


@pytest.mark.parametrize(
    ("year", "day"), [(1, 91), (2024, Date(2024, 3, 31).toordinal()), (9999, Date(9999, 3, 28).toordinal())]
)
def test_the_calendar_binding_finds_easter_in_every_year_it_takes(year, day):
    # The first and last years it takes: year 1's Easter is 1 April, the 91st day of the calendar.
    assert _datetime_native.easter(year) == day


@pytest.mark.parametrize("year", [0, -1, 10000])
def test_the_calendar_binding_refuses_a_year_out_of_range(year):
    with pytest.raises(ValueError, match="^year out of range$"):
        _datetime_native.easter(year)


def test_the_period_binding_refuses_a_period_it_does_not_know():
    day = Date(2023, 6, 14).toordinal()
    assert _datetime_native.period_bounds(day, "quarter") == (
        Date(2023, 4, 1).toordinal(),
        Date(2023, 6, 30).toordinal(),
    )
    for bad in ("decade", "Month", ""):
        with pytest.raises(ValueError, match=f"unknown period: {bad}$"):
            _datetime_native.period_bounds(day, bad)


# ---------------------------------------------------------------- the parser's tables


def test_the_loaded_parser_parses_as_one_built_from_the_grammar():
    from lark import Lark

    from zentrim.sdk.engines.expression import interpreter
    from zentrim.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR

    built = Lark(EXPRESSION_GRAMMAR, parser="lalr")
    assert isinstance(interpreter.parser, Lark)
    for formula in ['a + b * -c if x in [1, "t"] else f(`q r`, None) // 2', "not a or b and c != d", "[]"]:
        assert interpreter.parser.parse(formula) == built.parse(formula)


def test_stale_or_missing_tables_are_built_from_the_grammar(tmp_path):
    from zentrim.sdk.engines.expression import interpreter

    stale = tmp_path / "_parser.lark"
    stale.write_bytes(b"0.0 00000000 0\n")
    assert interpreter._load_parser(str(stale)).parse("1 + x") == interpreter.parser.parse("1 + x")
    stale.unlink()
    assert interpreter._load_parser(str(stale)).parse("1 + x") == interpreter.parser.parse("1 + x")


def test_the_parser_loads_once_on_first_use_from_any_thread():
    done = run_child(
        """
        import threading
        from lark import Lark
        from zentrim.sdk.engines.expression import interpreter
        from zentrim.sdk.engines.expression.interpreter import parser, evaluate_expression
        print(isinstance(parser, Lark), "options" in vars(parser))
        results = []
        workers = [threading.Thread(target=lambda: results.append(evaluate_expression("1 + 2 * x", {"x": 3})))
                   for _ in range(8)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        print(results == [7] * 8, parser.options.parser, interpreter.parser is parser)
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True", "False", "True", "lalr", "True"]
