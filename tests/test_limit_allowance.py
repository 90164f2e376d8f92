"""The size limit bounds what a formula adds, not the data it was given.

A size may pass ``settings.ENGINES_EXPRESSION_REPETITION_LIMIT`` by eight
times the characters and cells the evaluation was given (its variables), or,
for a library function called on its own, its arguments; sizes a formula
builds add nothing to that allowance.
"""

import re

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import interpreter
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression
from test_result_limits import LIMIT_ERROR, run_child


class Walked(Eval):
    """Python's walk of the evaluator, with every operation its own."""


def program(formula, inputs, monkeypatch):
    return evaluate_expression(formula, inputs)


def python_route(formula, inputs, monkeypatch):
    # A replaced evaluator class sends evaluate_expression down Python's walk.
    monkeypatch.setattr(interpreter, "Eval", Walked)
    return evaluate_expression(formula, inputs)


def walked_by_hand(formula, inputs, monkeypatch):
    return Walked(inputs).visit(parse_expression(formula))


def solved(formula, inputs, monkeypatch):
    return Expression().solve(formula, inputs)


ROUTES = {"program": program, "python": python_route, "by hand": walked_by_hand, "solve": solved}

TEXTS = np.array(["abcd"] * 5)  # 20 characters

# (formula, inputs, the largest limit that refuses, the size refused): one
# past it, the size is the limit and eight times the data given.
EDGES = [
    # 200 characters for the 21 given (the texts, and the count as one cell): past 31 + 168.
    ("tile(x, n)", {"x": TEXTS, "n": 10}, 31, 200),
    # The operator's repetition: 20 characters for the count given, past 11 + 8.
    ('"ab" * n', {"n": 10}, 11, 20),
    # A join cell by cell with a text written in the formula: 50 cells of 21 for the 50 given, past 649 + 400.
    ('x + "01234567890123456789"', {"x": np.array(["a"] * 50)}, 649, 1050),
    # A column of texts widened to its longest: its own message, below.
]


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("formula, inputs, refusing, size", EDGES)
def test_a_size_at_the_limit_and_its_allowance_answers_and_one_past_is_refused(
    size_limit, monkeypatch, route, formula, inputs, refusing, size
):
    run = ROUTES[route]
    size_limit(None)
    expected = run(formula, inputs, monkeypatch)
    size_limit(refusing)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(refusing)) as refused:
        run(formula, inputs, monkeypatch)
    assert f"repetition of {size} " in str(refused.value)
    size_limit(refusing + 1)
    got = run(formula, inputs, monkeypatch)
    assert np.array_equal(got, expected)


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("formula", ["str_len(x)", "upper(x)"])
def test_an_uneven_column_is_never_refused_for_its_shape(size_limit, monkeypatch, route, formula):
    # 100 cells of 10 for the 10 given: the shape of a caller's column is no size the formula chose.
    inputs = {"x": np.array(["a" * 10] + [""] * 99, dtype=object)}
    run = ROUTES[route]
    size_limit(None)
    expected = run(formula, inputs, monkeypatch)
    size_limit(0)
    assert np.array_equal(run(formula, inputs, monkeypatch), expected)


def test_a_function_called_on_its_own_is_allowed_eight_times_its_arguments(size_limit):
    tile = get_functions()["tile"]
    # 20 characters for the 2 given: past 3 + 16, not past 4 + 16.
    size_limit(3)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(3)):
        tile(np.array(["ab"]), 10)
    size_limit(4)
    assert tile(np.array(["ab"]), 10).tolist() == ["ab"] * 10
    # Inside a formula its arguments are the formula's own: nothing given, nothing allowed.
    size_limit(19)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(19)):
        evaluate_expression('tile(["ab"], 10)', {})
    size_limit(20)
    assert evaluate_expression('tile(["ab"], 10)', {}).tolist() == ["ab"] * 10


@pytest.mark.parametrize("route", ["program", "python", "by hand"])
@pytest.mark.parametrize(
    "formula",
    [
        # Each tile of a tile is made by the formula: only the 1000 cells given count.
        "tile(tile(tile(s, 8), 8), 8)",
        "tile(tile(s, 100), 100)",
        'zfill(t, 100000)',
        '"x" * 100000',
        "str_random(100000)",
    ],
)
def test_what_a_formula_builds_adds_nothing_to_the_allowance(size_limit, monkeypatch, route, formula):
    inputs = {"s": np.arange(1000), "t": "abc"}
    size_limit(10_000)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(10000)):
        ROUTES[route](formula, inputs, monkeypatch)


