"""The rows of ``str_concat``'s array form: its arguments read as columns, weighed, and written row by row.

Each argument is a column of texts or one text repeated; the rows are checked
against the size limit before they are made, written by the kernel where it
can (straight from the caller's columns when they need no cast), and made host
texts where one text array would be too uneven. It stands apart from the
formula function, which only reads its arguments and chooses a route, because
the column reading and the weighing are shared by every route. The cast each
helper uses is handed in by the text functions, whose names a caller may
replace.
"""

from collections.abc import Callable
from typing import Any

import numpy as np

from . import _given_data, _held_bytes, _size_limit, _width_rule
from ._kernels import string as _kernels


def _collapse_delimiter(text: str, delimiter: str) -> str:
    """Every run of back-to-back copies of ``delimiter`` in ``text`` made one copy.

    The runs are found by a literal left-to-right scan (``str.split``): pieces
    left empty between two copies are the inside of a run.
    """
    pieces = text.split(delimiter)
    if len(pieces) <= 2:
        return text
    kept = [pieces[0]]
    kept.extend(piece for piece in pieces[1:-1] if piece)
    kept.append(pieces[-1])
    return delimiter.join(kept)


def _clean_whitespace(text: str) -> str:
    """Runs of whitespace (``str.isspace``) as one blank, and no whitespace at either end."""
    return " ".join(text.split())


# Cells of a formula-built column written as texts between two weighings.
_WRITTEN_RUN = 65536


def _concat_column(arg: Any, written: list[int], cast_string: Callable) -> Any:
    """One argument of the array form as the binding takes it: a text array, a list of texts or one text.

    The cells of an array the formula built (numbers most often) are weighed
    as they are written, a run at a time, against the limit and its
    allowance: ``written`` holds the characters such columns have written so
    far. The caller's own columns are never refused for their size.
    """
    if isinstance(arg, np.ndarray):
        if arg.ndim == 1 and arg.dtype.kind == "U" and arg.dtype.isnative:
            return np.ascontiguousarray(arg)
        if _given_data.is_given(arg) or _size_limit.limit() is None:
            return [cast_string(cell, "") for cell in arg]
        cells: list = []
        for start in range(0, len(arg), _WRITTEN_RUN):
            run = [cast_string(cell, "") for cell in arg[start : start + _WRITTEN_RUN]]
            written[0] += sum(map(len, run))
            _size_limit.check(written[0])
            cells.extend(run)
        return cells
    return cast_string(arg, "")


def _read_in_place(arg: Any, cast_string: Callable) -> Any:
    """One argument as the row writer reads it where it is, or none where the cast route must read it.

    A one-dimensional text array, and an object array of the caller's (or any,
    the limit lifted), whose texts the cast gives as they are and its nones
    as the empty text; the writer itself declines a cell of any other kind.
    A single value is cast once, as the cast route would.
    """
    if not isinstance(arg, np.ndarray):
        return cast_string(arg, "")
    if arg.ndim != 1:
        return None
    if arg.dtype.kind == "U" and arg.dtype.isnative:
        return arg
    if arg.dtype == object and (_given_data.is_given(arg) or _size_limit.limit() is None):
        return arg
    return None


def _rows_in_place(
    args: tuple, rows: int, delimiter: str, sanitize_whitespace: bool, cast_string: Callable
) -> np.ndarray | None:
    """The rows written from the columns where they are, with no list of their texts; none to take the cast route.

    Stands for the cast route, and is asked only while the text functions'
    ``cast_string`` and ``cast_np_array`` are the framework's own: the route
    casts every cell to a list, weighs the widened rows and has the writer
    build them, which is what the writer does here in one read of the cells.
    """
    columns = [_read_in_place(arg, cast_string) for arg in args]
    if any(column is None for column in columns):
        return None
    weigh = _widening_check(rows, delimiter, args)
    return _kernels.concat_rows(columns, rows, delimiter, True, bool(sanitize_whitespace), weigh, _held_bytes.hold)


def _check_concatenated(args: tuple, rows: int, delimiter: Any, cast_string: Callable) -> None:
    """Refuse, past the size limit, the texts and delimiters that every row of the array form repeats."""
    repeated = sum(len(cast_string(arg, "")) for arg in args if not isinstance(arg, np.ndarray))
    if isinstance(delimiter, str):
        repeated += (len(args) - 1) * len(delimiter)
    given = sum(_size_limit.size_of(arg) for arg in args if isinstance(arg, np.ndarray))
    _size_limit.check_cells(rows, repeated, given)


def _widening_check(rows: int, delimiter: Any, args: tuple) -> Callable[[int, int], bool]:
    """Whether the rows are host texts, as a call of the longest row and the rows' sum, delimiters apart.

    One text array would make every row as wide as the longest: rows too
    uneven for it (``_width_rule.fits_fixed_width``) are an object array of host
    texts instead, never refused for their shape. The rows are measured
    before their delimiters collapse (never shorter).
    """
    between = (len(args) - 1) * len(delimiter) if isinstance(delimiter, str) else 0

    def check(longest: int, total: int) -> bool:
        return not _width_rule.fits_fixed_width(rows, max(longest + between, 1), total + rows * between)

    return check


def _check_widened_rows(columns: list, rows: int, delimiter: Any, args: tuple) -> bool:
    """Whether rows from columns of texts read cell by cell are too uneven for one text array."""
    check = _widening_check(rows, delimiter, args)
    lengths = np.zeros(rows, dtype=np.int64)
    for column in columns:
        if isinstance(column, list):
            counted = _kernels.text_lengths(column)
            lengths += np.fromiter(map(len, column), dtype=np.int64, count=rows) if counted is None else counted
        elif isinstance(column, np.ndarray):
            lengths += np.char.str_len(column)
        else:
            lengths += len(column)
    return check(int(lengths.max()), int(lengths.sum()))


def _concat_rows(columns: list, rows: int, delimiter: str, sanitize_whitespace: bool) -> list[str]:
    """The array form in Python, for what the kernel does not take."""
    texts = []
    for row in range(rows):
        parts = [column if isinstance(column, str) else str(column[row]) for column in columns]
        text = delimiter.join(parts)
        if delimiter:
            text = _collapse_delimiter(text, delimiter)
            if text.startswith(delimiter):
                text = text[len(delimiter) :]
            if text.endswith(delimiter):
                text = text[: len(text) - len(delimiter)]
        if sanitize_whitespace:
            text = _clean_whitespace(text)
        texts.append(text)
    return texts
