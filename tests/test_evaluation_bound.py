"""One bound on what an evaluation holds at once, and the shapes the functions' own checks now weigh.

Whatever a formula's length or shape, the arrays an evaluation has built and
still holds never take more than 64 bytes for each cell or character of the
limit and of the data it was given (eight times each, at eight bytes a cell),
nor less than a mebibyte of room; an allocation past it is refused in the
limit's words. The bound is counted by a numpy allocation handler installed
for the evaluation; the functions' own checks still come first, with exact
messages, and now weigh broadcasts, joins of what a formula built and numbers
it writes as texts.
"""

import decimal
import gc
import re
import sys
import threading
import tracemalloc
from collections import Counter
from collections.abc import Mapping

import numpy as np
import pytest
from numpy._core.multiarray import get_handler_name

from zentrim.core.datetime import DateTime
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _held_bytes
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.functions.string import func_regex
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression
from engine_switches import array_mode
from test_limit_allowance import program, python_route, solved, walked_by_hand
from test_result_limits import LIMIT_ERROR, run_child, under_address_sanitizer

MEBIBYTE = 1 << 20


def bound(limit, given):
    """The bytes an evaluation may hold for the limit and the cells or characters given."""
    return max(64 * (limit + given), MEBIBYTE)


HELD_ERROR = (
    r"an evaluation holding {held} bytes at once exceeds its bound of {bound} bytes"
    r" for the limit of {limit} \(settings\.ENGINES_EXPRESSION_REPETITION_LIMIT\)"
)


class StepByStep(Expression):
    """An engine off the native pass of `solve`: each step through its operations."""


def solved_in_python(formula, inputs, monkeypatch):
    return StepByStep().solve(formula, inputs)


ROUTES = {
    "program": program,
    "python": python_route,
    "by hand": walked_by_hand,
    "solve": solved,
    "solve in python": solved_in_python,
}


def keep(size):
    """An array of ``size`` bytes, built and handed back."""
    return np.empty(int(size), dtype=np.uint8)


def count(*arrays):
    """How many arrays it was given, all held until it returns."""
    return len(arrays)


# ---------------------------------------------------------------- the bound itself

X = np.arange(20_000.0)  # 20,000 cells given
LIMIT = 10_000
BOUND = bound(LIMIT, X.size)


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula, held",
    [
        # One array at the bound answers; one byte more is refused.
        (f"count(keep({BOUND}), x)", None),
        (f"count(keep({BOUND + 1}), x)", BOUND + 1),
        # Two held at once count together...
        (f"count(keep({BOUND // 2}), keep({BOUND - BOUND // 2}), x)", None),
        (f"count(keep({BOUND // 2}), keep({BOUND - BOUND // 2 + 1}), x)", BOUND + 1),
        # ... one given back before the next counts no more.
        (f"len(keep({BOUND})) + len(keep({BOUND})) + len(x)", None),
        # Zeroed arrays and grown arrays are counted alike.
        (f"count(zeroed({BOUND}), x)", None),
        (f"count(zeroed({BOUND + 1}), x)", BOUND + 1),
        (f"count(grown(16, {BOUND}), x)", None),
        (f"count(grown(16, {BOUND + 1}), x)", BOUND + 1),
        # An array shrunk in place gives back what it no longer holds.
        (f"count(shrunk({BOUND}, 16), keep({BOUND - 16}), x)", None),
        (f"count(shrunk({BOUND}, 16), keep({BOUND - 15}), x)", BOUND + 1),
    ],
)
def test_what_an_evaluation_holds_at_once_is_bounded(size_limit, library, monkeypatch, route, formula, held):
    def zeroed(size):
        return np.zeros(int(size), dtype=np.uint8)

    def grown(size, to):
        array = np.empty(int(size), dtype=np.uint8)
        array.resize(int(to), refcheck=False)
        return array

    def shrunk(size, to):
        array = np.empty(int(size), dtype=np.uint8)
        array.resize(int(to), refcheck=False)
        return array

    library(keep=keep, count=count, zeroed=zeroed, grown=grown, shrunk=shrunk)
    size_limit(LIMIT)
    run = ROUTES[route]
    if held is None:
        run(formula, {"x": X}, monkeypatch)
        return
    with pytest.raises(MemoryError, match=HELD_ERROR.format(held=held, bound=BOUND, limit=LIMIT)):
        run(formula, {"x": X}, monkeypatch)


@pytest.mark.parametrize("route", ["program", "python", "by hand"])
def test_the_refusal_is_raised_in_the_words_of_the_limits_module(size_limit, library, monkeypatch, route):
    library(keep=keep)
    size_limit(0)
    with pytest.raises(MemoryError) as refused:
        ROUTES[route](f"len(keep({MEBIBYTE + 1}))", {}, monkeypatch)
    assert refused.traceback[-1].frame.code.raw is _held_bytes.refuse_held.__code__
    assert str(refused.value) == (
        f"an evaluation holding {MEBIBYTE + 1} bytes at once exceeds its bound of {MEBIBYTE} bytes"
        " for the limit of 0 (settings.ENGINES_EXPRESSION_REPETITION_LIMIT)"
    )


def test_a_refusal_the_formula_swallowed_still_refuses_the_evaluation(size_limit, library):
    def careful(size):
        # Library code that falls back on another answer when memory runs out.
        try:
            return len(np.empty(int(size), dtype=np.uint8))
        except MemoryError:
            return 0

    library(careful=careful)
    size_limit(0)
    assert evaluate_expression(f"careful({MEBIBYTE})", {}) == MEBIBYTE
    with pytest.raises(MemoryError, match=HELD_ERROR.format(held=MEBIBYTE + 1, bound=MEBIBYTE, limit=0)):
        evaluate_expression(f"careful({MEBIBYTE + 1})", {})


