"""How large a regular-expression replacement would be, measured before it is made.

A replacement's size depends on the matches, the template and the groups it
refers to; the check here bounds it from the lengths alone where it can, and
otherwise counts it with the pattern library's own passes, never a Python call
per match. It reads templates as the library does and caches what it read. It
stands apart from the pattern functions because it is a measure of the size
limit, not a formula function: they ask it once per text before replacing.
"""

import operator
import re
from itertools import chain, islice
from typing import Any

import numpy as np

from . import _size_limit

# The namespaces whose pattern library the template cache serves, with the
# library each held when watched: a template read through a replaced library
# is read again at every call, as that library compiles every time.
_watched: list[tuple[dict[str, Any], Any]] = []


def watch(namespace: dict[str, Any]) -> None:
    """Makes the template cache serve only while ``re`` of ``namespace`` is the library it is now."""
    _watched.append((namespace, namespace["re"]))


def _library_unreplaced() -> bool:
    return all(namespace["re"] is original for namespace, original in _watched)


_TEMPLATES_LIMIT = 256


def _check_substituted(compiled: re.Pattern, template: str, text: str, given: int) -> None:
    """Refuse, past the size limit, ``text`` with every match replaced by ``template``, the matches counted first.

    The pattern library reads the template before it searches the text, and
    so does the check: a template it refuses raises its error at once, the
    text unsearched. Each match counts at its expansion's length, so a result
    no longer than the call's arguments (``given``, their characters) is
    never refused. The count is made without a Python call per match: from
    the lengths alone where they cannot pass the limit, else by the pattern
    library's own passes. A pattern of another library weighs a match whose bound (the template's length plus, per
    backslash, the longest of the match and its groups) passes the limit at
    that bound, without expanding it.
    """
    cap = _size_limit.limit()
    if cap is None or not isinstance(template, str) or not template:
        return
    references = template.count("\\")
    matches = _most_matches(text)
    if len(text) + matches * (len(template) + references * len(text)) <= cap:
        return
    if type(compiled) is not _PATTERN_TYPE:
        # A pattern of another library is measured by what its matches answer.
        _size_limit.check_cells(1, _expanded_size(compiled, template, text, cap), given)
        return
    literal, groups, inside = _template_read(compiled, template)
    # Where every group lies within its match, the matched texts bound what
    # the references write.
    most = len(text) + matches * literal + max(len(groups) - 1, 0) * len(text)
    if inside and most <= max(cap, given):
        return
    if not groups:
        # The text without its matches, and their count, in one pass of the
        # library that writes no template.
        kept, count = compiled.subn("", text)
        _size_limit.check_cells(1, len(kept) + count * literal, given)
        return
    _size_limit.check_cells(1, _measured_size(compiled, text, literal, groups), given)


def _most_matches(text: str) -> int:
    """The most matches any pattern can make in ``text``.

    A match that takes characters takes at least one, and the library allows
    an empty match at each position, also right after a match that took
    characters and ended there ("a*?" over "aa" matches five times): twice
    as many as there are characters, and one more.
    """
    return 2 * len(text) + 1


# Templates read for the size check, by pattern and template; bounded, and
# cleared whole when full, as the pattern cache of the text functions is.
_TEMPLATES: dict[tuple[re.Pattern, str], tuple[int, tuple[int, ...], bool]] = {}
_PATTERN_TYPE = type(re.compile(""))
# A group within a lookaround can hold text outside its match.
_LOOKAROUNDS = ("(?=", "(?!", "(?<=", "(?<!")
_OCTAL_DIGITS = frozenset("01234567")
_DIGITS = frozenset("0123456789")
_ONE_CHARACTER_ESCAPES = frozenset("abfnrtv\\")


