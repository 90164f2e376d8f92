"""Notes that name the formula idiom an error calls for.

Some errors come from tools that know nothing of formulas: the parser
refusing `**` or a `[` after a value, numpy refusing the truth of an array in
a conditional's test, the border refusing a pandas table. Each keeps its
class and message; one note (Python's ``add_note``) names what a formula
writes instead. The native evaluator and border checks add the same words
to the errors they raise (``expression_native/program/errors.hpp``).
"""

import re

POWER = "Formulas raise to a power with power(x, y)."
ELEMENT = "Formulas take an element with at(x, i)."
PANDAS = "Pass a pandas Series or DataFrame as an array: x.to_numpy()."
WHERE = "A condition over an array picks cell by cell with where_np(condition, a, b)."

# What a value ends with: a closing bracket, a quote, or a word other than
# the `not` of `not in` (a list may follow every other keyword).
_VALUE_END = re.compile(r"""(?:[)\]"'`]|(?<!\w)(?!not\b)\w+)[ \t]*\Z""")


def add_once(error: BaseException, note: str) -> None:
    """``error.add_note(note)`` unless the error carries the note already."""
    # An error that passes two places that teach is noted once.
    if note not in getattr(error, "__notes__", ()):
        error.add_note(note)


def syntax_note(error: BaseException, text: str) -> str | None:
    """The note for the parser's refusal ``error`` of ``text``: at `**`, or at a `[`
    right after a value; None for any other refusal."""
    at = getattr(error, "pos_in_stream", None)
    if not isinstance(at, int) or not 0 <= at < len(text):
        return None
    if text[at] == "*" and "**" in text[max(at - 1, 0) : at + 2]:
        return POWER
    if text[at] == "[" and _VALUE_END.search(text, 0, at):
        return ELEMENT
    return None