def test_the_count_ends_with_the_evaluation_and_its_arrays_give_back_to_it(size_limit, library):
    library(keep=keep)
    size_limit(0)
    before = get_handler_name()
    kept = [evaluate_expression(f"keep({MEBIBYTE})", {}) for _ in range(4)]
    # Each evaluation counted its own; none was left in place after it.
    assert get_handler_name() == before
    assert [get_handler_name(array) for array in kept] == ["zentrim_evaluation_bound"] * 4
    with pytest.raises(MemoryError):
        evaluate_expression(f"keep({MEBIBYTE + 1})", {})
    assert get_handler_name() == before
    assert get_handler_name(np.empty(MEBIBYTE * 4)) == before
    del kept  # freed after their evaluations ended: given back to counts that outlived them


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula, error",
    [
        ("len(keep(16))", None),
        (f"len(keep({MEBIBYTE + 1}))", MemoryError),
        ("fail(keep(16))", KeyError),
        # An inner evaluation, answered, refused or failed, hands its caller's count back to it.
        ('inner("len(keep(16))") + len(keep(16))', None),
        (f'inner("len(keep({MEBIBYTE + 1}))") + len(keep(16))', None),
        ('inner("fail(keep(16))") + len(keep(16))', None),
    ],
)
def test_every_exit_of_an_evaluation_puts_the_callers_handler_back(
    size_limit, library, monkeypatch, route, formula, error
):
    inside = []

    def fail(array):
        raise KeyError("no such cell")

    def inner(text):
        outer = get_handler_name()
        try:
            evaluate_expression(text, {})
        except (KeyError, MemoryError):
            pass
        inside.append((outer, get_handler_name()))
        return 0

    library(keep=keep, fail=fail, inner=inner)
    size_limit(0)
    before = get_handler_name()
    if error is None:
        ROUTES[route](formula, {}, monkeypatch)
    else:
        with pytest.raises(error):
            ROUTES[route](formula, {}, monkeypatch)
    assert get_handler_name() == before != "zentrim_evaluation_bound"
    assert all(outer == after == "zentrim_evaluation_bound" for outer, after in inside)


@pytest.mark.parametrize("route", ["program", "python", "by hand"])
def test_arrays_an_evaluation_hands_back_answer_to_the_caller_not_to_its_bound(size_limit, library, monkeypatch, route):
    library(keep=keep)
    size_limit(0)
    built = ROUTES[route](f"keep({MEBIBYTE // 2})", {}, monkeypatch)
    assert get_handler_name(built) == "zentrim_evaluation_bound"
    # The caller grows them in place, through the handler they were made by,
    # past the bound of the evaluations that built them.
    built.resize(4 * MEBIBYTE, refcheck=False)
    assert built.size == 4 * MEBIBYTE
    again = evaluate_expression(f"len(keep({MEBIBYTE // 2}))", {})
    assert again == MEBIBYTE // 2


def test_a_lifted_limit_installs_no_count(size_limit, library):
    library(keep=keep)
    size_limit(None)
    assert get_handler_name(evaluate_expression(f"keep({MEBIBYTE * 4})", {})) == get_handler_name()


def test_a_nested_evaluation_counts_against_its_callers_bound_too(size_limit, library):
    def nested(size):
        return evaluate_expression(f"len(keep({int(size)}))", {})

    library(keep=keep, count=count, nested=nested)
    size_limit(0)
    # Alone, each is within its own bound.
    assert evaluate_expression(f"nested({MEBIBYTE * 3 // 4})", {}) == MEBIBYTE * 3 // 4
    with pytest.raises(MemoryError, match="exceeds its bound of 1048576 bytes for the limit of 0"):
        evaluate_expression(f"count(keep({MEBIBYTE // 2}), nested({MEBIBYTE * 3 // 4}))", {})


def test_threads_each_keep_their_own_count(size_limit, library):
    holding = threading.Event()
    release = threading.Event()
    answers = {}

    def hold_then_wait(size):
        array = np.empty(int(size), dtype=np.uint8)
        holding.set()
        release.wait(10)
        return len(array)

    def first():
        answers["first"] = evaluate_expression(f"hold_then_wait({MEBIBYTE * 3 // 4})", {})

    library(hold_then_wait=hold_then_wait, keep=keep)
    size_limit(0)
    thread = threading.Thread(target=first)
    thread.start()
    try:
        assert holding.wait(10)
        # The first thread holds three quarters of its bound; this one's is its own.
        answers["second"] = evaluate_expression(f"len(keep({MEBIBYTE * 3 // 4}))", {})
    finally:
        release.set()
        thread.join()
    assert answers == {"first": MEBIBYTE * 3 // 4, "second": MEBIBYTE * 3 // 4}


# ---------------------------------------------------------------- host texts

# 2,000 texts of 150 characters and a none, made where no pass of the engine
# counts them: each map of them makes about 430 kB of host texts.
MADE = np.array([f"{k:05d}" + "a" * 145 for k in range(2000)] + [None], dtype=object)


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula, refused",
    [
        ("count(upper(made()), lower(made()))", False),
        ("count(upper(made()), lower(made()), title(made()))", True),
        ('count(apply(made(), "upper"), apply(made(), "lower"))', False),
        ('count(apply(made(), "upper"), apply(made(), "lower"), apply(made(), "title"))', True),
        # Their freeing is not seen: each step of a chain stays counted to the end.
        ("len(title(lower(upper(made()))))", True),
        # Texts too uneven for one text array, mapped in runs of like length.
        ("count(upper(uneven()), lower(uneven()), title(uneven()))", True),
    ],
)
def test_host_texts_the_functions_make_count_against_the_bound(
    size_limit, library, monkeypatch, route, formula, refused
):
    def uneven():
        return np.array([*MADE[:-1], "b" * 5000], dtype=object)

    library(made=MADE.copy, uneven=uneven, count=count)
    size_limit(0)
    run = ROUTES[route]
    if not refused:
        assert run(formula, {}, monkeypatch) == 2
        return
    with pytest.raises(MemoryError, match=HELD_ERROR.format(held=r"\d+", bound=MEBIBYTE, limit=0)):
        run(formula, {}, monkeypatch)
    # Outside an evaluation, the count is no one's.
    assert _held_bytes.hold(1 << 60) is None


