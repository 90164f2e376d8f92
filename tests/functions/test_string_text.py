"""The text functions with logic of their own: results, element types, messages and logs."""

import inspect
import logging
import re

import numpy as np
import pandas as pd
import pytest

from zentrim.config import settings
from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.cryptography import ALPHANUMERIC
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.functions.string import (
    func_cast_string,
    func_drop_nas,
    func_has_substring,
    func_index,
    func_is_substring,
    func_join,
    func_match,
    func_regex,
    func_rindex,
    func_split,
    func_str_concat,
    func_str_normalize,
    func_str_random,
    func_str_slice,
    func_substring,
    func_to_lower,
    func_to_upper,
)

from cells import obj
from comparisons import assert_same

LOGGER = "zentrim.sdk.engines.expression.functions.string"
LIST_REFUSED = "Input value must be a a NumPy array."
SAME_LENGTH = "All array arguments must have the same length for concatenation."
BOTH_ARRAYS = "Both source and target cannot be arrays."

DAY = Date(2023, 12, 3)
MOMENT = DateTime(2023, 12, 3, 15, 30)


def assert_texts(got, want):
    """A text result: a host or numpy text equal to ``want`` (numpy's text scalars are texts)."""
    assert isinstance(got, str) and got == want, (got, want)


@pytest.fixture
def deprecations(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)

    def messages():
        return [r.getMessage() for r in caplog.records if r.name == LOGGER]

    return messages


def solve(formula, **inputs):
    return Expression().solve(formula, inputs)


needs_list_functions = pytest.mark.skipif(
    not {"at", "first", "last", "apply", "len"} <= set(get_functions()),
    reason="the list functions are not in this build",
)


# --------------------------------------------------------------- module set-up
MY_NAMES = [
    "cast_string",
    "drop_nas",
    "join",
    "match",
    "regex",
    "split",
    "index",
    "rindex",
    "str_slice",
    "is_substring",
    "has_substring",
    "str_normalize",
    "str_random",
    "str_concat",
    "to_lower",
    "to_upper",
    "substring",
]
ALL_NAMES = MY_NAMES + [
    "capitalize",
    "center",
    "expand_tabs",
    "ljust",
    "lower",
    "lstrip",
    "replace",
    "rjust",
    "rstrip",
    "strip",
    "swapcase",
    "title",
    "upper",
    "zfill",
    "endswith",
    "find",
    "is_alpha",
    "is_alnum",
    "is_decimal",
    "is_digit",
    "is_lower",
    "is_numeric",
    "is_space",
    "is_title",
    "is_upper",
    "rfind",
    "startswith",
    "str_len",
]


def test_registry_offers_the_text_functions_and_no_other_name_of_the_module():
    registry = get_functions()
    module_functions = {name[len("func_") :] for name in vars(text_module) if name.startswith("func_")}
    offered = {name for name in module_functions if registry.get(name) is getattr(text_module, "func_" + name)}
    assert offered == module_functions
    assert set(MY_NAMES) <= offered <= set(ALL_NAMES)
    for name in MY_NAMES:
        assert registry[name] is getattr(text_module, "func_" + name)


@pytest.mark.parametrize(
    "function, parameters",
    [
        (func_cast_string, "(value: Any, default: Any = None)"),
        (func_split, "(source_string: Any, separator: str | None = None, max_split: int = -1)"),
        (func_join, "(arr: numpy.ndarray, delimiter: str = ' ')"),
        (func_drop_nas, "(arr: numpy.ndarray)"),
        (func_is_substring, "(source_string: Any, target_string: Any)"),
        (func_str_concat, "(*args: Any, delimiter: str = '', sanitize_whitespace: bool = False)"),
        (func_to_lower, "(value: Any)"),
    ],
)
def test_signatures_that_callers_introspect(function, parameters):
    assert str(inspect.signature(function)).split(" -> ")[0] == parameters


def test_str_random_keeps_the_length_the_setting_had_at_load(monkeypatch):
    loaded = func_str_random.__defaults__
    assert loaded == (settings.SIMPLE_UNIQUE_ID_LENGTH, ALPHANUMERIC)
    monkeypatch.setattr(settings, "SIMPLE_UNIQUE_ID_LENGTH", 40)
    assert len(func_str_random()) == loaded[0]
    assert len(solve("str_random()")) == loaded[0]


# --------------------------------------------------------------- cast_string
@pytest.mark.parametrize(
    "value, default, expected",
    [
        (None, None, None),
        (None, "default", "default"),
        (None, 0, 0),
        (123, None, "123"),
        (123.45, None, "123.45"),
        (1.0, None, "1.0"),
        (float("nan"), "d", "nan"),
        (float("inf"), "d", "inf"),
        (False, None, "False"),
        (True, None, "True"),
        ("abc", None, "abc"),
        (DAY, None, "20231203"),
        (MOMENT, None, "20231203 15:30:00"),
        (np.float32(0.1), None, "0.1"),
    ],
)
def test_cast_string_of_one_value(value, default, expected):
    got = func_cast_string(value, default)
    if isinstance(expected, str):
        assert_texts(got, expected)
    else:
        assert got is expected


@pytest.mark.parametrize(
    "value, default, expected",
    [
        (
            obj(1, 2, None, "abc", False, True, DAY, MOMENT),
            "default",
            np.array(["1", "2", "default", "abc", "False", "True", "20231203", "20231203 15:30:00"]),
        ),
        (obj(None, None, None), None, obj(None, None, None)),
        (obj(None, None, None), "default", np.array(["default"] * 3, dtype="<U7")),
        (np.array([], dtype=str), None, np.array([], dtype="<U1")),
        (np.array([], dtype=str), "default", np.array([], dtype="<U1")),
        (obj(None, "a"), 0, obj(0, "a")),
        (obj(None, "a"), None, obj(None, "a")),
    ],
)
def test_cast_string_of_arrays(value, default, expected):
    before = value.copy()
    assert_same(func_cast_string(value, default), expected)
    assert_same(value, before)


