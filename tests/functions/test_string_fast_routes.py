"""The text family's shortcuts against the routes they stand for.

The pattern pass of ``regex`` must give what calling the per-cell function
over the array gives (results, element types, none cells, errors), and step
aside where a replaced name could tell the two apart. The character-array
functions may read a caller's unicode array in place of a copy: their results
must be those of the copying route, the caller's array must stay as it was,
and a replaced operation must still get its copy.
"""

import random
import re
import tracemalloc
import warnings

import numpy as np
import pytest

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import string_vectorize

from comparisons import assert_same, assert_same_outcome, outcome

ALPHABET = "abcXYZ019 -_/.\tçãéßΣσςİıﬁ\u0345\U0001f600"


class Text(str):
    """A text of the caller's own type."""


def random_texts(rng, count):
    return ["".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12))) for _ in range(count)]


# --- regex -----------------------------------------------------------------


def per_cell_regex(cells, *args):
    """The element route: the per-cell function over the first axis, numpy's array of the results."""
    return np.array([text_module._regex_of_one(cell, *args) for cell in cells])


REGEX_ARGS = [
    (r"ID-(\d+)",),
    (r"\d", "extract"),
    (r"x*", ""),
    (r"^$",),
    (r"(?i)[éσ]+",),
    (r"(a)|(b)", "Replace"),
    (r"\s+", "replace", "_"),
    (r"\d", "sub", None),
    (r"([a-z])", "clean", r"<\1>"),
    (r"[ßΣ]", "sub", ""),
    (r"(",),
    (r"a", "sub", r"\9"),
    (r"(a)", "extract", 1),
    (r"(a)", "replace", 5),
]


def regex_inputs(rng):
    texts = random_texts(rng, 40) + [f"ID-{i:07d}/BR" for i in range(5)]
    return [
        np.array(texts),
        np.array(texts, dtype="<U40"),
        np.array(["ID-0000001"]),
        np.array([""]),
        np.array([], dtype=str),
        np.array(texts, dtype=object),
        np.array([None, "ID-7", None, ""], dtype=object),
        np.array([None, None], dtype=object),
        np.array([], dtype=object),
        np.array(["ab", Text("ID-12"), None], dtype=object),
        np.array(["ab", 12345, 1.5, None], dtype=object),
        np.array(["2023-07-04", Date(2023, 7, 4)], dtype=object),
        np.array([np.str_("ID-3"), "x"], dtype=object),
        np.array(texts[:6]).reshape(2, 3),
        np.array(texts)[::2],
        np.array(texts).astype(">U12"),
    ]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("args", REGEX_ARGS)
def test_regex_over_an_array_matches_the_per_cell_calls(seed, args):
    for cells in regex_inputs(random.Random(seed)):
        before = cells.copy()
        got = outcome(text_module.func_regex, cells, *args)
        want = outcome(per_cell_regex, cells, *args)
        assert_same_outcome(got, want, cells)
        assert before.dtype == cells.dtype and before.tolist() == cells.tolist()


def test_regex_pass_takes_the_table_rows_data():
    cells = np.array([f"ID-{i:07d}/BR" for i in range(1000)] + ["no id"], dtype=object)
    cells[::7] = None
    assert_same(text_module.func_regex(cells, r"ID-(\d+)"), per_cell_regex(cells, r"ID-(\d+)"))
    plain = np.array([f"ID-{i:07d}/BR" for i in range(1000)])
    assert_same(text_module.func_regex(plain, r"ID-(\d+)"), np.array([f"ID-{i:07d}" for i in range(1000)]))


@pytest.mark.parametrize(
    "cells, args, answered",
    [
        (np.array(["ID-1", "x"]), (r"ID-(\d+)",), True),
        (np.array(["ID-1", None], dtype=object), (r"ID-(\d+)", "extract"), True),
        (np.array(["ID-1", None], dtype=object), (r"ID-(\d+)", ""), True),
        (np.array(["ID-1", Text("x")], dtype=object), (r"ID-(\d+)",), True),
        (np.array(["ID-1", "x"]), (r"ID-(\d+)", "extract", 1), None),
        (np.array(["ID-1", "x"]), (r"\d", "clean"), None),
        (np.array(["ID-1", "x"]), (np.str_(r"\d"),), None),
    ],
)
def test_regex_reaches_the_pass_only_for_what_it_stands_for(monkeypatch, cells, args, answered):
    """answered: True when a pass gives the result, False when it declines, None when none is asked.

    Text arrays go to the pattern pass, object columns to the extracting cell pass.
    """
    answers = []

    def recorded(pass_):
        def record(*pass_args):
            answer = pass_(*pass_args)
            answers.append(answer is not None)
            return answer

        return record

    monkeypatch.setattr(text_module._kernels, "search_cells", recorded(text_module._kernels.search_cells))
    monkeypatch.setattr(text_module._native, "extract_each", recorded(text_module._native.extract_each))
    assert_same(text_module.func_regex(cells, *args), per_cell_regex(cells, *args))
    assert answers == ([] if answered is None else [answered])


