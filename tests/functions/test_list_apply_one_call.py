"""``apply`` answered by one call of the applied function over the column, against the call per cell.

Every function of the registry is applied to columns of every form a caller
passes, and the answer compared with the walk that calls the function once per
cell and gathers the results: values, element types, the warnings and log
records in their order, and the first error. A deprecation notice is logged
once per call of ``apply``.
"""

import dis
import inspect
import math
import os
import re
import subprocess
import sys
import random
import warnings
from typing import Any

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime
from zentrim.core.log import DEPRECATED
from zentrim.sdk.engines.expression import _originals
from zentrim.sdk.engines.expression.functions import (
    _applied,
    _apply_gathering,
    _apply_marks,
    _apply_routes,
    _shared_math,
    base,
    string,
)
from zentrim.sdk.engines.expression.functions import list as list_functions
from zentrim.sdk.engines.expression.functions import math as math_functions
from zentrim.sdk.engines.expression.functions import miscellaneous as misc_functions

from cells import obj
from comparisons import library_records

FUNCTIONS = base.get_functions()

# Further arguments each function is applied with; () alone for the others.
ARGUMENTS: dict[str, list[tuple]] = {
    "center": [(6,), (3, "*")],
    "ljust": [(6, "-")],
    "rjust": [(5,)],
    "zfill": [(6,)],
    "endswith": [("b",), (None,)],
    "startswith": [("a",)],
    "find": [("b",), ("b", 1, 3)],
    "rfind": [("b",)],
    "replace": [("a", "XY"), ("b", "")],
    "expand_tabs": [(2,)],
    "cast_string": [("dflt",)],
    "str_slice": [(1,), (-3, None), (0, 4, 2)],
    "substring": [(1, 3)],
    "index": [("b",)],
    "rindex": [("b",)],
    "match": [("a.*",)],
    "regex": [("[a-z]+",)],
    "to_format": [("S",)],
    "to_date_format": [("%d/%m/%Y",)],
    "from_date_format": [("%Y%m%d",)],
    "cast_date": [("dflt",), (None, True)],
    "is_bday": [(None,)],
    "bizday_after_specific_day": [("20200115",)],
    "bizday_before_specific_weekday": [("MON", "20200115")],
    "nth_bizday": [(3, 2020)],
    "get_last_day_of_month": [(True,)],
    "at": [(0,), (-1,)],
    "round": [(2,)],
    "round_up": [(2,)],
    "round_down": [(1,)],
    "to_float_fixed": [(2,)],
    "power": [(2,), (0.5,), (-1,)],
    "clip": [(0.0, 1.0), (None, 2), (-1e308, None)],
    "cast_float": [(0.0,), ("x",), ()],
    # Limits of every kind: read, not-a-number, infinite, and none that reads as a limit.
    "scale": [(), (-2, 2.5), (-1, math.nan), (math.inf, np.float32(3)), ("a", 1), (None, 1)],
    # An array argument is taken whole by each cell's call.
    "is_substring": [("abc def Corp",), ("b",), (np.array(["ab", "x1 y"]),)],
    "has_substring": [("b",), ("",)],
    "dates_diff": [("20200115",), ("20200115", "B"), ("20200115", "M", "BR")],
    "date_delta": [(1,), (1, "B", "BR"), (-2, "M"), (1.5,)],
    "is_valid_cnpj": [(), (True,)],
    "is_valid_isin": [(), (False,)],
    "annualize": [(), (10.0, 360.0)],
    "vol_to_var": [(), ("0.99",)],
    "vol_to_cvar": [("0.90",)],
    "var_to_vol": [(), ("0.85",)],
    "str_concat": [(), ("-",), (1.5, None)],
    "conditional": [("yes", True, "no"), (), ("only",), (0, "no", 1.5, None)],
    "contains": [("a",)],
    "is_in": [("ab", 1.5)],
    "conditional_display": [(">", 1, 0)],
    "where": [(">", 1)],
    "count_where": [(">", 1)],
    "sum_where": [(">", 1)],
    "repeat": [(2,)],
    "tile": [(2,)],
    "shift": [(1,)],
    "apply": [("upper",)],
    "map": [(), (True,), (np.bool_(True), "x")],
    "trim": [(), ("f", "ab"), ("b", None), ("fb", 1.5)],
    "slice": [(), (1,), (-3, None), (0, 4, 2), (None, None, -1), ("x",), (0, 2, 0)],
}

# Functions whose answer is the moment or a random draw: compared by type alone.
UNSTABLE = {"now", "time", "today", "str_random", "generate_cnpj"}

