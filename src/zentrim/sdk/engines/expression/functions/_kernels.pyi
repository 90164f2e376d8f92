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

class _StringKernels(ModuleType): ...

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