@pytest.mark.parametrize("route", ["program", "python", "solve"])
def test_apply_reads_the_allowance_only_past_the_bare_limit(size_limit, monkeypatch, route):
    from zentrim.sdk.engines.expression.functions import _size_limit

    asked = []
    allowed = _size_limit.allowed
    monkeypatch.setattr(_size_limit, "allowed", lambda *args: asked.append(args) or allowed(*args))
    inputs = {"x": np.array(["a"] * 10)}
    # Ten results of 10 characters: 100 for the 10 given, within a bare limit of 100.
    size_limit(100)
    assert list(ROUTES[route]('apply(x, "zfill", 10)', inputs, monkeypatch)) == ["000000000a"] * 10
    assert asked == []
    # Past the bare limit the walk goes on to the allowance: past 19 + 80, not past 20 + 80.
    size_limit(19)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(19)):
        ROUTES[route]('apply(x, "zfill", 10)', inputs, monkeypatch)
    size_limit(20)
    assert list(ROUTES[route]('apply(x, "zfill", 10)', inputs, monkeypatch)) == ["000000000a"] * 10
    assert asked


LONG = "a" * 1000


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("items, written", [('"b"', "b"), ("1", "1"), ("2.5", "2.5"), ("True", "True")])
def test_a_list_written_in_a_formula_with_one_long_text_is_host_texts(size_limit, monkeypatch, route, items, written):
    # 101 cells of 1000 characters as one text array would be 101,000 for the 1,100 its texts hold: host
    # texts instead (numbers written as numpy writes them beside texts), never refused, given data or not.
    formula = "[x, " + ", ".join([items] * 100) + "]"
    size_limit(0)
    got = ROUTES[route](formula, {"x": LONG}, monkeypatch)
    assert list(got) == [LONG] + [written] * 100
    if isinstance(got, np.ndarray):
        assert got.dtype == object
    formula = '["' + "a" * 100 + '", ' + ", ".join(['""'] * 99) + "]"
    assert list(ROUTES[route](formula, {}, monkeypatch)) == ["a" * 100] + [""] * 99
    # Even texts are one text array.
    formula = "[x, " + ", ".join(['"' + "b" * 70 + '"'] * 7) + "]"
    assert ROUTES[route]("len(" + formula + ")", {"x": LONG}, monkeypatch) == 8


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("formula", ['x + ""', '"" + x', "x + x"])
def test_a_join_that_makes_no_cell_wider_is_never_refused(size_limit, monkeypatch, route, formula):
    # Object cells of empty texts are no data given, and a join that adds
    # nothing to any cell makes nothing the limit bounds, however many cells.
    x = np.array([""] * 1000, dtype=object)
    size_limit(10)
    got = ROUTES[route](formula, {"x": x}, monkeypatch)
    assert list(got) == [""] * 1000


MEASURED = """
import resource
import numpy as np, pandas as pd
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

def grown_mb(before):
    return (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024

names = ["Itau Unibanco Holding S.A.", "Vale"]
s = pd.Series(names * 200_000).to_numpy()
for formula in {text_formulas!r}:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    got = Expression().solve(formula, {{"s": s}})
    print(formula, len(got), grown_mb(before))
s = pd.Series(names * 500_000).to_numpy()
x = np.arange(1_000_000.0)
for formula in ['group_by(s, x, "sum")', "drop_nas(s)"]:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    got = evaluate_expression(formula, {{"s": s, "x": x}})
    print(formula, len(got), grown_mb(before))
wide = np.array(names[:1] * 2_000_000)
for formula in ['s + "x"', 's + " Holdings"']:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    got = evaluate_expression(formula, {{"s": wide}})
    print(formula, len(got), grown_mb(before))
"""