TEXTS = ["ab", " Cd ", "", "x1", "ΐ", "a\x00", "12", "1.5", "abc def", "b\tb", "Corp", "ßa"]
DATE_TEXTS = ["20200131", "19000101", "00010101", "99991231", "21001231", "20000229", "20240315 12:30:45"]
DATES = [Date(2020, 1, 31), Date(1, 1, 1), Date(9999, 12, 31), Date(2000, 2, 29), DateTime(2024, 3, 15, 12, 30, 45)]
NUMBERS = [1.5, -2.0, 0.0, math.nan, math.inf, 1e300, 3, np.float64(2.25), np.int64(7), True]
ODD = [None, None, np.str_("np"), b"by", Date(2021, 6, 30), ["l"], np.array([1.5])]


def _columns(rng: random.Random) -> list[np.ndarray]:
    """Columns of every form a caller passes, drawn from the pools above."""

    def draw(pool: list, count: int) -> list:
        return [rng.choice(pool) for _ in range(count)]

    count = rng.randint(1, 7)
    texts = draw(TEXTS, count)
    date_texts = draw(DATE_TEXTS, count)
    columns = [
        obj(*texts),
        obj(*texts[:-1], None),
        np.array(texts),
        np.array(texts)[::-1],
        obj(*texts, *texts)[::2],
        obj(*date_texts),
        np.array(date_texts),
        obj(*date_texts[:-1], None),
        obj(*draw(DATES, count)),
        obj(*draw(TEXTS + DATE_TEXTS + NUMBERS + ODD, count + 2)),
        np.array([rng.uniform(-5, 5) for _ in range(count)]),
        np.array([rng.randint(-3, 40) for _ in range(count)]),
        np.array([rng.choice([1e300, -0.0, math.nan, -math.inf, 1e-7, 123456789.125, 0.1, 2.0]) for _ in range(count)]),
        np.array([rng.random() < 0.5 for _ in range(count)]),
        np.array([rng.uniform(-5, 5) for _ in range(count)], dtype=np.float32),
        np.array([rng.randint(0, 255) for _ in range(count)], dtype=np.uint8),
        obj(*draw(NUMBERS + [None], count)),
        # Host floats and nones alone, as a table's number column hands them over.
        obj(*draw([1.5, None, 1e16, 1e-5, -0.0, math.nan, math.inf, 123456789.125, 0.1, 2.0, 1e22, -7.0], count)),
        obj(*texts[:1], "x" * 3000),
        np.array(texts[:1]),
        # Texts too uneven for one array: one long among many short.
        obj(*draw(TEXTS, 12), "x" * 5000),
        obj(*draw(TEXTS, 12), None, "x" * 5000),
        np.array([*draw(TEXTS, 12), "y" * 5000]),
        # Nothing to call the function on.
        np.array([], dtype=object),
        np.array([]),
        np.array([], dtype="<U3"),
    ]
    return columns


def _outcome(run: Any) -> tuple[Any, list, list]:
    """What ``run()`` gives or raises, the warnings and the library's log records, in order."""
    with library_records() as kept:
        with warnings.catch_warnings(record=True) as seen, np.errstate(all="warn", under="ignore"):
            warnings.simplefilter("always")
            try:
                answer: Any = run()
            except Exception as error:  # the error is what is compared
                answer = (type(error), str(error))
    records = [(record.levelno, record.getMessage()) for record in kept]
    # The holidays package's notice of its next version comes once per process, at its first calendar,
    # whichever route builds it first: no route's own warning.
    own = [w for w in seen if not w.category.__module__.startswith("holidays")]
    return answer, [(w.category, str(w.message)) for w in own], records


def _per_cell(arr: np.ndarray, function: Any, args: tuple) -> np.ndarray:
    """The walk: the function once per cell, its results gathered as ``apply`` gathers them."""
    return _apply_gathering.gathered([function(cell, *args) for cell in arr])


def _once(records: list) -> list:
    """``records`` with each deprecation notice after its first left out."""
    kept, seen = [], set()
    for level, text in records:
        if level == DEPRECATED:
            if text in seen:
                continue
            seen.add(text)
        kept.append((level, text))
    return kept


def _same(got: Any, want: Any, stable: bool = True) -> bool:
    if type(got) is not type(want):
        return False
    if isinstance(want, tuple):
        return got == want
    if got.dtype != want.dtype or got.shape != want.shape:
        return False
    if not stable:
        return True
    if want.dtype == object:
        return all(_same_cell(g, w) for g, w in zip(got.reshape(-1).tolist(), want.reshape(-1).tolist(), strict=True))
    return bool(np.array_equal(got, want, equal_nan=want.dtype.kind in "fc"))


