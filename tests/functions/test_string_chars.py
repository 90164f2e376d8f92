"""Case changes, strips, lengths and character-class tests of texts and text arrays."""

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import string as text
from zentrim.sdk.engines.expression.functions.base import get_functions

from cells import obj as objects
from comparisons import assert_same
from string_checks import texts


MIXED = np.array(["", 12345, False, True])  # numpy holds it at width 21
CASE_WORDS = objects(None, "hello", "HELLO", "HeLLo", " hello ", "123hello")


# ---------------------------------------------------------------- case changes
@pytest.mark.parametrize(
    "name, value, want",
    [
        ("upper", "hello", "HELLO"),
        ("upper", "HeLLo", "HELLO"),
        ("upper", " hello ", " HELLO "),
        ("upper", "123hello", "123HELLO"),
        ("upper", 12345, "12345"),
        ("upper", False, "FALSE"),
        ("upper", True, "TRUE"),
        ("lower", "HeLLo", "hello"),
        ("lower", "123HELLO", "123hello"),
        ("lower", False, "false"),
        ("lower", True, "true"),
        ("title", "hELLO wORLD", "Hello World"),
        ("title", " hello world ", " Hello World "),
        ("title", "123hello 123world", "123Hello 123World"),
        ("title", "it's", "It'S"),
        ("title", False, "False"),
        ("swapcase", "Hello, World!", "hELLO, wORLD!"),
        ("swapcase", "TesTe", "tEStE"),
        ("swapcase", False, "fALSE"),
        ("swapcase", True, "tRUE"),
        ("capitalize", "hELLO", "Hello"),
        ("capitalize", " hello ", " hello "),
        ("capitalize", " HELLO", " hello"),
        ("capitalize", "123hello", "123hello"),
        ("capitalize", True, "True"),
        ("lower", 1.5, "1.5"),
        ("upper", float("nan"), "NAN"),
        ("upper", np.int64(7), "7"),
        ("upper", np.array("ab"), "AB"),
    ],
)
def test_case_of_one_value(name, value, want):
    got = getattr(text, f"func_{name}")(value)
    assert type(got) is np.str_ and got == want


@pytest.mark.parametrize(
    "name, value, want",
    [
        ("upper", CASE_WORDS, objects(None, "HELLO", "HELLO", "HELLO", " HELLO ", "123HELLO")),
        (
            "lower",
            objects(None, "hello", "HELLO", "HeLLo", " hello ", "123HELLO"),
            objects(None, "hello", "hello", "hello", " hello ", "123hello"),
        ),
        (
            "capitalize",
            objects(None, "hello", "HELLO", "hELLO", " hello ", "123hello"),
            objects(None, "Hello", "Hello", "Hello", " hello ", "123hello"),
        ),
        (
            "title",
            objects(None, "hello world", "HELLO WORLD", "hELLO wORLD", " hello world ", "123hello 123world"),
            objects(None, "Hello World", "Hello World", "Hello World", " Hello World ", "123Hello 123World"),
        ),
        (
            "swapcase",
            objects(None, "Hello, World!", "TesTe", 12345, False, True),
            objects(None, "hELLO, wORLD!", "tEStE", "12345", "fALSE", "tRUE"),
        ),
        ("upper", MIXED, texts("", "12345", "FALSE", "TRUE", width=5)),
        ("lower", MIXED, texts("", "12345", "false", "true", width=5)),
        ("title", MIXED, texts("", "12345", "False", "True", width=5)),
        ("capitalize", MIXED, texts("", "12345", "False", "True", width=5)),
        ("upper", [["ab", None], ["c", "d"]], np.array([["AB", None], ["C", "D"]], dtype=object)),
        ("upper", ("a", "bc"), texts("A", "BC")),
    ],
)
def test_case_of_arrays(name, value, want):
    assert_same(getattr(text, f"func_{name}")(value), want)


CHAR_FUNCTIONS = [
    "capitalize",
    "lower",
    "lstrip",
    "rstrip",
    "strip",
    "swapcase",
    "title",
    "upper",
]
PREDICATES = [
    "is_alpha",
    "is_alnum",
    "is_decimal",
    "is_digit",
    "is_lower",
    "is_numeric",
    "is_space",
    "is_title",
    "is_upper",
]