# Each pass that makes host texts for an object array, over a column the
# formula made (none of it given: at the limits below the bound is a
# mebibyte): one call's texts fit in it, three calls held at once pass it,
# while their arrays alone do not. (The call, its column, the limit that
# lets each call's own check through.)
FIVE_THOUSAND = 5000
HOST_TEXT_PASSES = [
    pytest.param("str_slice(cells(), 1)", [*MADE[:-1], None, 1.5], 0, id="slices"),
    pytest.param('regex(cells(), "a+")', MADE, 0, id="extracts"),
    pytest.param('regex(cells(), "a", "replace", "b")', MADE, 0, id="substitutions"),
    pytest.param("expand_tabs(cells(), 1)", ["\tab"] * FIVE_THOUSAND + [None], 0, id="tabs"),
    pytest.param("format_cnpj(cells())", ["11.222.333/0001-81"] * FIVE_THOUSAND + [None], 0, id="cnpj"),
    # Past ASCII: answered by the per-cell function.
    pytest.param("sanitize_cnpj(cells())", ["\xa011222333000181"] * FIVE_THOUSAND + [None], 0, id="cnpj asked"),
    pytest.param('to_format(cells(), "N0")', [1.0, 22.0] * FIVE_THOUSAND + [None], 16000, id="amounts"),
    # The date texts: a day of each read cell, none for the none; with a
    # text answered cell by cell besides, numpy's own gathering.
    pytest.param('to_date_format(cells(), "%d")', ["20230704"] * FIVE_THOUSAND + [None], 10002, id="date texts"),
    pytest.param(
        'to_date_format(cells(), "%d")',
        ["20230704"] * FIVE_THOUSAND + [None, DateTime(2023, 7, 4, 12, 0, 0)],
        10004,
        id="date texts gathered",
    ),
    pytest.param("get_day_name(cells())", ["20230704"] * FIVE_THOUSAND + [None], 0, id="day names"),
    pytest.param('regex(cells(), "a+")', np.array(["baa"] * FIVE_THOUSAND + ["z"]), 0, id="pattern search"),
    pytest.param("str_normalize(cells())", ["Ãé"] * FIVE_THOUSAND + [None], 16000, id="normalize"),
    # Rows too uneven for one text array.
    pytest.param('str_concat(cells(), "x")', ["a"] * FIVE_THOUSAND + ["b" * 5000, None], 16000, id="concat"),
    # A cell neither a text nor none: the lifting's runs of like-length texts.
    pytest.param("upper(cells())", ["abcde"] * 6000 + ["b" * 5000, 7], 0, id="uneven runs"),
]


@pytest.mark.parametrize("route", ["program", "python"])
@pytest.mark.parametrize("call, cells, limit", HOST_TEXT_PASSES)
def test_each_pass_counts_the_host_texts_it_makes_against_the_bound(
    size_limit, library, monkeypatch, route, call, cells, limit
):
    column = cells if isinstance(cells, np.ndarray) else np.array(cells, dtype=object)
    library(cells=column.copy, count=count)
    size_limit(limit)
    run = ROUTES[route]
    assert run(f"count({call})", {}, monkeypatch) == 1
    formula = f"count({call}, {call}, {call})"
    with pytest.raises(MemoryError, match=HELD_ERROR.format(held=r"\d+", bound=MEBIBYTE, limit=limit)):
        run(formula, {}, monkeypatch)
    # The texts, not the arrays: uncounted, the three calls answer.
    monkeypatch.setattr(_held_bytes, "_held", lambda size: None)
    assert run(formula, {}, monkeypatch) == 3


# Day numbers are written as texts of eight characters, past what a column of numbers holds: under a limit
# of one text the formula's column passes only within the allowance of the data given (20,000 cells), which
# also raises the bound, to 64 bytes a cell given.
DAYS_GIVEN = np.arange(20_000.0)


@pytest.mark.parametrize("route", ["program", "python"])
@pytest.mark.parametrize(
    "cells",
    [
        pytest.param([738000] * 8000 + [None], id="day numbers"),
        pytest.param(np.array([738000.5] * 8000 + [np.nan]), id="day numbers of floats"),
    ],
)
def test_day_numbers_count_their_host_texts_against_the_bound(size_limit, library, monkeypatch, route, cells):
    column = cells if isinstance(cells, np.ndarray) else np.array(cells, dtype=object)
    library(cells=column.copy, count=count)
    size_limit(8)
    run = ROUTES[route]
    call = "from_ordinal_days(cells())"
    inputs = {"x": DAYS_GIVEN}
    assert run(f"count({call}, x)", inputs, monkeypatch) == 2
    formula = f"count({call}, {call}, {call}, x)"
    held_bound = bound(8, DAYS_GIVEN.size)
    with pytest.raises(MemoryError, match=HELD_ERROR.format(held=r"\d+", bound=held_bound, limit=8)):
        run(formula, inputs, monkeypatch)
    # The texts, not the arrays: uncounted, the three calls answer.
    monkeypatch.setattr(_held_bytes, "_held", lambda size: None)
    assert run(formula, inputs, monkeypatch) == 4


PASSES_BY_ID = {param.id: param.values for param in HOST_TEXT_PASSES}


@pytest.mark.parametrize(
    "case, declined",
    [
        ("slices", "slice_each"),
        ("extracts", "extract_each"),
        ("substitutions", "substitute_each"),
        ("tabs", "expand_each"),
        ("cnpj", "cnpj_cells"),
        ("cnpj asked", "cnpj_cells"),
        ("amounts", "format_amounts"),
        ("pattern search", "search_cells"),
        ("normalize", "normalize_cells"),
    ],
)
def test_the_route_a_pass_stands_for_counts_its_host_texts_alike(size_limit, library, monkeypatch, case, declined):
    # The pass declined: the lifting's walk, or the text lifting's copy,
    # gives the same results, refused alike.
    from zentrim.sdk.engines.expression.functions import _native
    from zentrim.sdk.engines.expression.functions import string as text_module

    owner = text_module._kernels if declined.endswith("_cells") and declined != "cnpj_cells" else _native
    monkeypatch.setattr(owner, declined, lambda *args, **kwargs: None)
    call, cells, limit = PASSES_BY_ID[case]
    column = cells if isinstance(cells, np.ndarray) else np.array(cells, dtype=object)
    library(cells=column.copy, count=count)
    size_limit(limit)
    assert evaluate_expression(f"count({call})", {}) == 1
    with pytest.raises(MemoryError, match=HELD_ERROR.format(held=r"\d+", bound=MEBIBYTE, limit=limit)):
        evaluate_expression(f"count({call}, {call}, {call})", {})


