"""The size check of regex's replacing operations: what it refuses, and that it counts without a Python
call per match."""

import random
import re
import sys

import pytest

from zentrim.sdk.engines.expression.functions import _limits
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import evaluate_expression


def match_by_match_check(compiled, template, text, foreign=False):
    """The check with one expansion per match: the reference for what is refused. A template the library
    refuses, or a pattern of another library (``foreign``), weighs a match at its bound where that passes
    the limit, instead of expanding it."""
    cap = _limits.limit()
    if cap is None or not isinstance(template, str) or not template:
        return
    references = template.count("\\")
    try:
        compiled.sub(template, "")
        bounded = foreign
    except Exception:  # noqa: BLE001 - whatever the library refuses a template with
        bounded = True
    if len(text) + (len(text) + 1) * (len(template) + references * len(text)) <= cap:
        return
    size = len(text)
    for found in compiled.finditer(text):
        each = len(template)
        if references and bounded:
            longest = max(len(part) for part in (found.group(0), *found.groups(default="")))
            each += references * longest
            if each <= cap:
                each = len(found.expand(template))
        else:
            each = len(found.expand(template))
        size += each - (found.end() - found.start())
    _limits.check_cells(1, size, len(text))


def outcome(call):
    try:
        return "answer", call()
    except Exception as error:  # noqa: BLE001 - both sides must fail alike
        return type(error), str(error)


PATTERNS = [
    r"(a)(b)",
    r"a",
    r".",
    r"\w+",
    r"x*",
    r"(a)|(b)",
    r"(?P<word>\w+)(?P<gap> )?",
    r"((a)(b)?)+",
    r"(?=(\w+))\w",
    r"(?<=(ab))c",
    r"(?!(ab))a",
    r"(.)\1",
    r"(é)(\d)?",
    r"(?i)(A)(?:b|(c))",
    r"(a*)*b",
    r"(?x) ( a ) b",
]
TOKENS = [
    "a", "Z", "é", "<", ">", "7", "\\", "\\\\", "\\n", "\\t", "\\0", "\\07", "\\08", "\\1", "\\2", "\\3", "\\12",
    "\\123", "\\400", "\\18", "\\g<0>", "\\g<1>", "\\g<2>", "\\g<word>", "\\g<gap>", "\\g<nope>", "\\g<-1>",
    "\\g<1", "\\.", "\\é", "\\q", "\\\\1",
]  # fmt: skip
ALPHABET = "aabbcé1 xAC"


def limits_around(compiled, template, text):
    """Limits on either side of each threshold the check passes through."""
    references = template.count("\\")
    thresholds = [len(text), len(text) + (len(text) + 1) * (len(template) + references * len(text))]
    try:
        literal, groups = text_module._read_template(compiled, template)
        thresholds.append(len(compiled.sub(template, text)))
        thresholds.append(len(text) + (len(text) + 1) * literal + max(len(groups) - 1, 0) * len(text))
        thresholds.append(len(text) * max(len(groups), 1))
    except Exception:  # noqa: BLE001 - a template the library refuses has no length
        pass
    for found in compiled.finditer(text):
        longest = max(len(part) for part in (found.group(0), *found.groups(default="")))
        thresholds.append(len(template) + references * longest)
    return sorted({max(edge + step, 0) for edge in thresholds for step in (-1, 0, 1)} | {0, 1, 10**9})


def assert_refused_as_before(size_limit, pattern, template, text):
    regex = get_functions()["regex"]
    compiled = re.compile(pattern)
    for cap in limits_around(compiled, template, text):
        size_limit(cap)
        expected = outcome(lambda: match_by_match_check(compiled, template, text) or compiled.sub(template, text))
        for operation in ("replace", "sub", "clean"):
            got = outcome(lambda operation=operation: regex(text, pattern, operation, template))
            assert got == expected, (pattern, template, text, cap)


@pytest.mark.parametrize(
    "pattern, template, text",
    [
        (".", r"a\g<0>\g<0>", "b" * 20),  # every character matched, a literal and two references each
        ("(a)(b)", r"\2\1", "ab" * 10),
        (r"\w+", r"\g<0>\g<0>\g<0>", "abc de"),
        ("x*", "yz", "abc"),  # one match more than characters
        (r"(?=(\w+))\w", r"\1", "abcdef"),  # a group longer than its match
        (r"(?<=(ab))c", r"\1\1", "abcabc"),
        ("(a)|(b)", r"\2\2\n", "abab"),  # a group that did not take part
        ("(a)", r"\1\q", "aaaa"),  # a template the library refuses
        # A result no longer than the text, though one match's bound alone passes the limit.
        ("(.{10})", r"\n", "abcdefghij"),
        ("(.{5})", r"\1\1\1", "abcdefghij"),
    ],
)
def test_replacements_at_each_bound_are_refused_as_before(size_limit, pattern, template, text):
    assert_refused_as_before(size_limit, pattern, template, text)


