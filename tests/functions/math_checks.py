"""Cell-by-cell checks of math results against the tables' expectations, shared by the math tests."""

import math

import numpy as np
from comparisons import close_cell

INF = math.inf
NAN = math.nan

KINDS = {"int": "i", "float": "f", "object": "O", "bool": "b"}


def check(result, expected, kind=None):
    """``expected`` is a list for an array result (element kind ``kind``), else a scalar or none."""
    if isinstance(expected, list):
        assert isinstance(result, np.ndarray), repr(result)
        if kind is not None:
            assert result.dtype.kind == KINDS[kind], result.dtype
        assert result.shape == (len(expected),), repr(result)
        cells = list(result)
        assert all(close_cell(got, want) for got, want in zip(cells, expected, strict=True)), repr(result)
        if kind == "object":
            # Valid cells of an object result are host floats.
            assert all(type(got) is float for got in cells if got is not None), repr(result)
        return
    if expected is None:
        assert result is None
        return
    assert not isinstance(result, np.ndarray), repr(result)
    assert close_cell(result, expected), repr(result)
    if kind == "int":
        assert isinstance(result, np.integer), type(result)
    elif kind == "float":
        assert isinstance(result, (float, np.floating)), type(result)
