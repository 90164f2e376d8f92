"""The table of text-cell operations, its kernels, and every row over every form a caller hands over.

The extension's table (``_text_passes.TEXT_CELL_OPERATIONS``) names each
operation a text cell gets; its kernel lies in ``native/kernels/text_cells.hpp``
and the binding's one dispatch does not build without it. Here: each row has
its kernel and each kernel its row, each row is answered by its pass, and
every row with random arguments over every form (object columns with and
without none, fixed-width arrays of one-, two- and four-byte texts in every
layout, lists) answers exactly as the route through the copy, errors included,
leaving what the caller passed as it was.
"""

import random
import re
from pathlib import Path

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _apply_routes, _text_passes, string

from comparisons import assert_same, assert_same_outcome
from test_text_cell_pass import FUNCTIONS, both_routes, routines_run
from test_text_cell_pass_fixed_width import layouts

TABLE = _text_passes.TEXT_CELL_OPERATIONS
KERNELS = Path(__file__).resolve().parents[2] / "native" / "kernels" / "text_cells.hpp"


def kernel_names() -> set:
    """The operations ``text_cells.hpp`` has a kernel for: its templates over the classes, units and results,
    past the helpers of its ``detail`` namespace."""
    text = KERNELS.read_text(encoding="utf-8").split("}  // namespace detail", 1)[1]
    return set(re.findall(r"template <class Classes, class U, class O>\s*long long (\w+)\(", text))


def test_each_row_has_its_kernel_and_each_kernel_its_row():
    assert kernel_names() == {row.name for row in TABLE}


def test_the_rows_are_one_each_and_name_their_functions():
    names = [row.name for row in TABLE]
    assert len(set(names)) == len(names)
    for row in TABLE:
        assert callable(FUNCTIONS[row.function]), row
        assert set(row.arguments) <= set("tbwf"), row
        assert row.gives in ("text", "integer", "boolean") and row.form in ("kept", "pads", "lengthens"), row


def test_apply_answers_each_row_s_function_in_one_call_over_texts():
    for row in TABLE:
        route = _apply_routes.route_of(getattr(string, "func_" + row.function))
        assert route is not None and route.kind == _apply_routes.TEXTS, row.function


# One ordinary argument per letter of a row.
PLAIN_ARGUMENTS = {"t": "a", "b": None, "w": 6, "f": "*"}


@pytest.mark.parametrize("row", [row for row in TABLE if row.routine != "array"], ids=lambda row: row.name)
def test_each_row_is_answered_by_its_pass_over_both_forms(row):
    args = tuple(PLAIN_ARGUMENTS[letter] for letter in row.arguments)
    texts = ["a b", " Ab ", "", "ß1"]
    for column in (np.array(texts + [None], dtype=object), np.array(texts)):
        assert routines_run(lambda column=column: FUNCTIONS[row.function](column, *args)) == [], row


# Texts of one byte a character (ASCII, Latin-1), of two (the BMP) and four
# (astral), each with blanks Python's strip knows, NULs, signs, letters whose
# case maps lie outside their kind or are longer than they are.
ALPHABETS = {
    "ascii": "abcXYZ019 -+\t\n\x1c\x00.",
    "latin-1": "aZ0 +-\x85\xa0\x00çãéÀÞþ×÷µÿßªº",
    "bmp": "aZ0 -\u3000\x00Σσςİıﬁŉǅǆǈΐͅ\u2028Ⅻ٣",
    "astral": "aZ0 \x00Σß\U0001f600\U00020000\U000e0001\U0010fffd\U0001d7d8",
}
BOUNDS = [None, -50, -3, -1, 0, 1, 2, 5, 50, 2**70, -(2**70)]
WIDTHS = [-2, 0, 1, 3, 8, 15]


def random_texts(rng, alphabet, count):
    lengths = (0, 1, 2, 3, 5, 12, 30)
    return ["".join(rng.choice(alphabet) for _ in range(rng.choice(lengths))) for _ in range(count)]


def random_arguments(rng, row, alphabet):
    """Arguments of the row's letters: texts sought (a trailing NUL sometimes), bounds, widths, fills."""
    choices = {
        "t": lambda: "".join(rng.choice(alphabet) for _ in range(rng.choice((0, 1, 1, 2, 3)))),
        "b": lambda: rng.choice(BOUNDS),
        "w": lambda: rng.choice(WIDTHS),
        "f": lambda: rng.choice(alphabet.replace("\x00", "")),
    }
    return tuple(choices[letter]() for letter in row.arguments)


