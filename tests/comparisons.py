"""The comparisons that tests of every area share.

``assert_same`` is the exact one: a value and its expected answer agree in
type, element type, shape and every cell, with not-a-number equal to itself and
the sign of a zero counted. ``outcome`` records what a call gives (its value,
or the type and message of what it raised, and the warnings on the way) so
that two routes can be compared by ``assert_same_outcome``. The looser ones
say what they leave out in their names. ``library_records`` keeps the
records the library's loggers write, for comparing those too.
"""

import logging
import math
import warnings
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any, Callable, NamedTuple

import numpy as np
import pytest


def same_cell(got, want) -> bool:
    """One scalar: the same type and value."""
    if type(got) is not type(want):
        return False
    if isinstance(want, (np.floating, np.complexfloating)):
        # At the scalar's own precision (a long double is no complex).
        return _same_bits(np.asarray(got), np.asarray(want))
    if isinstance(want, (float, complex)):
        return _same_number(complex(got), complex(want))
    return bool(got == want)


def _same_bits(got: np.ndarray, want: np.ndarray) -> bool:
    """Arrays of one element type and shape holding the same bits, any not-a-number equal to any other."""
    if want.dtype.kind in "fc":
        nan = np.isnan(want)
        if not np.array_equal(np.isnan(got), nan):
            return False
        got, want = np.where(nan, 0, got), np.where(nan, 0, want)
    return got.tobytes() == want.tobytes()


def _same_number(got: complex, want: complex) -> bool:
    return all(
        (math.isnan(w) and math.isnan(g)) or (g == w and math.copysign(1.0, g) == math.copysign(1.0, w))
        for g, w in ((got.real, want.real), (got.imag, want.imag))
    )


def assert_same(got, want):
    """The same type; for an array the same element type, shape and bits (any not-a-number equal to any
    other), object cells compared alike; for a host list or tuple the same length and items."""
    assert type(got) is type(want), (got, want)
    if isinstance(want, (list, tuple)):
        assert len(got) == len(want), (got, want)
        for g, w in zip(got, want, strict=True):
            assert_same(g, w)
    elif isinstance(want, np.ndarray):
        assert (got.dtype, got.shape) == (want.dtype, want.shape), (got, want)
        if want.dtype == object:
            for g, w in zip(got.ravel(), want.ravel(), strict=True):
                assert_same(g, w)
        else:
            assert _same_bits(got, want), (got, want)
    else:
        assert same_cell(got, want), (got, want)


def assert_same_cells(got, want):
    """A sequence's cells, position by position, each the same as the expected one."""
    got, want = list(got), list(want)
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want, strict=True):
        assert same_cell(g, w), (g, w, got, want)


class Outcome(NamedTuple):
    value: Any  # None when the call raised
    error: tuple[type, str] | None  # the type and message of what it raised
    warnings: list[tuple[type, str]]  # the category and message of each warning, in order


def outcome(call: Callable, /, *args: Any, **kwargs: Any) -> Outcome:
    """What ``call(*args, **kwargs)`` gives, every warning recorded."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value, error = call(*args, **kwargs), None
        except Exception as raised:  # noqa: BLE001 - the error itself is compared
            value, error = None, (type(raised), str(raised))
    return Outcome(value, error, [(w.category, str(w.message)) for w in caught])


def assert_same_outcome(got: Outcome, want: Outcome, context: Any = None):
    """The same error or none, the same warnings, and values the same by ``assert_same``."""
    assert got.error == want.error, (context, got, want)
    assert got.warnings == want.warnings, (context, got.warnings, want.warnings)
    assert_same(got.value, want.value)


def same_repr(left, right) -> bool:
    """The same type and text: an array's element type and width, and each part of a split, included."""
    return type(left) is type(right) and repr(left) == repr(right)


def same_value(got, want) -> bool:
    """Equal values where not-a-number equals itself and a boolean only itself."""
    if isinstance(got, float) and isinstance(want, float) and math.isnan(got) and math.isnan(want):
        return True
    return got == want and type(got) is not bool or got is want


def close_cell(got, want) -> bool:
    """One table cell: none and texts exactly, not-a-number as any float NaN, numbers within 1e-12."""
    if want is None:
        return got is None
    if isinstance(want, str):
        return got == want
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, (float, np.floating)) and math.isnan(got)
    return got == pytest.approx(want, rel=1e-12, abs=1e-15)


def equal_cells(a, b) -> bool:
    """Equal cell by cell (lists nested alike), not-a-number equal to itself and none only to none."""
    if isinstance(a, list) or isinstance(b, list):
        return isinstance(a, list) and isinstance(b, list) and len(a) == len(b) and all(map(equal_cells, a, b))
    if b is None or a is None:
        return a is b
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def assert_array_cells(got, expected, kind=None):
    """An array holding these cells by ``equal_cells`` and, when given, of this element kind."""
    assert isinstance(got, np.ndarray), got
    assert equal_cells(got.tolist(), list(expected)), (got, expected)
    if kind is not None:
        assert got.dtype.kind == kind, got.dtype


def assert_close(value, expected):
    """The same type; an array of the same element kind and shape, floats within numpy's ``allclose``."""
    if isinstance(expected, np.ndarray):
        assert isinstance(value, np.ndarray)
        assert value.dtype.kind == expected.dtype.kind, (value.dtype, expected.dtype)
        assert value.shape == expected.shape
        if expected.dtype.kind == "f":
            assert np.allclose(value, expected)
        else:
            assert value.tolist() == expected.tolist()
        return
    assert type(value) is type(expected), (value, expected)
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(value)
    else:
        assert value == expected


@contextmanager
def library_records() -> Iterator[list[logging.LogRecord]]:
    """The records the library's loggers write while it runs, in order, through a handler on the "zentrim"
    logger opened to every level."""
    records: list[logging.LogRecord] = []

    class Keep(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            records.append(record)

    logger = logging.getLogger("zentrim")
    handler = Keep(level=logging.DEBUG)
    level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        yield records
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