# ---------------------------------------------------------------- drop_nas
@pytest.mark.parametrize(
    "arr, expected",
    [
        (obj(1, "abc", None, "123", False, True), np.array(["abc", "123"])),
        (np.array(["abc", "123"]), np.array(["abc", "123"])),
        (np.array([], dtype=str), np.array([])),
        (obj(None, None), np.array([])),
        (obj(1, 2, 3, DAY, MOMENT), np.array([])),
        ("ab", np.array(["a", "b"])),
    ],
)
def test_drop_nas(arr, expected):
    assert_same(func_drop_nas(arr), expected)


def test_drop_nas_of_a_value_that_cannot_be_walked():
    with pytest.raises(TypeError):
        func_drop_nas(None)


# -------------------------------------------------------------- split / join
@pytest.mark.parametrize(
    "args, expected",
    [
        (("1 2 3",), ["1", "2", "3"]),
        (("1 2 3", " "), ["1", "2", "3"]),
        (("1 2 3", None, 1), ["1", "2 3"]),
        (("1 2 3", " ", "1"), ["1", "2 3"]),
        (("1 2 3", " ", 1.9), ["1", "2 3"]),
        (("1 2 3", " ", "x"), ["1", "2", "3"]),
        (("   1   2   3   ",), ["1", "2", "3"]),
        (("  a b  ", None, 0), ["a b  "]),
        (("hello world",), ["hello", "world"]),
        (("hello-world", "-"), ["hello", "world"]),
        (("hello", " "), ["hello"]),
        (("", " "), [""]),
        ((" ", " "), ["", ""]),
        (("a1b1c", 1), ["a", "b", "c"]),
        (("a\u2003b\x1cc\x85d",), ["a", "b", "c", "d"]),
        ((MOMENT,), ["20231203", "15:30:00"]),
    ],
)
def test_split_of_one_value(args, expected):
    assert_same(func_split(*args), np.array(expected))


@pytest.mark.parametrize("value", [None, "", "  \t\n"])
def test_split_without_parts_gives_an_empty_float_array(value):
    assert_same(func_split(value), np.array([]))


@pytest.mark.parametrize(
    "value, args, cells",
    [
        (np.array(["hello world", "foo bar"]), (" ",), [["hello", "world"], ["foo", "bar"]]),
        (np.array(["a b", "c d e"]), (), [["a", "b"], ["c", "d", "e"]]),
        (np.array(["1 2 3", "4 5 6"]), (" ", 1), [["1", "2 3"], ["4", "5 6"]]),
        (obj(None, "x-y", 12), ("-",), [[""], ["x", "y"], ["12"]]),
        (["a b", "c"], (), [["a", "b"], ["c"]]),
        (np.array(["", "  "]), (), [[], []]),
    ],
)
def test_split_of_arrays_gives_one_part_array_per_cell(value, args, cells):
    result = func_split(value, *args)
    assert result.dtype == object and result.shape == (len(cells),)
    for got, want in zip(result, cells, strict=True):
        assert_same(got, np.array(want))


def test_split_of_an_empty_array_and_its_errors():
    assert_same(func_split(np.array([], dtype=str), " "), np.empty(0, dtype=object))
    with pytest.raises(ValueError, match="empty separator"):
        func_split("a b", "")
    with pytest.raises(ValueError, match="empty separator"):
        func_split(np.array(["a b"]), "")
    with pytest.raises(AttributeError):
        func_split(np.array([["a b", "c"]]))
    with pytest.raises(TypeError):
        func_split("a", " ", 1, 2)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((np.array(["hello", "world"]),), "hello world"),
        ((np.array(["hello", "world"]), "-"), "hello-world"),
        ((np.array(["hello", "world"]), ""), "helloworld"),
        ((np.array(["hello", "world"]), None), "helloworld"),
        ((np.array(["hello", "world"]), 1), "hello1world"),
        ((np.array(["hello"]),), "hello"),
        ((np.array([], dtype=str),), ""),
        ((obj("a", None, "b"), "-"), "a--b"),
        ((obj(1, 2.5, True, DAY), ","), "1,2.5,True,20231203"),
        (("abc", "-"), "a-b-c"),
    ],
)
def test_join(args, expected):
    got = func_join(*args)
    assert type(got) is str and got == expected


def test_join_of_rows_fails():
    with pytest.raises(TypeError):
        func_join(np.array([["a", "b"], ["c", "d"]]))


# ------------------------------------------------------------ regex / match
@pytest.mark.parametrize(
    "args, expected",
    [
        (("[ABCATE]", r"\[(.*?)\]", "extract", 1), "ABCATE"),
        (("[ABCATE]", r"(?<=\[).*?(?=\])"), "ABCATE"),
        (("price: 42 usd", r"\d+"), "42"),
        (("value 12", r"\d+", "extract"), "12"),
        ((12345, r"\d{2}"), "12"),
        (("no digits here", r"\d+"), None),
        ((None, r"\d+"), None),
        (("abc", None, "clean"), None),
        (("a1b2c3", r"\d", "clean"), "abc"),
        (("hello   world", r"\s+", "replace", "_"), "hello_world"),
        (("a1b2c3", r"\d", "sub", "-"), "a-b-c-"),
        (("no match", r"\d+", "clean"), "no match"),
        (("a1b2c3", r"\d", "CLEAN"), "1"),
        (("a1b2c3", r"\d", "Replace", "_"), "1"),
        (("a1b2c3", r"\d", "extract", "0"), "1"),
        (("a1b2c3", r"\d", "extract", "x"), "1"),
        (("a1b2c3", r"\d", None), "1"),
        (("a1b2c3", r"\d", ""), "1"),
        (("a1b2c3", r"\d", "replace", 0), "a0b0c0"),
        (("a1b2c3", r"\d", "replace", ""), "abc"),
        (("ab12", r"([a-z]+)(\d+)", "extract", 2.7), "12"),
        (("ab12", r"([a-z]+)(\d+)", "replace", r"\2\1"), "12ab"),
        (("a", "(a)|(b)", "extract", 2), None),
        (("x.y|z", "|", "replace", "-"), "-x-.-y-|-z-"),
    ],
)
def test_regex_of_one_value(args, expected):
    got = func_regex(*args)
    if expected is None:
        assert got is None
    else:
        assert_texts(got, expected)


