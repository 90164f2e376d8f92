"""How ``apply`` gathers its results, the walk and the one call over a column alike: numpy's array of the results
per cell, texts too uneven for one array kept as host texts without the trailing NULs numpy drops, and an object
array's cells as plain values."""

import os
import random
import subprocess
import sys
from typing import Any

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.expression.functions import _applied, _width_rule, base
from zentrim.sdk.engines.expression.functions._kernels import list as _kernels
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


# --- the kernels the gathering and the weighing share with the walk -------------------------------------------

_SCALAR_POOL = [
    np.str_("np"),
    np.bytes_(b"b"),
    np.True_,
    np.int8(-3),
    np.uint64(2**64 - 1),
    np.float32(1.5),
    np.float64("nan"),
    np.datetime64("2020-01-01"),
    np.complex128(1j),
    "host",
    1.5,
    7,
    None,
    [1],
    np.array([2.0]),
]


def test_plain_cells_answers_as_item_of_each_numpy_scalar() -> None:
    rng = random.Random("plain-cells")
    for _ in range(300):
        cells = [rng.choice(_SCALAR_POOL) for _ in range(rng.randint(0, 8))]
        arr = np.empty(len(cells), dtype=object)
        arr[:] = cells
        given = arr.copy()
        want = [
            cell.item() if isinstance(cell, (np.str_, np.bytes_, np.bool_, np.integer, np.floating)) else cell
            for cell in cells
        ]
        got = _kernels.plain_cells(arr)
        assert got is not None
        assert [type(cell) for cell in got.tolist()] == [type(cell) for cell in want]
        assert (got is arr) == (want == cells and all(type(a) is type(b) for a, b in zip(want, cells, strict=True)))
        assert all(a is b for a, b in zip(arr.tolist(), given.tolist(), strict=True)), "the caller's cells changed"
    assert _kernels.plain_cells(np.array([1.0])) is None
    assert _kernels.plain_cells(np.empty((2, 2), dtype=object)) is None


def _walk_refusal_reference(made: list[int], read: list[int], texts_alone: bool, most: int) -> Any:
    """The walk's weighing, written out: the size at which it refuses, or None."""
    total = given = widest = 0
    for size, element in zip(made, read, strict=True):
        total += size
        given += element
        if total > most and total > given:
            return total
        widest = max(widest, size)
    if texts_alone and _width_rule.fits_fixed_width(len(made), max(widest, 1), total):
        size = len(made) * widest
        if size > most and size > given:
            return size
    return None


def test_walk_refusal_weighs_as_the_walk_does() -> None:
    rng = random.Random("walk-refusal")
    for _ in range(2000):
        count = rng.randint(0, 12)
        made = [rng.choice([0, 1, 2, 5, 40, 3000]) for _ in range(count)]
        read = [rng.choice([0, 1, 3, 8, 50]) for _ in range(count)]
        texts_alone = rng.random() < 0.5
        most = rng.choice([0, 1, 10, 60, 500, 5000, 10**6])
        got = _kernels.walk_refusal(np.array(made, dtype=np.int64), np.array(read, dtype=np.int64), texts_alone, most)
        assert got == _walk_refusal_reference(made, read, texts_alone, most), (made, read, texts_alone, most)
    # The elements the walk read are weighed the same way from the results of one call over them.
    texts = [rng.choice(["", "ab", "x" * 30]) for _ in range(50)]
    walked = _kernels.apply_each(np.array(texts, dtype=object), str.upper, (), 40)
    refused = _kernels.walk_refusal(
        np.array([len(text) for text in texts], dtype=np.int64),
        np.array([len(t) for t in texts], dtype=np.int64),
        True,
        40,
    )
    assert walked == refused or (isinstance(walked, list) and refused is None)
    assert _kernels.walk_refusal(np.zeros(2, dtype=np.int64), np.zeros(3, dtype=np.int64), False, 1) is None


def test_keeps_its_cells_only_where_numpy_keeps_them() -> None:
    rng = random.Random("keeps-its-cells")
    pool = [None, "a", 1.5, 3, True, np.float64(2.5), np.str_("s"), Date(2020, 1, 31), DateTime(2021, 2, 3, 4, 5, 6)]
    odd = [(1, 2), [1], np.array([1.0]), b"by", bytearray(b"x"), {"k": 1}]
    for _ in range(500):
        cells = [rng.choice(pool + (odd if rng.random() < 0.3 else [])) for _ in range(rng.randint(0, 6))]
        arr = np.empty(len(cells), dtype=object)
        arr[:] = cells
        if _kernels.keeps_its_cells(arr):
            numpys = np.array(cells)
            assert numpys.dtype == object and all(a is b for a, b in zip(numpys.tolist(), cells, strict=True)), cells


