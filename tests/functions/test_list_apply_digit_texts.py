"""``apply`` of a math function over texts of plain digits: one call over their integers, answering as each cell.

The walk reads each such text alone as the integer it spells; the one call
must give every cell that value and element type, each cell's warnings at
that cell, and leave each other cell (a longer or odd text, a number, a
none) to its own call.
"""

import random
import warnings
from typing import Any

import numpy as np
import pytest

from zentrim.core.log import Logger
from zentrim.sdk.engines.expression.functions import _apply_digit_texts
from zentrim.sdk.engines.expression.functions import _apply_routes
from zentrim.sdk.engines.expression.functions import math as math_functions
from zentrim.sdk.engines.expression.functions._kernels import list as list_kernels

from cells import obj
from test_list_apply_one_call import _check_apply

# Texts that read as numbers but not as digits alone, or as no number: each keeps its own call.
# "〱〲" is held in two bytes a character, which read one by one spell "1020".
ODD_TEXTS = ["12a", " 12", "12 ", "-5", "+7", "1e3", "1.5", "1_0", "٣", "１２", "12\x00", "\x0012", "", "0x1F", "²"]
ODD_TEXTS += ["1:2", "9:", "/1", "〱〲", "〱"]
OTHER_CELLS = [None, 1.5, -0.0, 7, np.int64(3), np.float64(2.5), True, np.nan]

# Each function of the math routes with the arguments it is applied with: the roundings over several precisions
# (negative ones round integers to tens, hundreds, ...), the power to exponents whose integer answers overflow.
CASES: list[tuple[str, tuple]] = [
    ("abs", ()),
    ("exp", ()),
    ("log", ()),
    ("log2", ()),
    ("log10", ()),
    ("sqrt", ()),
    ("cbrt", ()),
    ("rint", ()),
    ("sign", ()),
    ("square", ()),
    ("round", ()),
    ("round", (2,)),
    ("round", (-3,)),
    ("floor", (-2,)),
    ("ceil", (1,)),
    ("fix", ()),
    ("power", (2,)),
    ("power", (3,)),
    ("power", (0.5,)),
    ("power", (-1,)),
    ("cast_float", (0.0,)),
    ("cast_float", ()),
]


def _digits(rng: random.Random) -> str:
    """A text of 1 to 20 digits: leading zeros, zero itself, dates, and lengths past what 64 bits hold."""
    return rng.choice(
        [
            "0",
            "00",
            "0012",
            str(rng.randint(1, 9)),
            str(rng.randint(19000101, 20991231)),
            "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 20))),
            "9" * rng.randint(17, 19),
            "3037000499",  # its square fits 64 bits, the next one's does not
            "3037000500",
        ]
    )


def _columns(rng: random.Random) -> list[np.ndarray]:
    count = rng.randint(1, 9)
    digits = [_digits(rng) for _ in range(count)]
    mixed = [_digits(rng) if rng.random() < 0.6 else rng.choice(ODD_TEXTS + OTHER_CELLS) for _ in range(count)]
    return [
        obj(*digits),
        obj(*digits, None),
        np.array(digits),
        obj(*mixed),
        np.array([cell for cell in mixed if isinstance(cell, str)] or ["1"]),
        obj(*digits, *mixed)[::2],
    ]


@pytest.mark.parametrize(("name", "args"), CASES)
def test_apply_over_digit_texts_answers_as_each_cell(name: str, args: tuple) -> None:
    rng = random.Random(f"digits-{name}{args}")
    for _ in range(12):
        for arr in _columns(rng):
            _check_apply(name, arr, args)


class _Text(str):
    """A text of a type of its own."""


def _spelled(cell: Any) -> int:
    """The reference: the integer a host text (or numpy's) of 1 to 18 ASCII digits spells, else -1."""
    if isinstance(cell, str) and 0 < len(cell) <= 18 and all("0" <= c <= "9" for c in cell):
        return int(cell)
    return -1


def test_digit_numbers_reads_each_cell_as_python_reads_it() -> None:
    rng = random.Random("digit-numbers")
    pool = ODD_TEXTS + ["é1", "1é", "9" * 18, "9" * 19, "0" * 18, "00", "5"]
    for _ in range(200):
        cells = [
            _digits(rng) if rng.random() < 0.5 else rng.choice(pool + [None, 12, b"12", np.str_("34"), _Text("56")])
            for _ in range(rng.randint(0, 12))
        ]
        column = obj(*cells)
        assert list_kernels.digit_numbers(column).tolist() == [
            _spelled(cell) if type(cell) is str else -1 for cell in cells
        ]
        texts = np.array([cell for cell in cells if isinstance(cell, str)], dtype=str)
        # numpy's texts are read as their cells are, without trailing NULs.
        assert list_kernels.digit_numbers(texts).tolist() == [_spelled(cell) for cell in texts.tolist()]
        # A column the kernel does not read in place is read cell by cell, alike.
        for arr in (texts[::-1], column[::-1]):
            found, numbers = _apply_digit_texts._digit_texts(arr)
            want = np.array([_spelled(cell) if type(cell) is str else -1 for cell in arr.tolist()], dtype=np.int64)
            assert found.tolist() == (want >= 0).tolist()
            assert numbers.tolist() == want[want >= 0].tolist()


@pytest.mark.parametrize(
    ("arr", "want"),
    [
        (obj(1, 2, 3.0, b"4", np.str_("5")), [-1, -1, -1, -1, -1]),
        (np.array([1, 2]), None),
        (np.array([b"12"]), None),
        (obj(*"1234")[::2], None),
        (np.array(["12", "34"])[::-1], None),
        (obj("1", "2").reshape(1, 2), None),
    ],
    ids=["no host texts", "int64", "bytes", "strided", "reversed", "two dimensions"],
)
def test_digit_numbers_declines_other_arrays_or_cells(arr: np.ndarray, want: list | None) -> None:
    numbers = list_kernels.digit_numbers(arr)
    assert (numbers if numbers is None else numbers.tolist()) == want


