"""The comparisons that tests of every area share: a value and its expected
answer agree in type, element type, shape and every cell, with not-a-number
equal to itself and the sign of a zero counted."""

import math

import numpy as np


def same_cell(got, want) -> bool:
    """One scalar: the same type and value."""
    if type(got) is not type(want):
        return False
    if isinstance(want, (float, np.floating, complex, np.complexfloating)):
        return _same_number(complex(got), complex(want))
    return bool(got == want)


def _same_number(got: complex, want: complex) -> bool:
    return all(
        (math.isnan(w) and math.isnan(g)) or (g == w and math.copysign(1.0, g) == math.copysign(1.0, w))
        for g, w in ((got.real, want.real), (got.imag, want.imag))
    )


def assert_same(got, want):
    """The same type; for an array the same element type, shape and cells, object cells compared alike."""
    assert type(got) is type(want), (got, want)
    if isinstance(want, np.ndarray):
        assert (got.dtype, got.shape) == (want.dtype, want.shape), (got, want)
        objects = want.dtype == object
        for g, w in zip(
            got.ravel() if objects else got.ravel().tolist(),
            want.ravel() if objects else want.ravel().tolist(),
            strict=True,
        ):
            assert_same(g, w)
    else:
        assert same_cell(got, want), (got, want)


def assert_same_cells(got, want):
    """A sequence's cells, position by position, each the same as the expected one."""
    got, want = list(got), list(want)
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want, strict=True):
        assert same_cell(g, w), (g, w, got, want)
