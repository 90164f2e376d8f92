"""The text kernels against plain-Python references over thousands of generated inputs."""

import random
import re
import sys

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import _kernels
from zentrim.sdk.engines.expression.functions.string import (
    func_has_substring,
    func_is_substring,
    func_split,
    func_str_concat,
)
from comparisons import assert_same

# Blanks, Unicode spaces, line and information separators, look-alikes that are no
# whitespace (U+180E, U+200B, U+FEFF), accents, wide characters, regex syntax and NUL.
ALPHABET = list("ab-|.* ,()") + [
    "\t",
    "\n",
    "\x0b",
    "\x0c",
    "\r",
    "\x1c",
    "\x1f",
    "\x85",
    "\xa0",
    "\u1680",
    "\u2000",
    "\u200a",
    "\u2028",
    "\u2029",
    "\u202f",
    "\u205f",
    "\u3000",
    "\u180e",
    "\u200b",
    "\ufeff",
    "é",
    "ß",
    "\u0301",
    "漢",
    "\U0001f600",
    "\x00",
]
DELIMITERS = ["", "-", "--", "ab", "a", " ", "  ,   ", "|", ".*", "(", "\u2003", "-a-", "aa", "\U0001f600"]


def random_text(rng, longest=8):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, longest)))


# ------------------------------------------------------------------ whitespace
def test_whitespace_is_pythons_isspace_for_every_code_point():
    # Every whitespace character lies below U+3001; above it a sample suffices.
    rng = random.Random(7)
    points = list(range(0x3100)) + rng.sample(range(0x3100, sys.maxunicode + 1), 20000)
    texts = np.array(["a" + chr(c) + "b" for c in points if not 0xD800 <= c <= 0xDFFF])
    cleaned = func_str_concat(texts, " \u3000", sanitize_whitespace=True)
    expected = np.array([re.sub(r"\s+", " ", t + " \u3000").strip() for t in texts.tolist()])
    assert_same(cleaned, expected)
    for text, got in zip(texts.tolist(), func_split(texts), strict=True):
        assert got.tolist() == text.split()


# ------------------------------------------------------------------ str_concat
def reference_row(parts, delimiter, sanitize, trim):
    text = delimiter.join(parts)
    if delimiter:
        text = re.sub("(?:" + re.escape(delimiter) + ")+", lambda m: delimiter, text)
        if trim:
            if text.startswith(delimiter):
                text = text[len(delimiter) :]
            if text.endswith(delimiter):
                text = text[: len(text) - len(delimiter)]
    if sanitize:
        text = re.sub(r"\s+", " ", text).strip()
    return text


def part(value):
    return "" if value is None else str(value)


def random_argument(rng, rows):
    kind = rng.randrange(6)
    if kind == 0:
        return np.array([random_text(rng) for _ in range(rows)], dtype=str)
    if kind == 1:
        cells = np.empty(rows, dtype=object)
        cells[:] = [rng.choice([None, random_text(rng), rng.randint(-99, 99), rng.random()]) for _ in range(rows)]
        return cells
    if kind == 2:
        return np.array([rng.uniform(-1e20, 1e20) for _ in range(rows)], dtype=rng.choice(["float64", "float32"]))
    if kind == 3:
        return rng.choice([None, random_text(rng), rng.randint(-5, 5), 2.5, True])
    if kind == 4:
        return np.array([rng.randint(-(2**40), 2**40) for _ in range(rows)])
    return np.array([random_text(rng) for _ in range(rows)], dtype=str)[::-1]


@pytest.mark.parametrize("seed", range(4))
def test_str_concat_rows_against_the_reference(seed):
    rng = random.Random(seed)
    for _ in range(600):
        rows = rng.choice([1, 1, 2, 5, 17])
        args = [random_argument(rng, rows) for _ in range(rng.randint(1, 4))]
        if not any(isinstance(a, np.ndarray) for a in args):
            args.append(np.array([random_text(rng) for _ in range(rows)]))
        delimiter = rng.choice(DELIMITERS)
        sanitize = rng.random() < 0.4
        got = func_str_concat(*args, delimiter=delimiter, sanitize_whitespace=sanitize)
        texts = [
            reference_row(
                [part(a[r]) if isinstance(a, np.ndarray) else part(a) for a in args], delimiter, sanitize, True
            )
            for r in range(rows)
        ]
        assert_same(got, np.array(texts))


