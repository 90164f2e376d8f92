import math

import numpy as np
import pytest

from zentrim.sdk.engines.helpers import mathematical as m
from zentrim.sdk.engines.helpers.mathematical import (
    NORM_PPF,
    annualize,
    float_equals,
    is_finite,
    is_infinite,
    scale,
    var_to_vol,
    vol_to_cvar,
    vol_to_var,
)

LEVELS = ["0.85", "0.90", "0.95", "0.96", "0.97", "0.98", "0.99"]


def test_norm_ppf_table_is_exact_and_ordered():
    assert list(NORM_PPF) == LEVELS
    assert NORM_PPF == {
        "0.85": 1.0364333894937898,
        "0.90": 1.2815515655446004,
        "0.95": 1.6448536269514722,
        "0.96": 1.7506860712521692,
        "0.97": 1.8807936081512509,
        "0.98": 2.0537489106318225,
        "0.99": 2.3263478740408408,
    }


# Recorded digits of the three conversions of 1.5 (-1.5 for var_to_vol) at every level.
@pytest.mark.parametrize(
    "level, var, vol, cvar",
    [
        ("0.85", -1.5546500842406847, 1.4472710115337208, -2.331587752536822),
        ("0.90", -1.9223273483169006, 1.1704562191085688, -2.6324749789873034),
        ("0.95", -2.467280440427208, 0.9119352478676537, -3.0940692112611394),
        ("0.96", -2.6260291068782537, 0.8568069539315708, -3.2315165259742997),
        ("0.97", -2.8211904122268763, 0.7975356750996423, -3.4020975708221037),
        ("0.98", -3.0806233659477336, 0.7303716594734723, -3.631360191055652),
        ("0.99", -3.489521811061261, 0.6447874871759899, -3.9978213305187085),
    ],
)
def test_risk_conversions_recorded_digits_at_every_level(level, var, vol, cvar):
    assert vol_to_var(1.5, level) == var
    assert var_to_vol(-1.5, level) == vol
    assert vol_to_cvar(1.5, level) == cvar


# ---------------------------------------------------------------- float_equals
@pytest.mark.parametrize(
    "a, b, kwargs, expected",
    [
        (1.0, 1.0, {}, True),
        (-5.5, -5.5, {}, True),
        (1.000000001, 1.0, {}, True),
        (0.0, 1e-09, {}, True),
        (-1.0, -1.000000005, {}, True),
        (1.0, 1.0001, {}, False),
        (-1.0, -1.0001, {}, False),
        (1.0, 1.1, {"tolerance": 0.2}, True),
        (1.0, 1.3, {"tolerance": 0.2}, False),
        (-2.0, -2.19, {"tolerance": 0.2}, True),
        (-2.0, -2.21, {"tolerance": 0.2}, False),
        (0.0, 0.0, {}, True),
        (0.0, 1e-10, {}, True),
        (-0.0, 0.0, {}, True),
        (0.0, 1e-05, {}, False),
        (math.nan, 1.0, {}, False),
        (math.inf, math.inf, {}, False),
        (-math.inf, -math.inf, {}, False),
    ],
)
def test_float_equals(a, b, kwargs, expected):
    assert float_equals(a, b, **kwargs) is expected


def test_float_equals_bound_is_inclusive_and_arrays_compare_cell_by_cell():
    assert float_equals(0.5, 0.25, 0.25) is True
    result = float_equals(np.array([1.0, 2.0]), np.array([1.0, 2.5]))
    assert result.dtype == bool and result.tolist() == [True, False]
    with pytest.raises(TypeError):
        float_equals("a", 1.0)


# ------------------------------------------------------------------ annualize
@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((2.0,), {}, 14.198591479439079),
        ((2.0,), {"horizon": 5.0, "year_base": 252.0}, 14.198591479439079),
        ((1.0,), {}, 7.0992957397195395),
        ((3.0, 10.0, 360.0), {}, 18.0),
        ((0.0,), {}, 0.0),
        ((-2.0,), {}, -14.198591479439079),
        ((1.0, 1000.0, 252.0), {}, 0.5019960159204453),
    ],
)
def test_annualize_values(args, kwargs, expected):
    result = annualize(*args, **kwargs)
    assert result == expected
    assert type(result) is np.float64


def test_annualize_array_and_failures():
    result = annualize(np.array([1.0, 2.0, 3.0]))
    assert result.tolist() == [7.0992957397195395, 14.198591479439079, 21.297887219158618]
    with pytest.raises(ZeroDivisionError):
        annualize(1.0, 5.0, 0.0)
    with pytest.warns(RuntimeWarning):
        assert math.isnan(annualize(1.0, -5.0, 252.0))