def _same_cell(got: Any, want: Any) -> bool:
    if type(got) is not type(want):
        return False
    if isinstance(want, np.ndarray):
        return _same(got, want)
    if isinstance(want, (float, np.floating)) and math.isnan(want):
        return math.isnan(got)
    return bool(got == want)


def _check_apply(name: str, arr: np.ndarray, args: tuple) -> None:
    function = FUNCTIONS[name]
    want, want_warnings, want_records = _outcome(lambda: _per_cell(arr.copy(), function, args))
    given = arr.copy()
    got, got_warnings, got_records = _outcome(lambda: list_functions.func_apply(given, name, *args))
    label = f"{name}{args} over {arr!r}"
    assert _same(got, want, stable=name not in UNSTABLE), f"{label}: {got!r} != {want!r}"
    assert got_warnings == want_warnings, label
    if name not in UNSTABLE:
        assert got_records == _once(want_records), label
    if name != "map":
        assert _same(given, arr), f"{label}: the column was changed"


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_apply_of_every_function_answers_as_its_call_per_cell(name: str) -> None:
    rng = random.Random(f"apply-{name}")
    for _ in range(3):
        for arr in _columns(rng):
            for args in ARGUMENTS.get(name, [()]):
                _check_apply(name, arr, args)


# --- which functions one call stands for -------------------------------------------


def _lifts_its_value_as_texts(function: Any) -> bool:
    """Whether ``function``'s own code hands its first parameter to ``string_vectorize`` as the data argument."""
    calls = any(
        instruction.opname == "LOAD_GLOBAL" and instruction.argval == "string_vectorize"
        for instruction in dis.get_instructions(function)
    )
    if function.__code__.co_argcount == 0:
        return False
    first = function.__code__.co_varnames[0]
    source = inspect.getsource(function)
    return calls and re.search(rf"string_vectorize\(\s*[\w.]+,\s*\w+,\s*{first}\b", source) is not None


def test_the_lifting_of_every_registry_function_is_read_from_how_it_is_lifted() -> None:
    lifted_as_texts = set()
    for name, function in FUNCTIONS.items():
        kind = _apply_routes.lifting_of(function)
        # The lifted function, or a wrapper in front of one that keeps its name.
        is_lifted = function.__qualname__ == "vectorize.<locals>.wrapper" and any(
            getattr(held, "__qualname__", "") == "vectorize.<locals>.wrapper"
            for held in (function, *_originals.held_cells(function))
        )
        marked = getattr(function, _apply_marks.ONE_CALL, False) is True
        assert (kind == _apply_routes.CELLS) == (is_lifted or marked), name
        if not is_lifted and _lifts_its_value_as_texts(function):
            lifted_as_texts.add(name)
        if kind == _apply_routes.TEXTS:
            assert function.__module__ == string.__name__, name
    texts = {name for name, function in FUNCTIONS.items() if _apply_routes.lifting_of(function) == _apply_routes.TEXTS}
    # Every function lifted by ``string_vectorize`` but ``group_by``, which
    # lifts its labels to group them.
    assert lifted_as_texts == texts | {"group_by"}
    assert texts == set(_apply_routes._TEXT_ROUTINES)


def _without_route_or_reason(functions: dict) -> list[str]:
    """The functions of ``functions`` that take an argument and have neither a one-call route nor a stated reason
    for ``apply`` to walk them; and those with both."""
    unsaid = []
    for name, function in functions.items():
        if not inspect.signature(function).parameters:
            continue
        routed = (
            _apply_routes.lifting_of(function) is not None or _shared_math.whole_array_form(function, ()) is not None
        )
        reason = getattr(function, _apply_marks.WALKED_BECAUSE, None)
        if routed == (isinstance(reason, str) and len(reason) > 0):
            unsaid.append(name)
    return unsaid


def test_every_registry_function_that_takes_a_column_has_a_route_or_a_reason(library: Any) -> None:
    assert _without_route_or_reason(FUNCTIONS) == []

    def func_added(value: Any) -> Any:
        return value

    def func_no_column() -> int:
        return 1

    library(added=func_added, no_column=func_no_column)
    assert _without_route_or_reason(base.get_functions()) == ["added"]
    _apply_marks.walked_per_cell("said beside it")(func_added)
    assert _without_route_or_reason(base.get_functions()) == []
    # A route and a reason at once contradict each other.
    _apply_marks.answers_each_cell(func_added)
    assert _without_route_or_reason(base.get_functions()) == ["added"]


