"""Exact comparison and the text array builder shared by the text function tests."""

import math

import numpy as np


def assert_same(got, want):
    """Same type, element type, shape and cells (cell types included)."""
    assert type(got) is type(want), (got, want)
    if isinstance(want, np.ndarray):
        assert got.dtype == want.dtype and got.shape == want.shape, (got, want)
        if want.dtype == object:
            for g, w in zip(got.ravel(), want.ravel()):
                assert_same(g, w)
        else:
            assert got.tolist() == want.tolist(), (got, want)
    elif isinstance(want, (float, np.floating)) and math.isnan(want):
        assert math.isnan(got)
    else:
        assert got == want, (got, want)


def texts(*cells, width=None):
    return np.array(cells, dtype=f"<U{width}" if width else None)