@pytest.mark.parametrize("seed", range(3))
def test_str_concat_rows_without_delimiter_against_the_reference(seed):
    # Rows with no delimiter to collapse are written straight from their parts:
    # columns of texts and nones, text arrays (strided too), lists and scalars,
    # rows of every length down to empty ones.
    rng = random.Random(300 + seed)

    def column(rows):
        kind = rng.randrange(4)
        if kind == 0:
            cells = np.empty(rows, dtype=object)
            cells[:] = [
                rng.choice([None, random_text(rng, 30), "", "\U0001f600" * rng.randint(0, 3)]) for _ in range(rows)
            ]
            return cells
        if kind == 1:
            return np.array([random_text(rng, 12) for _ in range(rows)], dtype=str)
        if kind == 2:
            return np.array([random_text(rng) for _ in range(2 * rows)], dtype=str)[::2]
        return rng.choice([None, "", random_text(rng), "\u00e9\U00010400"])

    for _ in range(400):
        rows = rng.choice([1, 2, 3, 9, 40])
        args = [column(rows) for _ in range(rng.randint(1, 4))]
        if not any(isinstance(a, np.ndarray) for a in args):
            args.append(np.array([random_text(rng) for _ in range(rows)], dtype=str))
        got = func_str_concat(*args)
        texts = [
            reference_row([part(a[r]) if isinstance(a, np.ndarray) else part(a) for a in args], "", False, True)
            for r in range(rows)
        ]
        assert_same(got, np.array(texts))


@pytest.mark.parametrize("seed", range(2))
def test_str_concat_scalars_against_the_reference(seed):
    rng = random.Random(100 + seed)
    for _ in range(2000):
        args = [rng.choice([None, random_text(rng), 7, 0.1]) for _ in range(rng.randint(0, 4))]
        delimiter = rng.choice(DELIMITERS)
        sanitize = rng.random() < 0.4
        got = func_str_concat(*args, delimiter=delimiter, sanitize_whitespace=sanitize)
        assert got == reference_row([part(a) for a in args], delimiter, sanitize, False)


def test_concat_kernel_takes_each_column_kind_and_declines_others():
    kernel = _kernels.string.concat_rows
    got = kernel([np.array(["a", "bc"]), ["x", "y"], "!"], 2, "", True, False)
    assert_same(got, np.array(["ax!", "bcy!"]))
    assert kernel([["x", 1]], 2, "", True, False) is None
    assert kernel([["x"]], 2, "", True, False) is None
    assert kernel([np.array([1, 2])], 2, "", True, False) is None
    assert kernel([np.array(["a", "b", "c"])], 2, "", True, False) is None
    assert kernel([np.array(["a", "b"]).astype(">U1")], 2, "", True, False) is None
    raw = np.zeros(9, dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype="<U1", count=2, offset=1)
    assert kernel([unaligned], 2, "", True, False) is None
    assert func_str_concat(unaligned, "x").tolist() == ["x", "x"]


class _LongStr(str):
    def __len__(self):
        return 99


def test_text_lengths_count_exact_texts_and_decline_the_rest():
    rng = random.Random(5)
    texts = [random_text(rng, 40) + rng.choice(["", "\U0001f600", "\u00e9"]) for _ in range(500)]
    got = _kernels.string.text_lengths(texts)
    assert got.dtype == np.int64 and got.tolist() == [len(t) for t in texts]
    assert _kernels.string.text_lengths([]).tolist() == []
    assert _kernels.string.text_lengths(["a", None]) is None
    assert _kernels.string.text_lengths(["a", _LongStr("b")]) is None
    assert _kernels.string.text_lengths(("a",)) is None


class _TextArray(np.ndarray):
    """A subclass of numpy's array: the kernels read only numpy's own type in place."""


@pytest.mark.parametrize(
    "call",
    [
        lambda cells: _kernels.string.concat_rows([cells], 2, "", True, False),
        lambda cells: _kernels.string.split_cells(cells, None, -1),
        lambda cells: _kernels.string.contains_each(cells, "a", True),
    ],
    ids=["concat_rows", "split_cells", "contains_each"],
)
def test_kernels_leave_array_subclasses_to_the_general_route(call):
    plain = np.array(["a b", "c"])
    assert call(plain) is not None
    assert call(plain.view(_TextArray)) is None