@pytest.mark.parametrize(
    "args, error",
    [
        (("a", "(a)|(b)", "extract", 3), IndexError),
        (("price: 42 usd", r"\d+", "extract", 1), IndexError),
        (("abc", "(", "extract"), re.error),
        (("abc", "(", "clean"), re.error),
        (("abc", r"\d", "clean", r"\1"), re.error),
        (("abc", r"\d", "clean", "\\q"), re.error),
    ],
)
def test_regex_errors_of_the_pattern_library_pass_through(args, error):
    with pytest.raises(error):
        func_regex(*args)


def test_regex_without_a_match_or_a_text_never_looks_at_the_group():
    assert func_regex("no digits here", r"\d+", "extract", 1) is None
    assert func_regex(None, "(", "extract") is None
    assert func_match(None, "(") is False


@pytest.mark.parametrize(
    "value, args, expected",
    [
        (obj(None, "[A]", "[BC]", "none"), (r"\[(.*?)\]", "extract", 1), obj(None, "A", "BC", None)),
        (np.array(["a1", "b2c3", "dd"]), (r"\d", "clean"), np.array(["a", "bc", "dd"], dtype="<U2")),
        (np.array([], dtype=str), (r"\d+",), np.array([])),
    ],
)
def test_regex_over_arrays(value, args, expected):
    assert_same(func_regex(value, *args), expected)


@pytest.mark.parametrize(
    "source, pattern, expected",
    [
        (None, "h", False),
        ("hello", "h", True),
        ("hello", "H", False),
        (" hello", r"\s", True),
        ("123hello", r"\d", True),
        (12345, "12", True),
        (False, "Fa", True),
        (True, "Tr", True),
        ("hello", None, False),
        ("", "", True),
        ("hello", "ello", False),
    ],
)
def test_match_of_one_value(source, pattern, expected):
    assert func_match(source, pattern) is expected


def test_match_over_arrays():
    assert_same(
        func_match(obj(None, "hello", "HELLO", " hello ", "123hello"), "h"),
        np.array([False, True, False, False, False]),
    )
    assert_same(func_match(np.array(["", 12345, False, True]), "Fa"), np.array([False, False, True, False]))
    assert_same(func_match(np.array([], dtype=str), "hello"), np.array([]))


