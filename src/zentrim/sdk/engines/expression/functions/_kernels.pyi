# Native kernels of the function library: one submodule per function module.
# Each function checks its inputs and answers with numpy's own route where its
# kernel declines a value, so callers see one behaviour either way.

from types import ModuleType

import numpy as np

# --- list -------------------------------------------------------------------

class _ListKernels(ModuleType): ...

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
