"""The native route of the date cast and of the date functions that read date texts in a layout.

The texts the date cast or a format's layout reads in full ("20230704",
"20230704 12:30:00", "04/07/2023") become dates; a layout is read as
``_date_text_writers`` takes it, and a format of the day of the year, the week
numbers or "%e" is left to the lifting.
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np

from . import _date_columns, _date_text_writers, _kernels, _size_limit
from ._date_text_route import _DAY, _MOMENT, _PLAIN_FLAGS, _make_values, _options
from ._date_text_writers import _ISO_DAY, _ISO_MOMENT

_kernel = _kernels.date_text

# The ISO texts read here, the host's reader taking any other: extended and
# basic dates, and dates and times of either separator.
_ISO_LAYOUTS = (_ISO_DAY, _ISO_MOMENT, "%Y%m%d", "%Y-%m-%d %H:%M:%S")

# A required argument not given: no format, so the call is left to the lifting.
_REQUIRED = object()


# --- the date cast ----------------------------------------------------------------


def cast(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("default", "only_date"), (None, False))
    if options is None or type(options[1]) not in _PLAIN_FLAGS:
        return None
    # Dates given as values are left to the per-cell body, which hands them over as they are.
    read = _kernel.read_cast(values)
    if read is None:
        return None
    days, seconds, kinds = read
    if not kinds.any():
        return None  # nothing read here: the lifting builds what the defaults make
    if options[1]:
        kinds = np.minimum(kinds, _DAY)
    result = _make_values(days, seconds, kinds)
    return _date_columns.merge(result, np.flatnonzero(kinds == 0), answer)


# --- readers: a text read in a format, none for what does not read -----------------


def _read_values(
    values: np.ndarray, layouts: tuple[str, ...], with_time: Any, answer: Callable[[int], Any]
) -> np.ndarray | None:
    if type(with_time) not in _PLAIN_FLAGS:
        return None
    first = _kernel.read_texts(values, layouts[0])
    if first is None:
        return None
    days, seconds, cells = first
    for layout in layouts[1:]:
        if not (cells == 2).any():
            break
        read = _kernel.read_texts(values, layout)
        if read is None:
            return None
        # A cell the first layout left is read in the next one.
        more = (cells == 2) & (read[2] == 0)
        days = np.where(more, read[0], days)
        seconds = np.where(more, read[1], seconds)
        cells = np.where(more, 0, cells)
    kinds = np.where(cells == 0, _MOMENT if with_time else _DAY, 0).astype(np.uint8)
    result = _make_values(days, seconds, kinds)
    # None itself is no text: the constructor refuses it, and the body answers none without a word.
    return _date_columns.merge(result, np.flatnonzero(cells == 2), answer)


def from_date_format(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("input_format", "with_time"), (_REQUIRED, False))
    if options is None or type(options[0]) is not str or _kernel.layout_width(options[0], True) is None:
        return None
    if not _date_text_writers._c_locale_fields(options[0]):
        return None
    try:
        cap = _size_limit.limit()
    except ValueError:
        return None  # a setting the limit cannot read: the body meets it at the first text it weighs
    if cap is not None and _read_format_size(options[0]) > cap:
        return None  # the per-cell body weighs it against the limit and its allowance
    return _read_values(values, (options[0],), options[1], answer)


def from_iso_format(
    values: np.ndarray, args: tuple, kwargs: dict, func: Callable, answer: Callable[[int], Any]
) -> np.ndarray | None:
    options = _options(args, kwargs, ("with_time",), (False,))
    if options is None:
        return None
    return _read_values(values, _ISO_LAYOUTS, options[0], answer)


# The host's reader builds the pattern of a format directive by directive,
# copying the rest of the format and the pattern built so far at each one,
# and does it again for every text when the pattern does not compile (a
# directive given twice): a format of many directives costs the square of its
# length. A directive's pattern runs to a few dozen characters ("%%" to one).
_DIRECTIVE_PATTERN = 64


def weigh_read_format(input_format: str, text: str) -> None:
    """Refuses, past the size limit, the building of the pattern the host's reader makes of ``input_format``.

    A format of L characters, D directives of which F are fields (any but
    "%%"), is weighed at D L + 64 F F: the format copied once per directive,
    and each field's pattern once per field after it. A size no larger than
    the text and its format together is never refused.
    """
    size = _read_format_size(input_format)
    if size:
        _size_limit.check_cells(1, size, len(input_format) + len(text))


def _read_format_size(input_format: str) -> int:
    directives = input_format.count("%")
    literal = input_format.count("%%")
    fields = directives - 2 * literal
    return (literal + fields) * len(input_format) + _DIRECTIVE_PATTERN * fields * fields
