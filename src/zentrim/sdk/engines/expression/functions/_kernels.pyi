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

class _LogicKernels(ModuleType): ...

logic: _LogicKernels

# --- miscellaneous ----------------------------------------------------------

class _MiscellaneousKernels(ModuleType): ...

miscellaneous: _MiscellaneousKernels

# --- string_chars -----------------------------------------------------------
# Width bookkeeping of the character-array text functions. Each takes a numpy
# unicode array; one that is not plain (another element type, byte order or
# layout, a subclass) goes through numpy's own route with the same result.

class _StringCharsKernels(ModuleType):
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

string_chars: _StringCharsKernels
