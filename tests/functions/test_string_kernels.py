"""The text kernels against plain-Python references over thousands of generated inputs."""

import random
import re
import sys
import warnings

import numpy as np
import pytest

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _kernels, base
from zentrim.sdk.engines.expression.functions import string as string_module
from zentrim.sdk.engines.expression.functions.string import (
    func_has_substring,
    func_is_substring,
    func_split,
    func_str_concat,
)
from comparisons import assert_same, assert_same_outcome, outcome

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


def as_built(texts):
    """Rows as one text array while it holds at most four times their characters and 1,024 more, else host texts."""
    lengths = [len(text) for text in texts]
    if len(texts) * max([1, *lengths]) <= 4 * sum(lengths) + 1024:
        return np.array(texts)
    hosted = np.empty(len(texts), dtype=object)
    hosted[:] = texts
    return hosted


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
        assert_same(got, as_built(texts))


# Texts of each kind of host text: ASCII, Latin-1, the first plane, beyond it.
KINDS = ["", "ab", "a\x00", "é", "ÿ-", "漢", "a\u0301", "\U0001f600", "\U00010400x", "ß漢\U0001f600"]


@pytest.mark.parametrize("seed", range(2))
def test_uneven_rows_are_host_texts_each_of_its_own_narrowest_kind(seed):
    # One long text makes the rows host texts: each made straight from its parts, from host texts of any
    # kind, text array cells and nones, at the kind Python gives the same text (equal texts are of one kind).
    rng = random.Random(500 + seed)
    for _ in range(60):
        rows = rng.choice([300, 301, 1000])

        def column(rows=rows):
            cells = [None if rng.random() < 0.15 else rng.choice(KINDS) + rng.choice(KINDS) for _ in range(rows)]
            kind = rng.randrange(3)
            if kind == 0:
                return np.array(cells, dtype=object)
            if kind == 1:
                return np.array([cell or "" for cell in cells], dtype=str)
            return rng.choice(KINDS)

        args = [column() for _ in range(rng.randint(1, 3))]
        args.append(np.array(["x" * 5000] + [rng.choice(KINDS) for _ in range(rows - 1)], dtype=object))
        rng.shuffle(args)
        want = ["".join(part(a[r]) if isinstance(a, np.ndarray) else part(a) for a in args) for r in range(rows)]
        got = func_str_concat(*args)
        assert got.dtype == object and got.tolist() == want
        sizes = [sys.getsizeof(text) for text in want]
        assert [type(row) for row in got] == [str] * rows and [sys.getsizeof(row) for row in got] == sizes


def test_a_cell_past_the_last_code_point_is_taken_as_the_host_takes_it():
    # A view of numbers as texts may hold a code point past U+10FFFF: its row is the host's text of it.
    cells = np.zeros((300, 2), dtype=np.uint32)
    cells[:, 0] = ord("a")
    cells[7, 1] = 0x110000
    texts = cells.view("<U2").reshape(-1)
    column = np.array(["x" * 5000] + ["b"] * 299, dtype=object)
    got = func_str_concat(texts, column)
    assert got.dtype == object and got.tolist() == [a + b for a, b in zip(texts.tolist(), column.tolist(), strict=True)]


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
    # An object column of exact texts and nones is read in place, a view of one too, on either path.
    cells = np.array(["a", None, "bc", None], dtype=object)
    for delimiter in ("", "-"):
        rows = [f"a{delimiter}!", "!", f"bc{delimiter}!", "!"]
        assert_same(kernel([cells, "!"], 4, delimiter, True, False), np.array(rows))
        assert_same(kernel([cells[-2::-2], "!"], 2, delimiter, True, False), np.array(rows[-2::-2]))
        for other in (1, Text("b"), np.str_("b"), float("nan")):
            assert kernel([np.array(["a", other], dtype=object)], 2, delimiter, True, False) is None
    assert kernel([cells.reshape(2, 2)], 2, "", True, False) is None
    for delimiter in ("", "-"):
        assert_same(kernel([], 2, delimiter, True, False), np.array(["", ""]))


class Text(str):
    """A text of the caller's own type."""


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


