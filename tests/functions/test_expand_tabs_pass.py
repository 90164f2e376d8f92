"""expand_tabs over a caller's object column in one pass, against the text lifting's route through a copy."""

import random

import numpy as np
import pytest

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _held_bytes, _native, _size_limit, _text_routines, _width_rule
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import string_vectorize

from comparisons import assert_same_outcome, outcome

ALPHABET = "ab \t\t\n\rçσ\U0001f600\x00"
TAB_SIZES = [-1, 0, 1, 2, 3, 8, True]


def through_the_copy(column, tab_size):
    return string_vectorize(text_module._tabs_expanded, None, column, int(tab_size))


def random_column(rng):
    cells = ["".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12))) for _ in range(rng.choice([1, 2, 7, 40]))]
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    if rng.random() < 0.6:
        column[rng.randrange(len(cells))] = None
    return column


@pytest.mark.parametrize("seed", range(10))
def test_expanded_columns_are_the_route_s(seed):
    column = random_column(random.Random(seed))
    before = column.tolist()
    for tab_size in TAB_SIZES:
        got = outcome(text_module.func_expand_tabs, column, tab_size)
        assert_same_outcome(got, outcome(through_the_copy, column, tab_size), (column.tolist(), tab_size))
        if got.error is None:
            assert [type(cell) for cell in got.value.tolist()] == [type(cell) for cell in column.tolist()]
    assert column.tolist() == before


@pytest.mark.parametrize(
    "cells",
    [
        [None, None],
        ["a\t", 5],
        ["\t", Date(2024, 1, 31), None],
        ["a\tb", "x\t\x00"],
        ["b\x00\t", "\x00\t\t", None],
        [""],
        [],
    ],
)
def test_other_columns_are_the_route_s(cells):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for tab_size in (2, 0):
        assert_same_outcome(
            outcome(text_module.func_expand_tabs, column, tab_size), outcome(through_the_copy, column, tab_size)
        )


@pytest.mark.parametrize("limit, refused", [(1000, True), (None, False)])
def test_a_wide_expansion_is_refused_alike(size_limit, limit, refused):
    # One text of 100 tabs at 50 columns each widens every cell to 5,000.
    column = np.array(["\t" * 100] + ["a", None] * 50, dtype=object)
    size_limit(limit)
    got = outcome(text_module.func_expand_tabs, column, 50)
    assert_same_outcome(got, outcome(through_the_copy, column, 50))
    assert (got.error is not None and got.error[0] is MemoryError) == refused
    if not refused:
        assert Expression().solve("expand_tabs(s, 50)", {"s": column})[0] == " " * 5000


def calling(original, seen):
    def call(*args, **kwargs):
        seen.append(1)
        return original(*args, **kwargs)

    return call


@pytest.mark.parametrize(
    "owner, name",
    [
        (text_module, "string_vectorize"),
        (text_module, "_tabs_expanded"),
        (_text_routines, "_check_width"),
        (_text_routines, "_narrowed"),
        (np.char, "expandtabs"),
        (np.char, "count"),
        (np.char, "str_len"),
        (text_module._kernels, "narrow"),
        (_size_limit, "check_cells"),
        (_size_limit, "size_of"),
        (_size_limit, "width"),
        (text_module._lifting, "_runs_of_like_length"),
        (_native, "uneven_runs"),
        (_native, "text_bytes"),
        (_held_bytes, "hold_texts"),
        (_held_bytes, "hold"),
        (_width_rule, "fits_fixed_width"),
    ],
)
def test_a_replaced_name_of_the_route_is_called(monkeypatch, owner, name):
    seen = []
    monkeypatch.setattr(owner, name, calling(getattr(owner, name), seen))
    # An even column and one too uneven for one copy, each read by the names of its own route.
    column = np.array(["a\tb", None, "\tc"], dtype=object)
    uneven = np.array(["a\tb", "d"] * 300 + ["\tc" * 2000], dtype=object)
    assert text_module.func_expand_tabs(column, 2).tolist() == ["a b", None, "  c"]
    assert text_module.func_expand_tabs(uneven, 2).tolist() == ["a b", "d"] * 300 + [("\tc" * 2000).expandtabs(2)]
    assert seen