@pytest.mark.parametrize(
    "call, cells, limit",
    [
        ("str_slice(cells(), 0)", MADE, 0),
        ('regex(cells(), ".+")', MADE, 0),
        ('regex(cells(), "z", "replace", "y")', MADE, 0),
        ("expand_tabs(cells())", MADE, 0),
        # The pass takes what the limit lets through: five thousand texts of five characters and a none.
        ("str_normalize(cells())", np.array(["abcde"] * FIVE_THOUSAND + [None], dtype=object), 25001),
    ],
)
def test_a_text_a_pass_gives_back_as_it_was_given_is_not_counted(size_limit, library, monkeypatch, call, cells, limit):
    # Each call's result holds the very texts of the column: six of them
    # hold no more than one.
    library(cells=cells.copy, count=count)
    size_limit(limit)
    assert evaluate_expression("count(" + ", ".join([call] * 6) + ")", {}) == 6


def host_bytes(text):
    """The bytes the bound counts for one host text."""
    widest = max(map(ord, text), default=0)
    return 64 + (len(text) + 1) * (1 if widest < 0x100 else 2 if widest < 0x10000 else 4)


# About three mebibytes of texts each, a none among them: handed over a
# mebibyte at a time by the passes that count as they make.
LONG = [f"{k:05d}" + "a" * 145 for k in range(15_000)]


# The passes' walks: the cell by cell calls of the lifting, or its copy.
WALKED = {
    "slice_each": "_native",
    "extract_each": "_native",
    "substitute_each": "_native",
    "expand_each": "_native",
    "cnpj_cells": "_native",
    "format_amounts": "_native",
    "search_cells": "_kernels",
    "normalize_cells": "_kernels",
}


@pytest.mark.parametrize("walked", [False, True], ids=["pass", "walk"])
@pytest.mark.parametrize(
    "name, cells, args, declined",
    [
        # Every text given back as it is: none counted.
        ("str_slice", [*LONG, None, LONG[0]], (0,), "slice_each"),
        ("str_slice", [*LONG, None], (1,), "slice_each"),
        ("regex", [*LONG, None], ("a+",), "extract_each"),
        ("regex", [*LONG, None], ("0", "replace", "z"), "substitute_each"),
        ("expand_tabs", ["\tab" * 40] * 15_000 + [None, "no tab"], (2,), "expand_each"),
        ("format_cnpj", ["11.222.333/0001-81"] * 40_000 + [None], (), "cnpj_cells"),
        ("sanitize_cnpj", ["\xa011222333000181"] * 40_000 + [None], (), "cnpj_cells"),
        ("to_format", [1.0, 22.0] * 20_000 + [None], ("N0",), "format_amounts"),
        ("regex", np.array([*LONG, "z"]), ("a+",), "search_cells"),
        ("str_normalize", ["\xc3\xe9" * 50] * 15_000 + [None, "ascii"], (), "normalize_cells"),
    ],
)
def test_each_host_text_made_is_counted_once_and_no_cell_given(
    size_limit, monkeypatch, name, cells, args, declined, walked
):
    from zentrim.sdk.engines.expression.functions import _native
    from zentrim.sdk.engines.expression.functions import string as text_module

    if walked:
        owner = _native if WALKED[declined] == "_native" else text_module._kernels
        monkeypatch.setattr(owner, declined, lambda *args, **kwargs: None)
    handed = []
    monkeypatch.setattr(_held_bytes, "_held", handed.append)
    size_limit(None)
    column = cells if isinstance(cells, np.ndarray) else np.array(cells, dtype=object)
    result = get_functions()[name](column, *args)
    assert result.dtype == object
    made = [
        text
        for text, cell in zip(result.tolist(), column.tolist(), strict=True)
        if type(text) is str and text is not cell
    ]
    assert sum(handed) == sum(map(host_bytes, made))
    if made and not walked and declined not in ("search_cells", "normalize_cells"):
        # Handed over a mebibyte at a time: a refusal comes before the rest are made.
        assert len(handed) >= 3
        assert all(MEBIBYTE <= size < MEBIBYTE + max(map(host_bytes, made)) for size in handed[:-1])


@pytest.mark.parametrize(
    "name, cells, args",
    [
        ("format_cnpj", ["11.222.333/0001-81"] * 13_000 + [None], ()),
        ("sanitize_cnpj", ["\xa011222333000181"] * 14_000 + [None], ()),
        ("str_slice", [*LONG[:5000], None], (1,)),
        ("to_format", [1.0, 22.0] * 8_000 + [None], ("N0",)),
        ("expand_tabs", ["\tab" * 40] * 5_000 + [None], (2,)),
        ("str_concat", [*LONG[:5000], "b" * 40_000, None], ("x",)),
    ],
)
def test_a_refusal_in_the_middle_of_a_pass_leaves_no_text_behind(size_limit, monkeypatch, name, cells, args):
    size_limit(None)
    column = np.array(cells, dtype=object)
    function = get_functions()[name]
    # The sizes of the texts the pass makes: a text left behind is one of those.
    made = np.asarray(function(column, *args), dtype=object).ravel().tolist()
    sizes = {sys.getsizeof(text) for text in made if isinstance(text, str)}

    def refuse(size):
        raise MemoryError("refused")

    monkeypatch.setattr(_held_bytes, "_held", refuse)

    def refused():
        try:
            function(column, *args)
        except MemoryError as error:
            return str(error)
        return None

    assert [refused() for _ in range(20)] == ["refused"] * 20
    # Only what the library's code and this test allocate: a test runner's own threads (pytest-xdist's channel)
    # allocate texts of any size meanwhile.
    ours = (tracemalloc.Filter(True, "*/zentrim/*"), tracemalloc.Filter(True, __file__))

    def texts_held():
        return Counter(trace.size for trace in tracemalloc.take_snapshot().filter_traces(ours).traces)

    tracemalloc.start()
    try:
        gc.collect()
        before = texts_held()
        assert [refused() for _ in range(20)] == ["refused"] * 20
        gc.collect()
        after = texts_held()
    finally:
        tracemalloc.stop()
    # A text kept by a reference no one holds would stay behind at each refusal. What the host keeps of its
    # own (Python 3.13's interpreter grows a little at some refusals) is not a text of the pass.
    left = {size: after[size] - before[size] for size in sizes if after[size] > before[size]}
    assert sum(left.values()) < 10, left


