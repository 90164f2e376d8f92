"""Unicode normal forms: how large a text's normal form can grow, and which characters are marks.

The size check bounds a normal form before it is built, character by
character; the mark tables (a translation filled as characters are met, and a
bit per code point for the native pass) let ``str_normalize`` drop the
nonspacing marks without asking each character's category again. They stand
apart from the formula function, which reads the normalisation through its
own module's names and hands them here.
"""

import sys
import unicodedata
from typing import Any

from . import _size_limit


# No character grows more than this in any normal form (U+FDFA: eighteen).
_LARGEST_EXPANSION = 18


def _check_normalized(text: str, form: Any, normalizer: Any) -> None:
    """Refuse, past the size limit, the normal form of ``text``, measured before it is built.

    Decomposition works character by character and composition only merges,
    so the decomposed length of each distinct character, times its count,
    bounds the result. Only a text that could pass the limit is measured, by
    ``normalizer``: the module (``unicodedata``, or whatever stands in its
    name) whose ``normalize`` the normalisation itself calls.
    """
    if text.isascii():
        # Every form keeps an ASCII text as it is.
        return
    cap = _size_limit.limit()
    if cap is None or len(text) * _LARGEST_EXPANSION <= cap:
        return
    if not isinstance(form, str):
        # The normalisation itself refuses it.
        return
    from collections import Counter

    decomposed = "NFKD" if "K" in form else "NFD"
    normalizer.normalize(form, "")  # an unknown form: the host's ValueError
    size = sum(count * len(normalizer.normalize(decomposed, char)) for char, count in Counter(text).items())
    _size_limit.check_cells(size, 1, len(text))


class _Marks(dict):
    """The translation that drops the nonspacing marks: ``None`` for a mark, the code point itself otherwise.

    Filled as characters are met, by the category ``unicodedata`` gives, so
    that a text is translated in one call and no character is asked twice.
    """

    def __missing__(self, code: int) -> int | None:
        if len(self) >= _MARKS_HELD:
            self.clear()
        kept = None if unicodedata.category(chr(code)) == "Mn" else code
        self[code] = kept
        return kept


# The characters whose category the translation remembers at most.
_MARKS_HELD = 1 << 16
_MARKS = _Marks()


_MARK_BITS: list[bytes] = []


def _mark_bits() -> bytes:
    """One bit per code point, set for the nonspacing marks by the host's categories; made at the first use."""
    if not _MARK_BITS:
        bits = bytearray(sys.maxunicode // 8 + 1)
        category = unicodedata.category
        for code in range(sys.maxunicode + 1):
            if category(chr(code)) == "Mn":
                bits[code >> 3] |= 1 << (code & 7)
        _MARK_BITS.append(bytes(bits))
    return _MARK_BITS[0]
