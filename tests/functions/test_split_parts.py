"""``at``, ``first`` and ``last`` of a ``split`` call, run as one step, against the two calls.

The evaluator compiles ``first(split(...))``, ``last(split(...))`` and
``at(split(...), n)`` into one step that cuts each cell's part without the part
arrays. Its values, element types (numpy's text scalars beside nones), errors
and refusals must be those of ``split`` followed by ``at``, as Python's walk
and the program with the pass unbound give them; any replaced name sends the
pair through both calls.
"""

import contextlib
import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import _native as evaluator
from zentrim.sdk.engines.expression.functions import list as list_module
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

from children import run_child
from comparisons import assert_same_outcome, outcome

PIECES = ["a", "bc", "", " ", "  ", ",", ", ", ",,", "\t", "\x00", "é", "ß", "\U0001f600", "x\x00", "\u3000"]


def random_cell(rng):
    kind = rng.random()
    if kind < 0.75:
        return "".join(rng.choice(PIECES) for _ in range(rng.choice([0, 1, 2, 5, 12])))
    return rng.choice([None, float("nan"), 2.5, -7, True, np.int64(3), ""])


def column_of(cells):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    return column


@contextlib.contextmanager
def pass_unbound():
    """The span of the block with the program calling split and then at, first or last."""
    _bind(lambda split_args, position: None)
    try:
        yield
    finally:
        _bind(text_module._split_part)


def _bind(split_part):
    evaluator.bind_split_parts(
        text_module.func_split, list_module.func_at, list_module.func_first, list_module.func_last, split_part
    )


class Walked(Eval):
    """Python's walk, which calls both functions."""


def walked(formula, inputs):
    return Walked(inputs).visit(parse_expression(formula))


def both(formula, inputs):
    """The outcome of the evaluation (the value before the result border) and of the two calls."""
    got = outcome(evaluate_expression, formula, inputs)
    with pass_unbound():
        want = outcome(evaluate_expression, formula, inputs)
    assert_same_outcome(got, outcome(walked, formula, inputs), formula)
    return got, want


FORMULAS = [
    'first(split(s, ","))',
    'last(split(s, ","))',
    'at(split(s, ","), 0)',
    'at(split(s, ","), 1)',
    'at(split(s, ","), 7)',
    "first(split(s))",
    "last(split(s))",
    'at(split(s, ", "), 2)',
    'at(split(s, "\x00"), 1)',
    'last(split(s, ",", 1))',
    'first(split(s, ",", 0))',
    "at(split(s, None, 1), 1)",
    'at(split(s, ",", "1"), 1)',
    'at(split(s, ",", 2.5), -0)',
    'at(split(s, ","), -1)',
    'at(split(s, ","), -2)',
    'at(split(s, ", "), -3)',
    'at(split(s, ","), -7)',
    'at(split(s, ",", 1), -2)',
    # Positions at the edge of the native integers and past it, either sign.
    'at(split(s, ","), 99999999999999999999)',
    'at(split(s, ","), -99999999999999999999)',
    'at(split(s, ","), -9223372036854775807)',
]


@pytest.mark.parametrize("seed", range(6))
def test_random_columns_give_the_parts_the_two_calls_give(seed):
    rng = random.Random(seed)
    column = column_of([random_cell(rng) for _ in range(rng.choice([1, 2, 9, 60]))])
    before = column.copy()
    for formula in FORMULAS:
        got, want = both(formula, {"s": column})
        assert_same_outcome(got, want, (formula, column.tolist()))
    assert all(a is b for a, b in zip(column, before, strict=True))