@pytest.mark.parametrize(
    "name, arr, args",
    [
        ("upper", obj("ab", "Cd"), ()),
        ("upper", obj("ab", None, 3.5, "x"), ()),
        ("strip", np.array([" a ", "b  "]), ()),
        ("str_len", np.array(["ab", "c"])[::-1], ()),
        ("get_year", obj("20200131", "19000101", None), ()),
        ("is_bday", np.array(["20200131", "20200201"]), ()),
        ("substring", obj("abcdef", "xy"), (1, 3)),
        ("to_iso_format", obj(Date(2020, 1, 31), None), ()),
        # Texts too uneven for one array, without the trailing NULs numpy's array of them drops.
        ("str_slice", obj(*["a\x00"] * 10, "b" * 3000), (0,)),
        # Nones alone: the silent answer on a none in every cell.
        ("upper", obj(None, None, None), ()),
        ("cast_string", obj(None, None), ("dflt",)),
        ("str_len", obj(None), ()),
        # Each cell picks an argument by its truth, as Python's bool reads it.
        ("conditional", np.array([1.5, 0.0, math.nan, -0.0]), ()),
        ("conditional", obj("", "a", None, 0.0, 2, Date(2020, 1, 31)), ("yes", 0, "dflt")),
        ("conditional", np.array(["", "x", "0"]), ("yes", "no")),
        ("conditional", np.array([0, 3, 0]), ("yes", None, 1.5, "no")),
        ("conditional", np.array([False, True]), (7, 0, 8)),
        ("conditional", np.array([0.0, -0.0]), ("yes", "no")),
        ("conditional", np.array(["", ""]), ("yes", 0, "no")),
        # The one argument after the cell is the answer, no truth read.
        ("conditional", obj("", None, 0.0), ("only",)),
        # A cell that is its own answer, and a text's characters sliced, as the walk gathers them.
        ("map", obj(1.5, None, "a", Date(2020, 1, 31)), ()),
        ("global", obj(np.float64(1.5), None, "a", np.str_("b"), np.int64(3), True), ()),
        ("first_day", obj("ab", None, "c" * 3000), ()),
        ("display", obj(1.5, None, 2.5)[::2], ()),
        ("conditional", obj(np.bool_(False), None, Date(2020, 1, 31)), ()),
        ("global", np.array(["ab", "c", ""], dtype="<U8"), ()),
        ("display", np.array(["ab", "c"]), ()),
        ("map", np.array(["ab", "c", "xyz"])[:2], (True,)),
        ("trim", obj("ab", "", "a\x00"), ("f", "ab")),
        ("trim", np.array(["ab", "c", "xyz"])[:2], ()),
        ("slice", np.array(["abcdef", "xy"]), (1, None, 2)),
        ("slice", obj("a\x00b", "xyz", ""), (-2,)),
        # Bounds past any machine integer, which slice each text as Python does.
        ("slice", np.array(["abc", "de"]), (10**30,)),
        ("slice", np.array(["abc", "de"]), (-(10**30), 2, 10**20)),
        # One cell, its slice narrower than the column's texts.
        ("slice", np.array(["abcdef", "xy"])[:1], (1, 3)),
        # Floats alone, or beside cells of other kinds answered by their own calls.
        ("power", np.array([1.5, -2.0, math.nan, 1e10]), (2,)),
        ("power", obj(1.5, None, 3, "4", -0.0), (0,)),
        ("cast_float", obj(1.5, None, math.inf, 2), (None,)),
        ("cast_float", np.array([1.5, math.nan]), ("x",)),
        # Each cell alone a group of one, scaled to the limit of its side; a text of a number by its own call.
        ("scale", np.array([-1e-300, 0.0, -0.0, math.nan, -math.inf, math.inf, 5.0]), (-2, 3)),
        ("scale", obj("Acme", None, "-3", "-0", " 4 ", -2.5, 1e300, "", 7), ()),
        ("scale", np.array(["Acme", "-1e400", "-1", "nan"]), (-5, math.nan)),
        ("scale", np.array([-1.0, 2.0]), (math.nan, 1)),
        ("scale", obj(Date(2020, 1, 31), -1.0, np.int64(-3), True), (0, 1)),
    ],
)
def test_one_call_answers_the_columns_a_caller_passes(name: str, arr: np.ndarray, args: tuple) -> None:
    function = FUNCTIONS[name]
    answered = _applied.one_call(arr, function, args)
    assert answered is not None
    assert _same(answered, _per_cell(arr, function, args))
    # A new array, as the walk gathers one: never the caller's column itself.
    assert not np.may_share_memory(answered, arr)


