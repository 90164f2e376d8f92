"""The size check of regex's replacing operations: what it refuses, and that it counts without a Python
call per match."""

import random
import re
import sys

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import _pattern_sizes, _size_limit
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import evaluate_expression
from comparisons import assert_same_outcome, outcome


def match_by_match_check(compiled, template, text, foreign=False, given=None):
    """The check with one expansion per match: the reference for what is refused. A template the library
    refuses raises its error before the text is searched; a pattern of another library (``foreign``) weighs
    a match at its bound where that passes the limit, instead of expanding it. ``given``: the characters
    of the call's arguments (the text's alone by default)."""
    cap = _size_limit.limit()
    if cap is None or not isinstance(template, str) or not template:
        return
    references = template.count("\\")
    if not foreign:
        compiled.sub(template, "")
    size = len(text)
    for found in compiled.finditer(text):
        each = len(template)
        if references and foreign:
            longest = max(len(part) for part in (found.group(0), *found.groups(default="")))
            each += references * longest
            if each <= cap:
                each = len(found.expand(template))
        else:
            each = len(found.expand(template))
        size += each - (found.end() - found.start())
    _size_limit.check_cells(1, size, len(text) if given is None else given)


def arguments(text, pattern, operation, template):
    """The characters of regex's arguments, which a call on its own was given."""
    return len(text) + len(pattern) + len(operation) + len(template)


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
    # Empty matches, also right after a match that took characters: up to twice the characters and one more.
    r"a*?",
    r"|a",
    r"(a|)",
    r"\b",
    r"(?=a)|a",
    r"(?<=a)(b*)",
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
    matches = (len(text) + 1, 2 * len(text) + 1)
    thresholds = [len(text), *(len(text) + most * (len(template) + references * len(text)) for most in matches)]
    try:
        literal, groups = _pattern_sizes._read_template(compiled, template)
        thresholds.append(len(compiled.sub(template, text)))
        thresholds.extend(len(text) + most * literal + max(len(groups) - 1, 0) * len(text) for most in matches)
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
        for operation in ("replace", "sub", "clean"):
            given = arguments(text, pattern, operation, template)
            expected = outcome(
                lambda given=given: (
                    match_by_match_check(compiled, template, text, given=given) or compiled.sub(template, text)
                )
            )
            got = outcome(lambda operation=operation: regex(text, pattern, operation, template))
            assert_same_outcome(got, expected, (pattern, template, text, cap))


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
    assert outcome(lambda: evaluate_expression(formula, {"t": r"\2\1\1"})).error == (
        MemoryError,
        _limits_message(120, 71),
    )
    size_limit(72)
    assert evaluate_expression(formula, {"t": r"\2\1\1"}).tolist() == ["b", "baa" * 10, "", "baabaa"]


def _limits_message(size, cap):
    return outcome(_size_limit.refuse, size, cap).error[1]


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
    given = arguments("ab" * 5, "(a)(b)", "replace", r"\2\1\1")
    expected = outcome(
        lambda: match_by_match_check(re.compile("(a)(b)"), r"\2\1\1", "ab" * 5, foreign=True, given=given) or "ok"
    )
    assert_same_outcome(outcome(lambda: regex("ab" * 5, "(a)(b)", "replace", r"\2\1\1") and "ok"), expected)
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
        (7, "(a)(b)", r"\2\t"),  # a match's bound passes the limit at once: spans read
    ],
)
def test_the_check_runs_no_python_line_per_match(size_limit, cap, pattern, template):
    size_limit(cap)
    compiled = re.compile(pattern)
    text = "ab" * 6_000
    outcome(lambda: _pattern_sizes._check_substituted(compiled, template, text[:30], 30))  # caches filled
    assert lines_run(lambda: match_by_match_check(compiled, template, text)) > 12_000
    assert lines_run(lambda: _pattern_sizes._check_substituted(compiled, template, text, len(text))) < 2_000
    assert_same_outcome(
        outcome(lambda: _pattern_sizes._check_substituted(compiled, template, text, len(text))),
        outcome(lambda: match_by_match_check(compiled, template, text)),
    )


# ---------------------------------------------------------------- empty matches, and the template read first


def test_empty_matches_beside_matches_that_take_characters_are_counted(size_limit):
    # "a*?" matches empty at each position and then "a": nine matches over four characters.
    assert re.subn("a*?", "", "aaaa")[1] == 9
    assert_refused_as_before(size_limit, "a*?", "x" * 10, "aaaa")
    assert_refused_as_before(size_limit, r"(a*?)", r"\1x", "aaaa")
    regex = get_functions()["regex"]
    size_limit(60)
    # Written in the formula, the text and template are no data given: the bare limit holds.
    with pytest.raises(MemoryError, match="repetition of 90 characters"):
        evaluate_expression('regex("aaaa", "a*?", "replace", "xxxxxxxxxx")', {})
    size_limit(10_000_000)  # the default: 2001 matches of 9000 characters
    with pytest.raises(MemoryError, match="repetition of 18009000 characters"):
        regex("a" * 1000, "a*?", "replace", "x" * 9000)
    with pytest.raises(MemoryError, match="repetition of 18009000 characters"):
        solve_formula('regex(t, "a*?", "replace", v)', {"t": np.array(["a" * 1000]), "v": "x" * 9000})


def solve_formula(formula, inputs):
    from zentrim.sdk.engines.expression import Expression

    return Expression().solve(formula, inputs)


EMPTY_ATOMS = ["a*?", "a*", "(a|)", "|a", r"\b", r"\B", "(?=a)", "(?<=a)", "(?!a)", "a??", "(ab)*?", "b*", "a", "(a)"]


