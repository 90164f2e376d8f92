"""Notes that name the formula idiom an error calls for.

Some errors come from tools that know nothing of formulas: the parser
refusing `**`, a `[` after a value or another language's operator, numpy
refusing the truth of an array in a conditional's test, the border refusing a
pandas table or numpy's dates, an input missing because a text was written in
single quotes. Each keeps its class and message; one note (Python's
``add_note``) names what a formula writes instead. The words live here
only: the native evaluator and border checks add these very strings to the
errors they raise, handed to them at import (``bind_evaluator`` in
``interpreter.py``, ``bind_value_kinds`` in ``validator.py``). The parser's
refusals are told apart by the position and the character or token lark
reports, never by the text of its message.
"""

import re

from lark import Token

POWER = "Formulas raise to a power with power(x, y)."
ELEMENT = "Formulas take an element with at(x, i)."
PANDAS = "Pass a pandas Series or DataFrame as an array: x.to_numpy()."
WHERE = "A condition over an array picks cell by cell with where_np(condition, a, b)."
EQUAL = "Formulas compare for equality with ==: x == 1."
KEYWORD = "Formulas pass a function's arguments by position, with no name=: round(x, 2)."
AND = "Formulas join conditions with and: x > 1 and x < 3."
OR = "Formulas join conditions with or: x < 1 or x > 3."
NOT = "Formulas negate a condition with not: not x."
SINGLE_QUOTED_NAME = 'Formulas write a text in double quotes, "abc"; single quotes name an input.'
NUMPY_DATES = (
    'Pass dates as eight-digit texts, e.g. column.dt.strftime("%Y%m%d").to_numpy(), '
    "and durations as numbers, e.g. column.dt.days.to_numpy()."
)

# Another language's operators, refused by the lexer as characters.
_CHARACTER_NOTES = {"&": AND, "|": OR}
# ... and as words, read as a name where an operator was expected.
_WORD_NOTES = {"and": AND, "or": OR, "not": NOT}

# What a value ends with: a closing bracket, a quote, or a word other than
# the `not` of `not in` (a list may follow every other keyword).
_VALUE_END = re.compile(r"""(?:[)\]"'`]|(?<!\w)(?!not\b)\w+)[ \t]*\Z""")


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
    depth = 0
    for index in range(len(before) - 1, -1, -1):
        char = before[index]
        if char in ")]":
            depth += 1
        elif char in "([":
            if depth == 0:
                # The innermost bracket left open: a call's, not a group's or a list's.
                return char == "(" and _CALL_OPENING.search(before, 0, index) is not None
            depth -= 1
    return False


def _character_note(char: str, text: str, at: int) -> str | None:
    """The note for a character that no token of the formula language begins with."""
    if char in _CHARACTER_NOTES:
        return _CHARACTER_NOTES[char]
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
    """The note for the parser's refusal ``error`` of ``text``: at `**`, at a `[`
    right after a value, at `=` (a comparison, or an argument's name), at
    another language's `&`, `|`, `!` or its AND, OR, NOT; None for any other
    refusal."""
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
    if isinstance(token, Token) and token.type == "NAME" and token.start_pos == at:
        return _WORD_NOTES.get(token.lower())
    return None
