"""The text functions' one pass over a caller's fixed-width text array, against the route through a copy.

A numpy array of texts ("<U" of any width) is read in place, whatever its
layout, and worked on cell by cell as an object column is. Its results must be
those the route gives the same array (values, element types and widths, the
lengthening case maps, trailing and inner NULs, the limit's refusals), for
every layout a caller may hand over, and the caller's array is left as it was.
"""

import contextlib
import random
import sys

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import _native
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

from children import run_between_guard_pages
from comparisons import assert_same, assert_same_outcome, outcome
from test_expand_tabs_pass import TAB_SIZES, through_the_copy
from test_text_cell_pass import (
    ALPHABET,
    CALLS,
    FUNCTIONS,
    FORMULAS,
    ONE_BYTE_ALPHABETS,
    ROUTES,
    both_routes,
    copying_route,
    routines_run,
)


def random_texts(rng, alphabet=ALPHABET, lengths=(0, 1, 1, 2, 5, 12, 12, 40)):
    return ["".join(rng.choice(alphabet) for _ in range(rng.choice(lengths))) for _ in range(rng.choice([1, 2, 7, 40]))]


def unaligned(texts):
    """The texts as a fixed-width array whose cells start one byte past an aligned address."""
    aligned = np.array(texts)
    raw = np.zeros(aligned.nbytes + 1, dtype=np.uint8)
    raw[1:] = aligned.view(np.uint8).reshape(-1)
    return raw[1:].view(aligned.dtype)


def layouts(texts):
    """The same texts in every layout a caller may hand over, each with its name."""
    array = np.array(texts)
    width = array.dtype.itemsize // 4
    two_rows = np.array([texts, texts[::-1]])
    return {
        "plain": array,
        "wider than its texts": np.array(texts, dtype=f"<U{width + 7}"),
        "reversed": array[::-1],
        "every other": np.array(texts + texts)[::2],
        "byte-swapped": array.astype(f">U{width}"),
        "unaligned": unaligned(texts),
        "two rows": two_rows,
        "two rows, column order": np.asfortranarray(two_rows),
        "a column of two rows": two_rows.T,
        "one cell": array[:1],
    }


LAYOUTS = list(layouts(["a"]))


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("layout", LAYOUTS)
def test_random_arrays_give_what_the_copying_route_gives(seed, layout):
    rng = random.Random(seed)
    column = layouts(random_texts(rng))[layout]
    before = column.copy()
    for name, args in CALLS:
        got, want = both_routes(lambda name=name, args=args: FUNCTIONS[name](column, *args))
        assert_same_outcome(got, want, (name, args, layout, column.tolist()))
    assert_same(column, before)
    assert column.dtype == before.dtype  # byte order included


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("alphabet", list(ONE_BYTE_ALPHABETS))
@pytest.mark.parametrize("layout", ["plain", "reversed", "byte-swapped", "two rows"])
def test_one_byte_arrays_give_what_the_copying_route_gives(seed, alphabet, layout):
    rng = random.Random(seed)
    texts = random_texts(rng, ONE_BYTE_ALPHABETS[alphabet], (0, 1, 2, 3, 8, 30, 200))
    # Blanks around a text, signs a zero fill keeps first, letters after ª and º, inner NULs.
    texts += [" \xa0abc\x85 ", "\xa0\xa0", "é", "ab  ", "ªb cªx 1st", "a\x00b", "+1", "-é", "+", "1-"]
    column = layouts(texts)[layout]
    paddings = [("zfill", (5,)), ("rjust", (7, "é")), ("center", (7, "*")), ("ljust", (2, " ")), ("ljust", (6, "ā"))]
    searches = [("find", ("a", 1, -2)), ("rfind", ("b", -30, 9)), ("startswith", ("+",)), ("endswith", ("\xa0",))]
    replaces = [("replace", ("a", "ÿÿ")), ("replace", ("ab", "")), ("replace", (" ", "\u3000"))]
    unary = ("upper", "lower", "swapcase", "title", "capitalize", "strip", "lstrip", "rstrip", "cast_string", "str_len")
    for name, args in [(name, ()) for name in unary] + paddings + searches + replaces:
        got, want = both_routes(lambda name=name, args=args: FUNCTIONS[name](column, *args))
        assert_same_outcome(got, want, (name, args, column.tolist()))


@pytest.mark.parametrize(
    "texts",
    [
        ["ß", "ǅ", "ﬁ", "İ", "ŉ"],  # case maps longer than the copy: as wide as the longest map
        ["a", "ΐ"],
        ["µÿß", "Àa×÷Þþ", "ªº\xa0"],  # Latin-1: the three whose upper case lies outside it
        ["ΑΣ", "Σ", "ΑΣ Α", "Α.Σ"],  # the final sigma read in its context
        ["a\x00b ", "\x00a", " \x00 "],  # inner NULs are the text's own
        ["a\x00\x00b ", "c"],  # the longest text replaced to end in NULs, which are no part of it
        [""],
        ["", ""],
        ["\U0001f600 x ", "\u3000y\x85"],
        ["a" * 5000, "b"],  # one long text among short ones
        [" " + "a" * 62 + "b", "c "],  # cells as wide as one mask of their units measures (64)
        [" " + "a" * 63 + "b", "c "],  # and one unit wider
    ],
)
@pytest.mark.parametrize("layout", ["plain", "every other", "byte-swapped"])
def test_edge_arrays_give_what_the_copying_route_gives(texts, layout):
    column = layouts(texts)[layout]
    for name, args in CALLS:
        got, want = both_routes(lambda name=name, args=args: FUNCTIONS[name](column, *args))
        assert_same_outcome(got, want, (name, args, texts))