TEXT_FORMULAS = [
    "str_len(s)",
    "upper(s)",
    "strip(s)",
    "lower(s)",
    "cast_string(s)",
    "str_normalize(s)",
    'regex(s, "a", "replace", "b")',
    'replace(s, "a", "b")',
    "str_concat(s, s)",
]


def test_a_callers_columns_at_real_size_answer_at_the_default_limit():
    done = run_child(MEASURED.format(text_formulas=TEXT_FORMULAS))
    assert done.returncode == 0, done.stderr[-2000:]
    lines = [line.rsplit(" ", 2) for line in done.stdout.splitlines()]
    expected = [(f, "400000") for f in TEXT_FORMULAS]
    expected += [('group_by(s, x, "sum")', "2"), ("drop_nas(s)", "1000000")]
    expected += [('s + "x"', "2000000"), ('s + " Holdings"', "2000000")]
    assert [(formula, cells) for formula, cells, _ in lines] == expected
    # The results are a few times the data given; nothing near the 500 MB a runaway would take.
    assert all(int(grown) < 500 for _, _, grown in lines), lines


RESIZED = """
import numpy as np
from zentrim.config import settings
from zentrim.sdk.engines.expression import _native
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

CASES = [
    ("ENGINES_EXPRESSION_THREADS", 2, "a * 2 + 1", lambda: np.arange(20_000.0), lambda a: a * 2 + 1),
    ("ENGINES_EXPRESSION_THREADS", 2, "a * 2 + 1", lambda: np.arange(5.0), lambda a: a * 2 + 1),
    ("ENGINES_EXPRESSION_REPETITION_LIMIT", 10**9, 'a + "x"', lambda: np.array(["abc"] * 20_000),
     lambda a: np.char.add(a, "x")),
    ("ENGINES_EXPRESSION_REPETITION_LIMIT", 10**9, "upper(a)",
     lambda: np.array(["a" * 10] + [""] * 20_000, dtype=object), lambda a: np.char.upper(a.astype(str))),
    ("ENGINES_EXPRESSION_REPETITION_LIMIT", 10**9, 'tile(a, 3)', lambda: np.arange(20_000.0),
     lambda a: np.tile(a, 3)),
]

for array_mode in (True, False):
    _native.use_array_mode(array_mode)
    for walk in ("program", "python"):
        for name, value, formula, make, compute in CASES:
            a = make()
            unresized = compute(a.copy())

            class Resizing:
                def __index__(self):
                    a.resize(3, refcheck=False)
                    return value

            before = getattr(settings, name)
            setattr(settings, name, Resizing())
            try:
                if walk == "program":
                    got = evaluate_expression(formula, {"a": a})
                else:
                    got = Eval({"a": a}).visit(parse_expression(formula))
                clean = np.array_equal(got, unresized) or np.array_equal(got, compute(a))
                print("clean" if clean else "garbage", array_mode, walk, formula, len(got))
            except Exception as error:
                print("raised", array_mode, walk, formula, type(error).__name__)
            finally:
                setattr(settings, name, before)
"""


def test_a_setting_that_resizes_an_input_leaves_a_clean_answer():
    # The settings are read before any pointer into the inputs is taken: an
    # answer is the computation on the input as it stood before or after,
    # never a crash or other memory.
    done = run_child(RESIZED)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert len(lines) == 20, lines
    assert [line for line in lines if not re.match(r"(clean|raised) ", line)] == []


def test_the_callers_data_is_left_as_it_was(size_limit):
    s = pd.Series(["Itau", "Vale"] * 10).to_numpy()
    kept = s.copy()
    size_limit(10)
    evaluate_expression("upper(s)", {"s": s})
    assert s.dtype == object and np.array_equal(s, kept)


def test_the_data_of_a_mapping_other_than_a_dict_counts_as_given(size_limit):
    from types import MappingProxyType

    # "ab" ten times is 20 characters: the count given allows 8 past the limit.
    for inputs in (MappingProxyType({"n": 10}), MappingProxyType({"n": 10, "s": "a" * 100})):
        limit = 12 - 8 * (0 if "s" not in inputs else 100)
        size_limit(max(limit, 0))
        assert evaluate_expression('"ab" * n', inputs) == "ab" * 10
    size_limit(11)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(11)):
        evaluate_expression('"ab" * n', MappingProxyType({"n": 10}))
