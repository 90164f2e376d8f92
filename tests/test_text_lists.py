"""A caller's list of texts reaches the formula as an object array of the caller's own texts, or as numpy's array.

numpy's array of a list of texts is a fixed-width text array. Where every
function a formula calls is marked as answering alike over both forms, the
border hands the list over as an object array of its texts instead; any other
formula, a caller's replacement of a marked function or of a name it reads, a
text ending in NUL, and a list of other cells keep the array they always got.
Either way the answer is the one numpy's array of the list gives: values,
element types, warnings and errors, and the size a formula may make. A list
whose text array would be small keeps it: making that array costs less than
asking whether the formula may go without it.
"""

import functools
import random
import sys
import types
import warnings

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _text_passes, _width_rule, logic, string

ENGINE = Expression()
# The marked functions, and the kinds of the extra arguments each takes
# (a text, a bound, a width, a fill character), as the table of text-cell
# operations says them for its own.
ALIKE = sorted(set(string._READING_ONLY) | set(logic._TEXTS_ALIKE))
KINDS = {row.function: row.arguments for row in _text_passes.TEXT_CELL_OPERATIONS} | {"is_in": "t"}
LITERALS = {
    "t": ['"a"', '"Ac"', '""', '"é"', '"\U0001f600"'],
    "b": ["1", "0", "3"],
    "w": ["5", "0"],
    "f": ['"*"', '"ö"'],
}
TEXTS = ["Acme Corp", " ação ", "ﬁ ß", "\U0001f600x", "\ud800", "a\x00b", "", "ΣΑΣ ς", "Title Case", "123", "²٣", "\t"]
# Cells times the longest text from which a list is worth handing over as objects (64 KiB of numpy's text array).
WORTH = 1 << 14


