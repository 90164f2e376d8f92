"""The one-pass walks over a column behind the text functions' whole-array shortcuts.

Each walk answers the texts and nones of a one-dimensional object or text
column where they lie and hands every other cell, alone and in order, to the
per-cell function it is given, as the lifting's walk would. The text functions
keep the guards (whether the names their per-cell function reads are still
their own) and call a walk only while they are; the walks read no name a
caller may replace, so they stand apart as the plumbing of those shortcuts.
"""

import sys
from collections.abc import Callable
from typing import Any

import numpy as np

from . import _held_bytes, _native, _size_limit
from ._kernels import string as _kernels


def substring_cells(cells: np.ndarray, other: Any, sought_in_cells: bool, per_cell: Callable) -> np.ndarray | None:
    """Whether ``other`` is in each cell (or each cell in ``other``), ``per_cell`` for the cells of other kinds;
    none to take the general route."""
    if cells.ndim != 1:
        return None
    if len(cells) == 0:
        return np.array([])
    if other is None:
        return np.zeros(len(cells), dtype=bool)
    if not isinstance(other, str):
        return None
    if cells.dtype.kind == "U":
        return _kernels.contains_each(np.ascontiguousarray(cells), str(other), sought_in_cells)
    if cells.dtype == object:
        # The cast gives numpy's text scalar, whose containment is the host text's own.
        text = str(other) if type(other) is np.str_ else other
        walked = _kernels.contains_cells(cells, text, sought_in_cells)
        if walked is None:
            # A view, or a text of another subclass, whose containment may be its own.
            return None
        found: np.ndarray = walked[0]
        declined: list[int] = walked[1]
        if not declined:
            return found
        # Cells of other kinds take the per-cell route, each alone and in order.
        answers = [per_cell(other, cells[i]) if sought_in_cells else per_cell(cells[i], other) for i in declined]
        if all(type(answer) is bool for answer in answers):
            found[declined] = answers
            return found
        # An answer of another type changes the array numpy makes of them all.
        cells_found: list = found.tolist()
        for position, answer in zip(declined, answers, strict=True):
            cells_found[position] = answer
        return np.array(cells_found)
    return None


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


def found_cells(cells: np.ndarray, args: tuple, of_one: Any, direction: int) -> np.ndarray | None:
    """``index`` (``direction`` 1) or ``rindex`` (-1) of each text cell, ``of_one`` for other cells; none to go
    per cell for a text sought or a bound of another type."""
    target, start, end = args + of_one.__defaults__[len(args) - 1 :]
    if type(target) is not str:
        return None
    bounds = []
    for bound, default in ((start, 0), (end, sys.maxsize)):
        if bound is None:
            bound = default
        elif type(bound) is not int:
            return None
        # The host clamps a slice bound to its own range.
        bounds.append(min(max(bound, -sys.maxsize - 1), sys.maxsize))
    found = _native.find_cells(cells, target, bounds[0], bounds[1], direction, of_one, args, {})
    # Results of other kinds come as the walk's list, gathered as the walk gathers it.
    return np.array(found) if isinstance(found, list) else found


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