@pytest.mark.parametrize(
    "function, args, message",
    [
        (func_regex, ("a",), "func_regex takes 4 arguments but 1 was given."),
        (func_regex, ("a", "b", "c", "d", "e"), "func_regex takes 4 arguments but 5 was given."),
        (func_match, ("a",), "func_match takes 2 arguments but 1 was given."),
        (func_index, ("a",), "func_index takes 4 arguments but 1 was given."),
        (func_rindex, ("a", "b", 0, None, 1), "func_rindex takes 4 arguments but 5 was given."),
        (func_str_slice, ("a", 1, 2, 3, 4), "func_str_slice takes 4 arguments but 5 was given."),
        (func_str_normalize, ("a", "NFC", 1), "func_str_normalize takes 2 arguments but 3 was given."),
        (func_substring, ("a", 1), "func_substring takes 3 arguments but 2 was given."),
    ],
)
def test_lifted_functions_check_their_argument_count(function, args, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        function(*args)


@pytest.mark.parametrize(
    "function, args",
    [
        (func_regex, (r"\d",)),
        (func_match, ("h",)),
        (func_index, ("h",)),
        (func_rindex, ("h",)),
        (func_str_slice, (0, 2)),
        (func_str_normalize, ()),
        (func_substring, (0, 2)),
    ],
)
def test_lifted_functions_refuse_a_plain_list(function, args):
    with pytest.raises(ValueError, match=re.escape(LIST_REFUSED)):
        function(["a"], *args)


# ------------------------------------------------------------ index / rindex
@pytest.mark.parametrize(
    "source, target, first, last",
    [
        ("hello world", "world", 6, 6),
        ("hello world world", "world", 6, 12),
        ("hello world", "hello", 0, 0),
        ("hello world", " ", 5, 5),
        ("12345", "234", 1, 1),
        ("12345", 234, 1, 1),
        ("12341234", "1234", 0, 4),
        ("12341234", 1234, 0, 4),
        ("", "", 0, 0),
        ("a", "", 0, 1),
        (None, "test", None, None),
        ("abc", None, None, None),
        (12345, "23", 1, 1),
        (False, "al", 1, 1),
        (True, "ru", 1, 1),
        ("Hello World", "o", 4, 7),
    ],
)
def test_index_and_rindex(source, target, first, last):
    assert func_index(source, target) == first and type(func_index(source, target)) is type(first)
    assert func_rindex(source, target) == last


@pytest.mark.parametrize(
    "function, args, expected",
    [
        (func_index, ("abc", "b", 1), 1),
        (func_rindex, ("abc", "b", 1, None), 1),
        (func_index, ("abc", "b", 1, 2), 1),
        (func_index, ("hello world", "o", 5), 7),
        (func_rindex, ("hello world", "o", 0, 5), 4),
        (func_index, ("hello world", "o", -4), 7),
        (func_index, ("hello world", "o", np.int64(5)), 7),
        (func_index, (None, "b", 1.0), None),
    ],
)
def test_index_within_a_range(function, args, expected):
    assert function(*args) == expected


@pytest.mark.parametrize("function", [func_index, func_rindex])
@pytest.mark.parametrize(
    "args, error",
    [
        (("hello world", "earth"), ValueError),
        (("", "a"), ValueError),
        (("abc", "b", 2), ValueError),
        (("abc", "", 4, 2), ValueError),
        (("abc", "b", 1.0), TypeError),
        (("abc", "b", 0, "2"), TypeError),
    ],
)
def test_index_failures(function, args, error):
    with pytest.raises(error):
        function(*args)


@pytest.mark.parametrize("function", [func_index, func_rindex])
def test_index_over_arrays(function):
    assert_same(function(obj(None, "12345", 12345), "23"), obj(None, 1, 1))
    assert_same(function(obj(None, "hello", False, True), "e"), obj(None, 1, 4, 3))
    assert_same(function(np.array([], dtype=str), "test"), np.array([]))
    assert_same(function(np.array(["ab", "ba"]), "a"), np.array([0, 1]))
    with pytest.raises(ValueError, match="^substring not found$"):
        function(np.array(["ab", "cd"]), "a")


# ------------------------------------------------------- str_slice / substring
SLICES = [
    ("hello world", (0, 5), "hello"),
    ("hello world", (6, 11), "world"),
    ("hello world", (0, 11), "hello world"),
    ("hello world", (-1, 11), "d"),
    ("hello world", (100, 200), ""),
    ("hello world", (6.1, 11.1), "world"),
    ("hello world", ("6", "x"), "world"),
    ("12345", (1, 4), "234"),
    ("", (0, 1), ""),
    (12345, (0, 2), "12"),
    (False, (0, 2), "Fa"),
    (True, (0, 2), "Tr"),
    (None, (0, 2), None),
]


@pytest.mark.parametrize("source, bounds, expected", SLICES)
def test_str_slice_with_two_bounds(source, bounds, expected):
    got = func_str_slice(source, *bounds)
    assert got is None if expected is None else got == expected and type(got) is str


@pytest.mark.parametrize(
    "bounds, expected",
    [
        ((0, 6, 2), "ace"),
        ((1, 6, 2), "bdf"),
        ((0, None, 2), "ace"),
        ((None, None, 3), "ad"),
        ((None, None, -1), "fedcba"),
        ((), "abcdef"),
        ((-2,), "ef"),
    ],
)
def test_str_slice_with_a_step(bounds, expected):
    assert func_str_slice("abcdef", *bounds) == expected


def test_str_slice_zero_step_and_arrays():
    with pytest.raises(ValueError, match="slice step cannot be zero"):
        func_str_slice("abc", None, None, 0.5)
    assert_same(
        func_str_slice(obj(None, "hello", "12345", 12345, False, True), 0, 2), obj(None, "he", "12", "12", "Fa", "Tr")
    )
    assert_same(func_str_slice(np.array(["hello", "world"]), 1, 4), np.array(["ell", "orl"], dtype="<U3"))
    assert_same(func_str_slice(np.array([], dtype=str), 0, 2), np.array([]))


@pytest.mark.parametrize("source, bounds, expected", SLICES)
def test_substring_slices_and_logs_once(deprecations, source, bounds, expected):
    got = func_substring(source, *bounds)
    assert got is None if expected is None else got == expected
    assert deprecations() == ["Expression Engine 'substring' is deprecated. Use 'str_slice' function instead."]


def test_substring_logs_once_per_call_over_a_column(deprecations):
    message = "Expression Engine 'substring' is deprecated. Use 'str_slice' function instead."
    assert_same(
        func_substring(obj(None, "hello", "12345", 12345, False, True), 0, 2), obj(None, "he", "12", "12", "Fa", "Tr")
    )
    assert deprecations() == [message]
    assert_same(func_substring(np.array([], dtype=str), 0, 2), np.array([]))
    assert deprecations() == [message] * 2
    # Rows reach the lifted str_slice whole, and are logged for by the outer call only.
    assert_same(func_substring(np.array([["abc", "de"], ["fg", "h"]]), 0, 2), np.array([["ab", "de"], ["fg", "h"]]))
    assert deprecations() == [message] * 3
    with pytest.raises(TypeError, match="^func_substring takes 3 arguments but 2 was given"):
        func_substring("abc", 0)
    with pytest.raises(ValueError, match="^Input value must be a"):
        func_substring(["abc"], 0, 1)
    assert deprecations() == [message] * 3
    column = pd.Series(["abcd", None, 12.5, "é𝄞xy"], dtype=object).to_numpy()
    assert solve("substring(s, 1, 3)", s=column) == ["bc", None, "2.", "𝄞x"]
    assert deprecations() == [message] * 4


def test_substring_called_without_arguments_fails_as_every_lifted_function(deprecations):
    # The host's own error for the missing value, naming the lifting's wrapper.
    missing = r"^vectorize\.<locals>\.wrapper\(\) missing 1 required positional argument: 'value'"
    for formula in ("substring()", "str_slice()"):
        with pytest.raises(TypeError, match=missing):
            Expression().solve(formula, {})
    assert deprecations() == []


@pytest.mark.parametrize(
    "function, value, expected, message",
    [
        (func_to_upper, "hello", "HELLO", "Expression Engine 'to_upper' is deprecated use 'upper' instead."),
        (func_to_upper, "HeLLo", "HELLO", "Expression Engine 'to_upper' is deprecated use 'upper' instead."),
        (func_to_upper, " hello ", " HELLO ", "Expression Engine 'to_upper' is deprecated use 'upper' instead."),
        (func_to_upper, "123hello", "123HELLO", "Expression Engine 'to_upper' is deprecated use 'upper' instead."),
        (func_to_upper, None, "NONE", "Expression Engine 'to_upper' is deprecated use 'upper' instead."),
        (func_to_upper, "straße", "STRASSE", "Expression Engine 'to_upper' is deprecated use 'upper' instead."),
        (func_to_lower, "HeLLo", "hello", "Expression Engine 'to_lower' is deprecated use 'lower' instead."),
        (func_to_lower, "123HELLO", "123hello", "Expression Engine 'to_lower' is deprecated use 'lower' instead."),
        (func_to_lower, False, "false", "Expression Engine 'to_lower' is deprecated use 'lower' instead."),
        (func_to_lower, 12345, "12345", "Expression Engine 'to_lower' is deprecated use 'lower' instead."),
        (func_to_lower, DAY, "20231203", "Expression Engine 'to_lower' is deprecated use 'lower' instead."),
    ],
)
def test_older_case_changers(deprecations, function, value, expected, message):
    got = function(value)
    assert type(got) is str and got == expected
    assert deprecations() == [message]


def test_older_case_changers_take_exactly_one_argument(deprecations):
    with pytest.raises(TypeError):
        func_to_upper("a", "b")
    with pytest.raises(TypeError):
        func_to_lower()
    assert deprecations() == []


# -------------------------------------------------------- substring tests
SUBSTRINGS = [
    ("", "", True),
    ("", "a", True),
    ("a", "", False),
    ("hello", "hello", True),
    ("hello", "hello world", True),
    ("hello world", "hello", False),
    ("h", "hello", True),
    ("H", "hello", False),
    (" ", " hello", True),
    ("123", "123hello", True),
    ("12", 12345, True),
    (12345, "12", False),
    ("Fa", False, True),
    (False, "Fa", False),
    ("Tr", True, True),
    ("b", "8932y9fubviusbf3", True),
    ("nan", float("nan"), True),
    ("20231203", MOMENT, True),
    (None, "h", False),
    ("F", None, False),
    (None, None, False),
    ("é", "café", True),
]


@pytest.mark.parametrize("sought, searched, expected", SUBSTRINGS)
def test_substring_tests_of_single_values(sought, searched, expected):
    assert func_is_substring(sought, searched) is expected
    assert func_has_substring(searched, sought) is expected


A = obj(None, "hello", "HELLO", " hello ", "123hello")
B = np.array(["", 12345, False, True])


@pytest.mark.parametrize(
    "sought, searched, expected",
    [
        ("h", A, [False, True, False, True, True]),
        (A, "h", [False] * 5),
        (None, A, [False] * 5),
        (A, None, [False] * 5),
        ("F", B, [False, False, True, False]),
        (B, "F", [True, False, False, False]),
        ("b", np.array(["8932y9fubviusbf3", "b"]), [True, True]),
        (np.array(["8932y9fubviusbf3", "b"]), "b", [False, True]),
        ("", obj(None, "a"), [False, True]),
        ("a", ["xa", "b"], [True, False]),
        ("a", obj("xa", 1, DAY), [True, False, False]),
        ("2", obj("xa", 1, DAY, None), [False, False, True, False]),
    ],
)
def test_substring_tests_with_one_array(sought, searched, expected):
    assert_same(func_is_substring(sought, searched), np.array(expected))
    assert_same(func_has_substring(searched, sought), np.array(expected))


def test_substring_tests_of_empty_and_two_dimensional_arrays():
    for empty in (np.array([], dtype=str), np.array([], dtype=object)):
        assert_same(func_is_substring("a", empty), np.array([]))
        assert_same(func_has_substring(empty, None), np.array([]))
    assert_same(func_is_substring("a", np.array([["a", "b"], ["ca", "d"]])), np.array([[True, False], [True, False]]))


@pytest.mark.parametrize(
    "left, right",
    [
        (np.array([], dtype=str), np.array([], dtype=str)),
        (A, A),
        (np.array(["8932y9fubviusbf3", "b"]), np.array(["8932y9fubviusbf3", "b"])),
        (["a"], np.array(["a"])),
    ],
)
def test_substring_tests_refuse_two_arrays(left, right):
    for function in (func_is_substring, func_has_substring):
        with pytest.raises(TypeError, match=BOTH_ARRAYS):
            function(left, right)


def test_substring_walk_follows_a_rebound_module_name(monkeypatch):
    calls = []
    original = text_module.func_is_substring

    def spy(source, target):
        calls.append((source, target))
        return original(source, target)

    monkeypatch.setattr(text_module, "func_is_substring", spy)
    assert_same(text_module.func_has_substring(np.array(["ab", "cd"]), "a"), np.array([True, False]))
    assert len(calls) == 3


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: text_module.func_split(np.array(["a b", "c"])), [["A", "B"], ["C"]]),
        (lambda: text_module.func_is_substring(np.array(["a", "b"]), "ABC"), [True, True]),
    ],
)
def test_plain_text_arrays_go_through_a_rebound_text_cast(monkeypatch, call, expected):
    # A text array needs no cast while the module's own cast is bound; a
    # rebound one is called even then.
    original = text_module.func_cast_string

    def upper(value, *rest):
        cast = original(value, *rest)
        return np.char.upper(cast) if isinstance(cast, np.ndarray) else cast.upper()

    monkeypatch.setattr(text_module, "func_cast_string", upper)
    assert [list(part) if isinstance(part, np.ndarray) else part for part in call()] == expected


