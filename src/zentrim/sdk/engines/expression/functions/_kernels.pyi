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
    def at_cells(arr: object, index_row: object, index_col: object) -> list | None:
        """The entry at ``index_row`` (and ``index_col`` when not none) of every element of ``arr``,
        none where a position cannot be read or a lookup fails. None when an element is an object
        array (it may hold sub-arrays of its own, which the caller walks).
        """
    @staticmethod
    def apply_each(arr: object, function: object, args: tuple) -> list:
        """``[function(element, *args) for element in arr]``; the first error ends the walk."""

list: _ListKernels

# --- math -------------------------------------------------------------------

class _MathKernels(ModuleType):
    @staticmethod
    def cast_doubles(value: object, default: object) -> np.ndarray | None:
        """A new float64 array with every non-finite cell of ``value`` replaced by ``default``.

        Handles a plain one-dimensional C-contiguous float64 array with a host
        float, boolean or exact integer default; None for anything else.
        """
    @staticmethod
    def scaled_round(value: object, factor: object, operation: str) -> tuple[np.ndarray, bool] | None:
        """(round(value * factor) / factor, whether a cell is NaN), ``operation`` "floor", "ceil" or "fix".

        None where numpy's three steps must run: another element type or layout,
        a factor that is no exact double, or a floating-point condition raised
        (overflow, underflow, invalid, division by zero) that numpy would report.
        """
    @staticmethod
    def window_difference(value: object, window: int) -> np.ndarray | None:
        """``value`` minus its copy shifted by ``window`` places, cells without a partner and non-finite cells 0.0.

        None for another element type or layout, or when the subtraction raised
        a floating-point condition.
        """
    @staticmethod
    def checked_reduce(numbers: object, routine: object, operation: str) -> object:
        """``routine(numbers)``, except that an integer array is reduced exactly.

        ``operation`` is "sum", "prod", "cumsum" or "cumprod". A result that
        leaves the 64-bit range is ``routine`` of the cells as floats instead of
        a wrapped-around integer.
        """

math: _MathKernels

# --- string -----------------------------------------------------------------

class _StringKernels(ModuleType):
    # Text arrays are taken in place when one-dimensional, C-ordered, of numpy's
    # "<U" type in native byte order; a cell's text stops before its trailing NULs.
    # Each function answers None for an argument it does not take.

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

class _LogicKernels(ModuleType):
    @staticmethod
    def is_in_walk(source: object, target: object) -> np.ndarray | None:
        """Membership of each cell of a non-empty one-dimensional array ``source`` in the array ``target``.

        The container's cells form one set for the whole walk; texts, 64-bit
        integers and doubles of like kind are compared without the GIL, other
        element types through the host's set. None when either is not such an
        array, ``target`` is not one-dimensional or a cell of ``source`` is
        itself an array: the cell-by-cell route answers then.
        """

logic: _LogicKernels

# --- miscellaneous ----------------------------------------------------------

class _MiscellaneousKernels(ModuleType):
    @staticmethod
    def isin_valid(value: object, check_digit: bool) -> np.ndarray | None:
        """Whether each cell of a non-empty one-dimensional text or object array is a valid ISIN.

        A cell that is not a text is answered false. None for any other value.
        """
    @staticmethod
    def cnpj_valid(value: object, check_dv: bool) -> np.ndarray | None:
        """Whether each cell of a non-empty one-dimensional text or object array is a bare CNPJ number.

        With ``check_dv`` its two check digits must be right too; a cell that is
        not a text is answered false. None for any other value.
        """

miscellaneous: _MiscellaneousKernels
