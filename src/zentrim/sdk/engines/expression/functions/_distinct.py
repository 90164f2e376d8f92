"""First-seen distinct values of an object column of host floats and nones, hashed as numbers.

pandas hashes the cells of an object column as host objects, several times
slower than the same floats as numbers. For floats the two agree on which
cells are one value (every not-a-number is one, 0.0 and -0.0 are one), so
the first cell of each value is found among the numbers and the cells
themselves are taken, as the object route gives them; none, a value of its
own, keeps its first cell.
"""

from typing import Any, Optional

import numpy as np
import pandas as pd

from zentrim.sdk.engines.helpers.algorithms import np_unique

from .._originals import names_read
from ._kernels import list as _kernels

# What ``np_unique`` reads (pandas' own ``unique`` among them): the shortcut
# stands for it only while every one of these is unreplaced. The callers
# watch their own name ``np_unique``.
_UNIQUE_READS = names_read(np_unique)


def float_cells_unique(arr: Any) -> Optional[np.ndarray]:
    """``np_unique`` of a one-dimensional object array of host floats and nones; None for any other array."""
    if type(arr) is not np.ndarray or arr.ndim != 1 or arr.dtype != object:
        return None
    if any(getattr(owner, name, None) is not original for owner, name, original in _UNIQUE_READS):
        return None
    if len(arr) and type(arr[0]) is not float and arr[0] is not None:
        # A column of texts (pandas hashes those about as fast) is not walked twice.
        return None
    # A view (a reversed or strided column) is read from a copy of its cells.
    cells = _kernels.float_cells(np.ascontiguousarray(arr))
    if cells is None:
        return None
    numbers, kinds = cells
    if (kinds > 1).any():
        return None
    missing = kinds == 1
    first = np.zeros(len(arr), dtype=bool)
    present = np.flatnonzero(~missing)
    first[present] = ~pd.Series(numbers[present], copy=False).duplicated(keep="first").to_numpy()
    if missing.any():
        first[missing.argmax()] = True
    return arr[first]


__all__ = ["float_cells_unique"]