# --------------------------------------------------------- risk conversions
@pytest.mark.parametrize(
    "func, value, level, expected",
    [
        (vol_to_var, 2.0, None, -3.2897072539029444),
        (vol_to_var, 1.5, "0.99", -3.489521811061261),
        (vol_to_var, -2.0, "0.96", 3.5013721425043385),
        (var_to_vol, -2.0, None, 1.2159136638235384),
        (var_to_vol, -3.5, "0.99", 1.5045041367439764),
        (var_to_vol, 2.0, "0.96", -1.142409271908761),
        (vol_to_cvar, 2.0, None, -4.125425615014852),
        (vol_to_cvar, 1.5, "0.99", -3.9978213305187085),
        (vol_to_cvar, -2.0, "0.96", 4.308688701299066),
        (vol_to_cvar, 0.1, "0.95", -0.20627128075074264),
        (vol_to_cvar, 0.2, "0.99", -0.5330428440691611),
    ],
)
def test_risk_conversions_pinned_digits(func, value, level, expected):
    result = func(value) if level is None else func(value, level)
    assert result == expected


@pytest.mark.parametrize("level", LEVELS)
def test_risk_conversions_at_every_level(level):
    z = NORM_PPF[level]
    assert vol_to_var(2.0, level) == -2.0 * z
    assert var_to_vol(-2.0, level) == 2.0 / z
    assert var_to_vol(vol_to_var(1.0, level), level) == pytest.approx(1.0)
    # The expected shortfall steps, each a separate double operation.
    d = (1.0 - float(level)) * (np.sqrt(2.0 * np.pi) * np.exp(0.5 * z**2))
    assert vol_to_cvar(2.0, confidence=level) == -2.0 * (1.0 / d)
    assert vol_to_cvar(2.0, level) < vol_to_var(2.0, level) < 0


def test_risk_conversions_of_arrays_and_zero():
    assert vol_to_var(np.array([1.0, 2.0, 3.0]), "0.90").tolist() == [
        -1.2815515655446004,
        -2.5631031310892007,
        -3.844654696633801,
    ]
    assert var_to_vol(np.array([-1.0, -2.0, -3.0]), "0.90").tolist() == [
        0.7803041460723791,
        1.5606082921447582,
        2.3409124382171376,
    ]
    np.testing.assert_allclose(
        vol_to_cvar(np.array([1.0, 2.0, 3.0]), "0.90"),
        [-1.754983319324869, -3.509966638649738, -5.264949957974607],
        rtol=0,
        atol=1e-15,
    )
    for func in (vol_to_var, var_to_vol, vol_to_cvar):
        assert func(0.0) == 0.0
    assert type(vol_to_var(2.0)) is float
    assert type(vol_to_cvar(2.0)) is np.float64


@pytest.mark.parametrize("level", ["0.999", "0.9", 0.95])
@pytest.mark.parametrize("func", [vol_to_var, var_to_vol, vol_to_cvar])
def test_levels_outside_the_table_raise_key_error(func, level):
    with pytest.raises(KeyError):
        func(1.0, level)


def test_conversion_failures_come_in_step_order():
    assert "abc" not in NORM_PPF
    with pytest.raises(KeyError):
        vol_to_var(1.0, "abc")
    with pytest.raises(ValueError, match="could not convert string to float: 'abc'"):
        vol_to_cvar(1.0, "abc")
    with pytest.raises(TypeError):
        vol_to_cvar(1.0, None)
    # The value is negated before the level is looked at.
    for func in (vol_to_var, var_to_vol, vol_to_cvar):
        with pytest.raises(TypeError):
            func("x", "0.999")


# ---------------------------------------------------------------------- scale
@pytest.mark.parametrize(
    "cells, expected",
    [
        ([2.0, 4.0, 6.0], [0.0, 0.5, 1.0]),
        ([0.0] * 5, [1.0] * 5),
        ([3.0, 3.0, 3.0], [1.0, 1.0, 1.0]),
        ([-2.0, -2.0, -2.0], [-1.0, -1.0, -1.0]),
        ([5.0], [1.0]),
        ([-5.0], [-1.0]),
        ([-3.0, -1.0, 0.0, 2.0, 4.0], [-1.00000001, -1e-08, 0.0, 0.5, 1.0]),
        ([-6.0, -4.0, -2.0], [-1.00000001, -0.50000001, -1e-08]),
        ([-3.0, -1.0, 0.0], [-1.00000001, -1e-08, 1.0]),
        ([1.0, 1.000001], [1.0, 1.0]),
        ([], []),
    ],
)
def test_scale_with_default_limits(cells, expected):
    column = np.array(cells, dtype=float)
    result = scale(column)
    assert result.dtype == np.float64 and result.shape == column.shape
    assert result.tolist() == expected
    # The negative group's largest cell stays below zero.
    if any(c < 0 for c in cells):
        assert result[column < 0].max() < 0