@pytest.mark.parametrize(
    "formula, inputs",
    [
        ('first(split(s, ","))', {"s": np.array(["a,b", "c"])}),  # a text array, read in place
        ('first(split(s, ","))', {"s": np.array([], dtype=object)}),
        ('first(split(s, ","))', {"s": "a,b"}),
        ('at(split(s, ","), 1)', {"s": "a"}),
        ('first(split(s, ""))', {"s": column_of(["a", None])}),  # the host's error for an empty separator
        ('first(split(s, ",", 1, 2))', {"s": column_of(["a"])}),  # too many arguments for split
        ('first(split(s, ","), 1)', {"s": column_of(["a"])}),  # too many for first
        ('at(split(s, ","), 1.5)', {"s": column_of(["a,b"])}),
        ('at(split(s, ","), -1)', {"s": column_of(["a,b"])}),
        ('at(split(s, ","), 1, 0)', {"s": column_of(["a,bc"])}),
        ('at(split(s, ","), 10 ** 30)', {"s": column_of(["a,bc"])}),
        ('first(split(s, ",") if t else s)', {"s": column_of(["a,b"]), "t": True}),
        ('first(split(s if t else "x,y", ","))', {"s": column_of(["a,b"]), "t": False}),
        ('upper(last(split(s, ","))) + "!"', {"s": column_of(["a,b", None, "ß"])}),
        ('first(split(s, ","))', {"s": np.array([["a,b", "c"], ["d", "e,f"]], dtype=object)}),
    ],
)
def test_other_shapes_give_what_the_two_calls_give(formula, inputs):
    got, want = both(formula, inputs)
    assert_same_outcome(got, want, formula)


@pytest.mark.parametrize("limit, refused", [(1_000, True), (10**8, False), (None, False)])
def test_parts_past_the_limit_are_refused_alike(size_limit, limit, refused):
    # Each row's 401 parts, in an array as wide as its longest (400), hold 160,400 characters:
    # 6.4 million for the 48,000 given, past the limit and its allowance of eight times what was given.
    column = column_of(["a" * 400 + ",b" * 400] * 40 + ["x"])
    size_limit(limit)
    for formula in ('first(split(s, ","))', 'at(split(s, ","), 1)'):
        got, want = both(formula, {"s": column})
        assert_same_outcome(got, want, formula)
        assert (got.error is not None and got.error[0] is MemoryError) == refused, got.error


def spy(original, seen):
    def called(*args, **kwargs):
        seen.append(args)
        return original(*args, **kwargs)

    return called


@pytest.mark.parametrize("name", ["split", "at", "first", "last"])
def test_a_replaced_function_of_the_table_is_called(monkeypatch, name):
    seen = []
    monkeypatch.setitem(get_functions(), name, spy(get_functions()[name], seen))
    formula = {"at": 'at(split(s, ","), 1)', "first": 'first(split(s, ","))'}.get(name, 'last(split(s, ","))')
    column = column_of(["a,b", None, "c"])
    assert Expression().solve(formula, {"s": column}) is not None
    assert seen


@pytest.mark.parametrize(
    "module, name",
    [
        (text_module, "func_cast_string"),
        (text_module, "cast_string"),
        (text_module, "cast_int"),
        (text_module, "cast_np_array"),
        (list_module, "func_at"),
        (list_module, "cast_np_array"),
        (list_module, "_is_array_of_sub_arrays"),
    ],
)
def test_a_replaced_name_of_either_module_is_called(monkeypatch, module, name):
    seen = []
    monkeypatch.setattr(module, name, spy(getattr(module, name), seen))
    assert Expression().solve('first(split(s, ","))', {"s": column_of(["a,b", None, "c"])}) == ["a", "", "c"]
    assert seen


def passed(formula, inputs):
    """What the pass was handed while ``formula`` was solved: (split's arguments, position) per call."""
    seen = []

    def recorded(split_args, at):
        seen.append((list(split_args), at))
        return text_module._split_part(split_args, at)

    _bind(recorded)
    try:
        Expression().solve(formula, inputs)
    finally:
        _bind(text_module._split_part)
    return seen


@pytest.mark.parametrize(
    "formula, position",
    [
        ('first(split(s, ","))', 0),
        ('last(split(s, ","))', -1),
        ('at(split(s, ","), 3)', 3),
        ('at(split(s, ","), -2)', -2),
        ('at(split(s, ","), -0)', 0),
    ],
)
def test_the_pair_reaches_the_pass_once(formula, position):
    column = column_of(["a,b", None])
    seen = passed(formula, {"s": column})
    assert len(seen) == 1 and seen[0][0][0].tolist() == column.tolist()
    assert seen[0][0][1:] == [","] and seen[0][1] == position