def forms(rng, texts):
    """The texts in every form a caller hands over, each with its name."""
    with_none = [None if rng.random() < 0.25 else text for text in texts]
    return {
        "object": np.array(texts, dtype=object),
        "object with none": np.array(with_none + [None], dtype=object),
        "list": list(texts),
        "list with none": with_none + [None],
        **{f"fixed-width {name}": column for name, column in layouts(texts).items()},
    }


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("alphabet", list(ALPHABETS))
@pytest.mark.parametrize("row", TABLE, ids=lambda row: row.name)
def test_every_row_over_every_form_answers_as_the_copying_route(seed, alphabet, row):
    rng = random.Random(f"{seed} {alphabet} {row.name}")
    letters = ALPHABETS[alphabet]
    texts = random_texts(rng, letters, rng.choice([1, 3, 9, 40]))
    for form, column in forms(rng, texts).items():
        before = column.copy()
        for _ in range(3):
            args = random_arguments(rng, row, letters)
            got, want = both_routes(lambda column=column, args=args: FUNCTIONS[row.function](column, *args))
            assert_same_outcome(got, want, (row.name, args, form, texts))
        if isinstance(column, np.ndarray):
            assert_same(column, before)
            assert column.dtype == before.dtype  # byte order included
        else:
            assert column == before


@pytest.mark.parametrize("row", TABLE, ids=lambda row: row.name)
def test_every_row_over_odd_columns_answers_as_the_copying_route(row):
    args = tuple(PLAIN_ARGUMENTS[letter] for letter in row.arguments)
    columns = {
        "empty object": np.array([], dtype=object),
        "empty fixed-width": np.array([], dtype="<U3"),
        "a number among texts": np.array(["a", 1.5, None], dtype=object),
        "a text subclass": np.array(["a", np.str_("b ")], dtype=object),
        "lone surrogates": np.array(["a\ud800", "\udfff b", None], dtype=object),
        "trailing NULs": np.array(["a\x00", "\x00", " b\x00\x00", "a\x00 ", None], dtype=object),
        "blanks after NULs": np.array(["Σ\x00 ", "\U0001f600 \x00\u3000", " Σ\x00\x00", None], dtype=object),
        "combining marks": np.array(["e\u0301", "\u0345 ", "A\u030a"], dtype=object),
        "one long cell": np.array(["ab"] * 30 + ["x " * 2500], dtype=object),
        "one long fixed-width cell": np.array(["ab"] * 30 + ["x " * 2500]),
        # Units past the last code point, which no host text holds, as a caller's buffer may.
        "past the last code point": np.array([0x61, 0x110000, 0x20, 0x20, 0x41, 0], dtype=np.uint32).view("<U3"),
    }
    for name, column in columns.items():
        got, want = both_routes(lambda column=column: FUNCTIONS[row.function](column, *args))
        assert_same_outcome(got, want, (row.name, name))


# Characters whose classes or case maps Python's str methods answer apart:
# the blanks str.isspace and str.strip know (and the separators they do not),
# digits that are no decimals, numbers that are no digits, letters cased
# without a pair or lengthening when mapped, title-case digraphs, combining
# marks, Georgian, astral letters and digits, lone surrogates.
CLASS_STRESS = (
    "aZ09 \t\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u2005\u200a\u200b\u2028\u3000\ufeff"
    "²³¹¼½¾ª°µºßÿ×÷ÀÞþ"
    "\u0660\u0669\u2070\u2079\u2155\u2160\u216b\u217f\u3007\u4e00\U0001d7d8\U0001f600\U00010400\U00010428"
    "Σσςİıﬁﬀŉǰǅǆǈΐ\u0345\u0301\u10d0\u10a0\u1c90\u1e9eᾈ\ud800\udfff"
)


@pytest.mark.parametrize(
    "row", [row for row in TABLE if not row.arguments and row.routine != "array"], ids=lambda row: row.name
)
def test_rows_without_arguments_answer_as_python_s_str_methods(row):
    rng = random.Random(row.name)
    method = len if row.numpy == "str_len" else getattr(str, row.numpy)
    texts = list(CLASS_STRESS) + [
        "".join(rng.choice(CLASS_STRESS) for _ in range(rng.randrange(1, 7))) for _ in range(300)
    ]
    want = [method(text) for text in texts]
    solve = Expression().solve
    for name, pick in {
        "ascii": str.isascii,
        "latin-1": lambda text: max(text) <= "\xff",
        "any": lambda text: True,
    }.items():
        chosen = [i for i, text in enumerate(texts) if pick(text)]
        cells = [texts[i] for i in chosen]
        for form in (cells, np.array(cells), np.array(cells, dtype=object), np.array(cells + [""])[:-1]):
            got = solve(f"{row.function}(x)", {"x": form})
            assert list(got) == [want[i] for i in chosen], (row.name, name, type(form))
