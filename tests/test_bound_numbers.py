"""The numbers the bounds share, as README and the developer's guide state them, held to the code's.

The numbers are defined once, in the evaluator's extension; a change of one
is one line there, and these tests name each place in the docs that states
it. The guide is read by patterns that survive rewording: a number word or
value beside the constant's name, or in the phrases that state it.
"""

import re
from pathlib import Path

import pytest

from zentrim.sdk.engines.expression import _native as evaluator
from zentrim.sdk.engines.expression.functions import _logged_records, _size_limit, _width_rule, base

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
GUIDE = ROOT / "docs" / "developing.md"

WORDS = {
    word: value
    for value, word in enumerate(
        "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen"
        " seventeen eighteen nineteen twenty".split()
    )
}
N = r"(\d[\d,_]*\d|\d|" + "|".join(WORDS) + r")"

FLOOR = _logged_records.LOGGED_FLOOR
PER_CELL = _logged_records.LOGGED_PER_CELL

# The code's numbers by every name the docs give them.
NAMED = {
    "GIVEN_TIMES": _size_limit.GIVEN_TIMES,
    "kGivenTimes": _size_limit.GIVEN_TIMES,
    "FIXED_WIDTH_TIMES": _width_rule.FIXED_WIDTH_TIMES,
    "kFixedWidthTimes": _width_rule.FIXED_WIDTH_TIMES,
    "FIXED_WIDTH_FLOOR": _width_rule.FIXED_WIDTH_FLOOR,
    "kFixedWidthFloor": _width_rule.FIXED_WIDTH_FLOOR,
    "LOGGED_FLOOR": FLOOR,
    "kLoggedFloor": FLOOR,
    "LOGGED_PER_CELL": PER_CELL,
    "kLoggedPerCell": PER_CELL,
}

# Phrases that state a number, each with what the code holds for its numbers.
PHRASES = [
    ("records floor and per cell", rf"may log {N} records and {N} more for each cell", (FLOOR, PER_CELL)),
    ("per cell", rf"\b{N} (?:more )?(?:records )?(?:for each|per|a) cell", (PER_CELL,)),
    ("functions per column", rf"through up to {N} functions", (PER_CELL,)),
    ("refusal message", rf"logging {N} records exceeds its bound of {N} records", (FLOOR + 1, FLOOR)),
    ("records floor", rf"(?:at most|only) {N} records", (FLOOR,)),
    ("size allowance", rf"pass it by {N} times", (_size_limit.GIVEN_TIMES,)),
    (
        "size allowance of the data",
        rf"{N} times the (?:data|characters and cells) (?:the call|the running evaluation|it) was given",
        (_size_limit.GIVEN_TIMES,),
    ),
    (
        "width rule",
        rf"at most {N} times the characters of its texts and {N} more",
        (_width_rule.FIXED_WIDTH_TIMES, _width_rule.FIXED_WIDTH_FLOOR),
    ),
    ("value shown", rf"writes at most {N} bytes of a value", (base._SHOWN_BYTES,)),
    ("records floor and per cell, short", rf"at most {N} and {N} for each cell", (FLOOR, PER_CELL)),
]

# What README must state, each at least once.
README_STATES = [0, 2, 3, 5, 7, 8]


def number(text: str) -> int:
    return WORDS[text] if text in WORDS else int(text.replace(",", "").replace("_", ""))


def flat(path: Path) -> str:
    """The text of ``path`` with its line breaks and runs of spaces as one space, as a reader reads it."""
    return re.sub(r"\s+", " ", path.read_text(encoding="utf-8"))


def stated(text: str, pattern: str) -> list[tuple[int, ...]]:
    return [tuple(number(group) for group in match.groups()) for match in re.finditer(pattern, text, re.IGNORECASE)]


def named(text: str) -> list[tuple[str, int]]:
    """Each number written right after a constant's name: "`LOGGED_FLOOR`, 10,000" or "kGivenTimes (8)"."""
    names = "|".join(NAMED)
    pattern = rf"`(?:settings::)?({names})`,? \(?{N}\b"
    return [(match[1], number(match[2])) for match in re.finditer(pattern, text)]


def test_the_numbers_are_the_extension_s():
    assert (_size_limit.GIVEN_TIMES, _width_rule.FIXED_WIDTH_TIMES, _width_rule.FIXED_WIDTH_FLOOR) == (
        evaluator.GIVEN_TIMES,
        evaluator.FIXED_WIDTH_TIMES,
        evaluator.FIXED_WIDTH_FLOOR,
    )
    assert (FLOOR, PER_CELL) == (evaluator.LOGGED_FLOOR, evaluator.LOGGED_PER_CELL)
    # The bound's one formula, as the extension keeps it, saturating past 64 bits.
    assert [_logged_records.logged_bound(cells) for cells in (0, 1, 750)] == [
        FLOOR,
        FLOOR + PER_CELL,
        FLOOR + 750 * PER_CELL,
    ]
    assert _logged_records.logged_bound(2**64 - 1) == 2**64 - 1


@pytest.mark.parametrize("at", README_STATES, ids=[PHRASES[at][0] for at in README_STATES])
def test_readme_states_each_number_as_the_code_holds_it(at):
    _, pattern, held = PHRASES[at]
    found = stated(flat(README), pattern)
    assert found, f"README no longer states {pattern!r}"
    assert set(found) == {held}


@pytest.mark.parametrize("path", [README, GUIDE], ids=["README", "guide"])
def test_every_number_the_docs_state_is_the_code_s(path):
    # The guide is rewritten often: whatever it states must hold; what it leaves out is not asked.
    text = flat(path)
    for _, pattern, held in PHRASES:
        for found in stated(text, pattern):
            assert found == held, (path.name, pattern, found)
    for name, found in named(text):
        assert found == NAMED[name], (path.name, name, found)