def test_pattern_functions_call_rebound_casts_for_every_argument(monkeypatch):
    calls = []

    def spy(kind, original):
        def cast(value, *rest):
            calls.append((kind, value))
            return original(value, *rest)

        return cast

    monkeypatch.setattr(text_module, "cast_string", spy("text", text_module.cast_string))
    monkeypatch.setattr(text_module, "cast_int", spy("integer", text_module.cast_int))
    assert text_module.func_match("hello", "h")
    assert text_module.func_regex("a1", r"\d") == "1"
    assert text_module.func_regex("a1", r"\d", "clean", "x") == "ax"
    assert calls == [
        ("text", "hello"), ("text", "h"),
        ("text", "a1"), ("text", r"\d"), ("text", "extract"), ("integer", None),
        ("text", "a1"), ("text", r"\d"), ("text", "clean"), ("text", "x"),
    ]  # fmt: skip


@pytest.mark.parametrize(
    "function, args, expected",
    [
        ("match", ("a\x00",), False),
        ("match", ("a$",), True),
        ("regex", ("a\x00",), None),
        ("regex", (".+$",), "a"),
        ("regex", ("\x00", "replace", "-"), "a"),
    ],
)
def test_pattern_functions_read_a_numpy_text_scalar_through_the_cast(function, args, expected):
    # numpy's text scalar keeps the trailing NUL that its cast, as index's, drops.
    scalar = np.str_("a\x00")
    assert get_functions()[function](scalar, *args) == expected
    names = [f"a{i}" for i in range(len(args))]
    formula = f"{function}(s, {', '.join(names)})"
    assert Expression().solve(formula, {"s": scalar, **dict(zip(names, args, strict=True))}) == expected