@pytest.mark.parametrize(
    "formula",
    ['at(split(s, ","), - -1)', 'at(split(s, ","), -n)', 'at(split(s, ","), -1.0)', 'at(split(s, ","), +1)'],
)
def test_a_position_other_than_a_negated_integer_calls_both(formula):
    # Only an integer written under one minus is read as the position; the
    # rest is evaluated and handed to at, as before.
    inputs = {"s": column_of(["a,b", None]), "n": 1}
    assert passed(formula, inputs) == []
    got, want = both(formula, inputs)
    assert_same_outcome(got, want, formula)


@pytest.mark.parametrize("module, kernel", [(text_module, "split_cells"), (list_module, "at_cells")])
def test_a_replaced_kernel_module_of_either_module_is_called(monkeypatch, module, kernel):
    seen = []

    class Recording:
        """The module's kernels, recording each call of the one the two calls make."""

        def __getattr__(self, name):
            found = getattr(kernels, name)
            return spy(found, seen) if name == kernel else found

    kernels = module._kernels
    monkeypatch.setattr(module, "_kernels", Recording())
    for formula in ('first(split(s, ","))', 'at(split(s, ","), 1)'):
        seen.clear()
        assert Expression().solve(formula, {"s": column_of(["a,b", None, "c"])}) is not None
        assert seen, formula


def test_the_pass_bound_at_import_answers_a_column():
    # A fresh interpreter: the binding made when the text module loads, not one a test made.
    done = run_child(
        """
        import numpy as np
        from zentrim.sdk.engines.expression import Expression
        from zentrim.sdk.engines.expression.functions import string as text_module

        answers = []
        original = text_module._kernels.split_part_cells

        def recorded(*args):
            answers.append(original(*args))
            return answers[-1]

        text_module._kernels.split_part_cells = recorded
        mixed = np.empty(3, dtype=object)
        mixed[:] = ["a,b", None, 2.5]
        for column in (mixed, np.array(["a,b", "c,d,e"]), np.array([1.5, 2.0])):
            for formula in ('first(split(s, ","))', 'last(split(s, "."))', 'at(split(s, ","), 1)'):
                Expression().solve(formula, {"s": column})
        print(len(answers), sum(answer is not None for answer in answers))
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["9", "9"]


@pytest.mark.parametrize(
    "formula",
    [
        'first(split(s, ",") == "a")',
        'last(split(s, ",") + "z")',
        'first("z" + split(s, ","))',
        'at(split(s, ",") + "z", 1)',
        'at(split(s, ",") + "z", -1)',
        'last(-split(s, ","))',
        'first(not split(s, ","))',
        'last(split(s, ",") in t)',
    ],
)
@pytest.mark.parametrize("text", ["a,b", "b", column_of(["a,b", None, "c"]), np.array(["a", "x,a"])])
def test_an_operator_on_the_parts_calls_both(formula, text):
    # The pick's argument is an operation on split's parts, not split's call:
    # nothing is fused, and the operator reaches the parts as they are.
    inputs = {"s": text, "t": ["a", "b"]}
    seen = []
    _bind(lambda split_args, at: seen.append(at) or text_module._split_part(split_args, at))
    try:
        outcome(Expression().solve, formula, inputs)  # compared below, errors included
    finally:
        _bind(text_module._split_part)
    assert seen == []
    got, want = both(formula, inputs)
    assert_same_outcome(got, want, formula)


@pytest.mark.parametrize("limit, refused", [(7_099, True), (7_100, False)])
def test_the_texts_of_an_uneven_column_are_refused_at_the_edge_alike(size_limit, limit, refused):
    # Too uneven for one text array, each cell split on its own: the parts' arrays hold 10,300 characters,
    # refused up to one character below what the two calls let through.
    column = column_of(["a"] * 200 + ["," * 100 + "x" * 100])
    size_limit(limit)
    for formula in ('first(split(s, ","))', 'last(split(s, ","))'):
        got, want = both(formula, {"s": column})
        assert_same_outcome(got, want, formula)
        assert (got.error is not None and got.error[0] is MemoryError) == refused, got.error
    assert (outcome(Expression().solve, 'first(split(s, ","))', {"s": column}).error is not None) == refused