@pytest.mark.parametrize(
    "column",
    [
        np.array(["Acme Corp", "ß x"]),
        np.array(["Acme Corp", "ß x"], dtype="<U40"),
        np.array([["ab ", "ß"], ["C", "dé"]])[:, ::-1],
        np.array(["ab", "cd", "ef"])[::-2],
        np.array(["ab", "cd"]).astype(">U2"),
        np.array(["abc" * 100, "ß" * 300] * 400)[::2],  # even texts, past what any copy may be
    ],
)
@pytest.mark.parametrize("name, args", [("upper", ()), ("strip", ()), ("str_len", ()), ("replace", ("a", "b"))])
def test_the_pass_stands_for_the_routine_in_every_layout(column, name, args):
    assert routines_run(lambda: FUNCTIONS[name](column, *args)) == []
    with copying_route():
        assert routines_run(lambda: FUNCTIONS[name](column, *args)) != []


def test_an_uneven_array_of_another_layout_takes_the_lifting_s_runs():
    # Read as host texts first, the route weighs them as object cells: one text of 3,000 among 400
    # short ones is too uneven for one copy, and the pass leaves it to the runs.
    texts = ["a" * 3000] + ["ß"] * 399
    plain = np.array(texts)
    strided = np.array(texts + texts)[::2]
    assert routines_run(lambda: FUNCTIONS["upper"](plain)) == []
    assert routines_run(lambda: FUNCTIONS["upper"](strided)) != []
    for name, args in CALLS:
        got, want = both_routes(lambda name=name, args=args: FUNCTIONS[name](strided, *args))
        assert_same_outcome(got, want, (name, args))
        assert got.error is not None or isinstance(got.value, np.ndarray)
    got = outcome(text_module.func_expand_tabs, strided, 4)
    assert_same_outcome(got, outcome(through_the_copy, strided, 4))


def past_the_last_code_point(texts, at):
    """A fixed-width array of ``texts`` whose cell ``at`` holds a unit no text can hold."""
    column = np.array(texts)
    column.view(np.uint32).reshape(len(texts), -1)[at, 0] = sys.maxunicode + 1
    return column


@pytest.mark.parametrize("name, args", CALLS + [("expand_tabs", (4,))])
@pytest.mark.parametrize("reversed_", [False, True])
def test_a_cell_no_text_can_hold_gives_what_the_route_gives(name, args, reversed_):
    column = past_the_last_code_point(["ab", "c\td", "e"], 1)
    column = column[::-1] if reversed_ else column
    got = outcome(FUNCTIONS[name], column, *args)
    with copying_route():
        want = outcome(lambda: FUNCTIONS[name](column, *args) if name != "expand_tabs" else through_the_copy(column, 4))
    assert_same_outcome(got, want, (name, args))


TAB_LAYOUTS = ["plain", "reversed", "byte-swapped", "unaligned", "two rows", "wider than its texts"]


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("layout", TAB_LAYOUTS)
def test_expanded_tabs_are_the_route_s(seed, layout):
    rng = random.Random(seed)
    column = layouts(random_texts(rng, "ab \t\t\n\rçσ\U0001f600\x00", (0, 1, 3, 12)))[layout]
    before = column.copy()
    for tab_size in TAB_SIZES:
        got = outcome(text_module.func_expand_tabs, column, tab_size)
        assert_same_outcome(got, outcome(through_the_copy, column, tab_size), (column.tolist(), tab_size))
    assert_same(column, before)


@contextlib.contextmanager
def every_pass_off():
    """The span of the block with the cell passes unbound and expand_tabs' pass declining."""
    with copying_route():
        saved = _native.expand_each
        _native.expand_each = lambda *args: None
        try:
            yield
        finally:
            _native.expand_each = saved


@pytest.mark.parametrize("tab_size", [-1, 0, 1, 3])
@pytest.mark.parametrize("texts", [["a\x00\x00\t", "b"], ["\t\x00\t", "\x00\x00"], ["a\tb\rc\td\ne\t"]])
def test_expanded_tabs_ending_in_nuls_are_the_route_s(texts, tab_size):
    # A tab dropped leaves the NULs before it at the text's end, which its cell gives up.
    for column in (np.array(texts), np.array(texts)[::-1]):
        got = outcome(text_module.func_expand_tabs, column, tab_size)
        assert_same_outcome(got, outcome(through_the_copy, column, tab_size), (texts, tab_size))