def large(texts):
    """``texts`` repeated until numpy's text array of them is worth sparing."""
    return texts * (WORTH // (len(texts) * max(1, *map(len, texts))) + 1)


LISTED = large(TEXTS)


def call(name, inner="x", pick=0):
    """The formula calling ``name`` on ``inner`` with literals of its kinds, the ``pick``-th of each."""
    extra = "".join(f", {LITERALS[kind][pick % len(LITERALS[kind])]}" for kind in KINDS[name])
    return f"{name}({inner}{extra})"


def given_form(formula, values):
    """The element type of the array the formula's first Python call is handed for the input, or None."""
    seen = []

    def profile(frame, event, arg):
        if event == "call" and not seen:
            for value in frame.f_locals.values():
                if isinstance(value, np.ndarray) and value.shape == (len(values),):
                    seen.append(value.dtype)
                    break

    sys.setprofile(profile)
    try:
        ENGINE.solve(formula, {"x": values})
    finally:
        sys.setprofile(None)
    return seen[0] if seen else None


def answered(formula, values, **more):
    """The answer with each cell's type and the warnings, or the error's type and words."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            answer = ENGINE.solve(formula, {"x": values, **more})
        except Exception as error:  # noqa: BLE001 - the error itself is compared
            return "error", type(error), str(error)
    kinds = [type(cell) for cell in answer] if isinstance(answer, list) else type(answer)
    return answer, kinds, [(w.category, str(w.message)) for w in caught]


def assert_alike(formula, texts, **more):
    """The list, its tuple, numpy's array of it and the object array of its texts answer alike."""
    want = answered(formula, np.array(texts), **more)
    assert answered(formula, texts, **more) == want, formula
    assert answered(formula, tuple(texts), **more) == want, formula
    assert answered(formula, np.array(texts, dtype=object), **more) == want, formula


@pytest.mark.parametrize("name", ALIKE)
def test_each_marked_function_reads_the_list_s_own_texts_and_answers_as_over_numpys_array(name):
    texts = list(LISTED)
    held = [id(text) for text in texts]
    for pick in range(3):
        formula = call(name, pick=pick)
        assert given_form(formula, texts) == given_form(formula, tuple(texts)) == np.dtype(object), formula
        for written in (formula, call(name, "upper(x)", pick), f"str_len({formula})", call(name, "strip(x)", pick)):
            assert_alike(written, texts)
            assert_alike(written, texts[:1])
    # Nothing the caller passed is changed.
    assert texts == LISTED and [id(text) for text in texts] == held


def test_two_lists_and_a_list_as_the_container():
    assert_alike("startswith(x, y)", LISTED, y=LISTED[::-1])
    assert_alike("replace(x, y, z)", LISTED, y=["a"] * len(LISTED), z=LISTED)
    assert_alike('is_in("Acme Corp", x)', LISTED)
    assert_alike("is_in(x, x)", LISTED)
    assert_alike("is_in(x, y)", LISTED, y=large(["Acme Corp", "ação"]))


class Shouted(str):
    def upper(self):
        return "SHOUTED"


def _spy(function):
    @functools.wraps(function)
    def spy(*args, **kwargs):
        return function(*args, **kwargs)

    return spy


def _first_function_read(name):
    # The first function among the names a marked function reads as it runs.
    for owner, attribute, value in dict(string._READING_ONLY, **logic._TEXTS_ALIKE)[name][1]:
        if isinstance(value, types.FunctionType):
            return owner, attribute, value
    raise AssertionError(name)


@pytest.mark.parametrize(
    "formula, values, replaced",
    [
        # A function not marked, alone or among marked ones; an operator; the input alone.
        ("sort(x)", LISTED, None),
        ('apply(x, "upper")', LISTED, None),
        ("str_len(sort(x))", LISTED, None),
        ('upper(x) + "a"', LISTED, None),
        ("x", LISTED, None),
        # A caller's replacement of a marked function, or of a name one reads.
        ("upper(x)", LISTED, "upper"),
        ('is_in(x, "a")', LISTED, "within_in"),
        ("str_len(x)", LISTED, "str_len reads"),
        ('is_in(x, "a")', LISTED, "is_in reads"),
        # A caller's replacement of a module's marks.
        ("upper(x)", LISTED, "logic marks"),
        # A text ending in NUL, which numpy's array drops and an object array keeps.
        ("str_len(x)", large(["a", "b\x00"]), None),
        ("upper(x)", large(["b", "a\x00\x00"]), None),
        # A text of a class of its own, which may answer a method as a text does not.
        ("upper(x)", LISTED + [Shouted("Acme")], None),
        ("str_len(x)", LISTED[:1] + [np.str_("Acme")] + LISTED, None),
        ("str_len(x)", [np.str_("Acme")] + LISTED, None),
        # A list too small to be worth it, up to one cell short.
        ("str_len(x)", TEXTS, None),
        ("str_len(x)", ["abcd"] * (WORTH // 4 - 1), None),
    ],
)
def test_what_could_tell_the_forms_apart_keeps_numpys_array(formula, values, replaced, library, monkeypatch):
    if replaced == "upper":
        library(upper=_spy(string.func_upper))
    elif replaced == "logic marks":
        monkeypatch.setattr(logic, "_TEXTS_ALIKE", None)
    elif replaced == "within_in":
        monkeypatch.setattr(logic, "within_in", _spy(logic.within_in))
    elif replaced is not None:
        owner, attribute, value = _first_function_read(replaced.split()[0])
        monkeypatch.setattr(owner, attribute, _spy(value))
    if formula != "x":
        assert given_form(formula, values) == np.array(values).dtype
    want = answered(formula, np.array(values))
    assert answered(formula, values) == want
    # A list of these texts alone (none ending in NUL) is a list of plain texts as well.
    if formula == "x":
        assert want[0] == list(values) and want[1] == [str] * len(values)


@pytest.mark.parametrize(
    "values",
    [
        ["a", None],
        [None, "a"],
        ["a", 1],
        ["a", 1.5, True],
        ["a", np.str_("b")],
        ["a", ["b"]],
        [],
        pd.Series(["a", "b"]).tolist(),
    ],
    ids=repr,
)
def test_other_lists_keep_the_array_they_always_became(values):
    formula = "str_len(x)"
    try:
        want = np.array(values)
    except ValueError:
        want = None
    if want is not None and want.dtype.kind != "U":
        assert given_form(formula, values) in (want.dtype, None)
    if want is not None:
        assert answered(formula, values) == answered(formula, want)


def test_uneven_texts_answer_as_the_object_array_the_border_made_of_them():
    texts = ["a"] * 99 + ["x" * 2000]
    for formula in ("upper(x)", "str_len(x)", 'is_in(x, "x")', "center(x, 2001)"):
        assert given_form(formula, texts) == np.dtype(object)
        assert answered(formula, texts) == answered(formula, np.array(texts, dtype=object))


@pytest.mark.parametrize(
    "formula, texts, like",
    [
        # Even texts: measured as numpy's text array, every cell as wide as the longest.
        ("ljust(x, 32)", ["abcd", "ab", "a", "abc"] * 1100, "fixed"),
        ("ljust(x, 33)", ["abcd", "ab", "a", "abc"] * 1100, "fixed"),
        # Too uneven for one text array: measured by the characters of their texts.
        ("ljust(x, 3000)", ["a"] * 99 + ["x" * 2000], "object"),
        ('replace(x, "a", "bbbbbbbbbbbbbbbbbbbbbbbb")', ["a"] * 99 + ["x" * 2000], "object"),
    ],
)
def test_a_formula_may_make_as_much_as_over_the_array_the_list_would_become(formula, texts, like, size_limit):
    size_limit(100)
    reference = np.array(texts) if like == "fixed" else np.array(texts, dtype=object)
    assert answered(formula, texts) == answered(formula, reference)


def test_random_lists_of_texts_answer_as_numpys_array_of_them():
    rng = random.Random(54)
    alphabet = "aAbé ßﬁ\u0130ǅ1²٣\t\ud800\U0001f600Σς\x00xyz"
    for _ in range(120):
        texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 9))) for _ in range(rng.randint(1, 40))]
        texts = [text.rstrip("\x00") if rng.random() < 0.9 else text for text in texts]
        if rng.random() < 0.2:
            texts[rng.randrange(len(texts))] = "w" * rng.randint(50, 400)
        texts = large(texts) if rng.random() < 0.8 else texts
        name, outer = rng.choice(ALIKE), rng.choice(ALIKE)
        formula = call(name, pick=rng.randrange(5))
        if rng.random() < 0.3:
            formula = call(outer, formula, rng.randrange(5))
        kept = list(texts)
        if _width_rule.fits_fixed_width(len(texts), max(1, *map(len, texts)), sum(map(len, texts))):
            want = answered(formula, np.array(texts))
        else:
            # Texts too uneven for one text array become the object array of them, each read without trailing NULs.
            want = answered(formula, np.array([t.rstrip("\x00") for t in texts] + [None], dtype=object)[:-1])
        assert answered(formula, texts) == want, (formula, texts)
        assert texts == kept


def test_a_function_replaced_while_the_inputs_are_checked_gets_numpys_array(library):
    seen = []

    class Text:
        # The input check asks for its class: the caller's code runs there.
        @property
        def __class__(self):
            library(startswith=lambda cells, *rest: seen.append(cells.dtype) or string.func_startswith(cells, "A"))
            return str

    ENGINE.solve("startswith(x, y)", {"x": LISTED, "y": Text()})
    assert seen == [np.array(LISTED).dtype]


def test_a_list_from_the_size_worth_sparing_is_handed_over_as_its_texts():
    # Counted by the longest text, wherever it stands.
    for texts in (["abcd"] * (WORTH // 4), ["abcd"] * (WORTH // 8 - 1) + ["abcdefgh"]):
        assert given_form("str_len(x)", texts) == np.dtype(object)
        assert given_form("str_len(x)", texts[1:]) == np.array(texts[1:]).dtype
