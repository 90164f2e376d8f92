# Native kernels of the function library: one submodule per function module.
# Each function checks its inputs and answers with numpy's own route where its
# kernel declines a value, so callers see one behaviour either way.

from types import ModuleType

import numpy as np

# --- list -------------------------------------------------------------------

class _ListKernels(ModuleType):
    @staticmethod
    def shift(arr: object, window: int, fill_value: object, dtype: np.dtype) -> np.ndarray | None:
        """A new array of ``arr``'s shape, moved ``window`` rows along the first axis, vacated rows filled.

        Covers C-contiguous boolean, integer, float and complex arrays whose element type is
        ``dtype`` itself; ``fill_value`` is converted by ``np.array(fill_value, dtype)``. None for
        anything else (object or text results, other layouts, a fill numpy refuses).
        """
    @staticmethod
    def trim_runs(arr: object, value: object) -> tuple[int, int] | None:
        """``(front, back)``: the position of the first cell that differs from ``value`` and the
        number of equal cells after the last differing one, both the length when none differs.

        Cells compare as numpy's ``!=`` compares them (not-a-number differs from everything).
        Covers non-empty one-dimensional contiguous float64, int64 and boolean arrays against none,
        a boolean, a float or an int the comparison can make exactly; None otherwise.
        """
    @staticmethod
    def group_rows(labels: object) -> tuple[np.ndarray, list[int]] | None:
        """Row positions of a one-dimensional text array grouped by equal texts, groups in order of
        first appearance and rows in input order within a group, with the start of each group in
        that order followed by the row count. None for any other array.
        """
    @staticmethod
    def at_cells(arr: object, index_row: object, index_col: object, at: object) -> list:
        """The entry at ``index_row`` (and ``index_col`` when not none) of every element of ``arr``:
        lists and arrays of plain values are indexed here, none where a lookup fails; any other
        element is answered by calling ``at(element, index_row, index_col)``.
        """
    @staticmethod
    def apply_each(arr: object, function: object, args: tuple) -> list:
        """``[function(element, *args) for element in arr]``; the first error ends the walk."""

list: _ListKernels

# --- math -------------------------------------------------------------------

class _MathKernels(ModuleType): ...

math: _MathKernels

# --- string -----------------------------------------------------------------

class _StringKernels(ModuleType):
    # Text arrays are taken in place when they are numpy's own array type (no
    # subclass), one-dimensional, aligned, C-ordered, of "<U" cells in native byte
    # order; a cell's text stops before its trailing NULs. Each function answers
    # None for an argument it does not take.

    @staticmethod
    def concat_rows(
        columns: list[np.ndarray | list[str] | str], rows: int, delimiter: str, trim: bool, sanitize: bool
    ) -> np.ndarray | None:
        """The rows of str_concat's array form as a "<U" array at least one character wide.

        A column is a text array of ``rows`` cells, a list of ``rows`` host texts, or
        one text repeated in every row. Each row joins its column texts with
        ``delimiter``; a non-empty delimiter's runs collapse into one copy (a literal
        scan), and with ``trim`` one copy leaves the start and then one the end; with
        ``sanitize`` every run of whitespace (Python's ``str.isspace``) becomes one
        blank and both ends are trimmed.
        """

    @staticmethod
    def split_cells(cells: np.ndarray, separator: str | None, max_split: int) -> np.ndarray | None:
        """An object array holding, per cell, the "<U" array of ``str.split(separator, max_split)``.

        A cell without parts gets an empty float64 array. Declines an empty
        separator and a ``max_split`` beyond 64 bits, which the host's split refuses.
        """

    @staticmethod
    def contains_each(cells: np.ndarray, text: str, text_in_cells: bool) -> np.ndarray | None:
        """A boolean array: per cell, whether ``text`` occurs in it (or, not ``text_in_cells``, it in ``text``)."""

    # Width bookkeeping of the character-array text functions. Each takes a numpy
    # unicode array; one that is not plain (another element type, byte order or
    # layout, a subclass) goes through numpy's own route with the same result.
    @staticmethod
    def narrow(texts: np.ndarray) -> np.ndarray:
        """``texts`` at the width of its longest text, at least 1; ``texts`` itself when it already is."""
    @staticmethod
    def fit_width(texts: np.ndarray, width: int) -> np.ndarray:
        """``texts`` with every text cut or NUL-padded to ``width`` characters (at least 1, else ValueError);
        ``texts`` itself when it already is that wide."""
    @staticmethod
    def str_len(texts: np.ndarray) -> np.ndarray | np.int64:
        """The number of characters of each text, as numpy's ``char.str_len`` gives it."""

string: _StringKernels

# --- date -------------------------------------------------------------------

class _DateKernels(ModuleType): ...

date: _DateKernels

# --- logic ------------------------------------------------------------------

class _LogicKernels(ModuleType): ...

logic: _LogicKernels

# --- miscellaneous ----------------------------------------------------------

class _MiscellaneousKernels(ModuleType): ...

miscellaneous: _MiscellaneousKernels
