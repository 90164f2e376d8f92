"""Array builders and cell-by-cell comparison shared by the list function tests."""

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


def equal(a, b):
    """Equal cell by cell, not-a-number equal to itself and none only to none."""
    if isinstance(a, list) or isinstance(b, list):
        return isinstance(a, list) and isinstance(b, list) and len(a) == len(b) and all(map(equal, a, b))
    if b is None or a is None:
        return a is b
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def same(got, expected, kind=None):
    """An array holding these cells and, when given, of this element kind."""
    assert isinstance(got, np.ndarray), got
    assert equal(got.tolist(), list(expected)), (got, expected)
    if kind is not None:
        assert got.dtype.kind == kind, got.dtype
