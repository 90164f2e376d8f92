"""``apply``'s results weighed against the size limit as its walk weighs them, for its one call over a column.

The walk (``apply_each``) weighs each result as it is gathered: its characters
or cells against the limit or the data it was given, then once more against
the limit's allowance. A one call over the column weighs the results it made
by the walk's own steps (``walk_refusal``), from the sizes of its results and
of the elements they came from.
"""

from typing import Any, NamedTuple

import numpy as np

from . import _size_limit, _width_rule
from ._kernels import list as _kernels


def plain_object(arr: np.ndarray) -> np.ndarray:
    """``arr`` as a one-dimensional object array the cell kernels read (a copy of a view's cells)."""
    plain = type(arr) is np.ndarray and arr.flags.c_contiguous and arr.flags.aligned
    return arr if plain else np.ascontiguousarray(arr)


def text_lengths(texts: np.ndarray) -> np.ndarray:
    """The length of each cell of a text array, as int64."""
    if texts.size == 0:
        return np.zeros(0, dtype=np.int64)
    return np.char.str_len(texts).astype(np.int64, copy=False)


def size_of_cell(value: Any) -> int:
    """Characters or cells of one element or result, as the walk weighs it against the limit."""
    if isinstance(value, (str, bytes)):
        return len(value)
    if isinstance(value, np.ndarray):
        kind = value.dtype.kind
        width = max(value.dtype.itemsize // 4, 1) if kind == "U" else max(value.dtype.itemsize, 1) if kind == "S" else 1
        return int(value.size) * width
    return 1


def object_sizes(values: np.ndarray) -> tuple[np.ndarray, bool]:
    """``size_of_cell`` of each cell of a one-dimensional object array, and whether all are texts."""
    sizes = _kernels.cell_sizes(plain_object(values))
    assert sizes is not None
    return sizes


def cell_sizes(values: np.ndarray) -> np.ndarray:
    """``size_of_cell`` of each element of a one-dimensional array, as int64."""
    if values.dtype.kind in "US":
        return text_lengths(values)
    if values.dtype == object:
        return object_sizes(values)[0]
    return np.ones(values.size, dtype=np.int64)


# The one size every cell of results of a cell each reads.
_ONE_CELL = np.ones(1, dtype=np.int64)
_ONE_CELL.flags.writeable = False


class Weighed(NamedTuple):
    """What the walk weighs of the results: each one's size, and whether all are texts."""

    sizes: np.ndarray
    texts_alone: bool

    @classmethod
    def cells(cls, count: int) -> "Weighed":
        """Results that are no texts and no arrays: a cell each (one cell seen at every position, never written)."""
        return cls(np.ndarray((count,), np.int64, _ONE_CELL, 0, (0,)), False)


def walk_refuses(arr: np.ndarray, results: Weighed) -> bool:
    """Whether the walk refuses these results of ``arr``'s cells (it then raises the refusal itself).

    A result is refused where the results so far pass the bound and the
    elements they came from; texts alone even enough for one array are
    weighed once more, every cell as wide as the widest. Called on its own,
    each call of the walk earns its allowance from its own cell alone, which
    one call over the column cannot tell.
    """
    cap = _size_limit.limit()
    if cap is None:
        return False
    sizes = results.sizes
    if sizes.size and sizes.strides == (0,):
        # One size for every result: read once.
        largest = int(sizes[0])
        made_total = largest * sizes.size
    else:
        largest = int(sizes.max(initial=0))
        made_total = int(sizes.sum())
    if largest > cap and not _size_limit.evaluating():
        return True
    given = _size_limit.size_of(arr)
    first = max(cap, given)
    count = arr.size
    fits = results.texts_alone and _width_rule.fits_fixed_width(count, max(largest, 1), made_total)
    if made_total <= first and (not fits or count * largest <= first):
        return False
    read = cell_sizes(arr)
    sizes = np.ascontiguousarray(sizes)
    bound = _size_limit.native_bound(first)
    if bound is None or _kernels.walk_refusal(sizes, read, results.texts_alone, bound) is None:
        return False
    allowed = _size_limit.native_bound(max(_size_limit.allowed(cap, given), given))
    if allowed == bound or allowed is None:
        return True
    return _kernels.walk_refusal(sizes, read, results.texts_alone, allowed) is not None
