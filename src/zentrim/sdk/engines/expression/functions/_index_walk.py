"""``index`` and ``rindex`` over a whole column: the position of a text in each cell, a miss the per-cell
function's to raise.

Like the other walks behind the text functions' whole-array shortcuts, it
answers the texts and nones of a column where they lie and hands every other
cell, alone and in order, to the per-cell function it is given, as the
lifting's walk would. The text function keeps the guard (whether the names
its per-cell function reads are still its own) and calls the walk only while
they are; the walk reads no name a caller may replace.
"""

import sys
from typing import Any

import numpy as np

from . import _native


def found_cells(
    cells: np.ndarray, args: tuple, of_one: Any, direction: int, defaults: tuple[Any, Any]
) -> np.ndarray | None:
    """``index`` (``direction`` 1) or ``rindex`` (-1) of each text cell, ``of_one`` for other cells; none to go
    per cell for a text sought or a bound of another type. ``args`` are the text sought and the bounds given;
    ``defaults`` the start and end ``of_one`` takes for bounds not given."""
    if not 1 <= len(args) <= 3:
        return None
    target, start, end = (*args, *defaults[len(args) - 1 :])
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
