"""Array builders shared by the list function tests."""

import math

import numpy as np

NAN = math.nan


def arr(*cells, dtype=None):
    return np.array(list(cells), dtype=dtype)


def obj(*cells):
    """A one-dimensional object array holding exactly these cells (arrays and lists kept whole)."""
    out = np.empty(len(cells), dtype=object)
    for i, cell in enumerate(cells):
        out[i] = cell
    return out
