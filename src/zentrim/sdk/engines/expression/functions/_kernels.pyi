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

class _MathKernels(ModuleType): ...

math: _MathKernels

# --- string -----------------------------------------------------------------

class _StringKernels(ModuleType): ...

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
