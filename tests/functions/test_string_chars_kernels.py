"""The width bookkeeping kernels of the character-array functions against numpy's own routes."""

import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions._kernels import string as kernels
from zentrim.sdk.engines.expression.functions.base import string_vectorize
from comparisons import assert_same

ALPHABET = ["a", "Z", "0", " ", "\t", "\n", "\x00", "ç", "ã", "\u3000", "\u2028", "日", "\U0001f600", "\uffff"]


def random_text(rng, longest):
    text = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, longest)))
    return text.rstrip("\x00")  # numpy never keeps trailing NULs


def random_array(rng):
    shape = rng.choice([(rng.randint(0, 6),), (rng.randint(0, 3), rng.randint(0, 3)), ()])
    count = int(np.prod(shape)) if shape else 1
    cells = [random_text(rng, rng.choice([0, 1, 3, 12])) for _ in range(count)]
    extra = rng.choice([0, 0, 2, 9])  # arrays wider than their longest text
    width = max([len(c) for c in cells] + [1]) + extra
    array = np.array(cells, dtype=f"<U{width}").reshape(shape)
    layout = rng.random()
    if layout < 0.15:
        array = array.astype(f">U{width}")
    elif layout < 0.3 and array.ndim >= 1 and array.shape[0] > 1:
        array = array[::2]
    elif layout < 0.4 and array.ndim == 2:
        array = array.T
    return array


def reference_narrow(array):
    longest = int(np.char.str_len(array).max()) if array.size else 0
    return array.astype(f"<U{max(longest, 1)}")


def test_kernels_agree_with_numpy_on_generated_arrays():
    rng = random.Random(20261216)
    for _ in range(4000):
        array = random_array(rng)
        before = array.copy()
        assert_same(kernels.narrow(array), reference_narrow(array))
        width = rng.randint(1, 14)
        assert_same(kernels.fit_width(array, width), array.astype(f"<U{width}"))
        lengths = kernels.str_len(array)
        want = np.char.str_len(array)
        assert type(lengths) is type(want)
        assert np.asarray(lengths).dtype == np.int64 and np.array_equal(lengths, want)
        # The argument is never written to.
        assert array.dtype == before.dtype and array.tolist() == before.tolist()


def reference_rows_holding(array, bits):
    def held(code):
        return code < len(bits) * 8 and bits[code >> 3] >> (code & 7) & 1

    return [i for i, text in enumerate(array.reshape(-1).tolist()) if any(held(ord(c)) for c in text)]