def test_regex_pattern_error_comes_only_where_a_text_meets_the_pattern():
    assert_same(text_module.func_regex(np.array([None, None], dtype=object), "("), np.array([None, None]))
    with pytest.raises(re.error):
        text_module.func_regex(np.array([None, "a"], dtype=object), "(")


def test_regex_pass_warns_as_the_per_cell_calls(monkeypatch):
    cells = np.array(["[a]", "b"])
    seen = []
    for route in (text_module.func_regex, per_cell_regex):
        monkeypatch.setattr(text_module, "_PATTERNS", {})
        re.purge()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = route(cells, "[[a]")
        seen.append((result.tolist(), [(w.category, str(w.message), w.filename) for w in caught]))
    assert seen[0] == seen[1] and seen[0][1][0][0] is FutureWarning


class Recorder:
    """Stands in for a module name and records what each call received."""

    def __init__(self, wrapped):
        self.wrapped = wrapped
        self.seen = []

    def __call__(self, value, *args, **kwargs):
        self.seen.append(type(value))
        return self.wrapped(value, *args, **kwargs)


@pytest.mark.parametrize(
    "name, group, calls",
    [
        # Every cell is cast, as numpy's text scalar, beside the pattern and the operation.
        ("cast_string", None, [np.str_, str, str] * 3),
        # The group number is read once per match.
        ("cast_int", "0", [str, str]),
        # Without the cache's help the pattern is compiled once per cell.
        ("_compiled", None, [str] * 3),
    ],
)
def test_regex_pass_steps_aside_for_a_replaced_name(monkeypatch, name, group, calls):
    cells = np.array(["ID-1", "ID-22", "x"])
    want = per_cell_regex(cells, r"ID-(\d+)", "extract", group)
    recorder = Recorder(re.compile if name == "_compiled" else getattr(text_module, name))
    monkeypatch.setattr(text_module, "_PATTERNS", {})
    monkeypatch.setattr(text_module, name, recorder)
    assert_same(text_module.func_regex(cells, r"ID-(\d+)", "extract", group), want)
    assert recorder.seen == calls


def test_regex_pass_steps_aside_for_a_replaced_pattern_library(monkeypatch):
    compiled = []

    class Library:
        def compile(self, pattern):
            compiled.append(pattern)
            return re.compile(pattern)

    monkeypatch.setattr(text_module, "re", Library())
    cells = np.array(["a1", "b22"])
    assert_same(text_module.func_regex(cells, r"\d+"), np.array(["1", "22"]))
    assert compiled == [r"\d+", r"\d+"]


# --- character-array functions -------------------------------------------------

CHAR_FUNCTIONS = [
    ("func_upper", (), "upper"),
    ("func_lower", (), "lower"),
    ("func_strip", (), "strip"),
    ("func_lstrip", (), "lstrip"),
    ("func_rstrip", (), "rstrip"),
    ("func_capitalize", (), "capitalize"),
    ("func_swapcase", (), "swapcase"),
    ("func_title", (), "title"),
    ("func_str_len", (), None),
    ("func_is_alpha", (), "isalpha"),
    ("func_is_space", (), "isspace"),
    ("func_is_upper", (), "isupper"),
    ("func_startswith", ("ab",), "startswith"),
    ("func_endswith", ("ç",), "endswith"),
    ("func_endswith", ("b\x00",), "endswith"),
]


def char_inputs(rng):
    texts = random_texts(rng, 30) + ["ΣΑΣ", "straße", "ﬁx", "  pad  ", "", "a\x00b"]
    return [
        np.array(texts),
        np.array(texts, dtype="<U30"),
        np.array(["ß"]),
        np.array([""]),
        np.array([], dtype=str),
        np.array([], dtype="<U5"),
        np.array(texts[:6]).reshape(2, 3),
        np.array(texts)[::3],
        np.array(texts, dtype=object),
    ]


