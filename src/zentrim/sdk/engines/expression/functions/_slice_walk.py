"""``str_slice`` and ``substring`` over a whole column: one slice of every cell.

A column walk as ``_index_walk`` describes them: texts and nones answered
where they lie, every other cell handed to the per-cell function in order.
"""

from collections.abc import Callable

import numpy as np

from . import _native


# Bounds the per-cell body casts to the same integer (or none) at every cell,
# so that the pass may cast them once.
_CAST_ONCE_BOUNDS = (int, float, str, np.int64, np.float64, type(None))


def sliced_cells(cells: np.ndarray, bounds: tuple, one: Callable, args: tuple, cast_int: Callable) -> np.ndarray | None:
    """The slice ``bounds`` of every cell, ``one(cell, *args)`` for a cell that is neither a text nor none."""
    if any(type(bound) not in _CAST_ONCE_BOUNDS for bound in bounds):
        return None
    start, end, step = (cast_int(bound) for bound in bounds)
    if step == 0:
        # The per-cell body raises the host's error at its first text.
        return None
    sliced = _native.slice_each(cells, slice(start, end, step), one, args, {})
    # Results of other kinds come as the walk's list, gathered as the walk gathers it.
    return np.array(sliced) if isinstance(sliced, list) else sliced