@pytest.mark.parametrize(
    "conditions, arr",
    [
        # Overflow, a negative number's root and division by zero, each reported at its own cell.
        ({"over": "warn", "invalid": "warn", "divide": "warn"}, np.array([1e300, 2.0, -1e300, 3.0])),
        ({"over": "warn", "invalid": "warn", "divide": "warn"}, obj(1e300, None, 0.0, 7, -4.0)),
        # An infinity's root is no number: reported at its own cell, as a finite negative one's is.
        ({"invalid": "warn"}, np.array([-math.inf, 4.0, -2.0, math.inf, math.nan])),
        ({"invalid": "warn"}, obj(-math.inf, None, "x", -2.0)),
        # A tiny float's square underflows, reported where the caller asks for it, beside an overflow.
        ({"over": "warn", "under": "warn"}, np.array([1e-160, 1e300, 1.0, 1e-200])),
        ({"over": "ignore", "under": "ignore"}, np.array([1e-160, 1e300, 1.0])),
        # Raised at the first cell that meets it.
        ({"over": "raise"}, np.array([1.0, 1e300, 1e301])),
    ],
)
@pytest.mark.parametrize("exponent", [2, 0.5, -1])
def test_a_float_cells_condition_is_reported_as_the_walk_reports_it(
    conditions: dict, arr: np.ndarray, exponent: float
) -> None:
    def outcome(run: Any) -> tuple[Any, list]:
        with warnings.catch_warnings(record=True) as seen, np.errstate(**conditions):
            warnings.simplefilter("always")
            try:
                answer: Any = run()
            except FloatingPointError as error:
                answer = (type(error), str(error))
        return answer, [str(w.message) for w in seen]

    got, got_warnings = outcome(lambda: list_functions.func_apply(arr, "power", exponent))
    want, want_warnings = outcome(lambda: _per_cell(arr, FUNCTIONS["power"], (exponent,)))
    assert _same(got, want), (got, want)
    assert got_warnings == want_warnings


@pytest.mark.parametrize("mode", ["call", "log", "print"])
def test_a_float_cells_condition_reaches_a_callers_own_handler_at_each_cell(
    mode: str, capfd: pytest.CaptureFixture
) -> None:
    arr = obj(1e300, None, 2.0, -1e300, 1e-200)

    def handled(run: Any) -> tuple[Any, list]:
        seen: list = []

        class Log:
            def write(self, message: str) -> None:
                seen.append(message)

        handler = (lambda kind, flag: seen.append(kind)) if mode == "call" else Log()
        capfd.readouterr()
        with np.errstate(all=mode, call=handler):
            answer = run()
        # numpy prints its notice to the standard error stream itself.
        printed = capfd.readouterr()
        return answer, seen + printed.out.splitlines() + printed.err.splitlines()

    got, got_seen = handled(lambda: list_functions.func_apply(arr, "power", 2))
    want, want_seen = handled(lambda: _per_cell(arr, FUNCTIONS["power"], (2,)))
    assert _same(got, want)
    assert got_seen == want_seen and len(want_seen) == 3


class _Incomparable:
    """A value that refuses to be compared or written as a text, as a caller's own object may."""

    def __ne__(self, other: object) -> bool:
        raise ValueError("not comparable")

    def __str__(self) -> str:
        raise ValueError("no text")

    __hash__ = object.__hash__