@pytest.mark.parametrize("walked", [False, True], ids=["pass", "walk"])
@pytest.mark.parametrize("held, refused", [(0, False), (600_000, True)])
def test_the_amounts_raise_their_flags_before_a_refusal_as_the_walk_does(
    size_limit, library, monkeypatch, walked, held, refused
):
    from zentrim.sdk.engines.expression.functions import _native

    if walked:
        monkeypatch.setattr(_native, "format_amounts", lambda *args, **kwargs: None)
    library(cells=np.array([1.25, 22.5] * FIVE_THOUSAND + [None], dtype=object).copy, count=count, keep=keep)
    size_limit(16000)
    # The texts of the call itself pass the bound, beside what is held already.
    formula = f'count(keep({held}), to_format(cells(), "N0"))'
    with decimal.localcontext() as context:
        context.clear_flags()
        if refused:
            with pytest.raises(MemoryError, match=HELD_ERROR.format(held=r"\d+", bound=MEBIBYTE, limit=16000)):
                evaluate_expression(formula, {})
        else:
            assert evaluate_expression(formula, {}) == 2
        raised = {signal for signal, up in context.flags.items() if up}
    assert raised == {decimal.FloatOperation, decimal.Inexact, decimal.Rounded}


def test_the_rows_str_concat_writes_in_python_count_too(size_limit, library, monkeypatch):
    from zentrim.sdk.engines.expression.functions import string as text_module

    # A replaced cast sends the rows through the Python route.
    cast = text_module.cast_np_array
    monkeypatch.setattr(text_module, "cast_np_array", lambda value: cast(value))
    library(cells=np.array(["a"] * FIVE_THOUSAND + ["b" * 5000, None], dtype=object).copy, count=count)
    size_limit(16000)
    call = 'str_concat(cells(), "x")'
    assert evaluate_expression(f"count({call})", {}) == 1
    with pytest.raises(MemoryError, match=HELD_ERROR.format(held=r"\d+", bound=MEBIBYTE, limit=16000)):
        evaluate_expression(f"count({call}, {call}, {call})", {})
    monkeypatch.setattr(_held_bytes, "_held", lambda size: None)
    assert evaluate_expression(f"count({call}, {call}, {call})", {}) == 3


# ---------------------------------------------------------------- broadcasts

OPERATORS = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", "and", "or"]
N = 40  # an n x 1 column against n cells: n * n cells, past the limit of L for L + 8 * n < n * n
BROADCAST_REFUSING = N * N - 8 * N - 1


@pytest.mark.parametrize("mode", [True, False], ids=["array mode", "per operator"])
@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("operator", OPERATORS)
def test_a_two_dimensional_broadcast_is_weighed_before_numpy_builds_it(size_limit, monkeypatch, mode, route, operator):
    x = np.arange(1.0, N + 1)
    # solve answers no array of arrays: there, its length.
    formula = f'apply(x, "tile", 1) {operator} x'
    if route.startswith("solve"):
        formula = f"len({formula})"
    column = x.reshape(N, 1)
    expected = {
        "+": column + x,
        "-": column - x,
        "*": column * x,
        "/": column / x,
        "//": column // x,
        "%": column % x,
        "==": column == x,
        "!=": column != x,
        "<": column < x,
        "<=": column <= x,
        ">": column > x,
        ">=": column >= x,
        "and": np.logical_and(column, x),
        "or": np.logical_or(column, x),
    }[operator]
    run = ROUTES[route]
    with array_mode(mode):
        size_limit(BROADCAST_REFUSING)
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(BROADCAST_REFUSING)) as refused:
            run(formula, {"x": x}, monkeypatch)
        assert f"repetition of {N * N} " in str(refused.value)
        size_limit(BROADCAST_REFUSING + 1)
        got = run(formula, {"x": x}, monkeypatch)
    if route.startswith("solve"):
        assert got == N
    else:
        assert got.dtype == expected.dtype and np.array_equal(got, expected)


@pytest.mark.parametrize("route", ROUTES)
def test_a_nested_list_written_in_a_formula_is_weighed_when_broadcast(size_limit, monkeypatch, route):
    size_limit(100)
    with pytest.raises(MemoryError, match=re.escape("repetition of 300 characters or items exceeds the limit of 100")):
        ROUTES[route]("len([[1], [1], [1]] + tile([1], 100))", {}, monkeypatch)
    assert ROUTES[route]("len([[1], [1], [1]] + tile([1], 33))", {}, monkeypatch) == 3


# ---------------------------------------------------------------- joins

ONE = np.array(["a"], dtype=object)  # one character given: the limit of 1000 allows 1008


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula, answer, refused",
    [
        ("len(concatenate(tile(o, 400), tile(o, 400)))", 800, None),
        ("len(concatenate(tile(o, 400), tile(o, 400), tile(o, 400)))", None, 1200),
        ("len(append(tile(o, 400), tile(o, 600)))", 1000, None),
        ("len(append(tile(o, 400), tile(o, 700)))", None, 1100),
        ('len(insert(tile(["a"], 300), 1, tile(["bb"], 200)))', 500, None),
        ('len(insert(tile(["a"], 400), 1, tile(["bb"], 200)))', None, 1200),
        ("len([tile(o, 500), tile(o, 500)])", 2, None),
        ("len([tile(o, 500), tile(o, 500), tile(o, 500)])", None, 1500),
    ],
)
def test_a_join_of_what_the_formula_built_is_weighed(size_limit, monkeypatch, route, formula, answer, refused):
    size_limit(1000)
    run = ROUTES[route]
    if refused is None:
        assert run(formula, {"o": ONE}, monkeypatch) == answer
        return
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(1000)) as error:
        run(formula, {"o": ONE}, monkeypatch)
    assert f"repetition of {refused} " in str(error.value)


