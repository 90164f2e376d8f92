"""Padding, zero-fill, tab expansion, replacement, position search and prefix and suffix tests."""

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import string as text

from cells import obj as objects
from comparisons import assert_same
from string_checks import texts


def scalar_text(got, want):
    assert type(got) is np.str_ and got == want, (got, want)


MIXED = np.array(["", 12345, False, True])
EMPTY = np.array([], dtype="<U1")
PADDERS = ["center", "ljust", "rjust"]


# ---------------------------------------------------------------- padding
@pytest.mark.parametrize(
    "value, args, want",
    [
        ("hello", (10, "*"), ("**hello***", "hello*****", "*****hello")),
        ("hello", (10,), ("  hello   ", "hello     ", "     hello")),
        ("hello", (10.1, "-"), ("--hello---", "hello-----", "-----hello")),
        ("hello", ("10", "-"), ("--hello---", "hello-----", "-----hello")),
        ("hello", (3,), ("hel", "hel", "hel")),
        ("hello", (5, "*"), ("hello", "hello", "hello")),
        (" ", (5,), ("     ",) * 3),
        (" ", (7, "*"), ("*** ***", " ******", "****** ")),
        (12345, (7, "*"), ("*12345*", "12345**", "**12345")),
        (False, (7, "*"), ("*False*", "False**", "**False")),
        (True, (7, "*"), ("**True*", "True***", "***True")),
        ("ação", (6, "ç"), ("çaçãoç", "açãoçç", "ççação")),
        ("a", (np.int64(3), np.str_("+")), ("+a+", "a++", "++a")),
    ],
)
def test_padding_of_one_value(value, args, want):
    for name, expected in zip(PADDERS, want, strict=True):
        scalar_text(getattr(text, f"func_{name}")(value, *args), expected)


@pytest.mark.parametrize(
    "value, args, want",
    [
        (EMPTY, (7,), [np.array([], dtype="<U7")] * 3),
        (np.array([], dtype=object), (7, "*"), [np.array([], dtype="<U7")] * 3),
        (np.zeros((0, 2)), (3,), [np.zeros((0, 2), dtype="<U3")] * 3),
        (
            objects(None, " ", "hello"),
            (7,),
            [
                objects(None, "       ", " hello "),
                objects(None, "       ", "hello  "),
                objects(None, "       ", "  hello"),
            ],
        ),
        (
            objects(None, " ", "hello"),
            (7, "*"),
            [
                objects(None, "*** ***", "*hello*"),
                objects(None, " ******", "hello**"),
                objects(None, "****** ", "**hello"),
            ],
        ),
        (
            MIXED,
            (7, "*"),
            [
                texts("*******", "*12345*", "*False*", "**True*", width=7),
                texts("*******", "12345**", "False**", "True***", width=7),
                texts("*******", "**12345", "**False", "***True", width=7),
            ],
        ),
        # Texts already longer than the width are cut to it, in arrays too.
        (
            texts("hello", "ab"),
            (3, "*"),
            [texts("hel", "*ab", width=3), texts("hel", "ab*", width=3), texts("hel", "*ab", width=3)],
        ),
        (
            objects(None, "longer text", "x"),
            (4,),
            [objects(None, "long", " x  "), objects(None, "long", "x   "), objects(None, "long", "   x")],
        ),
    ],
)
def test_padding_of_arrays_is_exactly_as_wide_as_asked(value, args, want):
    for name, expected in zip(PADDERS, want, strict=True):
        assert_same(getattr(text, f"func_{name}")(value, *args), expected)


def test_none_gives_none():
    for name in PADDERS:
        assert getattr(text, f"func_{name}")(None, 7, "*") is None
    assert text.func_zfill(None, 7) is None


