"""``regex``'s extraction over a whole column: the whole match of a pattern in each cell.

A column walk as ``_index_walk`` describes them: texts and nones answered
where they lie, every other cell handed to the per-cell function in order.
"""

from collections.abc import Callable

import numpy as np

from . import _held_bytes, _native, _size_limit
from ._kernels import string as _kernels


def extracted_cells(cells: np.ndarray, search: Callable, of_one: Callable, args: tuple) -> np.ndarray | None:
    """The whole match of each cell by the pattern search ``search()`` gives, ``of_one`` for other cells."""
    if isinstance(cells, np.ndarray) and (cells.dtype == object or _text_view(cells)):
        # Weighed as the walk weighs its results, cell by cell; a cell that is
        # neither a text nor none goes to the per-cell function. A view of
        # fixed-width cells (strided, reversed, swapped) is read where it lies.
        extracted = _native.extract_each(cells, search, of_one, args, {})
        return np.array(extracted) if isinstance(extracted, list) else extracted
    # The matches, made one text array, can pass what the cells held: the
    # pass leaves such a result to the element-wise route, which refuses it
    # past the limit.
    cap = _size_limit.limit()
    most = None if cap is None else max(cap, _size_limit.size_of(cells) + sum(map(_size_limit.size_of, args)))
    return _kernels.search_cells(cells, search, _size_limit.native_bound(most), _held_bytes.hold)


def _text_view(cells: np.ndarray) -> bool:
    """A fixed-width text array the pattern search's kernel does not read in place: no aligned native block."""
    flags = cells.flags
    return cells.dtype.kind == "U" and not (flags.c_contiguous and flags.aligned and cells.dtype.isnative)