# Cells of an object column that are no exact texts: the cast writes each, one by one.
_OTHER_CELLS = [1, 2.5, True, float("nan"), np.int64(3), np.str_("np"), Date(2024, 1, 31), _LongStr("sub")]
# Texts of every plane, with and without a delimiter at either end.
_PLANES = ["\u00e9", "\u0101", "\ud7ff", "\U0001f600", "\U00020000", "\U0010fffd"]


def _in_place_text(rng):
    text = random_text(rng, rng.choice([0, 3, 12, 12, 3000 if rng.random() < 0.05 else 12]))
    text += "".join(rng.choice(_PLANES) for _ in range(rng.choice([0, 0, 1, 3])))
    if rng.random() < 0.2:
        text = rng.choice(DELIMITERS) + text + rng.choice(DELIMITERS)
    return text


def _in_place_column(rng, rows):
    kind = rng.randrange(6)
    if kind <= 2:
        # The caller's object column: texts and nones, now and then another cell, now and then a view.
        cells = np.empty(2 * rows if kind == 2 else rows, dtype=object)
        cells[:] = [
            None if rng.random() < 0.15 else rng.choice(_OTHER_CELLS) if rng.random() < 0.03 else _in_place_text(rng)
            for _ in range(len(cells))
        ]
        return cells[::-2] if kind == 2 else cells
    if kind == 3:
        return np.array([_in_place_text(rng) for _ in range(rows)], dtype=str)
    if kind == 4:
        return np.array([rng.random() for _ in range(rows)])
    return rng.choice([None, "", "-", _in_place_text(rng), 7])


@pytest.mark.parametrize("seed", range(3))
def test_columns_read_in_place_give_the_rows_the_cast_gives(monkeypatch, size_limit, seed):
    # A caller's object column is read where it is while the module's casts are its own; a rebound
    # cast (or array cast) sends the call through the cast of every cell: values, element types,
    # errors and the widening refusal alike, one row to many, with or without a limit.
    rng = random.Random(400 + seed)
    original = string_module.cast_string
    seen = []

    def cast(value, default=None):
        seen.append(value)
        return original(value, default)

    def cast_array(value):
        seen.append(value)
        return base.cast_np_array(value)

    for _ in range(250):
        rows = rng.choice([1, 1, 2, 5, 40, 300])
        args = [_in_place_column(rng, rows) for _ in range(rng.randint(1, 4))]
        if not any(isinstance(a, np.ndarray) for a in args):
            args.append(np.array([_in_place_text(rng) for _ in range(rows)], dtype=object))
        options = {"delimiter": rng.choice(DELIMITERS), "sanitize_whitespace": rng.random() < 0.3}
        size_limit(rng.choice([None, 100_000, 0]))
        got = outcome(func_str_concat, *args, **options)
        seen.clear()
        with monkeypatch.context() as patched:
            if rng.random() < 0.7:
                patched.setattr(string_module, "cast_string", cast)
            else:
                patched.setattr(string_module, "cast_np_array", cast_array)
            want = outcome(func_str_concat, *args, **options)
        texts_only = all(isinstance(a, np.ndarray) and a.dtype.kind == "U" for a in args)
        assert seen or want.error or texts_only, "the rebound name was not called"
        assert_same_outcome(got, want, (args, options))


@pytest.mark.parametrize(
    "column",
    # Object columns: a fixed-width text column already holds the texts, and is read as it is.
    [np.array(["ab", None, "c"], dtype=object), np.array(["ab", 1.5, "c"], dtype=object)],
)
def test_a_replaced_text_cast_is_called_for_every_cell(monkeypatch, size_limit, column):
    # With no limit any object column could be read where it is; a replaced cast still reads each cell.
    size_limit(None)

    def cast(value, default=None):
        text = base.cast_string(value, default)
        return text.upper() if isinstance(text, str) else text

    monkeypatch.setattr(string_module, "cast_string", cast)
    expected = [f"{cast(cell, '')}-X" if cast(cell, "") else "X" for cell in column]
    assert func_str_concat(column, "x", delimiter="-").tolist() == expected


def test_a_replaced_array_cast_builds_the_rows(monkeypatch, size_limit):
    size_limit(None)
    built = []

    def cast(value):
        built.append(list(value))
        return base.cast_np_array(value)

    monkeypatch.setattr(string_module, "cast_np_array", cast)
    assert func_str_concat(np.array(["ab", None], dtype=object), "x").tolist() == ["abx", "x"]
    assert built == [["abx", "x"]]