GIVEN = np.arange(2000.0)  # at a limit of 0 the allowance is 16,000 cells


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula, answer",
    [
        # Parts the caller gave (or views of them) are never refused, however many.
        ("len(concatenate(" + ", ".join(["x"] * 10) + "))", 20_000),
        ("len(concatenate(" + ", ".join(["slice(x, 1)"] * 10) + "))", 19_990),
        ("len(append(x, concatenate(x, x, x, x, x, x, x, x)))", None),
        ("len([" + ", ".join(["x"] * 10) + "])", 10),
        # A part the formula built is not: 22,000 cells past the 16,000.
        ("len(concatenate(" + ", ".join(["x"] * 9) + ", tile(x, 2)))", None),
    ],
)
def test_only_the_parts_given_count_as_their_own_allowance(size_limit, monkeypatch, route, formula, answer):
    size_limit(0)
    run = ROUTES[route]
    if answer is None:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(0)):
            run(formula, {"x": GIVEN}, monkeypatch)
    else:
        assert run(formula, {"x": GIVEN}, monkeypatch) == answer


class Inputs(Mapping):
    """A mapping of the caller's own, which answers through its own code."""

    def __init__(self, values):
        self.values_ = values

    def __getitem__(self, name):
        return self.values_[name]

    def __iter__(self):
        return iter(self.values_)

    def __len__(self):
        return len(self.values_)


def test_the_parts_given_through_a_mapping_of_the_callers_own_count_alike(size_limit):
    size_limit(0)
    formula = "len(concatenate(" + ", ".join(["x"] * 10) + "))"
    assert evaluate_expression(formula, Inputs({"x": GIVEN})) == 20_000
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(0)):
        evaluate_expression(formula.replace("x))", "tile(x, 2)))"), Inputs({"x": GIVEN}))


# ---------------------------------------------------------------- object arrays repeated cell by cell

WORDS = np.array(["ab", "c"] * 5, dtype=object)  # 15 characters
COUNTS = np.array([3, 1] * 5, dtype=object)  # 10 cells


@pytest.mark.parametrize("route", ["program", "python", "by hand"])
@pytest.mark.parametrize(
    "formula, inputs, size",
    [
        # Each cell repeated by Python's `*`: 300 characters for the 16 given, past 171 + 128.
        ("o * n", {"o": WORDS, "n": 20}, 300),
        ("n * o", {"o": WORDS, "n": np.int64(20)}, 300),
        # Integer cells repeating a text of 30 characters: 90 for each 3 and 30 for each 1, five times.
        ('o * "' + "x" * 30 + '"', {"o": COUNTS}, 600),
        # Cell by cell against an array of as many counts: 2*20 + 1*40, five times.
        ("o * k", {"o": WORDS, "k": np.array([20, 40] * 5)}, 400),
    ],
)
def test_an_object_array_repeating_its_cells_is_weighed_whole(size_limit, monkeypatch, route, formula, inputs, size):
    run = ROUTES[route]
    size_limit(None)
    expected = run(formula, inputs, monkeypatch)
    assert sum(map(len, expected)) == size
    refusing = size - 8 * sum(_native_given(value) for value in inputs.values()) - 1
    size_limit(refusing)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(refusing)) as refused:
        run(formula, inputs, monkeypatch)
    assert f"repetition of {size} " in str(refused.value)
    size_limit(refusing + 1)
    assert list(run(formula, inputs, monkeypatch)) == list(expected)


def _native_given(value):
    """The characters or cells of a value given, as the evaluation counts them."""
    if isinstance(value, np.ndarray) and value.dtype == object:
        return sum(len(cell) if isinstance(cell, str) else 1 for cell in value)
    return np.size(value)


# ---------------------------------------------------------------- numbers written as texts

NUMBERS = np.arange(100.0) + 0.123456789  # 100 cells, each written in 11 or 12 characters


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula, limit, answer",
    [
        # The caller's numbers count 32 characters each: written whole at a limit of 0.
        ('len(regex(x, "^", "sub", ""))', 0, 100),
        ("len(str_concat(x, x))", 0, 100),
        ('len(to_format(x, "N2"))', 0, 100),
        # The formula's own are weighed as written: 2,400 characters past 1,000 + 800.
        ('len(regex(tile(x, 2), "^", "sub", ""))', 1000, None),
        ("len(str_concat(tile(x, 2), tile(x, 2)))", 1000, None),
        ('len(regex(tile(x, 2), "^", "sub", ""))', 1600, 200),
        # 4,760 characters within 4,000 + 800.
        ("len(str_concat(tile(x, 2), tile(x, 2)))", 4000, 200),
    ],
)
def test_numbers_the_formula_built_are_weighed_as_they_are_written(
    size_limit, monkeypatch, route, formula, limit, answer
):
    size_limit(limit)
    run = ROUTES[route]
    if answer is None:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)):
            run(formula, {"x": NUMBERS}, monkeypatch)
    else:
        assert run(formula, {"x": NUMBERS}, monkeypatch) == answer


# ---------------------------------------------------------------- the record of the data given


def test_two_threads_walking_one_evaluator_each_keep_their_record(size_limit, library):
    walking = threading.Event()
    release = threading.Event()
    answers = {}

    def wait_here():
        walking.set()
        release.wait(10)
        return 1

    library(wait_here=wait_here)
    size_limit(100)
    x = np.arange(10.0)  # 10 cells: the allowance is 180
    evaluator = Eval({"x": x})

    def first():
        answers["first"] = evaluator.visit(parse_expression("wait_here()"))

    thread = threading.Thread(target=first)
    thread.start()
    try:
        assert walking.wait(10)
        # 5,120 cells from 10: refused here as on any thread.
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(100)):
            evaluator.visit(parse_expression("len(tile(tile(tile(x, 8), 8), 8))"))
        assert evaluator.visit(parse_expression("len(tile(x, 18))")) == 180
    finally:
        release.set()
        thread.join()
    assert answers == {"first": 1}