@pytest.mark.parametrize(
    "name, arr, args",
    [
        # Rows and sub-arrays are walked by the lifting, not taken whole.
        ("get_year", np.array([["20200131"], ["20200201"]]), ()),
        ("get_year", obj(np.array(["20200131"]), "20200201"), ()),
        # Nothing to call it on, and a function no lifting answers per cell.
        ("upper", np.array([], dtype=object), ()),
        ("len", obj("ab", "cd"), ()),
        ("cumsum", np.array([1.0, 2.0]), ()),
        # No float among the cells; a truth numpy's cast does not read as the host does.
        ("power", obj("2", 3), (2,)),
        ("conditional", np.array(["2020-01-31"], dtype="datetime64[D]"), ("yes", "no")),
        # A cell that is no text cannot be sliced or cut; a mask paired with a value assigns into each cell.
        ("trim", obj("ab", None), ()),
        ("trim", obj("ab", "c"), ("fb", _Incomparable())),
        ("trim", np.array(["ab", "c"]), (_Incomparable(),)),
        ("slice", obj("ab", 3), (1,)),
        ("slice", np.array(["ab"]), (0, 1, 0)),
        ("map", obj("ab", "cd"), (True, "x")),
        # A list or an array among the cells of a function that hands its column back, or of a column form.
        ("global", obj("ab", ["l"], None), ()),
        ("display", obj(np.array([1.5, 2.5]), 1.0), ()),
        ("map", obj(1.0, ["l"]), ()),
        ("conditional", obj(None, np.array([1.5])), ()),
        ("conditional", obj(["l"], 0.0), ("yes", "no")),
        ("conditional", obj(np.array([1, 2]), 1.0), ("yes", "no")),
        ("scale", obj(1.0, [1.0, -2.0], "x"), ()),
        ("scale", obj(np.array([1.0]), -1.0, [2.0]), (-2, 2)),
        # numpy's bytes handed back: the walk's array of them is as wide as the longest, each weighed by its length.
        ("global", np.array([b"a", b"bcd"], dtype="S8"), ()),
        ("map", np.array([b"a\x00", b""], dtype="S3"), ()),
        ("conditional", np.array([b"ab"], dtype="S4"), ()),
    ],
)
def test_one_call_declines_what_it_cannot_answer_as_the_walk(name: str, arr: np.ndarray, args: tuple) -> None:
    assert _applied.one_call(arr, FUNCTIONS[name], args) is None
    got, _, _ = _outcome(lambda: list_functions.func_apply(arr, name, *args))
    want, _, _ = _outcome(lambda: _per_cell(arr, FUNCTIONS[name], args))
    assert _same(got, want)


@pytest.mark.parametrize(
    "arr, args",
    [
        # The first cell whose own call raises raises, after the cells before it.
        (obj(1.0, "x", 2**70, -1.0, 2**71), ()),
        # A limit no call reads raises at the first cell, whatever it holds.
        (obj(2**70, 1.0), ("a", 1)),
        (obj(2**70, 1.0), (None, 1)),
        (np.array(["x", "y"]), (1, None)),
        (np.array([1.0, -1.0]), (-1, 1, 2)),
    ],
)
def test_scale_of_each_cell_raises_as_the_walk(arr: np.ndarray, args: tuple) -> None:
    _check_apply("scale", arr, args)


# Sequences of one length, whose answers gather into rows: only the walk makes those.
@pytest.mark.parametrize("arr", [obj((1, 2)), obj((1, 2), (-3, 4)), obj(range(3), memoryview(b"12x"))])
def test_scale_leaves_a_cell_its_own_call_answers_with_an_array_to_the_walk_before_calling_it(arr: np.ndarray) -> None:
    # Beside infinite limits such a cell's own call warns: once, by the walk alone.
    _check_apply("scale", arr, (-math.inf, math.inf))


# --- standing aside -----------------------------------------------------------------


@pytest.mark.parametrize(
    "name, owner, attr, arr",
    [
        ("upper", np.char, "upper", obj("ab", "cd")),
        ("str_len", string, "_typed", np.array(["ab", "c"])),
        ("get_year", base, "_native", obj("20200131", "20210101")),
        # A class's method the routes read, bound anew at every read.
        ("get_year", Date, "strptime", obj("20200131", "20210101")),
    ],
)
def test_a_replaced_name_the_route_reads_is_called_for_every_cell(
    name: str, owner: Any, attr: str, arr: np.ndarray, monkeypatch: pytest.MonkeyPatch
) -> None:
    original = getattr(owner, attr)
    calls = []

    if callable(original) and not isinstance(original, type(np)):

        def spy(*args: Any, **kwargs: Any) -> Any:
            calls.append(args)
            return original(*args, **kwargs)

        monkeypatch.setattr(owner, attr, spy)
    else:

        class Spy:
            def __getattr__(self, item: str) -> Any:
                calls.append(item)
                return getattr(original, item)

        monkeypatch.setattr(owner, attr, Spy())
    got = list_functions.func_apply(arr, name)
    assert len(calls) >= len(arr)
    monkeypatch.undo()
    assert _same(got, _per_cell(arr, FUNCTIONS[name], ()))


