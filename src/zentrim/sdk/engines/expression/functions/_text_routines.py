"""The character-array routines the text functions hand to ``string_vectorize``.

Each character-array function is one call of ``string_vectorize`` with a
routine that runs numpy's character-array operation over the whole text
array. The routines pin what numpy releases do not agree on: padded and
zero-filled texts are cut to the width asked, the element types and widths of
empty results are fixed, strips keep the width they ran on, case changes keep
it unless a text maps longer (then the host maps it in full and the array is
as wide as that map), and the argument errors are the host's own, raised as
soon as one text is worked on (the none placeholder included) and never for an
empty array.

They stand apart from the formula functions because the native passes of
``_text_passes.py`` stand for them and watch every name they read, in this
module and beyond.
"""

from typing import Any

import numpy as np

from . import _size_limit
from ._kernels import string as _kernels


# The width numpy has always given an empty array of expanded tabs.
_EMPTY_EXPANDED_WIDTH = 8
_INT64_MAX = np.iinfo(np.int64).max


def _text_dtype(width: int) -> np.dtype:
    return np.dtype(f"<U{max(width, 1)}")


def _fitted(result: np.ndarray, width: int) -> np.ndarray:
    """``result`` with every text holding exactly ``width`` characters (cut where longer)."""
    if width <= 0:
        return np.zeros(result.shape, dtype=_text_dtype(1))
    return _kernels.fit_width(result, width)


def _narrowed(result: np.ndarray) -> np.ndarray:
    """``result`` as wide as its longest text, at least one character."""
    return _kernels.narrow(result)


def _typed(texts: np.ndarray, operation, dtype, *args) -> np.ndarray:
    """A length, position or test per text, as an array of ``dtype``."""
    if texts.size == 0:
        return np.empty(texts.shape, dtype=dtype)
    return np.asarray(operation(texts, *args), dtype=dtype)


def _check_width(texts: np.ndarray, width: int) -> None:
    """Refuse, past the size limit, every text of ``texts`` made ``width`` characters wide."""
    _size_limit.check_cells(texts.size, width, _size_limit.size_of(texts))


def _padded(texts: np.ndarray, operation, width: int, fillchar: Any) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(width))
    if not isinstance(fillchar, np.ndarray):
        # The host's own refusal of anything but a one-character text.
        "".center(0, fillchar)
    _check_width(texts, width)
    return _fitted(operation(texts, max(width, 0), fillchar), width)


def _zero_filled(texts: np.ndarray, width: int) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(width))
    _check_width(texts, width)
    filled = _fitted(np.char.zfill(texts, max(width, 0)), width)
    if width > 0:
        # numpy may read a stale byte as the sign of an empty text; an empty
        # text has no sign, so it is all zeros.
        empty = texts == ""
        if empty.any():
            filled[empty] = "0" * width
    return filled


def _tabs_expanded(texts: np.ndarray, tab_size: int) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(_EMPTY_EXPANDED_WIDTH))
    if tab_size > 1:
        chars = _size_limit.width(texts.dtype)
        if texts.size * chars * tab_size > _size_limit.size_of(texts):
            # A tab takes at most ``tab_size`` columns: the texts' own tabs bound the widest result.
            tabs = np.char.count(texts, "\t").astype(np.float64)
            longest = float(np.max(np.char.str_len(texts) + tabs * (tab_size - 1)))
            _check_width(texts, int(longest))
    return _narrowed(np.char.expandtabs(texts, tab_size))


def _replaced(texts: np.ndarray, old_value: Any, new_value: Any) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(1))
    # The host's own refusal of an old or new value that is no text.
    "".replace(old_value, new_value)
    # numpy 2 writes the old and new texts at the array's width, cutting longer
    # ones: the array is made wide enough to hold both whole.
    width = max(len(old_value), len(new_value))
    _check_replaced(texts, old_value, new_value, width)
    if width > texts.dtype.itemsize // 4:
        texts = texts.astype(_text_dtype(width))
    return _narrowed(np.char.replace(texts, old_value, new_value))


def _check_replaced(texts: np.ndarray, old_value: str, new_value: str, width: int) -> None:
    """Refuse, past the size limit, the widest text of the replacement in ``texts``, counted first."""
    chars = _size_limit.width(texts.dtype)
    growth = len(new_value) - len(old_value)
    # At most one occurrence per character and one more (an empty old value).
    most = max(chars + (chars + 1) * max(growth, 0), width)
    cap = _size_limit.limit()
    if cap is None or texts.size * most <= max(cap, _size_limit.size_of(texts)):
        return
    longest = chars
    if growth > 0:
        counts = np.char.count(texts, old_value)
        longest = chars + int(counts.max()) * growth
        if texts.size * max(longest, width) > max(cap, _size_limit.size_of(texts)):
            # The texts' own lengths, only where the array's width is not close enough.
            longest = int(np.max(np.char.str_len(texts) + counts * growth))
    _size_limit.check_cells(texts.size, max(longest, width), _size_limit.size_of(texts))


def _slice_bound(value: Any, default: Any) -> Any:
    """``start`` or ``end`` read as the host reads slice bounds; arrays are paired by numpy."""
    if value is None:
        return default
    if isinstance(value, np.ndarray):
        return value
    # The host's own refusal of a bound that is neither an integer nor none.
    "".find("", value)
    position = value.__index__()
    # Beyond any text both ways, and within numpy's integer range.
    return min(max(position, -_INT64_MAX), _INT64_MAX)


def _searched(texts: np.ndarray, operation, target: str, start: Any, end: Any) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=np.int64)
    start = _slice_bound(start, 0)
    end = _slice_bound(end, _INT64_MAX)
    return np.asarray(operation(texts, target, start, end), dtype=np.int64)