@pytest.mark.parametrize("name", CHAR_FUNCTIONS + PREDICATES + ["str_len"])
def test_none_gives_none(name):
    assert getattr(text, f"func_{name}")(None) is None


@pytest.mark.parametrize("name", CHAR_FUNCTIONS)
@pytest.mark.parametrize("empty", [np.array([], dtype="<U7"), np.array([], dtype=object), np.array([]), []])
def test_empty_text_results_are_one_character_wide(name, empty):
    assert_same(getattr(text, f"func_{name}")(empty), np.array([], dtype="<U1"))


@pytest.mark.parametrize("name", CHAR_FUNCTIONS)
def test_all_none_cells_stay_none(name):
    assert_same(getattr(text, f"func_{name}")(objects(None, None)), objects(None, None))


@pytest.mark.parametrize("name", CHAR_FUNCTIONS)
def test_dates_are_read_as_date_texts(name):
    assert getattr(text, f"func_{name}")(Date(2023, 7, 4)) == "20230704"
    got = getattr(text, f"func_{name}")([DateTime(2023, 7, 4, 1, 2, 3), None])
    assert_same(got, objects("20230704 01:02:03", None))


def test_an_argument_array_is_left_as_it_was():
    value = objects(None, " a ", Date(2023, 7, 4))
    text.func_strip(value)
    assert value[1] == " a " and isinstance(value[2], Date)


# ---------------------------------------------------------------- whitespace strips
STRIPS = ["strip", "lstrip", "rstrip"]


@pytest.mark.parametrize(
    "value, want",
    [
        (" ", ("", "", "")),
        ("\n", ("", "", "")),
        ("  hello  ", ("hello", "hello  ", "  hello")),
        ("\nhello\n", ("hello", "hello\n", "\nhello")),
        (" hello world ", ("hello world", "hello world ", " hello world")),
        ("hello", ("hello", "hello", "hello")),
        (12345, ("12345", "12345", "12345")),
        (False, ("False", "False", "False")),
        # Every whitespace character of the host goes; zero-width space and byte-order mark stay.
        ("\u3000\u2028\x1c\x85\xa0 a \u205f\u202f\t\r", ("a", "a \u205f\u202f\t\r", "\u3000\u2028\x1c\x85\xa0 a")),
        ("\u200ba\ufeff", ("\u200ba\ufeff",) * 3),
    ],
)
def test_strips_of_one_value(value, want):
    for name, expected in zip(STRIPS, want, strict=True):
        got = getattr(text, f"func_{name}")(value)
        assert type(got) is np.str_ and got == expected, name


@pytest.mark.parametrize(
    "value, want",
    [
        (texts(" ", " "), [texts("", "", width=1)] * 3),
        (texts("\n", "\n"), [texts("", "", width=1)] * 3),
        (
            texts("  hello  ", "  world  "),
            [
                texts("hello", "world", width=9),
                texts("hello  ", "world  ", width=9),
                texts("  hello", "  world", width=9),
            ],
        ),
        (
            texts(" hello ", " world "),
            [texts("hello", "world", width=7), texts("hello ", "world ", width=7), texts(" hello", " world", width=7)],
        ),
        (
            texts("\nhello\n", "\nworld\n"),
            [
                texts("hello", "world", width=7),
                texts("hello\n", "world\n", width=7),
                texts("\nhello", "\nworld", width=7),
            ],
        ),
        (texts("hello", "world"), [texts("hello", "world")] * 3),
        (
            objects(None, " hello ", " 12345 ", 12345, False, True),
            [
                objects(None, "hello", "12345", "12345", "False", "True"),
                objects(None, "hello ", "12345 ", "12345", "False", "True"),
                objects(None, " hello", " 12345", "12345", "False", "True"),
            ],
        ),
    ],
)
def test_strips_keep_the_width_they_ran_on(value, want):
    for name, expected in zip(STRIPS, want, strict=True):
        assert_same(getattr(text, f"func_{name}")(value), expected)