def test_rows_holding_agrees_with_python_on_generated_arrays_and_tables():
    rng = random.Random(20261217)
    codes = sorted({ord(c) for c in ALPHABET})
    for _ in range(3000):
        array = random_array(rng)
        # A table through some of the alphabet's code points, or short of the highest, or of none.
        chosen = rng.sample(codes, rng.randint(0, len(codes)))
        bits = bytearray(rng.choice([0, 1, 30, 0x1F600 // 8 + 1]))
        for code in chosen:
            if code < len(bits) * 8:
                bits[code >> 3] |= 1 << (code & 7)
        before = array.copy()
        rows = kernels.rows_holding(array, bytes(bits))
        assert rows.dtype == np.int64 and rows.tolist() == reference_rows_holding(array, bits)
        assert array.dtype == before.dtype and array.tolist() == before.tolist()
    for other in (np.array([1, 2]), np.array(["a"], dtype=object), ["a"], "a"):
        with pytest.raises(TypeError):
            kernels.rows_holding(other, b"\xff")


def test_narrow_hands_back_an_array_that_already_fits():
    tight = np.array(["ab", "c"])
    assert kernels.narrow(tight) is tight
    assert kernels.fit_width(tight, 2) is tight
    wide = np.array(["ab", "c"], dtype="<U9")
    assert kernels.narrow(wide) is not wide and wide.dtype == "<U9"


@pytest.mark.parametrize(
    "cells, width",
    [([], 1), ([""], 1), (["", ""], 1), (["a\x00b"], 3), (["\U0001f600"], 1), (["x" * 300, "y"], 300)],
)
def test_narrow_at_the_ends(cells, width):
    array = np.array(cells, dtype="<U400")
    got = kernels.narrow(array)
    assert got.dtype == f"<U{width}" and got.tolist() == list(cells)


def test_fit_width_refuses_no_width():
    with pytest.raises(ValueError, match="^width must be at least 1$"):
        kernels.fit_width(np.array(["a"]), 0)


def test_other_element_types_take_numpys_route():
    with pytest.raises(TypeError):
        kernels.str_len(np.array([1, 2]))
    assert_same(kernels.narrow(np.array([b"ab"], dtype="S5").astype("U5")), np.array(["ab"]))


# The lifting's own conversion of text arrays against the object route it shortcuts.
def object_route(value):
    cells = np.array(value, dtype=object)
    return cells.astype("str")


def seen_text_array(value):
    seen = []
    string_vectorize(lambda texts: seen.append(texts) or texts.copy(), None, value)
    return seen[0]


def test_lifting_writes_unicode_arrays_as_the_object_route_does():
    rng = random.Random(7)
    for _ in range(2000):
        array = random_array(rng)
        if array.ndim == 0:
            continue
        before = array.copy()
        got = seen_text_array(array)
        assert_same(got, object_route(array))
        assert not np.shares_memory(got, array)
        assert array.tolist() == before.tolist()


def reference_lifting(func, default, value):
    """The object route, step by step: object copy, date texts, none mask, text array, one call, defaults back."""
    from zentrim.core.datetime import Date, DateTime

    cells = np.array(value, dtype=object)
    if cells.ndim == 1:
        for i, cell in enumerate(cells):
            if isinstance(cell, (Date, DateTime)):
                cells[i] = cell.strftime()
    mask = np.frompyfunc(lambda cell: cell is None, 1, 1)(cells).astype(bool)
    # As wide as the longest text form of a cell (a text at its length), not numpy's width for a number.
    width = max([1, *(len(cell) if isinstance(cell, str) else len(str(cell)) for cell in cells.reshape(-1))])
    result = func(cells.astype(f"<U{width}"))
    if mask.any():
        result = result.astype(object)
        result[mask] = default
        result = result.astype("str" if isinstance(default, str) else "object")
    return result


def random_object_array(rng):
    from zentrim.core.datetime import Date

    count = rng.choice([0, 1, 2, 5, 9])
    pool = [None, "", "None", "a\x00", "\x00", "ç日\U0001f600", "  x  ", "\u3000"]
    cells = [rng.choice(pool) if rng.random() < 0.4 else random_text(rng, rng.choice([1, 4, 15])) for _ in range(count)]
    if rng.random() < 0.1 and count:
        cells[rng.randrange(count)] = rng.choice([7, 2.5, True, Date(2023, 7, 4), np.str_("n")])
    array = np.empty(count, dtype=object)
    array[:] = cells
    layout = rng.random()
    if layout < 0.2 and count % 2 == 0 and count:
        array = array.reshape(2, -1)
    elif layout < 0.3 and count > 1:
        array = array[::2]
    return array


@pytest.mark.parametrize("default", [None, "dflt", 0])
def test_lifting_of_object_arrays_of_texts_agrees_with_the_object_route(default):
    rng = random.Random(11)

    def routine(texts):
        return np.char.upper(texts)

    for _ in range(2000):
        array = random_object_array(rng)
        before = array.copy()
        got = string_vectorize(routine, default, array)
        want = reference_lifting(routine, default, array)
        assert got.dtype == want.dtype and got.shape == want.shape, (array, got, want)
        assert [type(c) for c in got.ravel()] == [type(c) for c in want.ravel()]
        assert got.tolist() == want.tolist()
        assert all(a is b for a, b in zip(array.ravel(), before.ravel(), strict=True))