def test_the_pass_answers_a_column_of_texts_and_nones(monkeypatch):
    answers = []
    pass_ = _native.expand_each

    def recorded(*args):
        answer = pass_(*args)
        answers.append(answer is not None)
        return answer

    monkeypatch.setattr(text_module._native, "expand_each", recorded)
    assert text_module.func_expand_tabs(np.array(["a\tb", None], dtype=object), 2).tolist() == ["a b", None]
    assert text_module.func_expand_tabs(np.array(["a\tb", "c"], dtype=object), 2).tolist() == ["a b", "c"]
    assert answers == [True, True]


class Spy:
    """A stand-in for a module that records the attributes read through it."""

    def __init__(self, module):
        self._module = module
        self.read = []

    def __getattr__(self, name):
        self.read.append(name)
        return getattr(self._module, name)


@pytest.mark.parametrize("name, read", [("np", "char"), ("_size_limit", "width"), ("_kernels", "narrow")])
def test_a_replaced_module_of_the_route_is_read(monkeypatch, name, read):
    spy = Spy(getattr(_text_routines, name))
    monkeypatch.setattr(_text_routines, name, spy)
    column = np.array(["a\tb", None, "\tc"], dtype=object)
    assert text_module.func_expand_tabs(column, 2).tolist() == ["a b", None, "  c"]
    assert read in spy.read


@pytest.mark.parametrize("tab_size", [2**63, 2**64, -(2**63) - 1, -(2**64)])
@pytest.mark.parametrize(
    "value",
    [
        "a\tb",
        "abc",
        None,
        ["a\tb", "c"],
        ["abc"],
        [None],
        np.array(["a\tb", "c"]),
        np.array(["abc"]),
        np.array(["a\tb", None], dtype=object),
    ],
    ids=repr,
)
def test_a_tab_size_past_64_bits_is_refused_alike_over_every_value(value, tab_size):
    # Over one text, a list, a column, with a tab or none, at the edge past numpy's tab sizes either way.
    message = rf"^tab size {tab_size} is out of range: expand_tabs takes one from -2\*\*63 to 2\*\*63 - 1$"
    with pytest.raises(OverflowError, match=message):
        Expression().solve(f"expand_tabs(x, {tab_size})", {"x": value})
    with pytest.raises(OverflowError, match=message):
        text_module.func_expand_tabs(value, tab_size)


@pytest.mark.parametrize("tab_size", [2**63 - 1, -(2**63)])
def test_the_widest_tab_sizes_numpy_takes_answer_or_are_refused_by_the_limit(tab_size):
    engine = Expression()
    assert engine.solve(f"expand_tabs(x, {tab_size})", {"x": ["abc", None]}) == ["abc", None]
    assert engine.solve(f"expand_tabs(x, {tab_size})", {"x": "abc"}) == "abc"
    if tab_size > 0:
        with pytest.raises(MemoryError):
            engine.solve(f"expand_tabs(x, {tab_size})", {"x": ["a\tb"]})
    else:
        assert engine.solve(f"expand_tabs(x, {tab_size})", {"x": ["a\tb"]}) == ["ab"]


@pytest.mark.parametrize("value", [[], np.array([], dtype=str), np.array([], dtype=object)], ids=repr)
def test_no_cells_answer_whatever_the_tab_size(value):
    assert Expression().solve("expand_tabs(x, 18446744073709551616)", {"x": value}) == []


def uneven_column(rng):
    """Short cells and one long one (too uneven for one fixed-width copy), some with tabs, trailing NULs or
    none among them."""
    cells = ["".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 9))) for _ in range(rng.randint(1, 300))]
    cells.insert(rng.randrange(len(cells) + 1), "".join(rng.choice("ab\t\n") for _ in range(rng.randint(2000, 4000))))
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for _ in range(rng.choice([0, 0, 1, 5])):
        column[rng.randrange(len(cells))] = None
    return column


def recorded(monkeypatch, call, patch_check):
    """What ``call`` gives, and the size checks (through the recorder handed to ``call``, and through
    ``_size_limit.check_cells`` itself where ``patch_check``) and the held bytes it asked for, in order."""
    checks, held = [], []
    check, hold = _size_limit.check_cells, _held_bytes._held

    def recording_check(*args):
        checks.append(args)
        return check(*args)

    if patch_check:
        monkeypatch.setattr(_size_limit, "check_cells", recording_check)
    monkeypatch.setattr(_held_bytes, "_held", lambda size: (held.append(size), hold(size))[1])
    try:
        return outcome(call, recording_check), checks, held
    finally:
        monkeypatch.setattr(_size_limit, "check_cells", check)
        monkeypatch.setattr(_held_bytes, "_held", hold)