class _Counted:
    """A math function, counting its calls."""

    def __init__(self, function: Any) -> None:
        self.function, self.calls = function, 0

    def __call__(self, *args: Any) -> Any:
        self.calls += 1
        return self.function(*args)


def _shifted_root(value: Any) -> Any:
    """A float answer past the smallest normal one at every cell, where a cell below 5 raises a condition."""
    numbers = np.asarray(value, dtype=np.float64)
    return np.fmax(np.sqrt(numbers - 5.0), 1.0) * np.exp(numbers * 0.8)


def _floor_divided(value: Any) -> Any:
    """An integer answer, where the cell 1 divides by zero."""
    numbers = np.asarray(value, dtype=np.int64)
    return numbers // (numbers - 1)


def _less_the_least(value: Any) -> Any:
    """An answer of the column as a whole: each cell less the least of them."""
    numbers = np.asarray(value, dtype=np.float64)
    return numbers - numbers.min() + 1.0


def _cells_alone(value: Any) -> Any:
    """A function that refuses an array; a cell above 5 raises too."""
    if isinstance(value, np.ndarray) or int(value) > 5:
        raise TypeError("one cell at a time")
    return np.float64(value)


@pytest.mark.parametrize(
    ("function", "args", "cells", "own"),
    [
        # One call over the digits, two cells called to check it, the odd cells each by its own call.
        (math_functions.func_abs, (), ["19900101", "7", "12a", "0012", None, "20200131"], 1 + 2 + 2),
        # The exponential of a large number warns at its cell: that cell by its own call.
        (math_functions.func_exp, (), ["1", "2", "1000", "3", "800"], 1 + 2 + 2),
        # A power to zero underflows where the caller watches for it.
        (math_functions.func_power, (-400,), ["10", "2", "3", "0"], 1 + 2 + 2),
        # Beside a power past 64 bits the integers are taken in floats, which no cell alone is: each own call.
        (math_functions.func_power, (3,), ["2", "3", "4000000", "5"], 1 + 2 + 4),
        (math_functions.func_power, (3,), ["2", "3", "400000", "5"], 1 + 2),
        # More digits than 64 bits surely hold.
        (math_functions.func_abs, (), ["1" * 19, "2"], 1 + 1 + 1),
        # A condition at a cell whose answer does not show it: every cell by its own call.
        (_shifted_root, (), ["7", "1", "9"], 1 + 3),
        (_shifted_root, (), ["7", "1", "9", "1000"], 1 + 2 + 4),
        (_floor_divided, (), ["0", "1", "2"], 1 + 3),
        (_less_the_least, (), ["4", "2", "3"], 1 + 2 + 3),
        (_cells_alone, (), ["4", "2", "3"], 1 + 3),
    ],
    ids=[
        "mixed",
        "loud",
        "underflow",
        "power past 64 bits",
        "power within",
        "too long",
        "unseen condition",
        "condition at a checked cell",
        "integer condition",
        "of the column",
        "refused",
    ],
)
def test_digit_texts_take_one_call_and_the_others_their_own(function: Any, args: tuple, cells: list, own: int) -> None:
    column = obj(*cells)
    counted = _Counted(function)
    entries: list[Any] = [None] * len(cells)
    with warnings.catch_warnings(record=True) as seen, np.errstate(all="warn"):
        warnings.simplefilter("always")
        _apply_digit_texts.own_cells_answered(entries, column, np.arange(len(cells)), counted, args)
        got_warnings = [str(w.message) for w in seen]
        del seen[:]
        want = [function(cell, *args) for cell in cells]
        want_warnings = [str(w.message) for w in seen]
    assert counted.calls == own
    assert got_warnings == want_warnings
    for got, expected in zip(entries, want, strict=True):
        assert np.array(got).dtype == np.array(expected).dtype
        assert got == expected or (got is None and expected is None)


def test_a_cell_that_raises_raises_in_its_turn() -> None:
    def raises_above_five(value: Any) -> Any:
        if isinstance(value, np.ndarray):
            return value * 1.0
        if int(value) > 5:
            raise ValueError(f"{value} is past five")
        return np.float64(value)

    counted = _Counted(raises_above_five)
    entries: list[Any] = [None] * 3
    with pytest.raises(ValueError, match="9 is past five"):
        _apply_digit_texts.own_cells_answered(entries, obj("1", "9", "3"), np.arange(3), counted, ())
    # The one call, the two cells that check it, then the cells in order up to the one that raises.
    assert counted.calls == 1 + 2 + 2
    assert entries[0] == 1.0


def test_a_function_of_the_float_route_logging_over_integers_keeps_the_walks_order(library: Any, monkeypatch) -> None:
    logger = Logger()

    def noisy(value: Any) -> Any:
        if isinstance(value, np.ndarray):
            for number in value.tolist():
                if isinstance(number, int):
                    logger.warning(f"read {number}")
            return value * 1.0
        if isinstance(value, str):
            logger.warning(f"read {int(value)}")
        return float(value)

    library(noisy=noisy)
    # Taken as the library's power is: one call over the floats, and over the digit texts' integers.
    monkeypatch.setitem(_apply_routes._ROUTES, noisy, _apply_routes.route_of(math_functions.func_power))
    # The odd text between the digit texts is called on its own, after the one call over the digits.
    _check_apply("noisy", obj("12", " 3", "7", 1.5), ())
