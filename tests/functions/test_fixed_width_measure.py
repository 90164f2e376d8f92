"""A fixed-width text cell's measure, the prefix test and the paddings that read no measure, against Python's own
reading and the copying route.

A cell of numpy's "<U" reads back without its trailing NULs (inner NULs
kept). Narrow columns are measured by one mask of their units, wide ones by a
walk back from their end, and `startswith` over a plain column compares its
prefix with each cell's first units without measuring it where the prefix
ends in a character other than NUL (a prefix's trailing NULs are no part of
it, as numpy's own prefix test reads them). Each is checked over random cells at the
widths either side of where the measures part, against the cells as numpy's
scalars give them. A padding over a plain column is weighed from the first
cell long enough for the size limit to let it through, and written in one
walk: it refuses exactly where the copying route refuses, as does a replacement that makes no text longer;
within an evaluation, whose data is the allowance, that holds for texts the formula made as well.
"""

import functools
import itertools
import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _size_limit
from zentrim.sdk.engines.expression.functions.base import get_functions

from comparisons import assert_same_outcome
from test_text_cell_pass import both_routes, routines_run
from test_text_cell_pass_fixed_width import layouts

FUNCTIONS = get_functions()
# Widths either side of the four-unit steps and of the 64 units one mask holds.
WIDTHS = [1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 63, 64, 65, 66, 127, 200]
LETTERS = "ab \x00Σ\U0001f600"


def random_cells(rng, width, count):
    """Texts up to `width` characters, NULs within and at their ends, the widest filling its cell."""
    cells = ["".join(rng.choice(LETTERS) for _ in range(rng.randrange(width + 1))) for _ in range(count)]
    cells.append("".join(rng.choice("ab") for _ in range(width)))
    return cells


LAYOUTS = ["plain", "every other", "reversed", "byte-swapped", "unaligned"]


def column_of(cells, layout):
    """The cells in one of the layouts a caller may hand over (the widest cell fills its width)."""
    return layouts(cells)[layout]


@pytest.mark.parametrize("width", WIDTHS)
def test_lengths_of_random_cells_are_python_s(width):
    rng = random.Random(width)
    for layout in LAYOUTS:
        column = column_of(random_cells(rng, width, 300), layout)
        want = [len(str(cell)) for cell in column]
        assert FUNCTIONS["str_len"](column).tolist() == want, layout
        assert Expression().solve("str_len(s)", {"s": column}) == want, layout
        assert np.strings.str_len(column).tolist() == want


def random_prefix(rng, width):
    """A prefix as callers give it: short, as long as the cell, longer, empty, or ending in a NUL."""
    size = rng.choice([0, 1, 2, 3, width - 1, width, width + 1])
    prefix = "".join(rng.choice(LETTERS) for _ in range(max(size, 0)))
    return prefix + "\x00" * rng.choice([0, 0, 0, 1, 2])


@pytest.mark.parametrize("width", WIDTHS)
def test_prefixes_of_random_cells_are_python_s(width):
    rng = random.Random(f"prefix {width}")
    for layout in LAYOUTS:
        cells = random_cells(rng, width, 200)
        column = column_of(cells, layout)
        texts = [str(cell) for cell in column]
        # Prefixes that cells hold, cut from them, beside random ones.
        prefixes = [random_prefix(rng, width) for _ in range(6)]
        prefixes += [text[: rng.randrange(len(text) + 1)] for text in rng.sample(texts, 4)]
        for prefix in prefixes:
            want = [text.startswith(prefix.rstrip("\x00")) for text in texts]
            got = FUNCTIONS["startswith"](column, prefix)
            assert got.dtype == np.bool_ and got.tolist() == want, (layout, prefix)
            assert Expression().solve("startswith(s, p)", {"s": column, "p": prefix}) == want


def test_a_prefix_over_cells_that_end_where_it_does():
    # Each prefix matching a cell's units up to the cell's end, its trailing NULs, or past them; a
    # prefix's own trailing NULs are dropped.
    column = np.array(["ab", "a", "", "abc", "a\x00b", "b"])
    cases = {
        "ab": [True, False, False, True, False, False],
        "a": [True, True, False, True, True, False],
        "a\x00": [True, True, False, True, True, False],
        "a\x00b": [False, False, False, False, True, False],
        "abc": [False, False, False, True, False, False],
        "abcd": [False] * 6,
        "": [True] * 6,
        "\x00": [True] * 6,
        "b\x00\x00": [False, False, False, False, False, True],
    }
    for prefix, want in cases.items():
        assert FUNCTIONS["startswith"](column, prefix).tolist() == want, prefix


PADDINGS = {"ljust": ("*",), "rjust": (), "center": ("é",), "zfill": ()}