@pytest.mark.parametrize(
    "name, owner, attr, replacement, arr, args",
    [
        ("map", _apply_gathering, "cells_themselves", lambda column: column[::-1].copy(), np.array([1.5, 2.5]), ()),
        ("trim", _apply_gathering, "texts_alone", lambda column: True, obj("ab", None), ()),
        (
            "conditional",
            misc_functions,
            "func_conditional",
            lambda *args: "replaced",
            np.array([0.0, 1.0]),
            ("y", 0, "n"),
        ),
        # The function its column form calls on a cell of each side, and the scaling that function calls.
        ("scale", math_functions, "func_scale", lambda value, *limits: value, np.array([-1.0, 2.0]), ()),
        ("scale", math_functions, "scale", lambda column, lower, upper: column * 0.0, obj("ab", -3.0), (-2, 2)),
    ],
)
def test_a_replaced_name_a_column_form_reads_leaves_each_cell_to_its_own_call(
    name: str, owner: Any, attr: str, replacement: Any, arr: np.ndarray, args: tuple, monkeypatch: pytest.MonkeyPatch
) -> None:
    # The routes recorded before the name is replaced, as a caller's earlier formulas record them.
    assert _apply_routes.route_of(FUNCTIONS[name]) is not None
    monkeypatch.setattr(owner, attr, replacement)
    assert _applied.one_call(arr, FUNCTIONS[name], args) is None
    got, _, _ = _outcome(lambda: list_functions.func_apply(arr, name, *args))
    want, _, _ = _outcome(lambda: _per_cell(arr, FUNCTIONS[name], args))
    assert _same(got, want)


def test_a_replaced_registry_entry_is_called_for_every_cell(monkeypatch: pytest.MonkeyPatch) -> None:
    calls = []

    def upper(value: Any) -> Any:
        calls.append(value)
        return string.func_upper(value)

    monkeypatch.setitem(FUNCTIONS, "upper", upper)
    assert list_functions.func_apply(obj("ab", "cd"), "upper").tolist() == ["AB", "CD"]
    assert calls == ["ab", "cd"]


# --- deprecation notices ------------------------------------------------------------


@pytest.mark.parametrize(
    "name, arr, args, notices",
    [
        ("round_up", np.array([1.234, 2.345, 3.0]), (2,), 1),
        ("round_down", obj(1.25, None, 3), (1,), 1),
        ("display", obj("a", "b", "c"), (), 1),
        ("to_upper", obj("a", "b"), (), 1),
        ("substring", obj("abc", "def", None), (0, 2), 1),
        ("days_range", obj("20200101", "20200201"), ("20200301",), 1),
        # An error at the first cell ends the walk after its notice.
        ("to_float_fixed", obj("x", 1.0), ("bad",), 1),
        ("upper", obj("a", "b"), (), 0),
    ],
)
def test_a_deprecated_function_is_noted_once_per_call_of_apply(
    name: str, arr: np.ndarray, args: tuple, notices: int
) -> None:
    for _ in range(2):
        _, _, records = _outcome(lambda: list_functions.func_apply(arr, name, *args))
        assert sum(level == DEPRECATED for level, _ in records) == notices


def test_nested_calls_of_apply_each_note_once() -> None:
    arr = obj(obj(1.5, 2.5), obj(3.5))
    _, _, records = _outcome(lambda: list_functions.func_apply(arr, "apply", "round_up", 1))
    # The outer walk calls ``apply`` once per cell; each of those notes once.
    assert sum(level == DEPRECATED for level, _ in records) == 2


def test_notices_outside_apply_are_left_as_they_are() -> None:
    _, _, records = _outcome(
        lambda: [FUNCTIONS["display"](1) for _ in range(3)] + [list_functions.func_apply(obj(1, 2), "display")]
    )
    assert sum(level == DEPRECATED for level, _ in records) == 4


# --- the repetition limit -----------------------------------------------------------

# Each column and function with the limits around where the walk refuses its
# results outright, refuses them before the allowance the data given earns,
# and answers.
BOUNDED = [
    # Ten texts of 10 characters for the 10 given: past 19 + 80, not past 20 + 80.
    ("zfill", np.array(["a"] * 10), (10,), [0, 19, 20, 100, 1000]),
    # Nine texts of 12 and a none, past 28 + 80.
    ("center", obj(*["ab"] * 9, None), (12,), [0, 28, 29, 109]),
    # Texts of 17 characters and cells whose own call logs: the records
    # written are the walk's, up to the cell it refuses at.
    ("to_date_format", obj("20200131", "bad", *["20200229"] * 7, None), ("%Y-%m-%d %A",), [0, 50, 60, 1000]),
]