def test_formulas_over_the_caller_s_object_columns_answer_as_the_cast(monkeypatch):
    rng = random.Random(9)
    engine = Expression()
    for _ in range(60):
        rows = rng.choice([1, 3, 50])
        data = {name: _in_place_column(rng, rows) for name in ("a", "b")}
        data["a"] = np.array([None if rng.random() < 0.2 else _in_place_text(rng) for _ in range(rows)], dtype=object)
        for formula in ['str_concat(a, " - ", b)', "str_concat(a, b)", 'str_concat(upper(a), "-", a)']:
            got = outcome(engine.solve, formula, data)
            with monkeypatch.context() as patched:
                patched.setattr(string_module, "cast_string", lambda v, d=None: base.cast_string(v, d))
                want = outcome(engine.solve, formula, data)
            assert_same_outcome(got, want, (formula, data))


@pytest.mark.parametrize(
    "longest, delimiter, host",
    # 999 rows of "a", one of `longest` characters, and "b" in every row: the rows are measured with
    # their delimiters, and rows past four times what they hold and 1,024 more are host texts, at any limit.
    [(8, "", False), (9, "", True), (14, "--", False), (15, "--", True)],
)
@pytest.mark.parametrize("route", ["in place", "cast"])
def test_rows_one_long_text_widens_are_host_texts_past_the_width_rule(
    monkeypatch, size_limit, longest, delimiter, host, route
):
    size_limit(0)
    if route == "cast":
        monkeypatch.setattr(string_module, "cast_string", lambda v, d=None: base.cast_string(v, d))
    cells = np.array(["a"] * 999 + ["x" * longest], dtype=object)
    width = longest + 1 + len(delimiter)
    got = func_str_concat(cells, "b", delimiter=delimiter)
    assert got.tolist() == [f"a{delimiter}b"] * 999 + ["x" * longest + f"{delimiter}b"]
    assert got.dtype == (np.dtype(object) if host else np.dtype(f"<U{width}"))
    if host:
        assert all(type(row) is str for row in got)


@pytest.mark.parametrize("route", ["in place", "cast"])
def test_an_object_column_the_formula_built_is_weighed_as_written(monkeypatch, size_limit, route):
    # The caller's column is never refused for its size; twenty copies of it, built by the formula, are
    # refused as they are made: 1,020 characters (each cell at least one) past a limit of 100.
    size_limit(100)
    if route == "cast":
        monkeypatch.setattr(string_module, "cast_string", lambda v, d=None: base.cast_string(v, d))
    given = {"a": np.array(["x" * 50, None], dtype=object)}
    assert Expression().solve('str_concat(a, "-")', given) == ["x" * 50 + "-", "-"]
    with pytest.raises(MemoryError, match="^repetition of 1020 characters or items exceeds the limit of 100 "):
        Expression().solve('str_concat(tile(a, 20), "-")', given)


def _rows_of(columns, rows, delimiter):
    # What the writer answers for the columns as they stand: the texts of each row, delimiters collapsed.
    def cell(column, r):
        if isinstance(column, str):
            return column
        return "" if column[r] is None else str(column[r])

    return [reference_row([cell(c, r) for c in columns], delimiter, False, True) for r in range(rows)]


def _longer(columns):
    columns[0][:] = ["x" * 400 + str(i) for i in range(len(columns[0]))]


def _shorter(columns):
    columns[0][:] = [str(i) for i in range(len(columns[0]))]


def _shrunk(columns):
    columns[0].resize(3, refcheck=False)


def _grown(columns):
    columns[0].resize(50_000, refcheck=False)


def _not_a_text(columns):
    columns[0][5] = 17


def _text_array_shrunk(columns):
    columns[1].resize(3, refcheck=False)


def _text_array_narrowed(columns):
    # numpy 2.5 deprecates setting an array's element type in place; a caller's code may still do it.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        columns[1].dtype = "<U1"


def _text_array_rewritten(columns):
    columns[1][:] = "zz"


