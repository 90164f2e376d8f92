"""Notes that name the formula idiom an error calls for.

Some errors come from tools that know nothing of formulas: the parser
refusing `**`, a `[` after a value or another language's operator, numpy
refusing the truth of an array in a conditional's test, the border refusing a
pandas table or numpy's dates, an input missing because a text was written in
single quotes, an operator meeting a missing value, an aggregation
`group_by` does not name. Each keeps its class and message; one note (Python's
``add_note``) names what a formula writes instead. The words live here
only: the native evaluator and border checks add these very strings to the
errors they raise, handed to them at import (``bind_evaluator`` in
``interpreter.py``, ``bind_value_kinds`` in ``validator.py``). The parser's
refusals are told apart by the position and the character or token lark
reports, never by the text of its message. The input border's warning of a
text column whose missing cells are NaN lives here too, with the note of
the same idiom.
"""

import re
from typing import Any

import numpy as np
from lark import Token

POWER = "Formulas raise to a power with power(x, y)."
ELEMENT = "Formulas take an element with at(x, i)."
PANDAS = "Pass a pandas Series or DataFrame as an array: x.to_numpy()."
# pandas' own arrays (a column's `.values` or `.array`) mark a missing cell
# with pd.NA or NaN, which the numpy array of the idiom holds as None.
PANDAS_ARRAY = (
    "Pass a pandas array (a column's .values or .array) as a numpy array whose missing cells are None: "
    "x.to_numpy(dtype=object, na_value=None)."
)
WHERE = "A condition over an array picks cell by cell with where_np(condition, a, b)."
# `where_np` reads a None branch as an empty array, which cannot stretch over
# a condition of two cells or more.
WHERE_NONE = "where_np reads None as an empty array; pick a missing cell with [None]: where_np(x > 1, [None], x)."
SHIFT_ARRAY = "shift moves the cells of an array: shift(x, 1), x an input column or a list such as [1, 2, 3]."
EQUAL = "Formulas compare for equality with ==: x == 1."
# An `=` among a call's arguments is as often a comparison (`where_np(x = 1, ...)`) as an argument's name.
KEYWORD = (
    "Formulas compare for equality with ==, where_np(x == 1, a, b), "
    "and pass a function's arguments by position, with no name=: round(x, 2)."
)
AND = "Formulas join conditions with and: x > 1 and x < 3."
OR = "Formulas join conditions with or: x < 1 or x > 3."
# Beside a text, `&&`, `&`, `||` and `|` more often meant joining texts.
AND_TEXTS = (
    'Formulas join texts with str_concat(a, "-", b) or +, a + "-" + b, and conditions with and: x > 1 and x < 3.'
)
OR_TEXTS = 'Formulas join texts with str_concat(a, "-", b) or +, a + "-" + b, and conditions with or: x < 1 or x > 3.'
NOT = "Formulas negate a condition with not: not x."
IS_EMPTY = "Formulas test for a missing value with is_empty(x), and for a present one with not is_empty(x)."
IN_LIST = 'Formulas test membership with in and a list in square brackets: x in ["a", "b"].'
SINGLE_QUOTED_NAME = 'Formulas write a text in double quotes, "abc"; single quotes name an input.'
# An operator meeting a missing answer (a date `dates_diff` cannot count, say)
# raises the host's TypeError; the idiom computes over filled cells and puts
# the gaps back.
MISSING_OPERAND = (
    "An operator over a missing value (None) fails; to keep the gaps, fill them for the arithmetic "
    "and put None back: where_np(is_empty(x), [None], cast_float(x, 0) / 365)."
)
# `group_by` counts the values of each group with numpy's `size`.
GROUP_BY_NAMES = (
    'group_by aggregates with "sum", "mean", "median", "min", "max", "std", "var" or "prod", '
    'and counts the values of each group with "size": group_by(groups, values, "size").'
)
MISSING = "Pass a column whose missing cells are None: column.to_numpy(dtype=object, na_value=None)."
# The warning of an input whose texts hold NaN cells (pandas' missing texts),
# which the text functions read as the text "nan"; `{name}` is the input's
# name and `{count}` the number of such cells. The native border formats it.
MISSING_TEXTS = (
    'input {name}: texts with {count} NaN among them, which text functions read as the text "nan". ' + MISSING
)
NUMPY_DATES = (
    'Pass dates as eight-digit texts, e.g. column.dt.strftime("%Y%m%d").to_numpy(), '
    "and durations as numbers, e.g. column.dt.days.to_numpy()."
)

# Another language's operators, refused by the lexer as characters: the
# note without and with a text beside them.
_CHARACTER_NOTES = {"&": (AND, AND_TEXTS), "|": (OR, OR_TEXTS)}
# ... and as words, read as a name where an operator was expected.
_WORD_NOTES = {"and": AND, "or": OR, "not": NOT}
# SQL's tests, read as a name where an operator was expected: `IS NULL`,
# `IS NOT NULL` (or None), and `IN (` or `NOT IN (` with a list in brackets.
_IS_NULL = re.compile(r"[ \t]+(?:not[ \t]+)?(?:null|none)\b", re.IGNORECASE)
_LIST_AFTER = {"in": re.compile(r"[ \t]*[(\[]"), "not": re.compile(r"[ \t]+in[ \t]*[(\[]", re.IGNORECASE)}
# A `NOT` in another spelling than `not` where a value was expected: the
# parser read it as a name and refuses what follows. (After a lowercase
# `not` the writer most often misspelt `not in`.)
_SPELT_NOT = re.compile(r"(?<!\w)(?!not\b)(?i:not)[ \t]+\Z")

