"""How ``apply`` gathers its results, the walk and the one call over a column alike: numpy's array of the results
per cell, texts too uneven for one array kept as host texts without the trailing NULs numpy drops, and an object
array's cells as plain values."""

from typing import Any

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import _applied, base
from zentrim.sdk.engines.expression.functions import list as list_functions

from cells import obj

FUNCTIONS = base.get_functions()
NUL_TEXTS = ["a\x00b"] + [""] * 200 + ["abcdefghij"]


def _both_routes(arr: np.ndarray, name: str, args: tuple) -> list[np.ndarray]:
    """``apply``'s answer, and the walk's alone."""
    walked = list_functions._applied_per_cell(arr.copy(), FUNCTIONS[name], args)
    return [list_functions.func_apply(arr.copy(), name, *args), walked]


@pytest.mark.parametrize("arr", [np.array(NUL_TEXTS), np.array(NUL_TEXTS, dtype=object)])
@pytest.mark.parametrize("name, args", [("str_slice", (1, -1)), ("regex", ("b$", "replace", ""))])
def test_texts_ending_in_nul_are_gathered_as_numpys_array_of_them(arr: np.ndarray, name: str, args: tuple) -> None:
    numpys = np.array([FUNCTIONS[name](cell, *args) for cell in arr])
    for got in _both_routes(arr, name, args):
        assert got.tolist() == numpys.tolist()
        assert all(type(cell) is str for cell in got.tolist())


@pytest.mark.parametrize(
    "arr, name, args",
    [
        (obj(1.5, None), "cast_float", ("x",)),
        (obj(2.0, "a", None), "cast_float", ("none",)),
        (obj("ab", 3), "upper", ()),
    ],
)
def test_numbers_beside_texts_are_written_as_numpy_writes_them(arr: np.ndarray, name: str, args: tuple) -> None:
    numpys = np.array([FUNCTIONS[name](cell, *args) for cell in arr])
    for got in _both_routes(arr, name, args):
        assert got.dtype == numpys.dtype and got.tolist() == numpys.tolist()


@pytest.mark.parametrize(
    "arr, name, args, want",
    [
        (obj("ab", None, "Cd"), "upper", (), ["AB", None, "CD"]),
        (obj("ab", None), "str_len", (), [2, None]),
        (obj("ab", None, "x"), "startswith", ("a",), [True, None, False]),
        (obj(None, "abc", 2.5), "find", ("b",), [None, 1, -1]),
        (np.array(["ab", "c"], dtype=object)[::-1], "str_len", (), [1, 2]),
    ],
)
def test_an_object_array_of_answers_holds_plain_values(arr: np.ndarray, name: str, args: tuple, want: list) -> None:
    assert _applied.one_call(arr.copy(), FUNCTIONS[name], args) is not None
    for got in _both_routes(arr, name, args):
        cells: list[Any] = got.tolist()
        assert cells == want
        assert [type(cell) for cell in cells] == [type(cell) for cell in want]