def test_scale_keeps_not_a_number_cells_and_leaves_the_argument_alone():
    column = np.array([np.nan, 1.0, 3.0])
    result = scale(column)
    assert math.isnan(result[0]) and result[1:].tolist() == [0.0, 1.0]
    assert math.isnan(column[0]) and column[1:].tolist() == [1.0, 3.0]
    assert result is not column


def test_scale_limits_and_integer_arrays():
    assert scale(np.array([-2.0, 0.0, 2.0]), lower_limit=-2.0, upper_limit=2.0).tolist() == [-2.0, 0.0, 2.0]
    grid = np.arange(-4, 5).reshape(3, 3)
    before = grid.copy()
    result = scale(grid)
    assert result.shape == (3, 3) and result.dtype == grid.dtype
    assert result.tolist() == [[-1, 0, 0], [0, 0, 0], [0, 0, 1]]
    np.testing.assert_array_equal(grid, before)


def test_scale_of_a_list_and_of_a_scalar():
    assert scale([2.0, 4.0]).tolist() == [0.0, 1.0]
    result = scale(np.float64(-3.0))
    assert result.shape == () and result == -1.0


def test_scale_refuses_texts_with_numpy_error():
    with pytest.raises(TypeError):
        scale(np.array(["a", "b"]))


def _scale_reference(column, lower_limit=-1.0, upper_limit=1.0):
    column = np.copy(column)
    pos_mask = column >= 0
    neg_mask = column < 0
    if pos_mask.any():
        max_pos, min_pos = column[pos_mask].max(), column[pos_mask].min()
        if np.isclose(max_pos, min_pos):
            column[pos_mask] = upper_limit
        else:
            column[pos_mask] = (column[pos_mask] - min_pos) / (max_pos - min_pos) * (upper_limit - 0)
    if neg_mask.any():
        max_neg, min_neg = column[neg_mask].max(), column[neg_mask].min()
        if np.isclose(max_neg, min_neg):
            column[neg_mask] = lower_limit
        else:
            column[neg_mask] = (column[neg_mask] - max_neg) / (max_neg - min_neg) * (0 - lower_limit) - 1e-08
    return column


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("limits", [(-1.0, 1.0), (-3, 2), (-0.5, 10.0), (True, 7)])
def test_scale_matches_the_array_expression_bit_for_bit(seed, limits):
    rng = np.random.default_rng(seed)
    column = rng.normal(size=(40,)) * 10.0 ** rng.integers(-3, 4, size=40)
    column[rng.integers(0, 40, size=5)] = np.nan
    column[rng.integers(0, 40, size=3)] = 0.0
    if seed % 2:
        column = column.reshape(5, 8).T  # not C-contiguous
    if seed == 4:
        column.flat[0] = np.inf  # handled through numpy, warnings included
    if seed == 2:
        column.flat[1] = -0.0
    with np.errstate(all="ignore"):
        expected = _scale_reference(column, *limits)
        result = scale(column, *limits)
    assert result.dtype == expected.dtype and result.shape == expected.shape
    assert np.array_equal(result, expected, equal_nan=True)
    assert np.array_equal(np.signbit(result), np.signbit(expected))


def test_scale_with_an_infinity_warns_as_numpy_does():
    with pytest.warns(RuntimeWarning):
        result = scale(np.array([np.inf, 1.0, -np.inf, -2.0]))
    np.testing.assert_array_equal(result, [np.nan, 0.0, np.nan, -1e-08])


# ------------------------------------------------------------- finiteness
@pytest.mark.parametrize(
    "value, finite, infinite",
    [
        (123.456, True, False),
        (-987.654, True, False),
        (0.0, True, False),
        (0, True, False),
        (42, True, False),
        (-1000000, True, False),
        (True, True, False),
        (np.float64(2.5), True, False),
        (math.inf, False, True),
        (-math.inf, False, True),
        (np.inf, False, True),
        (np.float64(-np.inf), False, True),
        (math.nan, False, False),
        (np.nan, False, False),
        ("string", False, False),
        (None, False, False),
        ([1, 2, 3], False, False),
        ({"a": 1}, False, False),
        (np.float32(1.5), False, False),
        (np.float32(np.inf), False, False),
        (np.int64(3), False, False),
    ],
)
def test_finiteness_tests(value, finite, infinite):
    assert is_finite(value) is finite
    assert is_infinite(value) is infinite


def test_finiteness_of_an_integer_too_large_for_a_double():
    with pytest.raises(OverflowError):
        is_finite(10**400)
    with pytest.raises(OverflowError):
        is_infinite(10**400)


def test_module_names():
    for name in m.__all__:
        assert hasattr(m, name)


def test_scale_honours_the_array_library_error_state():
    column = np.array([1e-310, 2e-310, 1.0])
    with np.errstate(under="raise"):
        with pytest.raises(FloatingPointError):
            _scale_reference(column)
        with pytest.raises(FloatingPointError):
            scale(column)
    assert np.array_equal(scale(column), _scale_reference(column))
