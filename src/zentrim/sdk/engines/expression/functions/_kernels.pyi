# Native kernels of the function library: one submodule per function module.
# Each function checks its inputs and answers with numpy's own route where its
# kernel declines a value, so callers see one behaviour either way.

from types import ModuleType

import numpy as np

# --- list -------------------------------------------------------------------

class _ListKernels(ModuleType): ...

list: _ListKernels

# --- math -------------------------------------------------------------------

class _MathKernels(ModuleType): ...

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

class _LogicKernels(ModuleType): ...

logic: _LogicKernels

# --- miscellaneous ----------------------------------------------------------

class _MiscellaneousKernels(ModuleType): ...

miscellaneous: _MiscellaneousKernels