def test_number_as_fill_character():
    scalar_text(text.func_ljust("hello", 7, 0), "hello00")
    scalar_text(text.func_rjust("hello", 7, 0), "00hello")
    with pytest.raises(TypeError, match="fill character must be a unicode character, not int"):
        text.func_center("hello", 7, 0)
    with pytest.raises(TypeError, match="fill character must be a unicode character"):
        text.func_center(None, 7, 0)


@pytest.mark.parametrize("name", PADDERS)
@pytest.mark.parametrize("fillchar", ["", "**", None, "None", 10, True])
@pytest.mark.parametrize("value", ["hello", "a long text", None, objects(None, None), texts("a", "b")])
def test_bad_fill_character_fails_even_without_padding(name, fillchar, value):
    if name != "center" and fillchar == 0:
        return
    with pytest.raises(TypeError, match="fill character"):
        getattr(text, f"func_{name}")(value, 7, fillchar)


@pytest.mark.parametrize("name", PADDERS)
@pytest.mark.parametrize("fillchar", ["", "**", None, 10])
def test_bad_fill_character_is_not_looked_at_for_an_empty_array(name, fillchar):
    assert_same(getattr(text, f"func_{name}")(EMPTY, 4, fillchar), np.array([], dtype="<U4"))


def test_center_pairs_an_array_of_fill_characters_with_the_texts():
    assert_same(text.func_center(texts("a", "bcdefg"), 5, texts("*", "-")), texts("**a**", "bcdef", width=5))
    # ljust and rjust write an array given as fill character as one text, which is no single character.
    with pytest.raises(TypeError):
        text.func_ljust(texts("a", "b"), 5, texts("*", "-"))


@pytest.mark.parametrize(
    "width, error",
    [
        (None, TypeError),
        ("10.5", ValueError),
        ("abc", ValueError),
        (float("nan"), ValueError),
        (float("inf"), OverflowError),
        (np.array([1, 2]), TypeError),
    ],
)
@pytest.mark.parametrize("value", [None, EMPTY, "hello"])
def test_width_the_host_cannot_read_fails_first(width, error, value):
    for name in PADDERS:
        with pytest.raises(error):
            getattr(text, f"func_{name}")(value, width)
    with pytest.raises(error):
        text.func_zfill(value, width)


@pytest.mark.parametrize("width", [0, -3])
def test_no_width_gives_empty_texts(width):
    for name in PADDERS:
        assert_same(getattr(text, f"func_{name}")(texts("ab", "c"), width), texts("", "", width=1))
    assert_same(text.func_zfill(texts("ab", "-1"), width), texts("", "", width=1))
    assert_same(text.func_zfill(EMPTY, width), np.array([], dtype="<U1"))


# ---------------------------------------------------------------- zero-fill
@pytest.mark.parametrize(
    "value, width, want",
    [
        ("1", 5, "00001"),
        ("12", 5, "00012"),
        ("12", 5.1, "00012"),
        ("12345", 5, "12345"),
        ("123456", 6, "123456"),
        ("123456", 5, "12345"),
        (12345, 7, "0012345"),
        (False, 7, "00False"),
        (True, 7, "000True"),
        ("-12", 6, "-00012"),
        ("+1", 4, "+001"),
        (-3.5, 6, "-003.5"),
        ("-", 3, "-00"),
        ("", 2, "00"),
    ],
)
def test_zfill_of_one_value(value, width, want):
    scalar_text(text.func_zfill(value, width), want)


@pytest.mark.parametrize(
    "value, width, want",
    [
        (EMPTY, 5, np.array([], dtype="<U5")),
        (objects(None, "1", "12", "12345", "123456"), 5, objects(None, "00001", "00012", "12345", "12345")),
        (MIXED, 7, texts("0000000", "0012345", "00False", "000True", width=7)),
        (texts("123456", "1"), 3, texts("123", "001", width=3)),
    ],
)
def test_zfill_of_arrays(value, width, want):
    assert_same(text.func_zfill(value, width), want)