@pytest.mark.parametrize(
    "call, built",
    [
        (lambda: text_module.func_split(np.array(["a b", "c"])), [["a", "b"], ["c"]]),
        (lambda: text_module.func_str_concat(np.array(["a", "b"]), "!"), [["a!", "b!"]]),
    ],
    ids=["split", "str_concat"],
)
def test_arrays_are_built_by_a_rebound_cast_np_array(monkeypatch, call, built):
    lists = []
    original = text_module.cast_np_array

    def spy(value):
        lists.append(value)
        return original(value)

    monkeypatch.setattr(text_module, "cast_np_array", spy)
    call()
    assert lists == built


def test_patterns_are_compiled_by_a_rebound_re(monkeypatch):
    assert text_module.func_regex("a1", r"\d") == "1"  # compiled and kept by the host's re
    compiled = []

    class Patterns:
        @staticmethod
        def compile(pattern):
            compiled.append(pattern)
            return re.compile(pattern)

    monkeypatch.setattr(text_module, "re", Patterns)
    assert text_module.func_regex("a1", r"\d") == "1"
    assert text_module.func_match("a1", r"\d") is False
    assert compiled == [r"\d", r"\d"]


# ------------------------------------------------------------ str_normalize
@pytest.mark.parametrize(
    "value, form, expected",
    [
        ("café", "NFKD", "cafe"),
        ("mañana", "NFKD", "manana"),
        ("\u00c5ngstr\u00f6m", "NFKD", "Angstrom"),
        ("Cafe\u0301", "NFKD", "Cafe"),
        ("Crème Brûlée", "NFKD", "Creme Brulee"),
        ("ÁÉÍÓÚ áéíóú", "NFKD", "AEIOU aeiou"),
        ("naïve coöperate", "NFKD", "naive cooperate"),
        ("12345", "NFKD", "12345"),
        ("text-with-punctuation!", "NFKD", "text-with-punctuation!"),
        ("", "NFKD", ""),
        (123, "NFKD", "123"),
        ("\u212b\u00c5A\u030a", "NFKD", "AAA"),
        ("\u212b\u00c5A\u030a", "NFKC", "AAA"),
        ("\u212b\u00c5A\u030a", "NFD", "AAA"),
        ("\u212b\u00c5A\u030a", "NFC", "AAA"),
        ("café", "NFC", "café"),
        ("café", "NFKC", "café"),
        ("café", "NFD", "cafe"),
        ("ﬁ øß", "NFKD", "fi øß"),
        ("\u00e5", "NFC", "\u00e5"),
        (None, "NFKD", None),
        ("café", "INVALID", None),
        ("café", "nfkd", None),
    ],
)
def test_str_normalize(value, form, expected):
    got = func_str_normalize(value, form)
    assert got is None if expected is None else got == expected
    if form == "NFKD":
        assert func_str_normalize(value) == got


def test_str_normalize_over_arrays_and_bad_forms():
    assert_same(func_str_normalize(obj("café", "mañana", "Água", None)), obj("cafe", "manana", "Agua", None))
    assert_same(func_str_normalize(obj("Ångström", "Crème", "ñoño")), np.array(["Angstrom", "Creme", "nono"]))
    assert_same(func_str_normalize(obj("café", 123, None)), obj("cafe", "123", None))
    assert_same(func_str_normalize(np.array(["a", "b"]), "X"), obj(None, None))
    assert_same(func_str_normalize(np.array([], dtype=str)), np.array([]))
    for form in (1, None):
        with pytest.raises(TypeError):
            func_str_normalize("café", form)


# ---------------------------------------------------------------- str_random
@pytest.mark.parametrize("length", [1, 8, 16, 32, 64, 100])
def test_str_random_lengths(length):
    got = func_str_random(length)
    assert type(got) is str and len(got) == length and set(got) <= set(ALPHANUMERIC)
    digits = func_str_random(length, "0123456789")
    assert len(digits) == length and digits.isdigit()


def test_str_random_default_and_freshness():
    first, second = func_str_random(), func_str_random()
    assert len(first) == settings.SIMPLE_UNIQUE_ID_LENGTH and first.isalnum() and first.isascii()
    assert first != second
    with pytest.raises(TypeError):
        func_str_random(1, "ab", 3)


def test_str_random_through_the_engine():
    got = solve("str_random(length, characters)", length=100, characters="012-abc")
    assert len(got) == 100 and set(got) <= set("012-abc")


# ---------------------------------------------------------------- str_concat
PADDED_A = np.array(["  red ", " green  ", "blue   "])
PADDED_B = np.array([" one", "  two  ", "three "])
SAY = "  say |-> hello   "
FRIEND = "  to    my friend  "