def test_a_result_no_longer_than_its_text_is_never_refused(size_limit):
    regex = get_functions()["regex"]
    size_limit(10)
    assert regex("abcdefghij", "(.{10})", "replace", r"x\n") == "x\n"
    assert regex("abcdefghij", "(.{5})", "replace", r"\1") == "abcdefghij"


@pytest.mark.parametrize("seed", range(6))
def test_replacements_are_refused_as_one_expansion_per_match_refuses_them(size_limit, seed):
    rng = random.Random(seed)
    for _ in range(250):
        pattern = rng.choice(PATTERNS)
        template = "".join(rng.choice(TOKENS) for _ in range(rng.randint(1, 4)))
        text = "".join(rng.choice(ALPHABET) for _ in range(rng.choice([0, 1, 3, 8, 20, 60])))
        assert_refused_as_before(size_limit, pattern, template, text)
    # Text arrays go cell by cell through the same check, and their results together: four cells as wide
    # as the widest, 120 characters. Written in a formula, the cells are no data given: only the six
    # characters of the template allow 48 more than the limit.
    formula = 'regex(["b", "abababababababababab", "", "abab"], "(a)(b)", "replace", t)'
    size_limit(71)
    assert outcome(lambda: evaluate_expression(formula, {"t": r"\2\1\1"})) == (MemoryError, _limits_message(120, 71))
    size_limit(72)
    assert evaluate_expression(formula, {"t": r"\2\1\1"}).tolist() == ["b", "baa" * 10, "", "baabaa"]


def _limits_message(size, cap):
    return outcome(lambda: _limits.refuse(size, cap))[1]


class OtherMatch:
    """A match of another library, which answers what a match must and no more."""

    def __init__(self, found):
        self.found = found

    def __getattr__(self, name):
        if name not in ("group", "groups", "expand", "start", "end"):
            raise AttributeError(name)
        return getattr(self.found, name)


class OtherPattern:
    """A pattern of another library: the host's, behind its own type."""

    def __init__(self, pattern):
        self.compiled = re.compile(pattern)
        self.searched = 0

    def finditer(self, text):
        self.searched += 1
        return map(OtherMatch, self.compiled.finditer(text))

    def __getattr__(self, name):
        return getattr(self.compiled, name)


@pytest.mark.parametrize("cap", [10, 19, 20, 21, 1000])
def test_patterns_of_another_library_are_measured_by_their_matches(size_limit, monkeypatch, cap):
    made = []

    class Library:
        error = re.error

        @staticmethod
        def compile(pattern):
            made.append(OtherPattern(pattern))
            return made[-1]

    monkeypatch.setattr(text_module, "re", Library)
    size_limit(cap)
    regex = get_functions()["regex"]
    expected = outcome(lambda: match_by_match_check(re.compile("(a)(b)"), r"\2\1\1", "ab" * 5, foreign=True) or "ok")
    assert outcome(lambda: regex("ab" * 5, "(a)(b)", "replace", r"\2\1\1") and "ok") == expected
    assert made[-1].searched == (cap < 1000)


def lines_run(call):
    """Python lines run while ``call`` runs, in every frame (code written in C runs none)."""
    count = 0

    def trace(frame, event, arg):
        nonlocal count
        count += event == "line"
        return trace

    sys.settrace(trace)
    try:
        outcome(call)
    finally:
        sys.settrace(None)
    return count


@pytest.mark.parametrize(
    "cap, pattern, template",
    [
        (10_000_000, "(a)(b)", r"\2\1"),  # bounded by the matched texts
        (100_000, "a", "0123456789"),  # counted by one pass of the library
        (100_000, "(a)(b)", r"xy\2\1" * 3),  # matched texts that could pass the limit: spans read
        (100_000, r"(?=(a))a", r"\1\1"),  # a group outside its match: spans read
        (100, "(a)(b)", r"\2\1"),  # a match's bound can pass the limit: spans read
        (7, "(a)(b)", r"\2\q"),  # a refused template, every match at its bound: spans read
    ],
)
def test_the_check_runs_no_python_line_per_match(size_limit, cap, pattern, template):
    size_limit(cap)
    compiled = re.compile(pattern)
    text = "ab" * 6_000
    outcome(lambda: text_module._check_substituted(compiled, template, text[:30]))  # caches filled
    assert lines_run(lambda: match_by_match_check(compiled, template, text)) > 12_000
    assert lines_run(lambda: text_module._check_substituted(compiled, template, text)) < 2_000
    assert outcome(lambda: text_module._check_substituted(compiled, template, text)) == outcome(
        lambda: match_by_match_check(compiled, template, text)
    )