# ---------------------------------------------------------------- tab expansion
TABBED = "01\t012\t0123\t01234"


@pytest.mark.parametrize(
    "value, args, want",
    [
        (12345, (), "12345"),
        (False, (), "False"),
        ("hello\tworld", (), "hello   world"),
        ("hello\t\tworld", (), "hello       world"),
        (TABBED, (), "01  012 0123    01234"),
        (TABBED, (4,), "01  012 0123    01234"),
        (TABBED, (8,), "01      012     0123    01234"),
        (TABBED, ("8",), "01      012     0123    01234"),
        ("a\tb\nc\td\re\tf", (3,), "a  b\nc  d\re  f"),
        ("a\tb", (0,), "ab"),
        ("a\tb", (-2,), "ab"),
        ("ação\tx", (), "ação    x"),
    ],
)
def test_expand_tabs_of_one_value(value, args, want):
    scalar_text(text.func_expand_tabs(value, *args), want)
    assert text.func_expand_tabs(value, *args) == str(value).expandtabs(int(args[0]) if args else 4)


def test_expand_tabs_of_arrays():
    value = objects(None, " ", "hello\tworld", "hello\t\tworld", TABBED)
    want4 = objects(None, " ", "hello   world", "hello       world", "01  012 0123    01234")
    assert_same(text.func_expand_tabs(value), want4)
    assert_same(text.func_expand_tabs(value, 4), want4)
    assert_same(
        text.func_expand_tabs(value, 8),
        objects(None, " ", "hello   world", "hello           world", "01      012     0123    01234"),
    )
    assert_same(text.func_expand_tabs(MIXED, 4), texts("", "12345", "False", "True", width=5))
    # The array is as wide as its longest expanded text.
    assert_same(text.func_expand_tabs(texts("a\tb", "c"), 8), texts("a       b", "c", width=9))
    assert_same(text.func_expand_tabs(texts("a\t", "\t"), 0), texts("a", "", width=1))


@pytest.mark.parametrize("tab_size", [7, 4, 1])
def test_expand_tabs_of_an_empty_array(tab_size):
    assert_same(text.func_expand_tabs(EMPTY, tab_size), np.array([], dtype="<U8"))


def test_expand_tabs_with_a_tab_size_the_host_cannot_read():
    for tab_size, error in [(None, TypeError), ("4.5", ValueError), (float("inf"), OverflowError)]:
        with pytest.raises(error):
            text.func_expand_tabs(EMPTY, tab_size)


# ---------------------------------------------------------------- replacement
@pytest.mark.parametrize(
    "args, want",
    [
        (("Hello, World!", "World", "Universe"), "Hello, Universe!"),
        (("TesTe", "AI", "AI"), "TesTe"),
        ((12, "12", "batata"), "batata"),
        (("", "", "batata"), "batata"),
        ((False, "False", "batata"), "batata"),
        (("ab", "", "-"), "-a-b-"),
        (("aaaa", "aa", "b"), "bb"),
        (("1.0", 1.0, 2), "2"),
        (("a-b-c", "-", ""), "abc"),
        # Old and new texts longer than every text are used whole.
        (("12", "12345", "b"), "12"),
        (("12", "1", "batata"), "batata2"),
    ],
)
def test_replace_of_one_value(args, want):
    scalar_text(text.func_replace(*args), want)


def test_replace_of_arrays():
    assert_same(
        text.func_replace(texts("Hello, World!", "World", "World, Hello"), "World", "batata"),
        texts("Hello, batata!", "batata", "batata, Hello", width=14),
    )
    assert_same(text.func_replace(texts("A-B", "C-D", "E-F"), "-", ""), texts("AB", "CD", "EF", width=2))
    assert_same(text.func_replace(objects(None, "ab"), "b", "xyz"), objects(None, "axyz"))
    assert_same(text.func_replace(texts("a", "b"), "a", "long"), texts("long", "b", width=4))
    assert_same(text.func_replace(texts("a", "b"), "abc", "x"), texts("a", "b", width=1))
    assert_same(text.func_replace(EMPTY, "a", "bb"), np.array([], dtype="<U1"))
    assert text.func_replace(None, "old", "new") is None


