"""The one pass over object cells where numpy's fixed-width routines part from Python's str methods.

numpy's strip of a fixed-width cell takes a NUL at its back as the cell's
end: blanks and NULs leave the back together, where ``str.rstrip`` stops at
the NUL. The pass must give what the copying route gives, on every route.
"""

import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions.base import get_functions

from comparisons import assert_same_outcome
from test_text_cell_pass import both_routes

FUNCTIONS = get_functions()

STRIPS = ["strip", "lstrip", "rstrip"]


# (cell, strip, lstrip, rstrip) as the copying route gives them.
BACK_NULS = [
    ("a \x00 ", "a", "a \x00 ", "a"),
    ("a\x00 \x00 ", "a", "a\x00 \x00 ", "a"),
    (" \x00 ", "", "\x00 ", ""),
    (" \x85\x00\x00  ", "", "\x00\x00  ", ""),
    ("\u3000\x00 x \x00\u3000", "\x00 x", "\x00 x \x00\u3000", "\u3000\x00 x"),
    ("\x00 a", "\x00 a", "\x00 a", "\x00 a"),
    ("é\t\x00\x1c", "é", "é\t\x00\x1c", "é"),
]


@pytest.mark.parametrize("cell, stripped, left, right", BACK_NULS)
@pytest.mark.parametrize("other", ["bb", None])
def test_blanks_and_nuls_leave_the_back_together(cell, stripped, left, right, other):
    column = np.array([cell, other], dtype=object)
    for name, want in zip(STRIPS, (stripped, left, right), strict=True):
        got, copied = both_routes(lambda name=name: FUNCTIONS[name](column))
        assert_same_outcome(got, copied, (name, cell, other))
        assert got.value[0] == want, (name, cell)


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("missing", [False, True])
def test_random_blank_and_nul_texts_strip_as_the_copying_route(seed, missing):
    rng = random.Random(seed)
    # ASCII, Latin-1, two- and four-byte texts made mostly of blanks and NULs.
    alphabet = [" ", "\x00", "\t", "\x1c", "a", rng.choice(["é", "\x85", "\u3000", "\U0001f600"])]
    cells = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8))) for _ in range(60)]
    if missing:
        cells[rng.randrange(len(cells))] = None
    column = np.array(cells, dtype=object)
    for name in STRIPS:
        got, copied = both_routes(lambda name=name: FUNCTIONS[name](column))
        assert_same_outcome(got, copied, (name, cells))


@pytest.mark.parametrize("formula", ["strip(s)", "rstrip(s)", "upper(strip(s))"])
@pytest.mark.parametrize("missing", [False, True])
def test_a_strip_through_solve_is_the_copying_route_s(formula, missing):
    column = np.array(["a \x00 ", "\u3000b\x00\t"] + ([None] if missing else []), dtype=object)
    got, copied = both_routes(lambda: Expression().solve(formula, {"s": column}))
    assert_same_outcome(got, copied, formula)


class _Texts(str):
    pass


@pytest.mark.parametrize("name, args", [("replace", ("a", "aa")), ("ljust", (2000, "*"))])
@pytest.mark.parametrize("changed", ["c" * 5000, _Texts("x")])
def test_a_cell_changed_while_the_limit_is_read_sends_the_column_to_the_copying_route(
    monkeypatch, size_limit, name, args, changed
):
    # A replacement that lengthens and a padding past the copy are weighed past the limit, so the
    # allowance is read: Python code, which here changes a cell to one the measure did not see (wider
    # than the copy, or no plain text). Each route runs over a column of its own, changed at the
    # same point of its evaluation.
    from zentrim.sdk.engines.expression.functions import _size_limit

    columns = []

    def fresh():
        columns.append(np.array(["a" * 1000] + ["b"] * 99, dtype=object))
        return columns[-1]

    class Evaluation:
        @staticmethod
        def evaluation_given_size():
            columns[-1][1] = changed
            return 10**9

    monkeypatch.setattr(_size_limit, "_evaluation", Evaluation)
    size_limit(100)
    got, copied = both_routes(lambda: FUNCTIONS[name](fresh(), *args))
    assert_same_outcome(got, copied, (name, changed))