@pytest.mark.parametrize("seed", range(12))
def test_an_uneven_column_is_answered_weighed_and_held_as_the_runs_route_does(monkeypatch, seed):
    rng = random.Random(seed)
    column = uneven_column(rng)
    before = column.tolist()
    for tab_size in TAB_SIZES:
        size = int(tab_size)
        got, checks, held = recorded(monkeypatch, lambda check, s=size: _native.expand_each(column, s, check), False)
        want, route_checks, route_held = recorded(monkeypatch, lambda check, s=size: through_the_copy(column, s), True)
        assert got.error is None and got.value is not None
        assert_same_outcome(got, want, (seed, tab_size))
        assert_same_outcome(outcome(text_module.func_expand_tabs, column, tab_size), want)
        assert checks == route_checks and (size > 1) == bool(checks)
        assert held == route_held
    assert column.tolist() == before


@pytest.mark.parametrize(
    "limit, refused", [(5000, "the first run"), (20000, "the long cell's"), (70000, None), (None, None)]
)
def test_each_run_of_an_uneven_column_is_refused_as_the_route_refuses_it(size_limit, limit, refused):
    # Runs of four lengths, in this order: 300 short texts, the long cell, 200 longer texts, a none.
    column = np.array(["a\tb"] * 300 + ["\t" * 1500] + ["abcdefgh\t"] * 200 + [None], dtype=object)
    size_limit(limit)
    got = outcome(text_module.func_expand_tabs, column, 50)
    assert_same_outcome(got, outcome(through_the_copy, column, 50))
    widest = {"the first run": 300 * 52, "the long cell's": 75000, None: None}[refused]
    assert (got.error and got.error[0]) is (refused and MemoryError)
    assert refused is None or str(widest) in got.error[1]


@pytest.mark.parametrize(
    "cells, tab_size, kind",
    [
        (["\t"] * 400 + ["x" * 3000], 3000, "U"),
        (["a\tb"] * 400 + ["x" * 3000], 4, "O"),
        (["\t"] * 400 + ["x" * 3000, None], 3000, "O"),
    ],
)
def test_the_results_of_an_uneven_column_are_texts_as_even_as_they_come_out(cells, tab_size, kind):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    got = text_module.func_expand_tabs(column, tab_size)
    assert got.dtype.kind == kind
    assert got.tolist() == [None if cell is None else cell.expandtabs(tab_size) for cell in cells]
    assert_same_outcome(outcome(lambda: got), outcome(through_the_copy, column, tab_size))


@pytest.mark.parametrize("count", [1, 1024, 1025, 3000])
@pytest.mark.parametrize("layout", ["reversed", "swapped bytes", "strided"])
def test_a_view_of_empty_texts_is_answered_as_the_route_answers_it(count, layout):
    # No character given: past 1,024 cells the route reads such a view as a column too uneven for one copy.
    texts = np.array([""] * count)
    view = {
        "reversed": texts[::-1],
        "swapped bytes": texts.astype(">U1"),
        "strided": np.array([""] * (2 * count))[::2],
    }[layout]
    for tab_size in (4, 0):
        got = outcome(text_module.func_expand_tabs, view, tab_size)
        assert_same_outcome(got, outcome(through_the_copy, view, tab_size), (count, layout))
        assert got.value.dtype.kind == ("U" if count <= 1024 else "O")


@pytest.mark.parametrize(
    "cells",
    [
        # Trailing NULs make a cell long (its run) while its copy keeps none of them (its run's width).
        ["a\tb"] * 300 + ["c\t" + "\x00" * 3000],
        ["a\tb", None] * 150 + ["\t" * 40 + "\x00" * 3000, "x" * 3000],
        ["\t\x00\x00"] * 400 + ["\U0001f600\t" * 900 + "\x00" * 900],
    ],
)
def test_a_cell_long_for_its_trailing_nuls_is_weighed_in_its_run_as_the_route_weighs_it(monkeypatch, cells):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    for tab_size in (8, 2):
        got, checks, held = recorded(
            monkeypatch, lambda check, s=tab_size: _native.expand_each(column, s, check), False
        )
        want, route_checks, route_held = recorded(
            monkeypatch, lambda check, s=tab_size: through_the_copy(column, s), True
        )
        assert got.value is not None
        assert_same_outcome(got, want, tab_size)
        assert (checks, held) == (route_checks, route_held)
