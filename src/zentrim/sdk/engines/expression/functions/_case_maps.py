"""Case changes that keep a text array's width, and the texts whose host map is longer.

numpy's case routines write each map into the width the array already has, so
a text whose map is longer ("ß" to "SS") comes back cut. The texts that hold
a character one of the host's maps lengthens are found through a bit table per
routine, derived once from the host's own maps over every code point, and
mapped again in full, a batch at a time. The derivation,
its tables and their thread-safe building are their own concern, apart from
the text functions that only name a case routine.
"""

import sys
import threading

import numpy as np

from . import _held_bytes, _size_limit
from ._kernels import string as _kernels


# The host's own map behind each case routine. numpy's routine gives the same
# map of a text, but written into the width it runs on: a map longer than its
# text ("ß" to "SS") is cut.
_FULL_MAPS = {
    np.char.upper: str.upper,
    np.char.lower: str.lower,
    np.char.swapcase: str.swapcase,
    np.char.title: str.title,
    np.char.capitalize: str.capitalize,
}
_HOST_CASE_CHANGES = frozenset(_FULL_MAPS.values())


def _same_width(texts: np.ndarray, operation) -> np.ndarray:
    """A case change or strip: the width of the text array it ran on, or of a longer case map."""
    full = _FULL_MAPS.get(operation)
    if full is not None and texts.ndim == 0 and texts.dtype.kind == "U":
        # One text of plain ASCII: numpy's routine calls the host's map on it,
        # which keeps its length, so the host's map is the cell numpy writes.
        text = texts.item()
        if text.isascii() and _keeps_ascii(operation, full):
            return np.array(full(text), dtype=texts.dtype)
    if texts.size == 0:
        return np.empty(texts.shape, dtype=texts.dtype)
    result = operation(texts)
    result = result if result.dtype == texts.dtype else result.astype(texts.dtype)
    return result if full is None else _uncut(texts, result, _LENGTHENING[operation, full], full)


# Per numpy case routine and host map: whether its table of lengthening
# characters holds no ASCII character, so that a text of ASCII alone needs no
# second map.
_ASCII_KEPT: dict = {}


def _keeps_ascii(operation, full) -> bool:
    kept = _ASCII_KEPT.get(operation)
    if kept is None:
        table = _LENGTHENING[operation, full]
        kept = _ASCII_KEPT[operation] = table is not None and not any(table[:16])
    return kept


# Rows the host maps again at a time: only one batch of host texts is alive
# beside the result, each counted against the evaluation's bound as it is made.
_UNCUT_BATCH = 1 << 16


def _uncut(texts: np.ndarray, result: np.ndarray, table: bytes | None, full) -> np.ndarray:
    """``result`` with every text holding a character of ``table`` (every text, for none) mapped by the host
    in full, as wide as the longest."""
    if table is None:
        rows: np.ndarray | range = range(texts.size)
    else:
        rows = _kernels.rows_holding(texts, table)
        if rows.size == 0:
            return result
    source = texts.reshape(-1)
    for start in range(0, len(rows), _UNCUT_BATCH):
        batch = rows[start : start + _UNCUT_BATCH]
        at = slice(batch.start, batch.stop) if isinstance(batch, range) else batch
        # The host texts read and those mapped are counted before the next
        # are made: a map that lengthens millions of texts a formula made is
        # refused in the bound's words, not held whole.
        read = source[at].tolist()
        _held_bytes.hold_texts(read)
        mapped = [full(text) for text in read]
        del read
        _held_bytes.hold_texts(mapped)
        longest = max(map(len, mapped), default=0)
        if longest > _size_limit.width(result.dtype):
            result = result.astype(f"<U{longest}")
        result.flat[at] = mapped
    return result


# The host's three character maps, which each of its case changes applies to
# every character (the title map and the lower one to the first character of
# a run and the rest, the upper one and the lower one to the lower-case and the
# upper-case characters), each with what a character stands after when it is
# mapped alone: the title map maps a character after a blank. No map of a
# character is shorter than it.
_CHARACTER_MAPS = ((str.upper, False), (str.lower, False), (str.title, True))
_LAST_CODE = sys.maxunicode + 1
_CODE_BLOCK = 256
# Where numpy's map of a capital sigma may differ from the host's: Unicode's
# final-sigma rule reads the cased and case-ignorable characters around it.
_SIGMA = "\u03a3"
_SURROGATES = (0xD800, 0xE000)
_SIGMA_TEXTS = ("Σ", "ΑΣ", "ΑΣΑ", "ΑΣ Α", "Α.Σ", "Α'Σ", "ΑΣ'Α", "Α\u0301Σ", "ΑΣ\u0301", "ΑΣ\u0301Α", "1Σ", "ΑΣ1")


def _lengthened_codes() -> list[int]:
    """The code points that one of the host's character maps maps to more than one character.

    Every code point is mapped once, in blocks of one text each; only the
    characters of a block whose map is longer than it are mapped one by one.
    The texts are the host's own, not numpy arrays: the derivation may run
    inside an evaluation, whose bound would count a table of every code point.
    """
    found: set[int] = set()
    for start in range(0, _LAST_CODE, _CODE_BLOCK):
        # A lone surrogate has no case, and no text can be decoded that holds one.
        if _SURROGATES[0] <= start < _SURROGATES[1]:
            continue
        block = "".join(map(chr, range(start, min(start + _CODE_BLOCK, _LAST_CODE))))
        for character_map, after_blank in _CHARACTER_MAPS:
            text = " " + " ".join(block) if after_blank else block
            if len(character_map(text)) > len(text):
                found.update(
                    ord(character)
                    for character in block
                    if len(character_map(" " + character if after_blank else character)) > 1 + after_blank
                )
    return sorted(found)


class _Lengthening(dict):
    """Per numpy case routine and host map: one bit per code point, set for each character a text must hold
    for the host's map of it to differ from the routine's at the text's own width; none where that is not
    known (a map that is none of the host's case changes), so that every text is mapped again.

    Made at the first use of each pair: the characters that one of the host's
    character maps lengthens, those the case change lengthens at the start of a
    text or after a cased letter, and the capital sigma where numpy's routine
    reads its context otherwise.
    """

    def __missing__(self, key: tuple) -> bytes | None:
        # Threads that meet a table unbuilt wait for the one building it: the
        # derivation over every code point is made once.
        with _BUILDING:
            if key in self:
                return dict.__getitem__(self, key)
            return self._built(key)

    def _built(self, key: tuple) -> bytes | None:
        operation, full = key
        table = None
        if full in _HOST_CASE_CHANGES:
            if not _CHARACTER_CODES:
                _CHARACTER_CODES.extend(_lengthened_codes())
            characters = [chr(code) for code in _CHARACTER_CODES]
            lengthened = [c for c in characters if len(full(c)) > 1 or len(full("A" + c)) > 2]
            if operation(np.array(_SIGMA_TEXTS)).tolist() != [full(text) for text in _SIGMA_TEXTS]:
                lengthened.append(_SIGMA)
            bits = bytearray(max(map(ord, lengthened), default=0) // 8 + 1)
            for character in lengthened:
                bits[ord(character) >> 3] |= 1 << (ord(character) & 7)
            table = bytes(bits)
        self[key] = table
        return table


_CHARACTER_CODES: list[int] = []
_BUILDING = threading.RLock()
_LENGTHENING = _Lengthening()
