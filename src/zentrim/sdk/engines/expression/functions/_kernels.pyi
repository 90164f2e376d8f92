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
