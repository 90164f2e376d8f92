"""Text functions of the formula language."""

from typing import Any

import numpy as np

from zentrim.core.log import Logger
from zentrim.sdk.engines.expression.functions._kernels import string_chars as _char_kernels
from zentrim.sdk.engines.expression.functions.base import cast_string, string_vectorize

log = Logger(name=__name__)

# --- character-array functions ---
#
# Each function below is one call of ``string_vectorize`` with a routine that
# runs numpy's character-array operation over the whole text array. The
# routines (the ``_`` functions) pin what numpy releases do not agree on:
# padded and zero-filled texts are cut to the width asked, the element types
# and widths of empty results are fixed, case changes and strips keep the
# width they ran on, and the argument errors are the host's own, raised as
# soon as one text is worked on (the none placeholder included) and never for
# an empty array.

# The width numpy has always given an empty array of expanded tabs.
_EMPTY_EXPANDED_WIDTH = 8
_INT64_MAX = np.iinfo(np.int64).max


def _text_dtype(width: int) -> np.dtype:
    return np.dtype(f"<U{max(width, 1)}")


def _fitted(result: np.ndarray, width: int) -> np.ndarray:
    """``result`` with every text holding exactly ``width`` characters (cut where longer)."""
    if width <= 0:
        return np.zeros(result.shape, dtype=_text_dtype(1))
    return _char_kernels.fit_width(result, width)


def _narrowed(result: np.ndarray) -> np.ndarray:
    """``result`` as wide as its longest text, at least one character."""
    return _char_kernels.narrow(result)


def _same_width(texts: np.ndarray, operation) -> np.ndarray:
    """A case change or strip: the result keeps the width of the text array it ran on."""
    if texts.size == 0:
        return np.empty(texts.shape, dtype=texts.dtype)
    result = operation(texts)
    return result if result.dtype == texts.dtype else result.astype(texts.dtype)


def _typed(texts: np.ndarray, operation, dtype, *args) -> np.ndarray:
    """A length, position or test per text, as an array of ``dtype``."""
    if texts.size == 0:
        return np.empty(texts.shape, dtype=dtype)
    return np.asarray(operation(texts, *args), dtype=dtype)


def _padded(texts: np.ndarray, operation, width: int, fillchar: Any) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(width))
    if not isinstance(fillchar, np.ndarray):
        # The host's own refusal of anything but a one-character text.
        "".center(0, fillchar)
    return _fitted(operation(texts, max(width, 0), fillchar), width)


def _zero_filled(texts: np.ndarray, width: int) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(width))
    return _fitted(np.char.zfill(texts, max(width, 0)), width)


def _tabs_expanded(texts: np.ndarray, tab_size: int) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(_EMPTY_EXPANDED_WIDTH))
    return _narrowed(np.char.expandtabs(texts, tab_size))


def _replaced(texts: np.ndarray, old_value: Any, new_value: Any) -> np.ndarray:
    if texts.size == 0:
        return np.empty(texts.shape, dtype=_text_dtype(1))
    # The host's own refusal of an old or new value that is no text.
    "".replace(old_value, new_value)
    # numpy 2 writes the old and new texts at the array's width, cutting longer
    # ones: the array is made wide enough to hold both whole.
    width = max(len(old_value), len(new_value))
    if width > texts.dtype.itemsize // 4:
        texts = texts.astype(_text_dtype(width))
    return _narrowed(np.char.replace(texts, old_value, new_value))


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


def func_capitalize(value: Any) -> str | np.ndarray | None:
    """The first character of each text in title case, all others in lower case."""
    return string_vectorize(_same_width, None, value, np.char.capitalize)


def func_center(source_string: Any, width: int, fillchar: str = " ") -> str | np.ndarray | None:
    """Each text centred in ``width`` characters of ``fillchar``; a longer text is cut to ``width``."""
    width = int(width)
    return string_vectorize(_padded, None, source_string, np.char.center, width, fillchar)


def func_expand_tabs(source_string: Any, tab_size: int = 4) -> str | np.ndarray | None:
    """Each tab replaced by blanks up to the next multiple of ``tab_size`` columns."""
    tab_size = int(tab_size)
    return string_vectorize(_tabs_expanded, None, source_string, tab_size)


def func_ljust(source_string: Any, width: int, fillchar: str = " ") -> str | np.ndarray | None:
    """Each text followed by ``fillchar`` up to ``width`` characters; a longer text is cut to ``width``."""
    width = int(width)
    fillchar = str(fillchar)
    return string_vectorize(_padded, None, source_string, np.char.ljust, width, fillchar)


def func_lower(source_string: Any) -> str | np.ndarray | None:
    """Every character of each text in lower case."""
    return string_vectorize(_same_width, None, source_string, np.char.lower)