def copying_route(function, operation_name, cells, args):
    """The same function with its operation wrapped, which the lifting never hands the caller's array."""
    if operation_name is None:
        kernel = text_module._kernels.str_len
        return string_vectorize(text_module._typed, None, cells, lambda texts: kernel(texts), np.int64)
    operation = getattr(np.char, operation_name)
    wrapped = lambda texts, *rest: operation(texts, *rest)  # noqa: E731
    if function in ("func_startswith", "func_endswith", "func_str_len") or function.startswith("func_is_"):
        return string_vectorize(text_module._typed, None, cells, wrapped, np.bool_, *args)
    copied = string_vectorize(text_module._same_width, None, cells, wrapped)
    host = getattr(str, operation_name) if operation_name in HOST_MAPS else None
    if host is None or copied.size == 0:
        return copied
    # A case map is the host's in full: the copy's width, or its longest map's.
    mapped = [host(text) for text in cells.reshape(-1).tolist()]
    width = max([copied.dtype.itemsize // 4, *map(len, mapped)])
    return np.array(mapped, dtype=f"<U{width}").reshape(copied.shape)


HOST_MAPS = ("upper", "lower", "swapcase", "title", "capitalize")


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("function, args, operation_name", CHAR_FUNCTIONS)
def test_character_functions_read_in_place_as_the_copy_route_answers(seed, function, args, operation_name):
    for cells in char_inputs(random.Random(seed)):
        before = cells.copy()
        got = getattr(text_module, function)(cells, *args)
        assert_same(got, copying_route(function, operation_name, cells, args))
        assert got is not cells and not np.shares_memory(got, cells)
        assert before.dtype == cells.dtype and before.tolist() == cells.tolist()


def test_a_replaced_operation_gets_a_copy(monkeypatch):
    received = []
    original = np.char.upper

    def spy(texts):
        received.append(texts)
        return original(texts)

    monkeypatch.setattr(np.char, "upper", spy)
    cells = np.array(["ab", "c"])
    assert_same(text_module.func_upper(cells), np.array(["AB", "C"]))
    assert len(received) == 1 and received[0] is not cells


@pytest.mark.parametrize(
    "routine, function, expected",
    [("_same_width", "func_upper", ["AB", "C"]), ("_typed", "func_is_alpha", [True, True])],
)
def test_a_replaced_routine_gets_a_copy(monkeypatch, routine, function, expected):
    received = []
    original = getattr(text_module, routine)

    def spy(texts, *rest):
        received.append(texts)
        return original(texts, *rest)

    monkeypatch.setattr(text_module, routine, spy)
    cells = np.array(["ab", "c"])
    assert getattr(text_module, function)(cells).tolist() == expected
    assert len(received) == 1 and received[0] is not cells


def test_a_wider_array_is_copied_at_its_longest_text_for_the_case_changes():
    cells = np.array(["ab", "c"], dtype="<U9")
    assert text_module.func_upper(cells).dtype == np.dtype("<U2")
    assert text_module.func_str_len(cells).tolist() == [2, 1]


def peak_memory(call):
    """The most memory ``call`` held at once, in bytes, numpy's arrays counted."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize(
    "function, args, width, most",
    [
        # A case change answers a new array as wide as the cells: a copy would double that.
        ("func_upper", (), 10, 1.5),
        ("func_strip", (), 10, 1.5),
        # A test or length per cell reads the cells at any width: a copy at the longest text
        # would hold a quarter of these cells, the answers take a sixteenth at most.
        ("func_is_alpha", (), 40, 0.125),
        ("func_startswith", ("ab",), 40, 0.125),
        ("func_str_len", (), 40, 0.125),
    ],
)
def test_character_functions_read_a_plain_text_array_without_copying_it(function, args, width, most):
    cells = np.array(["abcdefghij", "klm"] * 50_000, dtype=f"<U{width}")
    assert peak_memory(lambda: getattr(text_module, function)(cells, *args)) < most * cells.nbytes


# --- the pass itself -------------------------------------------------------------

SEARCH = re.compile(r"\d+").search


@pytest.mark.parametrize(
    "cells",
    [
        np.array([], dtype=str),
        np.array([], dtype=object),
        np.array([["a1"], ["b2"]]),
        np.array(["a1", "b2"]).astype(">U2"),
        np.array(["a1", "b2", "c3"])[::2],
        np.array([1, 2]),
        np.array(["a1", Text("b2")], dtype=object),
        np.array(["a1", 5], dtype=object),
        np.str_("a1"),
        ["a1"],
    ],
)
def test_pattern_pass_declines_what_it_does_not_read(cells):
    assert text_module._kernels.search_cells(cells, lambda: SEARCH) is None


def test_pattern_pass_declines_a_match_that_is_no_text():
    cells = np.array(["a1", "b2"])
    assert text_module._kernels.search_cells(cells, lambda: lambda text: [len(text)]) is None


def test_pattern_pass_survives_a_method_that_changes_the_array():
    cells = np.array(["a1", "b2", "c3"], dtype=object)

    def meddling(text):
        cells[2] = 7
        return SEARCH(text)

    assert text_module._kernels.search_cells(cells, lambda: meddling) is None

    grown = np.array(["a1", "b2", "c3"], dtype=object)

    def shrinking(text):
        grown.resize(1, refcheck=False)
        return SEARCH(text)

    assert text_module._kernels.search_cells(grown, lambda: shrinking) is None


def test_pattern_pass_asks_for_the_search_once_and_only_for_a_text():
    asked = []

    def search_of():
        asked.append(1)
        return SEARCH

    assert_same(
        text_module._kernels.search_cells(np.array([None, None], dtype=object), search_of),
        np.array([None, None]),
    )
    assert asked == []
    cells = np.array(["a1", None, "b22", "c"], dtype=object)
    assert_same(text_module._kernels.search_cells(cells, search_of), np.array(["1", None, "22", None]))
    assert asked == [1]