def tabs_routine_ran(call):
    """Whether ``call`` ran the route's routine of expand_tabs."""
    ran = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code is text_module._tabs_expanded.__code__:
            ran.append(True)

    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(None)
    return bool(ran)


@pytest.mark.parametrize("column", [np.array(["a\tb", "\tc"]), np.array([["a\tb", "\tc"]]).T[::-1]])
def test_expanded_tabs_take_the_pass(column):
    assert not tabs_routine_ran(lambda: text_module.func_expand_tabs(column, 4))
    with every_pass_off():
        assert tabs_routine_ran(lambda: text_module.func_expand_tabs(column, 4))


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("formula", FORMULAS)
def test_every_route_gives_what_the_copying_route_gives(route, formula):
    column = np.array(["Acme ß ", "ǅungla", "a\x00b", "", "\U0001f600 x", "İ"])
    got, want = both_routes(lambda: ROUTES[route](formula, {"s": column}))
    assert_same_outcome(got, want, (route, formula))


@pytest.mark.parametrize(
    "formula",
    [
        'replace(s, "a", "' + "b" * 1000 + '")',
        'replace(s, "a", "' + "b" * 20 + '")',
        'replace(s, "aa", "b")',
        'ljust(s, 100, "*")',
        'center(s, 11, "*")',
        "zfill(s, 100)",
        "expand_tabs(s, 1000)",
        "expand_tabs(s, 2)",
        "upper(s)",
    ],
)
# Each side of where the paddings to 100 (10,000), the replacement by 20 (20,000) and the tabs of 1,000
# (100,800) pass the limit with the allowance of 8,000.
@pytest.mark.parametrize("limit", [0, 1_999, 2_000, 11_999, 12_000, 92_799, 92_800, None])
@pytest.mark.parametrize("layout", ["plain", "reversed"])
def test_sizes_are_weighed_as_the_copying_route_weighs_them(size_limit, formula, limit, layout):
    # 100 texts of 10 characters: 1,000 given, which lets eight times as much past the limit.
    texts = ["aaaaaaaaa\t"] + ["aaaaaaaaaa"] * 98 + ["None"]
    column = layouts(texts)[layout]
    size_limit(limit)
    got = outcome(evaluate_expression, formula, {"s": column})
    with every_pass_off():
        want = outcome(evaluate_expression, formula, {"s": column})
    assert_same_outcome(got, want, formula)


def test_a_replacement_past_the_limit_is_refused(size_limit):
    size_limit(100_000)
    column = np.array(["aaaaaaaaaa"] * 100)
    got = outcome(evaluate_expression, 'replace(s, "a", "' + "b" * 1000 + '")', {"s": column})
    assert got.error is not None and got.error[0] is MemoryError
    assert "exceeds the limit" in got.error[1]


@pytest.mark.parametrize(
    "texts",
    [
        ["\xff", "\u0100", "a\u0100b", "\xff\u0101", "Ā"],  # the last one-byte code point and the first past it
        ["\x7f\x80", "\x80", "a\x7f"],  # the last ASCII code point and the first past it
        ["\U0010ffff", "a\U0010ffffb", "\U0010fffe\xff"],  # the last code point a text can hold
    ],
)
@pytest.mark.parametrize("layout", ["plain", "byte-swapped", "two rows"])
def test_cells_at_the_bounds_of_one_byte_and_of_the_code_points_give_what_the_copying_route_gives(texts, layout):
    column = layouts(texts)[layout]
    for name, args in CALLS:
        got, want = both_routes(lambda name=name, args=args: FUNCTIONS[name](column, *args))
        assert_same_outcome(got, want, (name, args, texts, layout))


def test_the_pass_reads_nothing_past_a_callers_cells():
    # A caller's array flush against unreadable pages on both sides: a block
    # read of a cell's units or of a span past the first or last cell faults,
    # in a child. Widths around the sixteen-byte blocks and the widest cell
    # one mask measures (64).
    script = """
    from zentrim.sdk.engines.expression import Expression
    for width in map(int, sys.argv[1:]):
        for char in ("a", "\\xe9", "\\U0001f600"):
            full = " " + char * (width - 1) if width > 1 else char
            for cells in ([full, "b "], ["b ", full], [char * width]):
                array = np.array(cells, dtype=f"<U{width}")
                data, cells = array.tobytes(), array.tolist()
                for offset in (page, 2 * page - len(data)):
                    region[offset : offset + len(data)] = data
                    view = np.frombuffer(region, dtype=f"<U{width}", count=len(cells), offset=offset)
                    for name in ("strip", "lstrip", "rstrip", "cast_string", "upper"):
                        got = Expression().solve(f"{name}(s)", {"s": view})
                        want = [getattr(str, name)(c) if name != "cast_string" else c for c in cells]
                        assert got == want, (name, width, cells, offset, got)
    print("read")
    """
    widths = [1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 64, 65]
    done = run_between_guard_pages(script, args=[str(width) for width in widths])
    assert (done.returncode, done.stdout.strip()) == (0, "read"), done.stderr[-2000:]