@pytest.mark.parametrize(
    "args, options, expected",
    [
        (("a", "b", "c"), {}, "abc"),
        (("a", "b", "c"), {"delimiter": "-"}, "a-b-c"),
        (("a", None, "c"), {"delimiter": "-"}, "a-c"),
        (("  a  ", "   b", "c  "), {"delimiter": " ", "sanitize_whitespace": True}, "a b c"),
        ((), {}, ""),
        ((), {"delimiter": "-"}, ""),
        ((None, "b"), {"delimiter": "-"}, "-b"),
        (("a", None), {"delimiter": "-"}, "a-"),
        ((None, None), {"delimiter": "-"}, "-"),
        ((12, 1.5, True, None), {}, "121.5True"),
        ((12, 2.5, True), {}, "122.5True"),
        ((3.0, float("nan"), np.float32(0.1), np.int64(7)), {}, "3.0nan0.17"),
        (("a--b", "c"), {"delimiter": "-"}, "a-b-c"),
        (("a", "  b"), {"delimiter": " "}, "a b"),
        (("a.b", "c"), {"delimiter": "."}, "a.b.c"),
        (("a", "", "", "b"), {"delimiter": "|"}, "a|b"),
        (("x", "y"), {"delimiter": ".*"}, "x.*y"),
        (("a", "b"), {"delimiter": "(", "sanitize_whitespace": 1}, "a(b"),
        (("\u2003a\x1c\x1db\x85",), {"sanitize_whitespace": True}, "a b"),
        ((DAY, MOMENT), {"delimiter": " "}, "20231203 20231203 15:30:00"),
        (([1, None],), {}, "[1, None]"),
    ],
)
def test_str_concat_without_arrays(args, options, expected):
    got = func_str_concat(*args, **options)
    assert type(got) is str and got == expected


@pytest.mark.parametrize(
    "args, options, expected",
    [
        ((np.array(["a", "b"]), np.array(["c", "d"])), {}, np.array(["ac", "bd"])),
        ((np.array(["a", "b"]), np.array(["c", "d"])), {"delimiter": "-"}, np.array(["a-c", "b-d"])),
        ((obj("a", None), np.array(["c", "d"])), {}, np.array(["ac", "d"])),
        ((obj("a", None), np.array(["c", "d"])), {"delimiter": "-"}, np.array(["a-c", "d"], dtype="<U3")),
        (
            (np.array(["a ", "  b"]), np.array([" c", "d  "])),
            {"delimiter": " ", "sanitize_whitespace": True},
            np.array(["a c", "b d"]),
        ),
        ((np.array(["a", "b"]), "x"), {}, np.array(["ax", "bx"])),
        (("x", np.array(["a", "b"])), {}, np.array(["xa", "xb"])),
        ((np.array(["a", "b"]), np.array(["c", "d"]), np.array(["e", "f"])), {}, np.array(["ace", "bdf"])),
        ((obj("a", None), obj(None, "b")), {"delimiter": "-"}, np.array(["a", "b"])),
        ((obj(None, None), obj(None, None)), {"delimiter": "-"}, np.array(["", ""], dtype="<U1")),
        ((obj(None), np.array(["b"])), {"delimiter": "-"}, np.array(["b"])),
        ((np.array(["a"]), obj(None)), {"delimiter": "-"}, np.array(["a"])),
        ((np.array([], dtype=str), "x"), {}, np.array([])),
        ((np.array([], dtype=str), np.array([], dtype=object)), {"delimiter": None}, np.array([])),
        (
            (np.array([1, 2]), np.array([1.5, np.nan]), np.array([True, False])),
            {"delimiter": ","},
            np.array(["1,1.5,True", "2,nan,False"]),
        ),
        ((np.array([np.float32(0.1)]), np.array([DAY], dtype=object)), {}, np.array(["0.120231203"])),
        ((np.array(["-a-", "b"]), np.array(["c", "-"])), {"delimiter": "-"}, np.array(["a-c", "b"])),
        ((np.array(["a\x00", "b"]), "c"), {}, np.array(["ac", "bc"])),
        ((np.array(["ab", "cd"])[::-1], "!"), {}, np.array(["cd!", "ab!"])),
    ],
)
def test_str_concat_over_arrays(args, options, expected):
    assert_same(func_str_concat(*args, **options), expected)


def test_str_concat_of_mixed_padded_arguments():
    args = (SAY, PADDED_A, FRIEND, PADDED_B)
    plain = [SAY + a + FRIEND + b for a, b in zip(PADDED_A, PADDED_B, strict=True)]
    delimited = ["  |   ".join((SAY, a, FRIEND, b)) for a, b in zip(PADDED_A, PADDED_B, strict=True)]
    assert func_str_concat(*args, delimiter="  |   ").tolist() == delimited
    assert func_str_concat(*args).tolist() == plain
    cleaned = func_str_concat(*args, delimiter="  ,   ", sanitize_whitespace=True).tolist()
    assert cleaned == [
        "say |-> hello , red , to my friend , one",
        "say |-> hello , green , to my friend , two",
        "say |-> hello , blue , to my friend , three",
    ]
    assert func_str_concat(*args, sanitize_whitespace=True).tolist() == [
        "say |-> hello red to my friend one",
        "say |-> hello green to my friend two",
        "say |-> hello blue to my friend three",
    ]
    nones = func_str_concat(None, obj(None, None, None), FRIEND, PADDED_B, sanitize_whitespace=True)
    assert nones.tolist() == ["to my friend one", "to my friend two", "to my friend three"]


@pytest.mark.parametrize("route", ["native", "python"])
@pytest.mark.parametrize(
    "args, delimiter, expected",
    [
        ((obj(None, "a"), np.array(["b", "c"]), obj("x", None)), "--", ["b--x", "a--c"]),
        ((np.array(["<->a", "b"]), np.array(["c<-><->", "<->"])), "<->", ["a<->c", "b"]),
        ((np.array(["", "a"]), "", np.array(["z", ""])), "\U0001f600\u2003", ["z", "a"]),
    ],
)
def test_str_concat_rows_trim_a_whole_long_delimiter_on_either_route(monkeypatch, route, args, delimiter, expected):
    if route == "python":
        # Any other cast than the framework's own sends the rows through the Python route.
        cast = text_module.cast_np_array
        monkeypatch.setattr(text_module, "cast_np_array", lambda value: cast(value))
    assert func_str_concat(*args, delimiter=delimiter).tolist() == expected


@pytest.mark.parametrize(
    "args",
    [
        (np.array(["a", "b"]), np.array(["c"])),
        (np.array([], dtype=str), np.array(["c"])),
        ("x", np.array(["a"]), np.array(["a", "b", "c"])),
    ],
)
def test_str_concat_refuses_arrays_of_different_lengths(args):
    with pytest.raises(ValueError, match=SAME_LENGTH):
        func_str_concat(*args, delimiter=None)