def _text_array_moved(columns):
    # Its cells move and what they left is taken by other arrays.
    columns[1].resize(50 * len(columns[1]), refcheck=False)
    columns[1].resize(len(columns[1]) // 50, refcheck=False)
    columns.append([np.full(1000, "qq") for _ in range(50)])


def _list_shrunk(columns):
    del columns[2][50:]


@pytest.mark.parametrize(
    "change",
    [
        _longer,
        _shorter,
        _shrunk,
        _grown,
        _not_a_text,
        _text_array_shrunk,
        _text_array_narrowed,
        _text_array_rewritten,
        _text_array_moved,
        _list_shrunk,
    ],
)
@pytest.mark.parametrize("delimiter", ["", "-"])
def test_the_writer_reads_the_columns_again_after_their_weighing(change, delimiter):
    # The weighing is Python code, which may change or free what the columns hold: the writer then
    # answers the rows as the columns stood before or after it, as wide as their longest row, or
    # declines, never reading a freed text or past a buffer.
    rows = 1000
    cells = np.array(["a" * 100 + str(i) if i % 7 else None for i in range(rows)], dtype=object)
    columns = [cells, np.array(["bc", "d"] * (rows // 2)), ["e" + str(i) for i in range(rows)]]
    before = _rows_of(columns, rows, delimiter)
    got = _kernels.string.concat_rows(
        list(columns), rows, delimiter, True, False, lambda longest, total: change(columns)
    )
    if got is None:
        return
    given = columns[:3]  # what a change appended holds the memory the columns left
    after = _rows_of(given, rows, delimiter) if all(len(c) == rows for c in given) else None
    assert got.tolist() in (before, after)
    assert got.dtype == np.dtype(f"<U{max(1, max(map(len, got.tolist())))}")


@pytest.mark.parametrize("host", [False, True])
def test_rows_that_grow_past_their_weighed_sum_decline(host):
    # A weighing that lengthens short rows, none past the longest, hands the writer more than it weighed
    # (and than the size limit saw): it declines rather than answer them.
    rows = 300
    cells = np.array(["a" * 50] + ["b"] * (rows - 1), dtype=object)

    def weigh(longest, total):
        assert (longest, total) == (50, 50 + rows - 1)
        cells[1:] = "c" * 50
        return host

    assert _kernels.string.concat_rows([cells], rows, "", True, False, weigh) is None


@pytest.mark.parametrize("host", [False, True])
@pytest.mark.parametrize("delimiter", ["", "-"])
def test_the_writer_answers_columns_its_weighing_left_as_they_were(host, delimiter):
    rows = 300
    cells = np.array([None if i % 7 == 0 else "é" * (i % 5) + str(i) for i in range(rows)], dtype=object)
    columns = [cells, np.array(["bc", "d"] * (rows // 2)), ["e\U0001f600"] * rows, "漢"]
    got = _kernels.string.concat_rows(list(columns), rows, delimiter, True, False, lambda longest, total: host)
    want = _rows_of(columns, rows, delimiter)
    assert got is not None and got.tolist() == want
    assert got.dtype == (np.dtype(object) if host else np.dtype(f"<U{max(map(len, want))}"))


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


def substring_outcomes(columns, texts):
    calls = []
    for column, text in zip(columns, texts, strict=True):
        calls += [(func_has_substring, column, text), (func_is_substring, column, text)]
        calls += [(string_module.func_is_substring, text, column)]
    return [outcome(lambda call=call: call[0](call[1], call[2])) for call in calls]


def force_cell_by_cell(monkeypatch):
    original = string_module.func_is_substring
    monkeypatch.setattr(string_module, "func_is_substring", lambda source, target: original(source, target))


@pytest.mark.parametrize("cast_kept", [True, False])
def test_substring_walk_of_object_cells_against_the_cell_by_cell_route(monkeypatch, cast_kept):
    # Without the cast the columns hold cells other than texts and none, and
    # the walk stands aside for the replaced cast: numbers fail on the per-cell
    # route, numpy texts and arrays answer, an array's answer making the whole
    # result numpy's array of the answers (or its refusal of them).
    if not cast_kept:
        monkeypatch.setattr(string_module, "func_cast_string", lambda value, default=None: value)
    rng = random.Random(9208)
    odd = [np.str_("ab"), 7, np.array(["a", "b"]), np.array(["ab"])]
    columns, texts = [], []
    for _ in range(200):
        cells = [random_text(rng, 5) if rng.random() < 0.8 else None for _ in range(rng.choice([1, 3, 12]))]
        if not cast_kept or rng.random() < 0.3:
            for _ in range(rng.choice([0, 1, 2])):
                cells[rng.randrange(len(cells))] = rng.choice(odd)
        column = np.empty(len(cells), dtype=object)
        column[:] = cells
        columns.append(column)
        texts.append(rng.choice(["a", "b", "", np.str_("a"), random_text(rng, 2)]))
    quick = substring_outcomes(columns, texts)
    force_cell_by_cell(monkeypatch)
    slow = substring_outcomes(columns, texts)
    for got, want in zip(quick, slow, strict=True):
        assert_same_outcome(got, want)
    assert {o.error is None for o in quick} == {True, False}


def lowered_cast(monkeypatch):
    # A cast of the caller's own, which the per-cell route calls on every cell it meets.
    cast = string_module.func_cast_string

    def lowered(value, default=None):
        cast_value = cast(value, default)
        return cast_value.lower() if isinstance(cast_value, str) else cast_value

    monkeypatch.setattr(string_module, "func_cast_string", lowered)


@pytest.mark.parametrize(
    "column, expected",
    [
        (np.array(["AB", None, "xy"], dtype=object), [True, False, False]),
        (np.array(["AB", "xy"]), [True, False]),
    ],
)
def test_substring_walk_stands_aside_for_a_replaced_cast(monkeypatch, column, expected):
    lowered_cast(monkeypatch)
    assert func_is_substring("a", column).tolist() == expected
    assert func_is_substring(column, "xaby").tolist() == expected


def test_substring_walk_hands_each_other_cell_to_the_per_cell_route():
    # The cast gives texts and nones; any other cell the walk meets is the
    # per-cell route's, alone and in order, its answers gathered as numpy
    # gathers that route's list (an array among them, or numpy's refusal).
    odd = [np.str_("ab"), 7, np.array(["a", "b"]), np.array(["ab"]), Text("zz"), Date(2023, 12, 3)]
    rng = random.Random(9105)
    for _ in range(150):
        cells = [rng.choice([random_text(rng, 4), None, None, *odd]) for _ in range(rng.choice([1, 3, 8]))]
        column = np.empty(len(cells), dtype=object)
        column[:] = cells
        text = rng.choice(["a", "", "b", "2023"])
        for sought in (True, False):
            got = outcome(string_module._substring_walk, column, text, sought)
            per_cell = [func_is_substring(text, cell) if sought else func_is_substring(cell, text) for cell in column]
            assert_same_outcome(got, outcome(np.array, per_cell), (column, text, sought))


def test_object_cells_kernel_reads_texts_and_nones_and_hands_back_the_rest():
    kernel = _kernels.string.contains_cells
    column = np.array(["xab", None, "b", 7, np.str_("ab"), ""], dtype=object)
    found, declined = kernel(column, "ab", True)
    assert found.tolist() == [True, False, False, False, False, False] and declined == [3, 4]
    found, declined = kernel(column, "ab", False)
    assert found.tolist() == [False, False, True, False, False, True] and declined == [3, 4]
    # A view, a text array, two dimensions or a text of a subclass: the caller's own route.
    for cells, text in ((column[::-1], "a"), (np.array(["a"]), "a"), (column.reshape(2, 3), "a"), (column, Text("a"))):
        assert kernel(cells, text, True) is None


def test_substring_walk_of_an_object_column_takes_numpys_text_scalar():
    column = np.array(["ab", None, "b"], dtype=object)
    walked = string_module._substring_walk(column, np.str_("a"), True)
    assert walked is not None and walked.tolist() == [True, False, False]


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


@pytest.mark.parametrize("formula", ["tile(a, 60)", "repeat(a, 60)", "resize(a, 120)"])
def test_copies_of_empty_texts_weigh_each_cell_as_one(size_limit, formula):
    # An empty text is still a cell every function reads: 120 of them are past a limit of 100.
    size_limit(100)
    given = {"a": np.array(["", ""], dtype=object)}
    assert len(Expression().solve(formula.replace("60", "40").replace("120", "80"), given)) == 80
    with pytest.raises(MemoryError, match="^repetition of 120 characters or items exceeds the limit of 100 "):
        Expression().solve(formula, given)