def test_width_is_the_longest_cell_text_not_the_given_width():
    assert_same(text.func_upper(np.array(["ab", "c"], dtype="<U30")), texts("AB", "C", width=2))
    assert_same(text.func_strip(objects(None, "a ")), objects(None, "a"))
    # The none placeholder counts four letters.
    assert_same(text.func_upper(objects("a", None)).dtype, np.dtype(object))


@pytest.mark.parametrize("name", STRIPS + ["upper"])
def test_one_argument_only(name):
    with pytest.raises(TypeError):
        getattr(text, f"func_{name}")(" a ", " ")


# ---------------------------------------------------------------- length
@pytest.mark.parametrize(
    "value, want",
    [
        (12345, 5),
        (False, 5),
        (True, 4),
        ("hello", 5),
        (" hello ", 7),
        ("123hello", 8),
        ("", 0),
        ("ação", 4),
        ("日本語", 3),
        ("\U0001f600", 1),
        (Date(2023, 7, 4), 8),
        (DateTime(2023, 7, 4, 1, 2, 3), 17),
        (1.0, 3),
        (float("nan"), 3),
    ],
)
def test_str_len_of_one_value(value, want):
    got = text.func_str_len(value)
    assert type(got) is np.int64 and got == want


@pytest.mark.parametrize(
    "value, want",
    [
        (np.array([], dtype="<U1"), np.array([], dtype=np.int64)),
        (np.array([], dtype=object), np.array([], dtype=np.int64)),
        (np.zeros((0, 3)), np.zeros((0, 3), dtype=np.int64)),
        (CASE_WORDS, objects(None, 5, 5, 5, 7, 8)),
        (MIXED, np.array([0, 5, 5, 4], dtype=np.int64)),
        (objects("None", None), objects(4, None)),
        (np.array([["a", "bb"], ["", "ccc"]]), np.array([[1, 2], [0, 3]], dtype=np.int64)),
    ],
)
def test_str_len_of_arrays(value, want):
    got = text.func_str_len(value)
    assert_same(got, want)
    if want.dtype == object:
        assert all(type(cell) is int for cell in got if cell is not None)


# ---------------------------------------------------------------- character classes
# The nine answers, in the order of PREDICATES.
CLASS_CASES = [
    (12345, "0111010 00"),
    ("12345", "0111010 00"),
    (False, "1100000 10"),
    (True, "1100000 10"),
    ("hello", "1100100 00"),
    ("HELLO", "1100000 01"),
    ("HeLLo", "1100000 00"),
    (" hello ", "0000100 00"),
    ("123hello", "0100100 00"),
    ("", "0000000 00"),
    ("HELLO WORLD!", "0000000 01"),
    ("Hello World!", "0000000 10"),
    ("123Hello", "0100000 10"),
    (" \n\t", "0000001 00"),
    ("\u00b2", "0101010 00"),  # superscript two: a digit, not a decimal
    ("\u00bd", "0100010 00"),  # one half: numeric only
    ("\u4e09", "1100010 00"),  # ideograph three: a letter and numeric
    ("\u2167", "0100010 11"),  # Roman numeral eight: numeric and upper case, no letter
    ("\u0660\uff10", "0111010 00"),  # Arabic-Indic and fullwidth zeros
    ("\u01c5", "1100000 10"),  # a title-case letter
    ("\u200b", "0000000 00"),  # zero-width space is no whitespace
    ("\u3000\u2029", "0000001 00"),
    (-12, "0000000 00"),
    (2.5, "0000000 00"),
    (1e20, "0000100 00"),  # "1e+20": the exponent letter is its one cased character
    (float("nan"), "1100100 00"),
    (Date(2023, 7, 4), "0111010 00"),
    (DateTime(2023, 7, 4, 1, 2, 3), "0000000 00"),
]


def answers(code):
    bits = code.replace(" ", "")
    # One bit a predicate, in the order of PREDICATES.
    return {name: bits[i] == "1" for i, name in enumerate(PREDICATES)}