@pytest.mark.parametrize("name, arr, args, limits", BOUNDED)
def test_one_call_is_bounded_as_the_walk_is(size_limit, name: str, arr: np.ndarray, args: tuple, limits: list) -> None:
    function = FUNCTIONS[name]
    answered = 0
    for limit in limits:
        size_limit(limit)
        want = _outcome(lambda: list_functions._applied_per_cell(arr.copy(), function, args))
        got = _outcome(lambda: list_functions.func_apply(arr.copy(), name, *args))
        assert _same(got[0], want[0]), (limit, got[0], want[0])
        assert got[1:] == want[1:], limit
        if isinstance(want[0], np.ndarray):
            # Answered by the one call, within the allowance too.
            assert _applied.one_call(arr.copy(), function, args) is not None, limit
            answered += 1
    assert 0 < answered < len(limits)


@pytest.mark.parametrize("name, args", [("get_year", (1,)), ("upper", (1,)), ("str_slice", (1, 2, 3, 4, 5))])
def test_an_empty_column_calls_nothing_whatever_the_arguments(name: str, args: tuple) -> None:
    got = list_functions.func_apply(np.array([], dtype=object), name, *args)
    assert got.dtype == np.float64 and got.shape == (0,)


# Called on its own, each call of the walk is weighed against its own cell:
# a result past the bare limit that a short cell cannot earn is refused by
# the function itself, whatever the rest of the column holds.
OWN_CELLS = [
    ("ljust", np.array(["abcdefgh", "ab"]), (20,)),
    ("zfill", np.array(["abcdefgh", "ab"]), (20,)),
    ("rjust", np.array(["abcdefgh", "ab"])[::-1], (20,)),
    ("center", np.array(["abcdefgh", "ab", "abcdef"]), (20,)),
    ("ljust", obj("abcdefgh", "ab", None), (20,)),
    ("zfill", obj("abcdefgh", "ab"), (20,)),
]


@pytest.mark.parametrize("name, arr, args", OWN_CELLS)
@pytest.mark.parametrize("limit", [0, 3, 5, 16, 19, 20, 100])
def test_apply_called_on_its_own_refuses_as_each_call_does(
    size_limit, name: str, arr: np.ndarray, args: tuple, limit: int
) -> None:
    size_limit(limit)
    function = FUNCTIONS[name]
    want = _outcome(lambda: list_functions._applied_per_cell(arr.copy(), function, args))
    got = _outcome(lambda: list_functions.func_apply(arr.copy(), name, *args))
    assert _same(got[0], want[0]), (got[0], want[0])
    assert got[1:] == want[1:]
    if limit >= 20 and arr.dtype.kind == "U":
        # Within the bare limit the one call answers.
        assert _applied.one_call(arr.copy(), function, args) is not None


@pytest.mark.parametrize(
    "name, arr, args",
    [
        ("upper", obj("ab", None, "cd"), ()),
        ("upper", np.array(["ab", "cd"]), ()),
        ("get_year", obj("20200131", "x", None), ()),
        ("str_slice", np.array(["abc", "de"]), (1,)),
    ],
)
def test_a_replaced_cast_gathers_the_walks_list(
    monkeypatch: pytest.MonkeyPatch, name: str, arr: np.ndarray, args: tuple
) -> None:
    function = FUNCTIONS[name]
    walked = [function(cell, *args) for cell in arr]
    gathered = []

    def cast(value: Any) -> np.ndarray:
        gathered.append(value)
        return np.array(value, dtype=object)

    monkeypatch.setattr(list_functions, "cast_np_array", cast)
    got = list_functions.func_apply(arr.copy(), name, *args)
    assert len(gathered) == 1
    assert [type(cell) for cell in gathered[0]] == [type(cell) for cell in walked]
    assert gathered[0] == walked
    assert got.dtype == object and got.tolist() == walked


# The miscellaneous module imports the others, and so the routes, midway through its own lines; the math module
# imports scale's column form at its top, which reads the math module.
@pytest.mark.parametrize("first", ["miscellaneous", "math", "_scale_cells"])
def test_routes_recorded_whatever_module_is_imported_first(first: str) -> None:
    code = (
        f"import zentrim.sdk.engines.expression.functions.{first}\n"
        "from zentrim.sdk.engines.expression.functions import _apply_routes, miscellaneous, list as lists, math\n"
        "assert _apply_routes.route_of(miscellaneous.func_conditional) is not None\n"
        "assert _apply_routes.route_of(math.func_scale) is not None\n"
        "names = {name for _, name, _ in _apply_routes.route_of(lists.func_trim).watched.names}\n"
        "assert 'texts_alone' in names, names\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