def test_str_concat_bad_options_and_zero_dimensional_arrays():
    with pytest.raises(AttributeError):
        func_str_concat("a", "b", delimiter=None)
    with pytest.raises(AttributeError):
        func_str_concat(np.array(["a"]), "b", delimiter=None)
    with pytest.raises(TypeError):
        func_str_concat(np.array("a"), "b")


def test_str_concat_rows_of_a_two_dimensional_array_give_their_printed_form():
    got = func_str_concat(np.array([[1, 2], [3, 4]]), "!")
    assert got.tolist() == ["[1 2]!", "[3 4]!"]


# -------------------------------------------------------- through the engine
@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ("str_concat(str1, str2)", {"str1": "Hello, ", "str2": "World!"}, "Hello, World!"),
        (
            "str_concat(arr1, arr2)",
            {"arr1": ["Hello", "Goodbye", "Welcome"], "arr2": [", World!", ", Everyone!", ", Home!"]},
            ["Hello, World!", "Goodbye, Everyone!", "Welcome, Home!"],
        ),
        (
            "str_concat(arr1, arr2, str1)",
            {"arr1": ["Hello ", "Goodbye ", "Welcome "], "arr2": ["World", "Everyone", "Home"], "str1": "!"},
            ["Hello World!", "Goodbye Everyone!", "Welcome Home!"],
        ),
        ("str_concat(a, \"-\", b)", {"a": ["x", None], "b": ["y", "z"]}, ["x-y", "-z"]),
        ("split(s, \" \")", {"s": "hello world"}, ["hello", "world"]),
        ("split(s)", {"s": "   1   2   3   "}, ["1", "2", "3"]),
        ("split(s, \" \", 1)", {"s": "1 2 3"}, ["1", "2 3"]),
        ("split(s, \" \")", {"s": ""}, [""]),
        ("split(s, \" \")", {"s": []}, []),
        ("join(s, \"-\")", {"s": ["a", None, "b"]}, "a--b"),
        ("regex(s, \"\\d+\")", {"s": "price: 42 usd"}, "42"),
        ("regex(s, \"\\d+\")", {"s": "no digits here"}, None),
        ("regex(s, \"\\[(.*?)\\]\", \"extract\", 1)", {"s": [None, "[A]", "[BC]", "none"]}, [None, "A", "BC", None]),
        ("regex(s, \"\\d\", \"clean\")", {"s": ["a1", "b2c3", "dd"]}, ["a", "bc", "dd"]),
        ("regex(s, \"\\s+\", \"replace\", \"_\")", {"s": "hello   world"}, "hello_world"),
        ("match(s, \"h\")", {"s": ["hello", "x"]}, [True, False]),
        ("index(s, \"o\")", {"s": ["hello", "world"]}, [4, 1]),
        ("has_substring(s, \"h\")", {"s": [None, "hello", "HELLO"]}, [False, True, False]),
        ("is_substring(\"a\", s)", {"s": ["abc", "xyz"]}, [True, False]),
        ("str_slice(s, 1, 4)", {"s": ["hello", "world"]}, ["ell", "orl"]),
        ("str_normalize(s)", {"s": ["café", None]}, ["cafe", None]),
        ("cast_string(s, \"\") + \"!\"", {"s": None}, "!"),
        ("drop_nas(s)", {"s": [1, "abc", None, "123"]}, ["abc", "123"]),
        ("to_upper(s)", {"s": None}, "NONE"),
    ],
)
def test_formulas(formula, inputs, expected):
    assert solve(formula, **inputs) == expected


def test_a_nested_split_is_no_formula_result():
    with pytest.raises(ValueError, match="Invalid type for vectorial argument None, "):
        solve('split(s, " ")', s=["hello world", "foo bar"])


@pytest.mark.parametrize(
    "piece, value",
    [
        ("s", "JUN 25 US T-BONDS"),
        pytest.param("first(s)", np.array(["JUN 25 US T-BONDS", "x"], dtype=object), marks=needs_list_functions),
    ],
)
def test_substring_in_a_conditional_logs_twice(deprecations, piece, value):
    cut = f"substring({piece}, 4, 6)"
    got = solve(f'"20" + cast_string({cut}, "") if {cut} else None', s=value)
    assert got == "2025"
    assert deprecations() == ["Expression Engine 'substring' is deprecated. Use 'str_slice' function instead."] * 2


@needs_list_functions
@pytest.mark.parametrize(
    "formula, s, expected",
    [
        ('at(split(s, "-"), 1)', "hello-world", "world"),
        ('at(split(s, " "), 1)', ["hello world", "foo bar"], ["world", "bar"]),
        ('at(split(s, " "), 0)', ["", "", ""], ["", "", ""]),
        ('at(split(s, " "), 2)', ["a b", "c d e"], [None, "e"]),
        ('first(split(s, " "))', ["hello world", "foo bar baz"], ["hello", "foo"]),
        ('last(split(s, " "))', ["hello world", "foo bar baz"], ["world", "baz"]),
        ('apply(split(s, " "), "at", 1)', ["hello world", "foo bar"], ["world", "bar"]),
        ('apply(split(s, " "), "at", -1)', ["hello world", "foo bar baz"], ["world", "baz"]),
        ('apply(split(s, " "), "len")', ["hello world", "foo bar baz"], [2, 3]),
        ('replace(at(split(cast_string(s, ""), " "), 0), "-", "")', ["A-B", "C-D", "E-F"], ["AB", "CD", "EF"]),
        ('replace(at(split(cast_string(s, ""), " "), 0), "-", "")', "IPC-A", "IPCA"),
        ('replace(at(split(cast_string(s, ""), " "), 0), "-", "")', "CDI 107.5", "CDI"),
    ],
)
def test_formulas_over_split_values(formula, s, expected):
    if "replace" in formula and "replace" not in get_functions():
        pytest.skip("the character-array functions are not in this build")
    assert solve(formula, s=s) == expected
