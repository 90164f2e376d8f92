"""``apply``'s answers of ``scale`` over a column: each cell scaled alone, as its own call scales it.

``scale`` maps a column by the extremes of its two sides, so its call over a
column is not what ``apply``'s calls per cell give. A cell alone is a group
of one, whose extremes are close: its answer is its side's limit, the same
for every cell of that side, which one call on a cell of each side gives.
"""

import datetime
import numbers
from typing import Any, Callable, Optional

import numpy as np

from . import _apply_gathering

# The cells whose own call answers one number, told by their type alone (a value may claim another class).
_SCALARS = (str, bytes, numbers.Number, np.generic, datetime.date)


def scale_of_each_cell(column: np.ndarray, *limits: Any) -> Optional[np.ndarray]:
    """``func_scale`` of each cell of a one-dimensional column alone, or None where the column is of no kind read here.

    The upper limit where a cell's number is not negative (a none, a text of
    no number and a float that is no finite number are read as 0), the lower
    limit where it is: one call on 0 and one on -1 stand for them. A number,
    a date or a text of another kind, and a text that reads as a number,
    takes its own call, in order; a cell of any other type (a list, a tuple,
    an array) leaves the column to the walk.
    """
    from . import _apply_digit_texts

    scale: Callable[..., Any] = math_functions.func_scale
    if column.dtype == np.float64:
        values, others = column, None
    else:
        read = _apply_digit_texts.read_float_cells(column)
        if read is None:
            return None
        values, others = read
        if column.dtype == object and not all(issubclass(type(cell), _SCALARS) for cell in column[others].tolist()):
            # A cell's own call answers a list, a tuple or an array with an array, which the walk weighs as it is
            # made and gathers beside the others: it alone calls such a cell, whose warnings come once.
            return None
    try:
        # Limits the calls cannot take raise at the first cell, after that cell is read: the walk tells which.
        above = scale(0.0, *limits)
        below = scale(-1.0, *limits)
    except Exception:
        return None
    negative = np.isfinite(values) & (values < 0.0)
    if others is None or not others.any():
        # numpy's array of the two answers, as apply gathers it.
        return np.where(negative, below, above)
    answers = np.full(values.size, above, dtype=object)
    answers[negative] = below
    entries = answers.tolist()
    for position in np.flatnonzero(others).tolist():
        entries[position] = scale(column[position], *limits)
    return _apply_gathering.gathered(entries)


# The math module imports this one at its top, for its mark of ``scale``: read once this module's function stands.
from . import math as math_functions  # noqa: E402