@pytest.mark.parametrize("route", ROUTES)
def test_a_walk_by_hand_inside_an_evaluation_keeps_its_own_record(size_limit, library, monkeypatch, route):
    y = np.arange(1000.0)

    def walk_other():
        # Library code walking a formula of its own over data of its own:
        # 8,000 cells from the 1,000 it gave, within 100 and eight times them.
        return Eval({"y": y}).visit(parse_expression("len(tile(y, 8))"))

    library(walk_other=walk_other)
    size_limit(100)
    assert ROUTES[route]("walk_other() + len(x)", {"x": np.arange(10.0)}, monkeypatch) == 8010


TEXTS = np.array(["a"] * 1000)


@pytest.mark.parametrize(
    "call, shape",
    [
        (lambda: get_functions()["concatenate"](TEXTS, TEXTS, TEXTS), (3000,)),
        (lambda: get_functions()["append"](TEXTS, TEXTS), (2000,)),
        # The inserted texts widen every cell: 2,000 cells of 20 characters
        # from 21,000 characters given, as a list or as an array.
        (lambda: get_functions()["insert"](TEXTS, 0, ["b" * 20] * 1000), (2000,)),
        (lambda: get_functions()["insert"](TEXTS, 0, np.array(["b" * 20] * 1000)), (2000,)),
        # Numbers given are written as texts whatever they hold.
        (lambda: get_functions()["str_concat"](np.arange(600.0), np.arange(600.0)), (600,)),
    ],
)
def test_a_function_called_on_its_own_counts_its_arguments_as_given(size_limit, call, shape):
    size_limit(0)
    assert call().shape == shape


@pytest.mark.parametrize(
    "text, template, answer",
    [
        # 65 characters from 18 characters of arguments: within 8 times them.
        ("abcde", "-" * 10, "-" * 10 + "".join(c + "-" * 10 for c in "abcde")),
        # 2,600 characters from 103: past 824.
        ("a" * 50, "-" * 50, None),
    ],
)
def test_regex_called_on_its_own_counts_every_argument_as_given(size_limit, text, template, answer):
    size_limit(0)
    if answer is None:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(0)):
            func_regex(text, "", "sub", template)
    else:
        assert func_regex(text, "", "sub", template) == answer
        assert Expression().solve('regex(t, "", "sub", v)', {"t": text, "v": template}) == answer


# ---------------------------------------------------------------- at real size, in a capped child

MEASURED = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import numpy as np
from zentrim.sdk.engines.expression import Expression, _native
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

_native.use_array_mode({mode})
inputs = {inputs}
run = {{
    "program": lambda: evaluate_expression({formula!r}, inputs),
    "walk": lambda: Eval(inputs).visit(parse_expression({formula!r})),
    "solve": lambda: Expression().solve({formula!r}, inputs),
}}[{route!r}]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    print("answered", run())
except MemoryError as error:
    print("refused", error)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""


def joined(terms):
    return "len(concatenate(" + ", ".join(["tile(o, 10000000)"] * terms) + "))"


def measured(formula, inputs, route="program", mode=True):
    done = run_child(MEASURED.format(formula=formula, inputs=inputs, route=route, mode=mode))
    assert done.returncode == 0, done.stderr[-2000:]
    answer, grown_mb = done.stdout.splitlines()
    return answer, int(grown_mb)


@pytest.mark.skipif(under_address_sanitizer(), reason="AddressSanitizer cannot run under an address-space cap")
@pytest.mark.parametrize(
    "formula, inputs, route, mode",
    [
        ('len(apply(x, "tile", 1) + x)', "{'x': np.arange(20_000.0)}", "program", True),
        ('len(apply(x, "tile", 1) + x)', "{'x': np.arange(20_000.0)}", "program", False),
        ('len(apply(x, "tile", 1) < x)', "{'x': np.arange(20_000.0)}", "walk", True),
        ('len(apply(x, "tile", 1) * x)', "{'x': list(range(20_000))}", "solve", False),
        ("len([[1], [1], [1]] + tile([1], 10000000))", "{}", "program", True),
        ("len([" + ", ".join(["tile(o, 10000000)"] * 16) + "])", "{'o': np.array(['a'], dtype=object)}", "solve", True),
        (
            "len(str_concat(" + ", ".join(["tile(x, 18)"] * 8) + "))",
            "{'x': np.arange(1_000_000.0) + 0.5}",
            "program",
            True,
        ),
        # Millions of host texts mapped from a small uneven column, two sets held at once.
        (
            "len(upper(tile(o, 5000000)) == lower(tile(o, 5000000)))",
            "{'o': np.array(['x', None], dtype=object)}",
            "solve",
            True,
        ),
    ],
)
def test_hostile_shapes_are_refused_in_the_limits_words_before_they_take_a_gigabyte(formula, inputs, route, mode):
    answer, grown_mb = measured(formula, inputs, route, mode)
    assert answer.startswith("refused ") and "(settings.ENGINES_EXPRESSION_REPETITION_LIMIT)" in answer, answer
    assert grown_mb < 1024


@pytest.mark.skipif(under_address_sanitizer(), reason="AddressSanitizer cannot run under an address-space cap")
def test_the_growth_of_a_join_does_not_rise_with_its_length():
    grown = []
    for terms, route in [(8, "program"), (32, "walk"), (128, "program")]:
        answer, grown_mb = measured(joined(terms), "{'o': np.array(['a'], dtype=object)}", route)
        assert answer.startswith("refused ") and "(settings.ENGINES_EXPRESSION_REPETITION_LIMIT)" in answer, answer
        grown.append(grown_mb)
    assert max(grown) < 1024 and max(grown) - min(grown) < 128, grown


CALLERS_COLUMNS = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
import numpy as np, pandas as pd
from zentrim.sdk.engines.expression import Expression

