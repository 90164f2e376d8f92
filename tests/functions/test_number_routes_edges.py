"""`apply` of `round` in one call against the walk over the cells under a caller's numpy error state, the
kernel that gathers its numpy doubles and nones, and the one-call routes of `apply`, the sorts and the CNPJ
functions kept off the per-cell calls they stand for."""

import sys

import numpy as np
import pytest

from zentrim.sdk.brutils.cnpj import CNPJ
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import logic
from zentrim.sdk.engines.expression.functions import miscellaneous as misc
from zentrim.sdk.engines.expression.functions import _apply_gathering
from zentrim.sdk.engines.expression.functions import list as lf
from zentrim.sdk.engines.expression.functions._kernels import list as kernels
from zentrim.sdk.engines.helpers import algorithms
from cells import obj
from comparisons import assert_same, assert_same_outcome, outcome


def walk(arr, *args):
    """`apply`'s route over the cells: the function called on each, the results gathered into one array."""
    return _apply_gathering.gathered(kernels.apply_each(arr, lf.get_functions()["round"], args))


@pytest.mark.parametrize("mode", ["ignore", "warn", "raise"])
@pytest.mark.parametrize(
    "column",
    [np.array([1e-300, 2.0, -3e-300]), obj(1e-300, None, "x", 3e-300, 7)],
    ids=["floats", "objects"],
)
def test_apply_round_reports_underflow_per_cell_as_the_walk(mode, column):
    # Rounding a tiny float to tens of places underflows: numpy reports it once per call, the walk once per cell.
    given = column.copy()
    with np.errstate(under=mode):
        want = outcome(walk, column, -15)
        got = outcome(lf.func_apply, column, "round", -15)
    assert_same_outcome(got, want, (mode, column))
    assert_same(column, given)


def test_apply_round_through_solve_warns_for_each_tiny_cell():
    with np.errstate(under="warn"), pytest.warns(RuntimeWarning) as caught:
        got = Expression().solve('apply(x, "round", -15)', {"x": obj(1e-300, None, 2e-300)})
    assert got == [0.0, None, 0.0]
    assert [str(warning.message) for warning in caught] == ["underflow encountered in divide"] * 2


@pytest.mark.parametrize(
    "values, missing, want",
    [
        (np.array([1.5, -0.0, 2.0]), np.array([False, False, True]), obj(np.float64(1.5), np.float64(-0.0), None)),
        (np.array([]), np.array([], dtype=bool), obj()),
        (np.array([1, 2]), np.array([False, True]), None),  # integers are no doubles
        (np.array([1.5, 2.0]), np.array([0, 1]), None),  # the gaps must be booleans
        (np.array([1.5, 2.0]), np.array([False]), None),  # nor of another length
        (np.array([[1.5]]), np.array([[False]]), None),
    ],
)
def test_double_scalars_gathers_numpy_doubles_and_nones(values, missing, want):
    got = kernels.double_scalars(values, missing)
    if want is None:
        assert got is None
    else:
        assert_same(got, want)


@pytest.mark.parametrize(
    "column", [np.array([2.5, np.nan, -1.0, 2.5]), np.array([3, -(2**63), 3, 2**63 - 1]), obj(2.5, None, -1.0, 2.5)]
)
def test_sorts_of_numbers_never_reach_the_sort_of_host_objects(monkeypatch, column):
    # A million numbers through pandas' object sort take seconds: numbers and nones stay with numpy.
    want = {
        "sort": algorithms.np_sort(column, "asc", "last"),
        "top": algorithms.np_sort(column, "desc", "last")[:2],
        "bottom": algorithms.np_sort(column, "asc", "last")[:2],
    }
    monkeypatch.setattr(algorithms, "pd", None)
    got = {"sort": lf.func_sort(column), "top": lf.func_top(column, 2), "bottom": lf.func_bottom(column, 2)}
    for name in want:
        assert_same(got[name], want[name])


@pytest.mark.parametrize(
    "column, walked",
    [
        (np.array([1.25, np.nan, -2.5]), False),
        (obj(1.25, None, -2.5), False),
        (obj(1.25, "x", None, 9, -2.5, 7)[::2], True),  # a view's cells are read by the walk
    ],
    ids=["floats", "objects", "strided objects"],
)
def test_apply_round_of_floats_and_nones_calls_no_walk(monkeypatch, column, walked):
    want = walk(column, 1)

    def refused(*args, **kwargs):
        raise AssertionError("walked cell by cell")

    if not walked:
        monkeypatch.setattr(kernels, "apply_each", refused)
    assert_same(lf.func_apply(column, "round", 1), want)


CNPJ_CODES = {vars(CNPJ)[name].__code__ for name in ("__init__", "sanitize", "normalize", "format")}
CNPJ_COLUMN = obj("12.345.678/0001-95", None, "aaaaaaaaaaaa00", "bad")
MIXED = obj(1.5, None, "", "ab", float("nan"), float("inf"))


@pytest.mark.parametrize(
    "call, codes, want",
    [
        (
            lambda: misc.func_sanitize_cnpj(CNPJ_COLUMN),
            CNPJ_CODES,
            ["12345678000195", None, "AAAAAAAAAAAA00", "00000000000BAD"],
        ),
        (
            lambda: misc.func_normalize_cnpj(CNPJ_COLUMN, False, "coerce"),
            CNPJ_CODES,
            ["12345678000195", None, "AAAAAAAAAAAA00", None],
        ),
        (
            lambda: misc.func_format_cnpj(CNPJ_COLUMN, "coerce"),
            CNPJ_CODES,
            ["12.345.678/0001-95", None, "AA.AAA.AAA/AAAA-00", None],
        ),
        (lambda: logic.func_is_empty(MIXED), {logic._is_empty_of_one.__code__}, [False, True, True, False, True, True]),
        (lambda: logic.func_is_in(obj("a", "x", ""), "abc"), {logic._is_in_of_one.__code__}, [True, False, True]),
    ],
    ids=["sanitize_cnpj", "normalize_cnpj", "format_cnpj", "is_empty", "is_in"],
)
def test_one_pass_routes_call_no_python_per_cell(call, codes, want):
    # The per-cell Python calls are the cost these passes spare over a million rows.
    called = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code in codes:
            called.append(frame.f_code.co_name)

    previous = sys.getprofile()
    sys.setprofile(profile)
    try:
        got = call()
    finally:
        sys.setprofile(previous)
    assert called == []
    assert got.tolist() == want
