"""``apply``'s answers for the texts of plain digits among a column's cells, from one call over their integers.

A math function called on such a text reads it alone as the integer it
spells. Where the function's one call over an int64 array of those integers
gives, at each cell, the value and the element type its call on the text
gives, that call answers those cells; a cell whose own call reports a
floating-point condition, a text of more digits than an int64 surely holds,
and every text when the one call answers otherwise, keep their own calls.
"""

from typing import Any, Callable, Optional

import numpy as np
import pandas as pd

from .. import _text_verdicts
from ._kernels import list as _kernels


def _digit_texts(cells: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Which cells of the one-dimensional ``cells`` (object or numpy's texts) are texts of ASCII digits alone, 1 to
    18 of them (a host text of exactly that type, or numpy's), and the integers those spell."""
    numbers = _kernels.digit_numbers(cells)
    if numbers is None:
        numbers = np.array([_spelled(cell) for cell in cells.tolist()], dtype=np.int64)
    found = numbers >= 0
    return found, numbers[found]


def _spelled(cell: Any) -> int:
    if type(cell) is str and 0 < len(cell) <= 18 and cell.isascii() and cell.isdigit():
        return int(cell)
    return -1


def read_as_numbers(texts: np.ndarray) -> np.ndarray:
    """Which texts of a one-dimensional array pandas reads as a number, each as its own reading of that text alone
    reads it; a text of digits alone is one, told without pandas."""
    found = _digit_texts(texts)[0]
    rest = ~found
    if rest.any():
        # Each as its own reading of that text alone (``errors="coerce"``) reads it.
        numbers = pd.to_numeric(texts[rest].astype(object), errors="coerce")
        found[rest] = ~np.asarray(pd.isna(numbers), dtype=bool)
    return found


def read_float_cells(arr: np.ndarray) -> Optional[tuple[np.ndarray, np.ndarray]]:
    """The cells of a one-dimensional object (laid out plainly) or numpy text column as the float routes' one call
    reads them, not-a-number where a cell is no float, and which cells keep their own call: those of another kind
    than a float or a none, and the texts that read as a number; None where the cell kernel reads no such column."""
    if arr.dtype == object:
        cells = _kernels.float_cells(arr)
        if cells is None:
            return None
        values, kinds = cells
        others = kinds >= 2
        texts = kinds >= 3
        if texts.any():
            # A text that reads as no number is read as a none is, by the one call and by its own.
            others[texts] = read_as_numbers(arr[texts])
        return values, others
    if arr.dtype.kind == "U":
        return np.full(arr.size, np.nan), read_as_numbers(arr)
    return None


def _same(own: Any, answer: Any) -> bool:
    """Whether ``answer``, a cell of the one call's array, is ``own``, that cell's own call's answer: of one type
    and one value."""
    if type(own) is not type(answer):
        return False
    # A checked cell's answer is a finite number: equal to itself.
    return bool(own == answer)


def _answered(
    column: np.ndarray, positions: np.ndarray, numbers: np.ndarray, function: Callable, args: tuple
) -> tuple[np.ndarray, np.ndarray]:
    """Of the digit texts at ``positions`` of ``column``, spelling ``numbers``, those one call answers, and its
    answers at them."""
    reported: list[str] = []
    watched: dict[str, Any] = {kind: "call" for kind, action in np.geterr().items() if action != "ignore"}
    with np.errstate(call=lambda kind, _flag: reported.append(kind), **watched):
        try:
            answers = function(numbers, *args)
        except Exception:
            # Each cell's own call raises or answers in its turn.
            return positions[:0], numbers[:0]
        if type(answers) is not np.ndarray or answers.shape != numbers.shape or answers.dtype.kind not in "biuf":
            return positions[:0], numbers[:0]
        quiet = np.ones(numbers.size, dtype=bool)
        if answers.dtype.kind == "f":
            # A cell whose own call may report a condition: no finite answer, a subnormal one, or a zero of a
            # number that was not.
            size = np.abs(answers)
            quiet = np.isfinite(answers) & ((size >= np.finfo(np.float64).tiny) | ((answers == 0) & (numbers == 0)))
        if reported and quiet.all():
            # A condition no answer shows: which cells raised it is not known.
            return positions[:0], numbers[:0]
        # The cells of the smallest and the largest integer, called on their own texts: a function whose answer's
        # type follows from its cells together (an integer power past int64 taken in floats) answers these two
        # otherwise when it answers the column otherwise.
        kept = np.flatnonzero(quiet)
        if kept.size == 0:
            return positions[:0], numbers[:0]
        ends = {int(kept[np.argmin(numbers[kept])]), int(kept[np.argmax(numbers[kept])])}
        probed = reported.copy()
        try:
            agree = all([_same(function(column[positions[end]], *args), answers[end]) for end in sorted(ends)])
        except Exception:
            return positions[:0], numbers[:0]
        if len(reported) != len(probed) or not agree:
            return positions[:0], numbers[:0]
    return positions[kept], answers[kept]


def own_cells_answered(entries: list, column: np.ndarray, positions: np.ndarray, function: Callable, args: tuple):
    """Puts in ``entries`` the answers of ``function`` (``args`` after the cell) at the cells at ``positions`` of the
    one-dimensional ``column`` (object or numpy's texts), as their own calls give them: the digit texts one call
    answers from that call (as plain values, which numpy gathers as it does its own scalars), the others by their
    own calls, in order."""
    found, numbers = _digit_texts(column[positions])
    if numbers.size:
        taken, answers = _answered(column, positions[found], numbers, function, args)
        for position, answer in zip(taken.tolist(), answers.tolist(), strict=True):
            entries[position] = answer
        positions = positions[~np.isin(positions, taken, assume_unique=True)]
    for position in positions.tolist():
        entries[position] = function(column[position], *args)


# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