def test_functions_give_subclassed_text_arrays_the_plain_results():
    plain = np.array(["a b", "c"])
    sub = plain.view(_TextArray)
    assert [cell.tolist() for cell in func_split(sub)] == [["a", "b"], ["c"]]
    assert func_str_concat(sub, "!").tolist() == ["a b!", "c!"]
    assert func_has_substring(sub, "b").tolist() == [True, False]


# ----------------------------------------------------------------------- split
@pytest.mark.parametrize("seed", range(4))
def test_split_cells_against_the_reference(seed):
    rng = random.Random(200 + seed)
    for _ in range(300):
        texts = [random_text(rng, 14) for _ in range(rng.choice([1, 3, 20]))]
        separator = rng.choice([None, None, "-", " ", "ab", "a", "--", "\u2003", "é", "\x00"])
        max_split = rng.choice([-1, -5, 0, 1, 2, 7])
        got = func_split(np.array(texts), separator, max_split)
        assert got.dtype == object and got.shape == (len(texts),)
        cast = np.array(texts).tolist()  # as the text cast reads them: no trailing NUL
        for text, cell in zip(cast, got, strict=True):
            want = np.array(text.split(separator, max_split))
            assert cell.dtype == want.dtype and cell.tolist() == want.tolist(), (text, separator, max_split)


def test_split_kernel_declines_what_it_does_not_take():
    kernel = _kernels.string.split_cells
    assert kernel(np.array(["a b"]), "", -1) is None
    assert kernel(np.array(["a b"]), None, 2**70) is None
    assert kernel(np.array([["a b"]]), None, -1) is None
    assert kernel(np.array(["a", "b"], dtype=object), None, -1) is None
    with pytest.raises(OverflowError):
        func_split(np.array(["a b c"]), None, 2**70)


# ----------------------------------------------------------- substring walks
@pytest.mark.parametrize("seed", range(4))
def test_substring_walks_against_the_reference(seed):
    rng = random.Random(300 + seed)
    for _ in range(500):
        cells = [random_text(rng, 6) for _ in range(rng.choice([1, 4, 30]))]
        text = random_text(rng, 3)
        array = np.array(cells)
        text = np.array([text]).tolist()[0]  # as the text cast reads it: no trailing NUL
        read = array.tolist()
        assert_same(func_is_substring(text, array), np.array([text in c for c in read]))
        assert_same(func_is_substring(array, text), np.array([c in text for c in read]))
        assert_same(func_has_substring(array, text), np.array([text in c for c in read]))
        with_none = np.array(cells + [None], dtype=object)
        assert_same(func_has_substring(with_none, text), np.array([text in c for c in read] + [False]))


# ------------------------------------------------------------ through formulas
def test_formulas_over_generated_inputs():
    from zentrim.sdk.engines.expression import Expression

    engine = Expression()
    rng = random.Random(400)
    for _ in range(150):
        rows = rng.choice([1, 3, 12])
        a = [rng.choice([None, random_text(rng), rng.randint(-9, 9)]) for _ in range(rows)]
        b = [random_text(rng) for _ in range(rows)]
        scalar = rng.choice([np.int64(3), np.float64(0.25), "x\u2003", None, True])
        got = engine.solve("str_concat(a, s, b)", {"a": a, "s": scalar, "b": b})
        # The engine reads the inputs as numpy arrays: a list mixing texts and
        # numbers becomes a text array, one holding none an object array.
        cells_a = np.array(a).tolist()
        cells_b = np.array(b).tolist()
        assert got == [part(x) + part(scalar) + part(y) for x, y in zip(cells_a, cells_b, strict=True)]
        sought = rng.choice(ALPHABET[:10])
        found = engine.solve("has_substring(b, t)", {"b": b, "t": sought})
        assert found == [sought in text for text in cells_b]
        parts = engine.solve("split(t, s)", {"t": b[0], "s": sought})
        assert parts == np.array(b[0].split(sought)).tolist()


def test_kernels_give_the_same_results_on_several_threads():
    from concurrent.futures import ThreadPoolExecutor

    rng = random.Random(500)
    a = np.array([random_text(rng, 12) for _ in range(20000)])
    b = np.array([random_text(rng, 12) for _ in range(20000)])

    def work(_):
        joined = func_str_concat(a, b, delimiter=" ", sanitize_whitespace=True)
        parts = func_split(joined, " ", 1)
        return joined.tolist(), [p.tolist() for p in parts], func_has_substring(a, "a").tolist()

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(work, range(8)))
    assert all(result == results[0] for result in results)
    assert results[0][2] == ["a" in t for t in a.tolist()]
