"""What a formula's own cells cost beyond their count, weighed against the size limit.

The limit counts cells and characters, and a native pass over ten million
cells takes a fraction of a second. Some results and routes cost far more
than a cell each: a numpy array per cell (``split``'s parts), a Python call
per cell (the element-wise walk, the date routes' cells they do not read),
pandas' reading of a text as a number, a format or pattern applied to every
cell. These are weighed here by what they hold or take, so that a short
formula asking for millions of them is refused in the limit's words before
they are made.

The caller's own data is never refused for this: a column given (an input
of the running evaluation, or a view of one) is not weighed, and a column
made from it cell for cell passes within the allowance of eight times the
data given, which no weight here exceeds.
"""

from typing import Any

import numpy as np

from . import _given_data, _held_bytes, _native, _size_limit

# What one Python call for a cell weighs, in the limit's units (natively
# ``kCallCells`` of functions_native/lifting/result_sizes.hpp, read from there).
CALL_CELLS = _native.CALL_CELLS
# What calls may weigh at any limit: the weighing is of time, and a hundred
# thousand calls take a fraction of a second however low the limit is set
# (natively ``kCallFloor``, read from there).
CALL_FLOOR = _native.CALL_FLOOR

# What pandas' numeric reading of one text or object cell weighs: a parse per
# cell, some ten times a native cell's cost and a tenth of a Python call's.
PARSE_CELLS = 2

# The bytes numpy's array object of one small part array holds outside the
# buffer numpy's allocation hook counts: the object itself (112 bytes), its
# shape and strides, and the allocator's rounding of each (about 300 bytes in
# all, measured as the process grows per array made).
PART_ARRAY_BYTES = 300


def _any_given(columns: tuple) -> bool:
    """Whether any of ``columns`` is data given: the cells walked then follow the caller's data."""
    return any(_given_data.is_given(column) for column in columns)


def weigh_calls(cells: int, *columns: Any) -> None:
    """Refuse, in the limit's words, ``cells`` Python calls made for the cells of ``columns``.

    Each call weighs ``CALL_CELLS``; nothing is refused while any of the
    columns is data given.
    """
    weigh(int(cells) * CALL_CELLS, *columns)


def weigh(size: int, *columns: Any) -> None:
    """Refuse a cost of ``size`` units past the limit and its allowance, unless any of ``columns`` is data given."""
    if size <= CALL_FLOOR:
        return
    try:
        cap = _size_limit.limit()
    except ValueError:
        return  # a setting the limit cannot read: the route meets it where it reads the limit
    if cap is None or size <= cap or _any_given(columns):
        return
    _size_limit.check(size, sum(_size_limit.size_of(column) for column in columns))


def weigh_parsed(value: Any) -> None:
    """Refuse pandas' numeric reading of a formula's own text or object cells past the limit (``PARSE_CELLS`` each)."""
    if type(value) is np.ndarray and value.dtype.kind in "OUS" and value.size:
        weigh(value.size * PARSE_CELLS, value)


def weigh_walk(column: np.ndarray, args: tuple, kwargs: dict) -> None:
    """Refuse the calls of a function lifted cell by cell over ``column``, as the element-wise walk weighs them.

    For a route standing in front of the walk: a Python call per element of
    the first axis (nothing for data given), and each text among ``args`` and
    ``kwargs`` read again for each (nothing for data given).
    """
    if column.ndim:
        _native.weigh_calls(column, len(column), args, kwargs, True)


def hold_part_arrays(count: int, source: Any) -> None:
    """Count ``count`` part arrays about to be made of ``source`` against the evaluation's bound, unless given."""
    if count and not _given_data.is_given(source):
        _held_bytes.hold(int(count) * PART_ARRAY_BYTES)
