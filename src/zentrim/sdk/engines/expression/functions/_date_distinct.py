"""The route of the date-expression functions over a column of positions ("first", "15th"): each distinct
text asked once."""

from __future__ import annotations

from typing import Any, Callable

import numpy as np

from zentrim.core.datetime import Date, DateTime

from . import _date_columns, _kernels

_kernel = _kernels.date


# Single arguments whose reading cannot log, fail differently from call to
# call, or run code of the caller's.
# Exactly these types: a subclass may read itself otherwise on every call.
_PLAIN_SINGLES = (type(None), bool, int, float, str)
_NUMPY_SINGLES = (np.integer, np.floating, np.str_, np.bool_)


def _plain_single(value: Any) -> bool:
    kind = type(value)
    return kind in _PLAIN_SINGLES or (issubclass(kind, _NUMPY_SINGLES) and kind.__module__ == "numpy")


def _plain_singles(args: tuple, kwargs: dict) -> bool:
    return all(_plain_single(value) for value in (*args, *kwargs.values()))


# Cells whose text is the same for equal cells; the texts hash and compare alike.
_TEXT_KEYS = (str, np.str_)
_NUMBER_KEYS = (int, float, bool)


def distinct_route(
    lift: Callable, clean: Callable[[tuple, dict], bool] = _plain_singles
) -> Callable[[Callable], Callable]:
    """Lifts a function over a column of texts (positions such as "first" or "15th") with ``lift``, each
    distinct cell asked once.

    For the date-expression functions, whose answer for a cell depends on the
    cell's text alone while the other arguments are single values that
    ``clean`` accepts: such a call logs nothing, so asking a text once gives
    every cell holding it the answer the cell-by-cell route gives it. The
    cells are asked in order at their first appearance, so the first error is
    the cell-by-cell route's. Numbers are asked once per type and value; any
    other cell is asked alone, each time.
    """

    def route(values: np.ndarray, args: tuple, kwargs: dict, answer: Callable[[int], Any]) -> Any:
        if values.ndim != 1 or values.size == 0 or values.dtype.kind not in ("U", "O"):
            return None
        if not _date_columns._unreplaced() or not clean(args, kwargs):
            return None
        known: dict[Any, Any] = {}
        answers = []
        for i, cell in enumerate(values.tolist()):
            kind = type(cell)
            if kind in _TEXT_KEYS or cell is None:
                key: Any = cell
            elif kind in _NUMBER_KEYS:
                key = (kind, cell)  # 1, 1.0 and True are one key alone, and read as different texts
            else:
                answers.append(answer(i))  # asked alone: its text may be its own each time
                continue
            if key not in known:
                known[key] = answer(i)
            answers.append(known[key])
        return np.array(answers)

    return _date_columns._routed(lift, route)


def clean_date_argument(args: tuple, kwargs: dict) -> bool:
    """Whether the single ``date`` of a call (the first argument after the column) is read with no warning,
    and the other arguments are plain: a relative business-day function then logs nothing for any cell."""
    if args:
        date, others = args[0], (*args[1:], *kwargs.values())
    elif "date" in kwargs:
        date, others = kwargs["date"], tuple(value for name, value in kwargs.items() if name != "date")
    else:
        return False
    if type(date) is str:
        if _kernel.read_cells(np.array([date], dtype=object), Date) is None:
            return False
    elif type(date) not in (Date, DateTime):
        return False
    return _plain_singles(others, {})