def _template_read(compiled: re.Pattern, template: str) -> tuple[int, tuple[int, ...], bool]:
    """What ``template`` writes for each match: its literal characters, the groups it refers to (each time it
    does), and whether every group of the pattern lies within its match. A template the pattern library
    refuses raises the library's error, as replacing with it does before any text is searched."""
    key = (compiled, template)
    cached = _library_unreplaced()
    read = _TEMPLATES.get(key) if cached else None
    if read is None:
        # The pattern library's own reading decides what a template is; it
        # reads the template before it searches, so the empty text costs it
        # nothing whatever the pattern.
        compiled.sub(template, "")
        pattern = compiled.pattern
        inside = isinstance(pattern, str) and not any(mark in pattern for mark in _LOOKAROUNDS)
        read = (*_read_template(compiled, template), inside)
        if cached:
            if len(_TEMPLATES) >= _TEMPLATES_LIMIT:
                _TEMPLATES.clear()
            _TEMPLATES[key] = read
    return read


def _read_template(compiled: re.Pattern, template: str) -> tuple[int, tuple[int, ...]]:
    """The literal length of a template the pattern library takes, and its group references in order.

    Read as the library reads templates: ``\\g<name>`` and ``\\g<number>``; a
    backslash and one or two digits, a group, unless three octal digits make
    one character, as ``\\0`` with up to two more does; ``\\n`` and the other
    character escapes one character; any other escape kept as written.
    """
    literal = 0
    groups = []
    at, end = 0, len(template)
    while at < end:
        escape = template.find("\\", at)
        if escape < 0:
            literal += end - at
            break
        literal += escape - at
        kind = template[escape + 1]
        at = escape + 2
        if kind == "g":
            close = template.index(">", at)
            name = template[at + 1 : close]
            at = close + 1
            groups.append(compiled.groupindex[name] if name.isidentifier() else int(name))
        elif kind == "0":
            for _ in range(2):
                if at < end and template[at] in _OCTAL_DIGITS:
                    at += 1
            literal += 1
        elif kind in _DIGITS:
            if at < end and template[at] in _DIGITS:
                if (
                    kind in _OCTAL_DIGITS
                    and template[at] in _OCTAL_DIGITS
                    and template[at + 1 : at + 2] in _OCTAL_DIGITS
                ):
                    at += 2
                    literal += 1
                    continue
                groups.append(int(template[at - 1 : at + 1]))
                at += 1
            else:
                groups.append(int(kind))
        else:
            literal += 1 if kind in _ONE_CHARACTER_ESCAPES else 2
    return literal, tuple(groups)


# Matches whose group spans are read at once, by cells of the spans read.
_SPAN_CELLS = 1 << 20


def _measured_size(compiled: re.Pattern, text: str, literal: int, groups: tuple[int, ...]) -> int:
    """The size of ``text`` with every match replaced by a template of ``literal`` characters and references
    to ``groups``, each match at its expansion's length.

    The group spans of the matches are read in batches (``regs`` of each
    match, by the library's own iteration) into arrays, and summed there.
    """
    columns = compiled.groups + 1
    uses = {group: groups.count(group) for group in set(groups)}
    size = len(text)
    matches = compiled.finditer(text)
    batch = max(_SPAN_CELLS // columns, 1)
    while True:
        spans = np.fromiter(
            chain.from_iterable(chain.from_iterable(map(_SPANS, islice(matches, batch)))), dtype=np.int64
        ).reshape(-1, columns, 2)
        if not len(spans):
            return size
        lengths = spans[:, :, 1] - spans[:, :, 0]
        # Matched texts are taken out, their replacements put in.
        size -= sum(lengths[:, 0].tolist())
        size += len(lengths) * literal
        for group, times in uses.items():
            size += sum(lengths[:, group].tolist()) * times


_SPANS = operator.attrgetter("regs")


def _expanded_size(compiled: Any, template: str, text: str, cap: int) -> int:
    """The size of ``text`` with every match of a pattern of another library replaced by ``template``, one
    expansion per match; a match whose bound passes ``cap`` counts at that bound, unexpanded."""
    references = template.count("\\")
    size = len(text)
    for found in compiled.finditer(text):
        each = len(template)
        if references:
            longest = max(len(part) for part in (found.group(0), *found.groups(default="")))
            each += references * longest
            if each <= cap:
                each = len(found.expand(template))
        size += each - (found.end() - found.start())
    return size