@pytest.mark.parametrize("value", ["abc", None, objects(None, None)])
@pytest.mark.parametrize("old, new, position", [(None, "x", 1), ("a", None, 2)])
def test_replace_refuses_none_as_old_or_new_text(value, old, new, position):
    with pytest.raises(TypeError, match=f"argument {position} must be str, not None"):
        text.func_replace(value, old, new)


def test_replace_with_none_is_not_looked_at_for_an_empty_array():
    assert_same(text.func_replace(EMPTY, None, "x"), np.array([], dtype="<U1"))


# ---------------------------------------------------------------- position search
@pytest.mark.parametrize(
    "args, want_find, want_rfind",
    [
        (("hello world", "world"), 6, 6),
        (("hello world world", "world"), 6, 12),
        (("hello world", "hello"), 0, 0),
        (("hello world", " "), 5, 5),
        (("hello world", "earth"), -1, -1),
        (("12345", "234"), 1, 1),
        (("12345", 234), 1, 1),
        (("12341234", 1234), 0, 4),
        (("12345", "6"), -1, -1),
        (("", ""), 0, 0),
        (("", "a"), -1, -1),
        (("a", ""), 0, 1),
        (("abc", "b", 1), 1, 1),
        (("abc", "b", 1, None), 1, 1),
        (("abc", "b", 1, 2), 1, 1),
        (("abc", "b", 2), -1, -1),
        (("abcabc", "b", -3), 4, 4),
        (("abcabc", "", -2), 4, 6),
        (("abc", "", 4), -1, -1),
        (("abc", "c", 0, 10**30), 2, 2),
        (("abc", "a", -(10**30)), 0, 0),
        (("abc", "b", None), 1, 1),
        (("abc", "b", np.int64(1), np.int32(3)), 1, 1),
        ((12345, "23"), 1, 1),
        ((False, "al"), 1, 1),
        ((True, "ru"), 1, 1),
        (("ação", "ão"), 2, 2),
    ],
)
def test_find_and_rfind_of_one_value(args, want_find, want_rfind):
    for function, want in [(text.func_find, want_find), (text.func_rfind, want_rfind)]:
        got = function(*args)
        assert type(got) is np.int64 and got == want, function.__name__


def test_find_and_rfind_of_arrays():
    value = objects(None, "hello", "12345", 12345, False, True)
    for function in (text.func_find, text.func_rfind):
        assert_same(function(value, "e"), objects(None, 1, -1, -1, 4, 3))
        assert_same(function(EMPTY, "e"), np.array([], dtype=np.int64))
        assert function(None, "e") is None
    # An array of bounds is paired cell by cell.
    assert_same(text.func_find(texts("abab", "abab"), "b", np.array([0, 2])), np.array([1, 3]))


def test_none_as_search_text():
    assert text.func_find("hello", None) == 0
    assert text.func_rfind("hello", None) == -1
    assert text.func_rfind("NoneNone", None) == 4
    assert bool(text.func_endswith("hello", None)) is True
    assert bool(text.func_startswith("hello", None)) is False
    assert bool(text.func_startswith("None!", None)) is True


@pytest.mark.parametrize("bound", [1.5, "1", np.float64(1.0)])
@pytest.mark.parametrize("function", [text.func_find, text.func_rfind])
def test_bounds_that_are_no_integers(function, bound):
    for args in [("abc", "b", bound), ("abc", "b", 0, bound), (None, "b", bound)]:
        with pytest.raises(TypeError, match="slice indices must be integers"):
            function(*args)
    assert_same(function(EMPTY, "b", bound), np.array([], dtype=np.int64))