# What a value ends with: a closing bracket, a quote, or a word other than
# the `not` of `not in` (a list may follow every other keyword).
_VALUE_END = re.compile(r"""(?:[)\]"'`]|(?<!\w)(?!not\b)\w+)[ \t]*\Z""")


def holds_missing(value: Any) -> bool:
    """Whether ``value`` is none, or an object array with a none among its cells."""
    if value is None:
        return True
    # Found by identity: numpy's `None in value` compares each cell, which a cell holding an array refuses.
    return isinstance(value, np.ndarray) and value.dtype == object and any(cell is None for cell in value.flat)


def note_missing_operand(error: BaseException, *operands: Any) -> None:
    """Notes ``MISSING_OPERAND`` on an operator's TypeError that a missing value raised: the host names the
    type of the none it met (``NoneType``), and one of ``operands`` holds a missing value."""
    # A none beside the cell that failed ("x" - 1), or written into a text first ("%s" % None), is not the cause.
    if isinstance(error, TypeError) and type(None).__name__ in str(error) and any(map(holds_missing, operands)):
        add_once(error, MISSING_OPERAND)


def add_once(error: BaseException, note: str) -> None:
    """``error.add_note(note)`` unless the error carries the note already."""
    # An error that passes two places that teach is noted once.
    if note not in getattr(error, "__notes__", ()):
        error.add_note(note)


# The texts of a formula, whose brackets are no brackets of the formula.
_QUOTED = re.compile(r""""(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|`(?:[^`\\]|\\.)*`""")
# A name right after the `(` or `,` of an argument list.
_ARGUMENT_NAME = re.compile(r"[(,][ \t]*[A-Za-z_]\w*[ \t]*\Z")
# A function's name before a `(`; a keyword before one opens a group.
_CALL_OPENING = re.compile(r"(?<!\w)(?!(?:not|in|and|or|if|else)\b)[A-Za-z_]\w*[ \t]*\Z")


def _in_call_arguments(text: str, at: int) -> bool:
    """Whether ``text[at]`` follows a name among the arguments of a function call."""
    before = _QUOTED.sub('""', text[:at])
    if not _ARGUMENT_NAME.search(before):
        return False
    index = _innermost_open_bracket(before)
    # The innermost bracket left open: a call's, not a group's or a list's.
    return index is not None and before[index] == "(" and _CALL_OPENING.search(before, 0, index) is not None


def _in_group_after_in(text: str, at: int) -> bool:
    """Whether ``text[at]`` stands in a group opened right after `in`: `x in ("a", "b")`."""
    before = _QUOTED.sub('""', text[:at])
    index = _innermost_open_bracket(before)
    return index is not None and before[index] == "(" and _AFTER_IN.search(before, 0, index) is not None


# The `in` (or `not in`) a group follows.
_AFTER_IN = re.compile(r"(?<!\w)in[ \t]*\Z")


def _innermost_open_bracket(before: str) -> int | None:
    """The index in ``before`` (its texts masked) of the last bracket left open, or None."""
    depth = 0
    for index in range(len(before) - 1, -1, -1):
        char = before[index]
        if char in ")]":
            depth += 1
        elif char in "([":
            if depth == 0:
                return index
            depth -= 1
    return None


def _beside_a_text(text: str, at: int) -> bool:
    """Whether the run of the operator character ``text[at]`` has a quoted text right before or after it."""
    end = at
    while end < len(text) and text[end] == text[at]:
        end += 1
    return text[:at].rstrip(" \t").endswith(('"', "'")) or text[end:].lstrip(" \t").startswith(('"', "'"))


def _character_note(char: str, text: str, at: int) -> str | None:
    """The note for a character that no token of the formula language begins with."""
    if char in _CHARACTER_NOTES:
        conditions, texts = _CHARACTER_NOTES[char]
        return texts if _beside_a_text(text, at) else conditions
    if char == "^":
        return POWER
    after = text[at + 1 :].lstrip(" \t")
    if char == "!" and not after.startswith("="):
        return NOT
    if char == "=":
        if _in_call_arguments(text, at):
            return KEYWORD
        # Not `=>` or `=<`, which meant `>=` or `<=`.
        if _VALUE_END.search(text, 0, at) and text[at + 1 : at + 2] not in ("<", ">"):
            return EQUAL
    return None


def syntax_note(error: BaseException, text: str) -> str | None:
    """The note for the parser's refusal ``error`` of ``text``: at `**` or `^`,
    at a `[` right after a value, at `=` (a comparison, or an argument's
    name), at another language's `&`, `|` (joining texts beside a text), `!`
    or its AND, OR, NOT (also where a value was expected), IS NULL, IN (...);
    None for any other refusal."""
    at = getattr(error, "pos_in_stream", None)
    if not isinstance(at, int) or not 0 <= at < len(text):
        return None
    if text[at] == "*" and "**" in text[max(at - 1, 0) : at + 2]:
        return POWER
    if text[at] == "[" and _VALUE_END.search(text, 0, at):
        return ELEMENT
    char = getattr(error, "char", None)
    if isinstance(char, str) and char == text[at]:
        return _character_note(char, text, at)
    token = getattr(error, "token", None)
    if not isinstance(token, Token) or token.start_pos != at:
        return None
    if _SPELT_NOT.search(text, 0, at):
        return NOT
    if token.type == "COMMA" and _in_group_after_in(text, at):
        return IN_LIST
    if token.type == "NAME":
        return _word_note(token.lower(), text, at + len(token))
    return None


def _word_note(word: str, text: str, end: int) -> str | None:
    """The note for the name ``word``, ending at ``end``, read where an operator was expected."""
    if word == "is" and _IS_NULL.match(text, end):
        return IS_EMPTY
    if word in _LIST_AFTER and _LIST_AFTER[word].match(text, end):
        return IN_LIST
    return _WORD_NOTES.get(word)