@pytest.mark.parametrize("function", sorted(PADDINGS))
def test_a_padding_is_weighed_where_the_copying_route_weighs_it(size_limit, function):
    rng = random.Random(function)
    call = FUNCTIONS[function]
    for count, longest, wider in itertools.product([1, 3, 12], range(5), [0, 4, 40]):
        lengths = [rng.randrange(0, longest + 1) for _ in range(count)]
        lengths[rng.choice([0, count // 2, count - 1])] = longest
        cells = ["".join(rng.choice("ab-1") for _ in range(n)) for n in lengths]
        # As wide as its texts, or wider: the array's width then tells nothing of its longest text.
        column = np.array(cells, dtype=f"<U{max(longest, 1) + wider}")
        for width in {-1, 0, longest - 1, longest, longest + 1, 30, 60}:
            padded = functools.partial(call, column, width, *PADDINGS[function])
            size = count * width
            # A limit on each side of where each longest text there could be lets the padding through.
            limits = {size - _size_limit.GIVEN_TIMES * count * at + step for at in range(6) for step in (-1, 0, 1)}
            for limit in sorted(cap for cap in limits if cap >= 0):
                size_limit(limit)
                got, want = both_routes(padded)
                assert_same_outcome(got, want, (function, cells, width, limit))
            size_limit(max(size, 1))
            assert routines_run(padded) == []


# Texts sought and their replacements, the replacements no longer than the text sought, with one that is.
REPLACEMENTS = [("ab", ""), ("ab", "x"), ("ab", "ba"), ("a", "é"), ("", ""), ("b-", "\U0001f600"), ("ab" * 6, "a")]
REPLACEMENTS += [("a", "xyz")]


def test_a_replacement_over_a_plain_column_is_weighed_and_written_as_the_copying_route_does(size_limit):
    rng = random.Random("replace")
    for count, longest, wider in itertools.product([1, 3, 12], range(6), [0, 4, 40]):
        lengths = [rng.randrange(0, longest + 1) for _ in range(count)]
        lengths[rng.choice([0, count // 2, count - 1])] = longest
        cells = ["".join(rng.choice("ab-\x00") for _ in range(n)) for n in lengths]
        column = np.array(cells, dtype=f"<U{max(longest, 1) + wider}")
        for old, new in REPLACEMENTS:
            replaced = functools.partial(FUNCTIONS["replace"], column, old, new)
            size = count * len(old)
            given = count * max(longest, 1)
            limits = {0, size - 1, size, size + 1, size - _size_limit.GIVEN_TIMES * given - 1}
            for limit in sorted(cap for cap in limits if cap >= 0):
                size_limit(limit)
                got, want = both_routes(replaced)
                assert_same_outcome(got, want, (cells, old, new, limit))
            size_limit(None)
            assert routines_run(replaced) == []


def test_a_replacement_by_nothing_leaves_no_trailing_nul_in_its_width():
    # A text left ending in NUL reads back without it: the answer is as wide as the longest text read.
    column = np.array(["-\x00ab", "a", "b\x00\x00ab"] * 30)
    got, want = both_routes(functools.partial(FUNCTIONS["replace"], column, "ab", ""))
    assert_same_outcome(got, want)
    assert got.value.dtype == np.dtype("<U1") and got.value.tolist()[:3] == ["-", "a", "b"]


# Texts a formula made from less data than they hold: within an evaluation the allowance is the evaluation's data,
# so that a cell as long as the width asked, or as the text sought, no longer tells that the result passes. Each
# with the size it asks for and the data it was given; the limit refuses it one below their difference.
MADE = [
    ('ljust(ljust(x, 30, "a"), 200)', 200 * 10_000, 10_000),
    ('zfill(center(x, 30, "a"), 200)', 200 * 10_000, 10_000),
    ('replace(ljust(repeat(one, 10000), 100, "a"), s, "b")', 101 * 10_000, 1 + 101),
    ('replace(ljust(repeat(one, 10000), 100, "a"), "a", "bb")', 200 * 10_000, 1),
    ('ljust(repeat("a", 10), 3)', 30, 0),
    ('replace(ljust(repeat("a", 10), 3, "a"), "aaaa", "b")', 40, 0),
]


@pytest.mark.parametrize("formula, size, data", MADE)
def test_texts_a_formula_made_are_weighed_against_its_data(size_limit, formula, size, data):
    inputs = {"x": np.array(["a"] * 10_000), "one": np.array(["a"]), "s": "a" * 101}
    least = size - _size_limit.GIVEN_TIMES * data
    for limit in [least - 1, least]:
        size_limit(limit)
        got, want = both_routes(lambda: Expression().solve(formula, inputs))
        assert_same_outcome(got, want, (formula, limit))
        assert (got.error is None) == (limit == least), (formula, limit)


def test_a_unit_past_the_code_points_leaves_paddings_and_replacements_to_the_copying_route(size_limit):
    # numpy's releases pad or replace such a cell differently: the numpy in use decides, in a column long or short.
    units = np.array([[0x61, 0x62, 0], [0x63, 0x110000, 0x64], [0x61, 0, 0]] * 3, dtype="<u4")
    column = units.view("<U3").reshape(-1)
    calls = [(name, (9, *fill)) for name, fill in PADDINGS.items()] + [("zfill", (2,)), ("replace", ("a", "b"))]
    calls += [("replace", ("ab", "")), ("replace", ("", ""))]
    for limit in [None, 1]:
        size_limit(limit)
        for name, args in calls:
            got, want = both_routes(functools.partial(FUNCTIONS[name], column, *args))
            assert_same_outcome(got, want, (name, args, limit))