# ---------------------------------------------------------------- prefix and suffix
@pytest.mark.parametrize(
    "function, value, search, want",
    [
        (text.func_startswith, "hello", "h", True),
        (text.func_startswith, "hello", "H", False),
        (text.func_startswith, " hello", " ", True),
        (text.func_startswith, "123hello", "123", True),
        (text.func_startswith, 12345, "12", True),
        (text.func_startswith, 12345, 12, True),
        (text.func_startswith, False, "Fa", True),
        (text.func_startswith, True, "Tr", True),
        (text.func_startswith, "a", "", True),
        (text.func_endswith, "hello", "o", True),
        (text.func_endswith, "hello", "O", False),
        (text.func_endswith, "hello ", " ", True),
        (text.func_endswith, "hello123", 123, True),
        (text.func_endswith, 12345, "45", True),
        (text.func_endswith, False, "e", True),
        (text.func_endswith, True, "e", True),
        (text.func_endswith, "", "", True),
    ],
)
def test_prefix_and_suffix_of_one_value(function, value, search, want):
    got = function(value, search)
    assert type(got) is np.bool_ and bool(got) is want


@pytest.mark.parametrize(
    "function, value, search, want",
    [
        (
            text.func_startswith,
            objects(None, "hello", "HELLO", " hello ", "123hello"),
            "h",
            objects(None, True, False, False, False),
        ),
        (text.func_startswith, MIXED, "F", np.array([False, False, True, False])),
        (
            text.func_endswith,
            objects(None, "hello", "HELLO", " hello ", "hello123"),
            "o",
            objects(None, True, False, False, False),
        ),
        (text.func_endswith, MIXED, "e", np.array([False, False, True, True])),
        (text.func_startswith, EMPTY, "a", np.array([], dtype=bool)),
        (text.func_endswith, EMPTY, "a", np.array([], dtype=bool)),
    ],
)
def test_prefix_and_suffix_of_arrays(function, value, search, want):
    assert_same(function(value, search), want)
    assert function(None, search) is None


# ---------------------------------------------------------------- through the engine
solve = Expression().solve


@pytest.mark.parametrize(
    "formula, args, want",
    [
        ("replace(x, \"-\", \"\") + \"/\" + replace(y, \"-\", \"\")", {"x": "2023-07-04", "y": "a-b"}, "20230704/ab"),
        ("zfill(x, 5)", {"x": [1, 12, None]}, ["00001", "00012", None]),
        ("center(x, 7, \"*\")", {"x": ["True", "hello world"]}, ["**True*", "hello w"]),
        ("ljust(x, 3)", {"x": []}, []),
        ("find(x, \"b\", 1)", {"x": ["abc", "bcd", None]}, [1, -1, None]),
        ("rfind(x, y)", {"x": "a.b.c", "y": "."}, 3),
        ("startswith(x, \"A\") and endswith(x, \"z\")", {"x": "Abcz"}, True),
        ("expand_tabs(x, 2)", {"x": "a\tb"}, "a b"),
    ],
)
def test_formulas(formula, args, want):
    got = solve(formula, args)
    assert got == want and type(got) is type(want)
    if isinstance(want, list):
        assert [type(cell) for cell in got] == [type(cell) for cell in want]


def test_two_dimensional_arrays_keep_their_shape():
    assert_same(
        text.func_zfill([["1", None], ["123456", "-2"]], 4), np.array([["0001", None], ["1234", "-002"]], dtype=object)
    )
    assert_same(text.func_find(np.array([["ab", "ba"], ["", "b"]]), "b"), np.array([[1, 0], [-1, 0]]))
    assert_same(text.func_endswith(np.zeros((2, 0), dtype="<U3"), "x"), np.zeros((2, 0), dtype=bool))
    assert_same(text.func_rjust(np.zeros((0, 2), dtype=object), 2), np.zeros((0, 2), dtype="<U2"))