@pytest.mark.parametrize("seed", range(4))
def test_the_weighed_size_is_the_size_of_the_replaced_text_for_patterns_that_match_empty(monkeypatch, size_limit, seed):
    rng = random.Random(seed)
    weighed = []
    original = _size_limit.check_cells

    def recording(cells, chars=1, given=0):
        weighed.append(int(cells) * int(chars))
        return original(cells, chars, given)

    monkeypatch.setattr(_size_limit, "check_cells", recording)
    regex = get_functions()["regex"]
    size_limit(None)
    for _ in range(300):
        atoms = [rng.choice(EMPTY_ATOMS) for _ in range(rng.randint(1, 3))]
        pattern = rng.choice(["", "|"]).join(atoms)
        compiled = re.compile(pattern)
        text = "".join(rng.choice("aab ") for _ in range(rng.randint(0, 30)))
        template = rng.choice(["x", "xyz", r"\g<0>", r"\g<0>x", "\\n\\n"])
        count = len(compiled.findall(text))
        assert count == compiled.subn("", text)[1] <= _pattern_sizes._most_matches(text)
        replaced = compiled.sub(template, text)
        for cap in (0, len(replaced) - 1, len(replaced)):
            size_limit(max(cap, 0))
            weighed.clear()
            given = arguments(text, pattern, "replace", template)
            expected = outcome(lambda: _size_limit.check_cells(1, len(replaced), given) or replaced)  # noqa: B023
            assert outcome(lambda: regex(text, pattern, "replace", template)) == expected, (pattern, text)  # noqa: B023
            # Weighed exactly, or not weighed where it cannot pass the limit.
            assert set(weighed) <= {len(replaced)}, (pattern, text, template, weighed)
            assert weighed or len(replaced) <= max(cap, given)


TEMPLATE_ERRORS = [
    # text, pattern, template
    ("aaaa", "a", "\\q" + "x" * 6),  # a bad escape
    ("aaaa", "(a)", "\\2" + "x" * 6),  # a group the pattern lacks
    ("aaaa", "(?P<n>a)", "\\g<m>xxxxxx"),  # a name it lacks
    ("aaaa", "a", "\\g<1xxxxxx"),  # an unclosed name
    ("bbbb", "a", "\\q" * 5),  # no match at all
    ("", "a", "\\2"),
    ("a" * 1000, "a*?", "\\q" + "x" * 9000),
]


@pytest.mark.parametrize("text, pattern, template", TEMPLATE_ERRORS)
@pytest.mark.parametrize("cap", [5, None])
def test_a_template_the_library_refuses_raises_its_error_whatever_the_limit(size_limit, text, pattern, template, cap):
    size_limit(cap)
    expected = outcome(lambda: re.sub(pattern, template, text))
    assert expected.error[0] in (re.error, IndexError)  # an unknown group name is the library's IndexError
    regex = get_functions()["regex"]
    for operation in ("replace", "sub", "clean"):
        assert_same_outcome(outcome(lambda operation=operation: regex(text, pattern, operation, template)), expected)
    cells = np.array([None, text, "a" * 50], dtype=object)
    assert_same_outcome(outcome(lambda: regex(cells, pattern, "replace", template)), expected)
    assert_same_outcome(outcome(lambda: regex(np.array([text, "a" * 50]), pattern, "replace", template)), expected)
    inputs = {"t": text, "p": pattern, "v": template}
    assert_same_outcome(outcome(lambda: solve_formula('regex(t, p, "replace", v)', inputs)), expected)


def test_an_invalid_template_is_refused_before_a_catastrophic_pattern_searches_the_text():
    from test_engine_core import run_child

    done = run_child(
        """
        import re
        import numpy as np
        from zentrim.sdk.engines.expression import Expression
        from zentrim.sdk.engines.expression.functions.base import get_functions

        regex = get_functions()["regex"]
        text = "x" * 3000
        for call in (
            lambda: regex(text, "(x+x+)+y", "replace", "\\\\2\\\\2\\\\2"),
            lambda: regex(np.array([text, text]), "(x+x+)+y", "sub", "\\\\2\\\\2\\\\2"),
            lambda: regex(text, "(x+x+)+y", "clean", "\\\\q" + "x" * 100000),
            lambda: Expression().solve('regex(t, "(x+x+)+y", "replace", v)', {"t": text, "v": "\\\\2"}),
        ):
            try:
                call()
                print("answered")
            except re.error as error:
                print("refused", error)
        """,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [
        "refused invalid group reference 2 at position 1",
        "refused invalid group reference 2 at position 1",
        "refused bad escape \\q at position 0",
        "refused invalid group reference 2 at position 1",
    ]


@pytest.mark.parametrize(
    "cap, call, size, given, written",
    [
        # "\012" is one octal character, no group: a thousand characters for a thousand.
        (1500, lambda f: f["regex"]("a" * 1000, "a", "replace", "\\012"), 1000, 1000, "\n" * 1000),
        # An empty old value occurs once more than there are characters.
        (13, lambda f: f["replace"]("aaaa", "", "xx"), 14, 4, "xxaxxaxxaxxaxx"),
    ],
)
def test_replacements_held_at_their_sizes(monkeypatch, size_limit, cap, call, size, given, written):
    weighed = []
    original = _size_limit.check_cells

    def recording(cells, chars=1, given=0):
        weighed.append(int(cells) * int(chars))
        return original(cells, chars, given)

    size_limit(cap)
    expected = outcome(lambda: _size_limit.check_cells(1, size, given) or written)
    monkeypatch.setattr(_size_limit, "check_cells", recording)
    assert outcome(lambda: call(get_functions())) == expected
    assert set(weighed) <= {size}