@pytest.mark.parametrize("value, code", CLASS_CASES)
def test_character_classes_of_one_value(value, code):
    for name, want in answers(code).items():
        got = getattr(text, f"func_{name}")(value)
        assert type(got) is np.bool_ and bool(got) is want, (name, value)


def test_character_classes_agree_with_the_host_over_arrays():
    values = [case[0] for case in CLASS_CASES if not isinstance(case[0], (Date, DateTime))]
    strings = [str(v) for v in values]
    for name in PREDICATES:
        method = {
            "is_alpha": "isalpha",
            "is_alnum": "isalnum",
            "is_decimal": "isdecimal",
            "is_digit": "isdigit",
            "is_lower": "islower",
            "is_numeric": "isnumeric",
            "is_space": "isspace",
            "is_title": "istitle",
            "is_upper": "isupper",
        }[name]
        want = np.array([getattr(s, method)() for s in strings])
        assert_same(getattr(text, f"func_{name}")(objects(*values)), want)
        assert_same(getattr(text, f"func_{name}")(objects(None, *values)), objects(None, *want.tolist()))


@pytest.mark.parametrize(
    "name, want",
    [
        ("is_alpha", [None, True, True, True, False, False]),
        ("is_alnum", [None, True, True, True, False, True]),
        ("is_lower", [None, True, False, False, True, True]),
    ],
)
def test_character_classes_with_none_cells(name, want):
    assert_same(getattr(text, f"func_{name}")(CASE_WORDS), objects(*want))


@pytest.mark.parametrize(
    "name, want",
    [
        ("is_alpha", [False, False, True, True]),
        ("is_title", [False, False, True, True]),
        ("is_alnum", [False, True, True, True]),
        ("is_decimal", [False, True, False, False]),
        ("is_digit", [False, True, False, False]),
        ("is_numeric", [False, True, False, False]),
        ("is_lower", [False] * 4),
        ("is_upper", [False] * 4),
        ("is_space", [False] * 4),
    ],
)
def test_character_classes_of_a_mixed_array(name, want):
    assert_same(getattr(text, f"func_{name}")(MIXED), np.array(want))


@pytest.mark.parametrize("name", PREDICATES)
@pytest.mark.parametrize("empty", [np.array([], dtype="<U1"), np.array([], dtype=object), np.zeros((2, 0))])
def test_character_classes_of_empty_arrays(name, empty):
    assert_same(getattr(text, f"func_{name}")(empty), np.zeros(empty.shape, dtype=bool))


def test_character_classes_of_none_cells_only():
    assert_same(text.func_is_upper(objects(None, None)), objects(None, None))


# ---------------------------------------------------------------- the family as a whole
def test_registry_offers_the_family_under_formula_names():
    functions = get_functions()
    for name in (
        CHAR_FUNCTIONS
        + PREDICATES
        + [
            "str_len",
            "center",
            "expand_tabs",
            "ljust",
            "replace",
            "rjust",
            "zfill",
            "endswith",
            "find",
            "rfind",
            "startswith",
        ]
    ):
        assert functions[name] is getattr(text, f"func_{name}")


solve = Expression().solve


@pytest.mark.parametrize(
    "formula, args, want",
    [
        ("upper(x)", {"x": ["ab", None, "Cd"]}, ["AB", None, "CD"]),
        ("strip(x)", {"x": "  hi  "}, "hi"),
        ("str_len(x)", {"x": ["abc", "", None]}, [3, 0, None]),
        ("str_len(x)", {"x": []}, []),
        ("is_digit(x)", {"x": ["20230704", "a1"]}, [True, False]),
        ("title(lower(x)) + \"!\"", {"x": "HELLO WORLD"}, "Hello World!"),
        ("capitalize(\"aBC\")", {}, "Abc"),
        ("is_title(x)", {"x": None}, None),
        ("lower(upper([\"a\", \"b\"]))", {}, ["a", "b"]),
    ],
)
def test_formulas(formula, args, want):
    got = solve(formula, args)
    assert got == want and type(got) is type(want)
    if isinstance(want, list):
        assert [type(cell) for cell in got] == [type(cell) for cell in want]