def test_result_cells_reads_sizes_texts_kept_and_plain_cells_in_one_pass() -> None:
    rng = random.Random("result-cells")
    pool = [None, "", "a", "xyz" * 7, 1.5, 3, True, np.float64(2.5), np.str_("st"), b"by", Date(2020, 1, 31)]
    odd = [[1], np.array(["ab", "c"]), (1, 2), {"k": 1}, bytearray(b"xy")]
    for _ in range(600):
        cells = [rng.choice(pool + (odd if rng.random() < 0.3 else [])) for _ in range(rng.randint(0, 7))]
        arr = np.empty(len(cells), dtype=object)
        arr[:] = cells
        given = arr.copy()
        fresh = rng.random() < 0.5
        sizes, texts_alone, keeps, plain = _kernels.result_cells(arr, fresh)
        if any(isinstance(cell, (list, np.ndarray)) for cell in cells):
            assert sizes is None and plain is None, cells
            continue
        want_plain = [
            cell.item() if isinstance(cell, (np.str_, np.bytes_, np.bool_, np.integer, np.floating)) else cell
            for cell in cells
        ]
        assert [type(cell) for cell in plain.tolist()] == [type(cell) for cell in want_plain], cells
        assert plain.tolist() == want_plain, cells
        # The array itself where nothing is replaced (unless a new one is asked for), and the caller's cells left
        # as they were.
        kept_as_they_are = all(type(a) is type(b) for a, b in zip(want_plain, cells, strict=True))
        assert (plain is arr) == (kept_as_they_are and not fresh), cells
        assert plain is arr or not np.may_share_memory(plain, arr), cells
        assert all(a is b for a, b in zip(arr.tolist(), given.tolist(), strict=True)), cells
        want = [len(cell) if isinstance(cell, (str, bytes)) else 1 for cell in cells]
        assert sizes.dtype == np.int64 and sizes.tolist() == want, cells
        assert texts_alone == all(isinstance(cell, str) for cell in cells), cells
        assert keeps == bool(_kernels.keeps_its_cells(arr)), cells
        if keeps:
            numpys = np.array(cells)
            assert numpys.dtype == object and all(a is b for a, b in zip(numpys.tolist(), cells, strict=True)), cells
    assert _kernels.result_cells(np.array(["a"])) is None
    assert _kernels.result_cells(np.empty(3, dtype=object)[::2]) is None
    # A new array given up at a list holds no reference to the cells it was filled with.
    cell = float("1.25")
    held = sys.getrefcount(cell)
    assert _kernels.result_cells(obj(cell, np.float64(2.5), [1], cell), True)[3] is None
    assert sys.getrefcount(cell) == held
    read = _kernels.result_cells(obj(cell, None, cell), True)
    assert sys.getrefcount(cell) == held + 2
    del read
    assert sys.getrefcount(cell) == held


class _Unreadable(np.float64):
    """numpy's float whose host value cannot be read, as a caller's own subclass may refuse."""

    def item(self, *args: Any) -> Any:
        raise ValueError("no host value")


@pytest.mark.parametrize("fresh", [False, True])
def test_result_cells_raises_a_cells_refusal_to_be_read_and_keeps_no_cell(fresh: bool) -> None:
    cell = float("1.25")
    held = sys.getrefcount(cell)
    with pytest.raises(ValueError, match="no host value"):
        _kernels.result_cells(obj(cell, np.float64(2.5), _Unreadable(3.5), cell), fresh)
    assert sys.getrefcount(cell) == held
    # apply of a function that hands its column back raises it as the walk's gathering does.
    with pytest.raises(ValueError, match="no host value"):
        list_functions.func_apply(obj(cell, _Unreadable(3.5)), "global")


def test_result_cells_reads_a_cell_before_its_own_code_runs() -> None:
    # A caller's scalar whose host value empties the column frees itself once read; the host's debug allocator
    # overwrites what is freed, so a length read afterwards shows.
    code = (
        "import numpy as np\n"
        "from zentrim.sdk.engines.expression.functions._kernels import list as kernels\n"
        "column = np.empty(2, dtype=object)\n"
        "class Emptying(np.str_):\n"
        "    def item(self):\n"
        "        column[:] = None\n"
        "        return 'x'\n"
        "column[:] = [Emptying('abc'), Emptying('de')]\n"
        "sizes, _, _, plain = kernels.result_cells(column, True)\n"
        "assert sizes.tolist() == [3, 1] and plain.tolist() == ['x', None], (sizes, plain)\n"
    )
    env = {**os.environ, "PYTHONMALLOC": "debug"}
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("name", ["display", "first_day", "global"])
@pytest.mark.parametrize(
    "arr", [obj("a", None, Date(2020, 1, 31)), np.array(["a", "bc"]), np.array([1.5, 2.0]), np.array([3, 4])]
)
def test_an_answer_of_the_callers_own_cells_is_a_new_array(name: str, arr: np.ndarray) -> None:
    first = arr[0]
    got = list_functions.func_apply(arr, name)
    assert got is not arr and not np.may_share_memory(got, arr)
    got[0] = got[1]
    assert arr[0] == first
