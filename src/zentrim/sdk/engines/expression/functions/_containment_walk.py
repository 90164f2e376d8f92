"""``is_substring`` and ``has_substring`` over a whole column: whether a text is in each cell, or each cell
in a text.

A column walk as ``_index_walk`` describes them: texts and nones answered
where they lie, every other cell handed to the per-cell function in order.
"""

from collections.abc import Callable
from typing import Any

import numpy as np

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