names = ["Itau Unibanco Holding S.A.", "Vale", "Petroleo Brasileiro S.A. - Petrobras", " Ambev "]
s = pd.Series(names * 500_000).to_numpy()
t = pd.Series(names[::-1] * 500_000).to_numpy()
a, b, c, d = (np.arange(2_000_000.0) + k for k in range(4))
x = np.random.default_rng(0).normal(size=5_000_000)
group = np.arange(2_000_000) % 1000
# Uneven: host texts at every step, each step's counted to the end.
u = s[:1_000_000].copy()
u[0] = "Ação " * 1040
cases = [
    ("str_len(title(lower(strip(u))))", {{"u": u}}),
    ('title(lower(swapcase(replace(strip(u), "a", "4"))))', {{"u": u}}),
    ('upper(strip(s)) + " - " + lower(t)', {{"s": s, "t": t}}),
    ("concatenate(a, b, c, d)", {{"a": a, "b": b, "c": c, "d": d}}),
    ("len([a, b, c])", {{"a": a[:1_000_000], "b": b[:1_000_000], "c": c[:1_000_000]}}),
    ('group_by(g, a, "sum")', {{"g": group, "a": a}}),
    ("((x * 2 + 1) / 3 - x) * (x > 0) + abs(x) - x * x + 4", {{"x": x}}),
]
for formula, inputs in cases:
    got = Expression().solve(formula, inputs)
    print(formula, got if isinstance(got, int) else len(got))
"""


@pytest.mark.skipif(under_address_sanitizer(), reason="AddressSanitizer cannot run under an address-space cap")
def test_a_callers_large_columns_through_ordinary_formulas_still_answer():
    done = run_child(CALLERS_COLUMNS.format())
    assert done.returncode == 0, done.stderr[-3000:]
    assert [line.rsplit(" ", 1)[1] for line in done.stdout.splitlines()] == [
        "1000000",
        "1000000",
        "2000000",
        "8000000",
        "3",
        "1000",
        "5000000",
    ]


# A caller's columns of a million cells with a none among them, through each
# pass that makes host texts: counted, they stay well within the allowance
# for the data given.
CALLERS_HOST_TEXTS = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
import numpy as np, pandas as pd
from zentrim.sdk.engines.expression import Expression

names = ["Itau Unibanco Holding S.A.", "Vale", "Petroleo Brasileiro S.A. - Petrobras", " Ambev\t"]
s = pd.Series(names * 250_000).to_numpy()
s[1] = None
u = s.copy()
u[0] = "Ação " * 1040
cnpjs = pd.Series(["11.222.333/0001-81", "11222333000181"] * 500_000).to_numpy()
cnpjs[1] = None
amounts = (np.arange(1_000_000) * 1.25).astype(object)
amounts[1] = None
dates = pd.Series(["20230704", "20240229 12:30:00"] * 500_000).to_numpy()
dates[1] = None
days = (np.arange(1_000_000) % 1000 + 738000).astype(object)
days[1] = None
fixed = np.array(names * 250_000)
cases = [
    ("str_slice(s, 1)", {{"s": s}}),
    ('regex(s, "[A-Za-z]+")', {{"s": s}}),
    ('regex(s, "a", "replace", "4")', {{"s": s}}),
    ("expand_tabs(s)", {{"s": s}}),
    ("str_normalize(u)", {{"u": u}}),
    ('str_concat(u, " - ", s)', {{"u": u, "s": s}}),
    ('regex(fixed, "Pe[a-z]+")', {{"fixed": fixed}}),
    ("format_cnpj(c)", {{"c": cnpjs}}),
    ('to_format(x, "N2")', {{"x": amounts}}),
    ('to_date_format(d, "%d/%m/%Y %H:%M")', {{"d": dates}}),
    ("get_month_name(d)", {{"d": dates}}),
    ("from_ordinal_days(n)", {{"n": days}}),
]
for formula, inputs in cases:
    got = Expression().solve(formula, inputs)
    print(formula, len(got))
"""


@pytest.mark.skipif(under_address_sanitizer(), reason="AddressSanitizer cannot run under an address-space cap")
def test_a_callers_large_columns_through_the_passes_that_make_host_texts_still_answer():
    done = run_child(CALLERS_HOST_TEXTS.format())
    assert done.returncode == 0, done.stderr[-3000:]
    assert [line.rsplit(" ", 1)[1] for line in done.stdout.splitlines()] == ["1000000"] * 12


# ---------------------------------------------------------------- join a run at a time


@pytest.mark.parametrize("run", [1, 3, 4])
def test_join_of_a_long_array_a_run_at_a_time_gives_the_same_text(size_limit, monkeypatch, run):
    from zentrim.sdk.engines.expression.functions import string as text_module

    monkeypatch.setattr(text_module, "_JOINED_RUN", run)
    rng = np.random.default_rng(run)
    size_limit(None)
    for cells in range(14):
        texts = np.array(["".join(rng.choice(list("ab c,"), size=rng.integers(0, 5))) for _ in range(cells)])
        numbers = rng.normal(size=cells)
        for delimiter in [",", "", " - "]:
            assert text_module.func_join(texts, delimiter) == delimiter.join(texts.tolist())
            assert text_module.func_join(numbers, delimiter) == delimiter.join(map(str, numbers.tolist()))
            assert evaluate_expression("join(x, d)", {"x": texts, "d": delimiter}) == delimiter.join(texts.tolist())


@pytest.mark.parametrize("run", [4, 10**6])
def test_join_of_a_long_array_weighs_its_delimiters_on_either_path(size_limit, monkeypatch, run):
    from zentrim.sdk.engines.expression.functions import string as text_module

    monkeypatch.setattr(text_module, "_JOINED_RUN", run)
    texts = np.array(["a"] * 10)
    # Nine delimiters of 100 characters: past 739 + 8 * 20, for the 20 given (cells and characters).
    size_limit(739)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(739)):
        text_module.func_join(texts, "-" * 100)
    size_limit(740)
    assert text_module.func_join(texts, "-" * 100) == ("-" * 100).join(["a"] * 10)
