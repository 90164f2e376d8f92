"""How large ``split``'s part arrays can grow, counted before a text is cut.

The parts are counted from the separator's occurrences over the whole column
and refused past the size limit before any array is made; the kernels are
handed the most characters the row-by-row checks would let through. The
counting reads only the texts and the limit, apart from the formula function
and its pairing with ``at``, ``first`` and ``last``.
"""

from typing import Any

import numpy as np

from . import _size_limit


def _part_array_size(parts: list) -> int:
    """Characters of the text array made of ``parts``: each part as wide as the longest."""
    return len(parts) * max(max(map(len, parts), default=1), 1)


def _split_chars(texts: np.ndarray) -> int | None:
    """The most characters the part arrays of ``texts`` may hold: what the row-by-row checks let through."""
    cap = _size_limit.limit()
    if cap is None:
        return None
    given = _size_limit.size_of(texts)
    # Each row's check refuses the parts made so far only past the texts' own
    # size and past the limit with its allowance.
    return _size_limit.native_bound(max(given, _size_limit.allowed(cap, given)))


def _check_part_count(texts: np.ndarray, separator: Any, max_split: Any) -> None:
    """Refuse, before any text is cut, more parts over all ``texts`` than the size limit.

    The parts are counted from the separator's occurrences (a whitespace cut
    makes at most one part per two characters); the characters of each part
    array are checked as it is made.
    """
    cap = _size_limit.limit()
    if cap is None or texts.dtype.kind != "U" or texts.size * (_size_limit.width(texts.dtype) + 1) <= cap:
        return
    if separator is None:
        parts = (np.char.str_len(texts) + 1) // 2
    elif isinstance(separator, str) and separator:
        parts = np.char.count(texts, separator) + 1
    else:
        # The host's own split refuses it.
        return
    if isinstance(max_split, int) and max_split >= 0:
        parts = np.minimum(parts, max_split + 1)
    _size_limit.check(int(parts.sum()), _size_limit.size_of(texts))