def func_lstrip(source_string: Any) -> str | np.ndarray | None:
    """Each text without its leading whitespace."""
    return string_vectorize(_same_width, None, source_string, np.char.lstrip)


def func_replace(source_string: Any, old_value: str, new_value: str) -> str | np.ndarray | None:
    """Every occurrence of ``old_value`` in each text replaced by ``new_value``."""
    old_value = cast_string(old_value)
    new_value = cast_string(new_value)
    return string_vectorize(_replaced, None, source_string, old_value, new_value)


def func_rjust(source_string: Any, width: int, fillchar: str = " ") -> str | np.ndarray | None:
    """``fillchar`` before each text up to ``width`` characters; a longer text is cut to ``width``."""
    width = int(width)
    fillchar = str(fillchar)
    return string_vectorize(_padded, None, source_string, np.char.rjust, width, fillchar)


def func_rstrip(source_string: Any) -> str | np.ndarray | None:
    """Each text without its trailing whitespace."""
    return string_vectorize(_same_width, None, source_string, np.char.rstrip)


def func_strip(source_string: Any) -> str | np.ndarray | None:
    """Each text without its leading and trailing whitespace."""
    return string_vectorize(_same_width, None, source_string, np.char.strip)


def func_swapcase(source_string: Any) -> str | np.ndarray | None:
    """Upper-case characters of each text lowered and lower-case ones raised."""
    return string_vectorize(_same_width, None, source_string, np.char.swapcase)


def func_title(source_string: Any) -> str | np.ndarray | None:
    """Each run of cased characters starting in title case, the rest of the run in lower case."""
    return string_vectorize(_same_width, None, source_string, np.char.title)


def func_upper(source_string: Any) -> str | np.ndarray | None:
    """Every character of each text in upper case."""
    return string_vectorize(_same_width, None, source_string, np.char.upper)


def func_zfill(source_string: Any, width: int) -> str | np.ndarray | None:
    """Zeros before each text (after a leading sign) up to ``width``; a longer text is cut to ``width``."""
    width = int(width)
    return string_vectorize(_zero_filled, None, source_string, width)


def func_endswith(source_string: Any, search_string: str) -> bool | np.ndarray | None:
    """Whether each text ends with ``search_string`` (none searches for the empty text)."""
    search_string = cast_string(search_string, "")
    return string_vectorize(_typed, None, source_string, np.char.endswith, np.bool_, search_string)


def func_find(
    source_string: Any, target_string: str, start: int | None = 0, end: int | None = None
) -> int | np.ndarray | None:
    """The lowest position of ``target_string`` within ``start:end`` of each text, or -1."""
    target_string = cast_string(target_string, "")
    return string_vectorize(_searched, None, source_string, np.char.find, target_string, start, end)


def func_is_alpha(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of letters only."""
    return string_vectorize(_typed, None, source_string, np.char.isalpha, np.bool_)


def func_is_alnum(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of letters and numeric characters only."""
    return string_vectorize(_typed, None, source_string, np.char.isalnum, np.bool_)


def func_is_decimal(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of decimal digits only."""
    return string_vectorize(_typed, None, source_string, np.char.isdecimal, np.bool_)


def func_is_digit(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of digits only."""
    return string_vectorize(_typed, None, source_string, np.char.isdigit, np.bool_)


def func_is_lower(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text has a lower-case character and no upper-case or title-case one."""
    return string_vectorize(_typed, None, source_string, np.char.islower, np.bool_)


def func_is_numeric(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of numeric characters only."""
    return string_vectorize(_typed, None, source_string, np.char.isnumeric, np.bool_)


def func_is_space(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of whitespace only."""
    return string_vectorize(_typed, None, source_string, np.char.isspace, np.bool_)


def func_is_title(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is in title case: every run of cased characters starts with its only capital."""
    return string_vectorize(_typed, None, source_string, np.char.istitle, np.bool_)


def func_is_upper(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text has an upper-case character and no lower-case or title-case one."""
    return string_vectorize(_typed, None, source_string, np.char.isupper, np.bool_)


def func_rfind(
    source_string: Any, target_string: str, start: int | None = 0, end: int | None = None
) -> int | np.ndarray | None:
    """The highest position of ``target_string`` within ``start:end`` of each text, or -1."""
    target_string = str(target_string)
    return string_vectorize(_searched, None, source_string, np.char.rfind, target_string, start, end)


def func_startswith(source_string: Any, search_string: str) -> bool | np.ndarray | None:
    """Whether each text begins with ``search_string`` (none searches for the text "None")."""
    search_string = str(search_string)
    return string_vectorize(_typed, None, source_string, np.char.startswith, np.bool_, search_string)


def func_str_len(source_string: Any) -> int | np.ndarray | None:
    """The number of characters of each text."""
    return string_vectorize(_typed, None, source_string, _char_kernels.str_len, np.int64)
