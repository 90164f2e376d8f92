# The numeric library of the formula language: element-wise math, rounding and
# clipping, the tolerant float cast, sums and products, statistics, extremes,
# differences and the finance conversions.
#
# Native kernels (functions._kernels.math) are reached through import
# statements inside the functions that use them, so that the module's names
# are the formula functions and the services they stand on; the plain
# `import a.b.c` form is the cheap one once the module is loaded. A kernel
# answers only where its answer is numpy's to the last bit and otherwise
# returns None, and the numpy route runs. The steps that several functions
# share (the scaled roundings, the checked sums and products) stand once in the
# private functions._shared_math, imported once at the end of this module: it
# reads this module's functions as it loads. Each function reads its step from
# it at call time, so a step replaced there is the one used.

from typing import Any

import numpy as np

from zentrim.core.log import Logger
from zentrim.sdk.engines.expression.functions import _one_float, _scale_cells
from zentrim.sdk.engines.expression.functions.base import float_vectorize, cast_int
from zentrim.sdk.engines.expression import _text_verdicts
from zentrim.sdk.engines.expression.functions.list import func_shift as func_shift_
from zentrim.sdk.engines.helpers.mathematical import (
    annualize,
    float_equals,
    scale,
    vol_to_var,
    vol_to_cvar,
    var_to_vol,
)
from ._apply_marks import (
    DEPRECATED_SCALAR,
    OF_THE_COLUMN,
    answers_each_cell,
    answers_each_cell_through,
    answers_each_float_cell,
    walked_per_cell,
)

log = Logger(name=__name__)


@answers_each_float_cell
def func_cast_float(value: Any, default: Any = None) -> Any:
    """Read a value or an array as numbers, with ``default`` in place of every entry that is no finite number.

    Args:
        value (Any): a number, a text, none or an array of those.
        default (Any): what replaces none, not-a-number, infinities and texts that are no number.

    Returns:
        Any: a numpy number for a scalar (``default`` itself for an invalid one); for an array an
        array of the same length: of the element type of its reading when nothing was replaced,
        float64 when a numeric default was put in, object when the default is none or a text.

    Examples:
        >>> func_cast_float("10.5")
        np.float64(10.5)
        >>> func_cast_float(np.array(["1.1", None, np.inf]), 0)
        array([1.1, 0. , 0. ])
    """
    import zentrim.sdk.engines.expression.functions._kernels
    import zentrim.sdk.engines.expression.functions._native
    import zentrim.sdk.engines.expression.functions.base

    functions = zentrim.sdk.engines.expression.functions
    base, kernels = functions.base, functions._kernels.math

    # The kernel stands for the framework's own lifting only. An object column
    # of Python numbers is cast from its reading, the one the lifting makes.
    if float_vectorize is base.float_vectorize:
        numbers = functions._native.read_number_cells(value)
        cast = kernels.cast_doubles(value if numbers is None else numbers, default)
        if cast is not None:
            return cast
    return float_vectorize(np.array, True, default, value)


@walked_per_cell(OF_THE_COLUMN)
def func_drop_nan(value: np.ndarray) -> np.ndarray:
    """Keep the finite numbers of a value, in their order.

    Args:
        value (np.ndarray): an array (or a single value) of numbers, texts and none.

    Returns:
        np.ndarray: a one-dimensional array of the entries that read as finite numbers.

    Examples:
        >>> func_drop_nan(np.array([1, "abc", None, "123"], dtype=object))
        array([  1., 123.])
        >>> func_drop_nan(5.0)
        array([5.])
    """
    value = func_cast_float(value, np.nan)
    mask = np.isfinite(value)
    return value[mask]


def func_round(value: Any, precision: int = 0) -> float | np.ndarray | None:
    """Round to ``precision`` decimals, halves going to the even neighbour.

    Args:
        value (Any): a number, a text, none or an array of those.
        precision (int): decimals to keep; negative rounds to tens, hundreds, ...

    Returns:
        float | np.ndarray | None: numpy's rounding of the value (an integer stays an integer
        unless rounding takes it past 64 bits; a float with more decimals than its scaling
        holds stays as it is); none for an invalid value or precision, none cells in an object
        array for invalid cells.

    Examples:
        >>> func_round(2.675, 2)
        np.float64(2.68)
        >>> func_round(np.array([1.123, None], dtype=object))
        array([1.0, None], dtype=object)
    """
    precision = cast_int(precision)
    if precision is None:
        return None
    return float_vectorize(_shared_math.checked_round, False, None, value, precision)


def func_floor(value: Any, precision: int = 0) -> float | np.ndarray | None:
    """Round down to ``precision`` decimals.

    Args:
        value (Any): a number, a text, none or an array of those.
        precision (int): decimals to keep; negative rounds to tens, hundreds, ...

    Returns:
        float | np.ndarray | None: floats (the value scaled by a power of ten, floored and scaled
        back); none for an invalid value or precision, none cells in an object array for invalid cells.

    Examples:
        >>> func_floor(5.567, 2)
        np.float64(5.56)
        >>> func_floor(np.array([1.123, None], dtype=object), 2)
        array([1.12, None], dtype=object)
    """
    precision = cast_int(precision)
    if precision is None:
        return None

    return _shared_math.scaled_round(float_vectorize, value, precision, "floor")


def func_ceil(value: Any, precision: int = 0) -> float | np.ndarray | None:
    """Round up to ``precision`` decimals.

    Args:
        value (Any): a number, a text, none or an array of those.
        precision (int): decimals to keep; negative rounds to tens, hundreds, ...

    Returns:
        float | np.ndarray | None: floats (the value scaled by a power of ten, ceiled and scaled
        back); none for an invalid value or precision, none cells in an object array for invalid cells.

    Examples:
        >>> func_ceil(5.123, 2)
        np.float64(5.13)
        >>> func_ceil(np.array([1.123, None], dtype=object), 2)
        array([1.13, None], dtype=object)
    """
    precision = cast_int(precision)
    if precision is None:
        return None

    return _shared_math.scaled_round(float_vectorize, value, precision, "ceil")


def func_fix(value: Any, precision: int = 0) -> float | np.ndarray | None:
    """Round toward zero to ``precision`` decimals.

    Args:
        value (Any): a number, a text, none or an array of those.
        precision (int): decimals to keep; negative rounds to tens, hundreds, ...

    Returns:
        float | np.ndarray | None: floats (the value scaled by a power of ten, cut toward zero and
        scaled back); none for an invalid value or precision, none cells in an object array for
        invalid cells.

    Examples:
        >>> func_fix(-5.567, 2)
        np.float64(-5.56)
        >>> func_fix(np.array([-1.123, None], dtype=object), 2)
        array([-1.12, None], dtype=object)
    """
    precision = cast_int(precision)
    if precision is None:
        return None

    return _shared_math.scaled_round(float_vectorize, value, precision, "fix")


def func_rint(value: Any) -> float | np.ndarray | None:
    """Returns the nearest integer of the given number or array.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the nearest whole number as a float, ties to the even one;
        none for an invalid value, none cells in an object array for invalid cells.

    Examples:
        >>> func_rint(2.5)
        np.float64(2.0)
        >>> func_rint(np.array([1.123, None], dtype=object))
        array([1.0, None], dtype=object)
    """
    return float_vectorize(np.rint, False, None, value)


@answers_each_cell
def func_clip(value: Any, min_value: float | None = None, max_value: float | None = None) -> float | np.ndarray | None:
    """Limit a number, or every cell of an array, to the given bounds.

    Args:
        value (Any): a number, a text, none or an array of those; unreadable and infinite cells give none.
        min_value (float | None): the lower bound, or none for no lower bound.
        max_value (float | None): the upper bound, or none for no upper bound.

    Returns:
        float | np.ndarray | None: the clipped floats; none for an unreadable scalar, none cells
        in an object array for unreadable cells.

    Raises:
        ValueError: "One of min_value or max_value must be given." when both bounds are none.

    Examples:
        >>> func_clip(15, None, 10)
        np.float64(10.0)
        >>> func_clip(np.array([-1, None, None, 15], dtype=object), 5, 10)
        array([5.0, None, None, 10.0], dtype=object)
    """
    value = func_cast_float(value, default=np.nan)
    if min_value is None and max_value is None:
        raise ValueError("One of min_value or max_value must be given.")
    if min_value is not None:
        min_value = float(min_value)
    if max_value is not None:
        max_value = float(max_value)
    return float_vectorize(_one_float.clipped, False, None, value, min_value, max_value)


@walked_per_cell(OF_THE_COLUMN)
def func_sum(value: np.ndarray) -> float:
    """Total of the readable cells; none, not-a-number and unreadable texts are skipped.

    Args:
        value (np.ndarray): an array, or a single number or text.

    Returns:
        float: a numpy number, an integer for integer or boolean cells (in floats when the exact
        total leaves the 64-bit range); none when infinities of both signs meet.

    Examples:
        >>> func_sum(np.array([1, 2, 3]))
        np.int64(6)
        >>> func_sum(np.array([1, None, 3], dtype=object))
        np.float64(4.0)
    """
    return _shared_math.checked_reduce(float_vectorize, value, np.nansum, "sum")


@walked_per_cell(OF_THE_COLUMN)
def func_cumsum(value: np.ndarray) -> np.ndarray:
    """Running totals of the readable cells; a skipped cell repeats the total before it.

    Args:
        value (np.ndarray): an array, or a single number or text.

    Returns:
        np.ndarray: one total per cell, integers for integer or boolean cells (floats when a total
        leaves the 64-bit range); none cells, in an object array, where infinities of both signs met.

    Examples:
        >>> func_cumsum(np.array([0, 1, 2]))
        array([0, 1, 3])
        >>> func_cumsum(np.array([0, 1, 2, None], dtype=object))
        array([0., 1., 3., 3.])
    """
    return _shared_math.checked_reduce(float_vectorize, value, np.nancumsum, "cumsum")


@walked_per_cell(OF_THE_COLUMN)
def func_prod(value: np.ndarray) -> float:
    """Product of the readable cells; none, not-a-number and unreadable texts are skipped.

    Args:
        value (np.ndarray): an array, or a single number or text.

    Returns:
        float: a numpy number, an integer for integer or boolean cells (in floats when the exact
        product leaves the 64-bit range); none when an infinity meets a zero.

    Examples:
        >>> func_prod(np.array([1, 2, 3, 4]))
        np.int64(24)
        >>> func_prod(np.array([10**10, 10**10]))
        np.float64(1e+20)
    """
    return _shared_math.checked_reduce(float_vectorize, value, np.nanprod, "prod")


@walked_per_cell(OF_THE_COLUMN)
def func_cumprod(value: np.ndarray) -> np.ndarray:
    """Running products of the readable cells; a skipped cell repeats the product before it.

    Args:
        value (np.ndarray): an array, or a single number or text.

    Returns:
        np.ndarray: one product per cell, integers for integer or boolean cells (floats when a
        product leaves the 64-bit range); none cells, in an object array, where an infinity met a zero.

    Examples:
        >>> func_cumprod(np.array([1, 2, 3]))
        array([1, 2, 6])
        >>> func_cumprod(np.array([1, 2, 3, None], dtype=object))
        array([1., 2., 6., 6.])
    """
    return _shared_math.checked_reduce(float_vectorize, value, np.nancumprod, "cumprod")


@walked_per_cell(OF_THE_COLUMN)
def func_diff(value: np.ndarray) -> np.ndarray:
    """Differences of neighbouring cells, invalid cells counting as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.

    Returns:
        np.ndarray: cell i+1 minus cell i, one cell fewer than the value, in the element type of
        its reading (integers stay integers, floats where a difference leaves their range).

    Examples:
        >>> func_diff(np.array([-1, 2, -3, 4]))
        array([ 3, -5,  7])
        >>> func_diff(np.array([1, None, 3, None], dtype=object))
        array([-1.,  3., -3.])
    """
    value = func_cast_float(value, 0.0)
    return _shared_math.checked_diff(value)


def func_exp(value: Any) -> float | np.ndarray | None:
    """Calculates the exponential of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: e to the value; none for an invalid value, none cells in an
        object array for invalid cells.

    Examples:
        >>> func_exp(1)
        np.float64(2.718281828459045)
        >>> func_exp(np.array([-2.5, 2.5, None], dtype=object))
        array([0.0820849986238988, 12.182493960703473, None], dtype=object)
    """
    return float_vectorize(np.exp, False, None, value)


def func_log(value: Any) -> float | np.ndarray | None:
    """Calculates the natural logarithm of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the natural logarithm (minus infinity for 0); none for an
        invalid or negative value, none cells in an object array for those cells.

    Examples:
        >>> func_log(2.5)
        np.float64(0.9162907318741551)
        >>> func_log(np.array([1, -1, None], dtype=object))
        array([0.0, None, None], dtype=object)
    """
    return float_vectorize(np.log, False, None, value)


def func_log2(value: Any) -> float | np.ndarray | None:
    """Calculates the base-2 logarithm of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the base-2 logarithm (minus infinity for 0); none for an
        invalid or negative value, none cells in an object array for those cells.

    Examples:
        >>> func_log2(8)
        np.float64(3.0)
        >>> func_log2(np.array([1, 2.5, None], dtype=object))
        array([0.0, 1.3219280948873624, None], dtype=object)
    """
    return float_vectorize(np.log2, False, None, value)


def func_log10(value: Any) -> float | np.ndarray | None:
    """Calculates the base-10 logarithm of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the base-10 logarithm (minus infinity for 0); none for an
        invalid or negative value, none cells in an object array for those cells.

    Examples:
        >>> func_log10(100)
        np.float64(2.0)
        >>> func_log10(np.array([1, 2.5, None], dtype=object))
        array([0.0, 0.3979400086720376, None], dtype=object)
    """
    return float_vectorize(np.log10, False, None, value)


@answers_each_float_cell
def func_power(value: Any, exponent: Any) -> float | np.ndarray | None:
    """Calculates the power of a given value raised to the given exponent.

    An exponent that is a whole number (also written as a float or a text) is
    applied as an integer, so integer bases keep integer results; a fractional
    exponent is honoured; a negative one is applied in floats, so that integer
    bases give their fractional powers.

    Args:
        value (Any): a number, a text, none or an array of those.
        exponent (Any): a number or the text of one.

    Returns:
        float | np.ndarray | None: numpy's power of the value (integer powers in floats where
        the integer type cannot hold them); none when the exponent is no finite number, none
        cells in an object array for invalid cells.

    Examples:
        >>> func_power(5, 3)
        np.int64(125)
        >>> func_power(np.array([1, 2, None], dtype=object), -1)
        array([1.0, 0.5, None], dtype=object)
    """
    # Integers (booleans included) are taken as they are; anything else is
    # read as a float, a whole one becoming the integer it spells. An array
    # of one cell is read through that cell, as the integer cast does.
    if isinstance(exponent, np.ndarray) and exponent.size == 1:
        exponent = exponent.reshape(-1)[0]
    if isinstance(exponent, (int, np.integer, np.bool_)):
        exponent = int(exponent)
    else:
        try:
            exponent = float(exponent)
        except Exception:
            return None
        if not np.isfinite(exponent):
            return None
        if exponent.is_integer():
            exponent = int(exponent)
    if exponent < 0:
        # numpy refuses integers to negative integer powers; the power of the
        # same base in floats is the answer.
        exponent = float(exponent)
    return float_vectorize(_shared_math.checked_power, False, None, value, exponent)


def func_square(value: Any) -> float | np.ndarray | None:
    """Calculates the square of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the square (an integer for an integer that it fits, else a
        float); none for an invalid value, none cells in an object array for invalid cells.

    Examples:
        >>> func_square(5)
        np.int64(25)
        >>> func_square(np.array([1, None, 3, 4], dtype=object))
        array([1.0, None, 9.0, 16.0], dtype=object)
    """
    return float_vectorize(_shared_math.checked_power, False, None, value, 2, np.square)


def func_sqrt(value: Any) -> float | np.ndarray | None:
    """Calculates the square root of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the square root; none for an invalid or negative value, none
        cells in an object array for those cells.

    Examples:
        >>> func_sqrt(4.84)
        np.float64(2.2)
        >>> func_sqrt(np.array([4, -4]))
        array([2.0, None], dtype=object)
    """
    return float_vectorize(np.sqrt, False, None, value)


def func_cbrt(value: Any) -> float | np.ndarray | None:
    """Calculates the cube root of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the real cube root (negative for a negative value); none for
        an invalid value, none cells in an object array for invalid cells.

    Examples:
        >>> func_cbrt(-8)
        np.float64(-2.0)
        >>> func_cbrt(np.array([8, 64, None], dtype=object))
        array([2.0, 4.0, None], dtype=object)
    """
    return float_vectorize(np.cbrt, False, None, value)


def func_abs(value: Any) -> float | np.ndarray | None:
    """Calculates the absolute value of the input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: the absolute value as a float; none for an invalid value,
        none cells in an object array for invalid cells.

    Examples:
        >>> func_abs(-5)
        np.float64(5.0)
        >>> func_abs(np.array([None, -5, "-5.5"], dtype=object))
        array([None, 5.0, 5.5], dtype=object)
    """
    return float_vectorize(np.fabs, False, None, value)


@walked_per_cell(OF_THE_COLUMN)
def func_absmax(value: np.ndarray, default=0.0) -> float | None:
    """The entry of largest magnitude, with its sign; invalid and infinite entries are skipped.

    Args:
        value (np.ndarray): an array of numbers, texts and none.
        default: a number (or its text) returned for an empty array or one without valid entries.

    Returns:
        float | None: the entry (a tie between m and -m gives m), or the default as a float.

    Examples:
        >>> func_absmax(np.array([-5, -10, -15]))
        np.int64(-15)
        >>> func_absmax(np.array([None, None], dtype=object), 1)
        np.float64(1.0)
    """
    default = float(default)
    if len(value) == 0:
        return default
    value = func_cast_float(value, default=np.nan)
    value_min = np.nanmin(value)
    value_max = np.nanmax(value)
    # Integers compare by their exact magnitude: numpy's abs of the most negative one is itself.
    chosen = max((value_max, value_min), key=lambda v: abs(int(v)) if isinstance(v, np.integer) else abs(v))
    return func_cast_float(chosen, default=default)


def func_sign(value: Any) -> float | np.ndarray | None:
    """Calculates the sign of input value.

    Args:
        value (Any): a number, a text, none or an array of those.

    Returns:
        float | np.ndarray | None: -1, 0 or 1 (integers for integers, floats for floats); none
        for an invalid value, none cells in an object array for invalid cells.

    Examples:
        >>> func_sign(-5.5)
        np.float64(-1.0)
        >>> func_sign(np.array([None, 5, -5], dtype=object))
        array([None, 1.0, -1.0], dtype=object)
    """
    return float_vectorize(np.sign, False, None, value)


@walked_per_cell(OF_THE_COLUMN)
def func_max(value: np.ndarray, default: Any = 0.0) -> float | None:
    """The largest readable entry; none, not-a-number and unreadable texts are skipped.

    Args:
        value (np.ndarray): an array of numbers, texts and none.
        default (Any): a number (or its text) returned for an empty array or one without valid entries.

    Returns:
        float | None: the entry as a numpy number (an integer for integer cells), or the default as a float.

    Examples:
        >>> func_max(np.array([5, 10, 15]))
        np.int64(15)
        >>> func_max(np.array([np.nan, np.nan]), 1)
        np.float64(1.0)
    """
    default = float(default)
    if len(value) == 0:
        return default
    return float_vectorize(np.nanmax, False, default, value)


@walked_per_cell(OF_THE_COLUMN)
def func_min(value: np.ndarray, default: Any = 0.0) -> float | None:
    """The smallest readable entry; none, not-a-number and unreadable texts are skipped.

    Args:
        value (np.ndarray): an array of numbers, texts and none.
        default (Any): a number (or its text) returned for an empty array or one without valid entries.

    Returns:
        float | None: the entry as a numpy number (an integer for integer cells), or the default as a float.

    Examples:
        >>> func_min(np.array([5, 10, 15]))
        np.int64(5)
        >>> func_min(np.array([], dtype=float), "10.0")
        10.0
    """
    default = float(default)
    if len(value) == 0:
        return default
    return float_vectorize(np.nanmin, False, default, value)


@walked_per_cell(OF_THE_COLUMN)
def func_percentile(value: np.ndarray, percentile: float, interpolation: str = "linear") -> float:
    """The percentile of the entries at a level from 0 to 100, invalid entries counting as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.
        percentile (float): the level, a number from 0 to 100 (or its text).
        interpolation (str): numpy's method between entries: "linear", "lower", "higher",
            "midpoint" or "nearest".

    Returns:
        float: numpy's percentile; 0.0 for an empty value.

    Examples:
        >>> func_percentile(np.array([13, 7, 9.5, 11]), 50)
        np.float64(10.25)
        >>> func_percentile(np.array([13, 7, 9.5, 11]), 50, "nearest")
        np.float64(11.0)
    """
    if len(value) == 0:
        return 0.0
    value = func_cast_float(value, 0)
    if value.dtype.kind == "b":
        value = value.astype(np.float64)
    percentile = float(percentile)
    interpolation = str(interpolation)
    return np.percentile(value, percentile, method=interpolation)


@walked_per_cell(OF_THE_COLUMN)
def func_quantile(value: np.ndarray, quantile: float, interpolation: str = "linear") -> float:
    """The quantile of the entries at a level from 0 to 1, invalid entries counting as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.
        quantile (float): the level, a number from 0 to 1 (or its text).
        interpolation (str): numpy's method between entries: "linear", "lower", "higher",
            "midpoint" or "nearest".

    Returns:
        float: numpy's quantile; 0.0 for an empty value.

    Examples:
        >>> func_quantile(np.array([13, 7, 9.5, 11]), 0.5)
        np.float64(10.25)
        >>> func_quantile(np.array([13, 7, 9.5, 11]), 0.5, "lower")
        np.float64(9.5)
    """
    if len(value) == 0:
        return 0.0
    value = func_cast_float(value, 0)
    if value.dtype.kind == "b":
        value = value.astype(np.float64)
    quantile = float(quantile)
    interpolation = str(interpolation)
    return np.quantile(value, quantile, method=interpolation)


@walked_per_cell(OF_THE_COLUMN)
def func_median(value: np.ndarray) -> float:
    """The median of the entries, invalid entries counting as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.

    Returns:
        float: numpy's median; 0.0 for an empty value.

    Examples:
        >>> func_median(np.array([5, 10, 15]))
        np.float64(10.0)
        >>> func_median(np.array([None, 7, -5, 5.5, -5.5], dtype=object))
        np.float64(0.0)
    """
    if len(value) == 0:
        return 0.0
    value = func_cast_float(value, 0)
    return np.median(value)


@walked_per_cell(OF_THE_COLUMN)
def func_average(value: np.ndarray, weights: np.ndarray | None = None) -> float:
    """The mean of the entries, weighted when weights are given; invalid entries count as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.
        weights (np.ndarray | None): none, or one weight per entry; weights that add up to zero
            give the plain mean.

    Returns:
        float: numpy's average; 0.0 for an empty value.

    Raises:
        ValueError: "Value and weights must have the same length." when the lengths differ.

    Examples:
        >>> func_average(np.array([5, 10, 15]), np.array([3, 1, 1]))
        np.float64(8.0)
        >>> func_average(np.array([5, 10, 15]), np.array([3, 0, -3]))
        np.float64(10.0)
    """
    if len(value) == 0:
        return 0.0
    value = func_cast_float(value, default=0)
    if weights is None:
        return np.average(value)
    if len(value) != len(weights):
        raise ValueError("Value and weights must have the same length.")
    weights = func_cast_float(weights, default=0)
    # The zero test is made on what numpy divides by: its own total, in the
    # type it sums in. Integer weights are summed there as floats, so their
    # exact total (or one wrapped in their own type) can be another number.
    cells, weighed = np.asanyarray(value), np.asanyarray(weights)
    if issubclass(cells.dtype.type, (np.integer, np.bool_)):
        summed_as = np.result_type(cells.dtype, weighed.dtype, "f8")
    else:
        summed_as = np.result_type(cells.dtype, weighed.dtype)
    if float_equals(weighed.sum(dtype=summed_as), 0.0):
        weights = None
    return np.average(value, weights=weights)


@walked_per_cell(OF_THE_COLUMN)
def func_mean(value: np.ndarray) -> float:
    """The mean of the entries, invalid entries counting as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.

    Returns:
        float: numpy's mean; 0.0 for an empty value.

    Examples:
        >>> func_mean(np.array([5, 10, 15]))
        np.float64(10.0)
        >>> func_mean(np.array([None, 7, -5, 5.5, -5.5], dtype=object))
        np.float64(0.4)
    """
    if len(value) == 0:
        return 0.0
    value = func_cast_float(value, 0)
    return np.mean(value)


@walked_per_cell(OF_THE_COLUMN)
def func_std(value: np.ndarray) -> float:
    """The population standard deviation of the entries, invalid entries counting as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.

    Returns:
        float: numpy's standard deviation (divisor n); 0.0 for an empty value.

    Examples:
        >>> func_std(np.array([5, 10, 15]))
        np.float64(4.08248290463863)
        >>> func_std(np.array([None, 7, -5, 5.5, -5.5], dtype=object))
        np.float64(5.171073389539158)
    """
    if len(value) == 0:
        return 0.0
    value = func_cast_float(value, 0)
    return np.std(value)


@walked_per_cell(OF_THE_COLUMN)
def func_var(value: np.ndarray) -> float:
    """The population variance of the entries, invalid entries counting as 0.

    Args:
        value (np.ndarray): an array of numbers, texts and none.

    Returns:
        float: numpy's variance (divisor n); 0.0 for an empty value.

    Examples:
        >>> func_var(np.array([5, 10, 15]))
        np.float64(16.666666666666668)
        >>> func_var(np.array([None, 7, -5, 5.5, -5.5], dtype=object))
        np.float64(26.74)
    """
    if len(value) == 0:
        return 0.0
    value = func_cast_float(value, 0)
    return np.var(value)


@walked_per_cell(OF_THE_COLUMN)
def func_correlate(arr_x: np.ndarray, arr_y: np.ndarray, mode: str = "valid") -> np.ndarray:
    """The discrete cross-correlation of two series, invalid entries counting as 0.

    Args:
        arr_x (np.ndarray): the first series.
        arr_y (np.ndarray): the second series.
        mode (str): numpy's mode, "valid", "same" or "full".

    Returns:
        np.ndarray: numpy's correlation, integers when both series are integers and every
        result fits 64 bits, floats otherwise.

    Examples:
        >>> func_correlate(np.array([1, 2, 3]), np.array([1, 2, 3]))
        array([14])
        >>> func_correlate(np.array([1, 2, 3]), np.array([1, 2, 3]), "full")
        array([ 3,  8, 14,  8,  3])
    """
    arr_x = func_cast_float(arr_x, 0.0)
    arr_y = func_cast_float(arr_y, 0.0)
    mode = str(mode)
    return _shared_math.checked_correlate(arr_x, arr_y, mode)


@walked_per_cell(OF_THE_COLUMN)
def func_ma(arr: np.ndarray, window: int) -> np.ndarray:
    """The simple moving average over ``window`` consecutive entries, invalid entries counting as 0.

    Args:
        arr (np.ndarray): the series.
        window (int): the number of entries averaged.

    Returns:
        np.ndarray: one float per complete run of ``window`` entries.

    Examples:
        >>> func_ma(np.array([1, 2, 3, 4, 5]), 2)
        array([1.5, 2.5, 3.5, 4.5])
        >>> func_ma(np.array([None, 2, 3, 4, 5], dtype=object), 2)
        array([1. , 2.5, 3.5, 4.5])
    """
    arr = func_cast_float(arr, 0.0)
    window = int(window)
    import zentrim.sdk.engines.expression.functions._size_limit

    # A window longer than the series gives one average per place it fits
    # around it: the window, not the data, sizes the result.
    zentrim.sdk.engines.expression.functions._size_limit.check_cells(window, 1, np.size(arr))
    return np.convolve(arr, np.ones(window), "valid") / window


@walked_per_cell(OF_THE_COLUMN)
def func_return(arr: np.ndarray, window: int) -> np.ndarray:
    """Each entry minus the entry ``window`` places earlier (later for a negative window).

    Invalid entries count as 0; cells without a partner, and differences that are
    not finite, are 0.0.

    Args:
        arr (np.ndarray): the series.
        window (int): the distance to the partner entry.

    Returns:
        np.ndarray: a float array of the length of ``arr``.

    Examples:
        >>> func_return(np.array([1, 2, 3, 4, 5]), 2)
        array([0., 0., 2., 2., 2.])
        >>> func_return(np.array([None, 2, 3, 4, None], dtype=object), -2)
        array([-3., -2.,  3.,  0.,  0.])
    """
    if len(arr) == 0:
        return np.array([])
    arr = func_cast_float(arr, 0.0)
    window = int(window)
    shift = func_shift_

    import zentrim.sdk.engines.expression.functions._kernels
    import zentrim.sdk.engines.expression.functions.list

    functions = zentrim.sdk.engines.expression.functions
    kernels, func_shift = functions._kernels.math, functions.list.func_shift

    # The kernel stands for the list functions' own shift only.
    if shift is func_shift and -(2**63) <= window < 2**63:
        difference = kernels.window_difference(arr, window)
        if difference is not None:
            return difference
    shifted = shift(arr, window).astype("float")
    result = np.subtract(arr, shifted)
    result[np.logical_not(np.isfinite(result))] = 0.0
    return result


@answers_each_cell
def func_annualize(value: Any, horizon: float = 5.0, year_base: float = 252.0) -> float | np.ndarray:
    """Annualise a figure measured over ``horizon`` periods of a ``year_base``-period year.

    Args:
        value (Any): a number, a text, none or an array of those.
        horizon (float): the periods over which the value was measured.
        year_base (float): the periods in a year.

    Returns:
        float | np.ndarray: value / sqrt(horizon / year_base); none (cells) where not-a-number.

    Examples:
        >>> func_annualize(1.0)
        np.float64(7.0992957397195395)
        >>> func_annualize(3.0, 10.0, 360.0)
        np.float64(18.0)
    """
    horizon = float(horizon)
    year_base = float(year_base)
    return float_vectorize(annualize, False, None, value, horizon, year_base)


@answers_each_cell
def func_vol_to_var(value: Any, confidence="0.95") -> float | np.ndarray:
    """Value at risk (negative for a loss) of a volatility under the normal distribution.

    Args:
        value (Any): a volatility: a number, a text, none or an array of those.
        confidence: the level, one of "0.85", "0.90", "0.95", "0.96", "0.97", "0.98", "0.99".

    Returns:
        float | np.ndarray: -value times the normal quantile of the level; none (cells) where not-a-number.

    Examples:
        >>> func_vol_to_var(0.1)
        np.float64(-0.16448536269514724)
        >>> func_vol_to_var(1.0, "0.90")
        np.float64(-1.2815515655446004)
    """
    confidence = str(confidence)
    return float_vectorize(_shared_math.on_numbers(vol_to_var), False, None, value, confidence)


@answers_each_cell
def func_vol_to_cvar(value: Any, confidence="0.95") -> float | np.ndarray:
    """Expected shortfall (negative for a loss) of a volatility under the normal distribution.

    Args:
        value (Any): a volatility: a number, a text, none or an array of those.
        confidence: the level, one of "0.85", "0.90", "0.95", "0.96", "0.97", "0.98", "0.99".

    Returns:
        float | np.ndarray: the negated expected shortfall; none (cells) where not-a-number.

    Examples:
        >>> func_vol_to_cvar(0.1)
        np.float64(-0.20627128075074264)
        >>> func_vol_to_cvar(0.2, "0.99")
        np.float64(-0.5330428440691611)
    """
    confidence = str(confidence)
    return float_vectorize(_shared_math.on_numbers(vol_to_cvar), False, None, value, confidence)


@answers_each_cell
def func_var_to_vol(value: Any, confidence="0.95") -> float | np.ndarray:
    """The volatility whose value at risk at the level is ``value``.

    Args:
        value (Any): a value at risk: a number, a text, none or an array of those.
        confidence: the level, one of "0.85", "0.90", "0.95", "0.96", "0.97", "0.98", "0.99".

    Returns:
        float | np.ndarray: -value divided by the normal quantile of the level; none (cells)
        where not-a-number.

    Examples:
        >>> func_var_to_vol(0.1)
        np.float64(-0.06079568319117692)
        >>> func_var_to_vol(-0.2, "0.99")
        np.float64(0.08597166495679866)
    """
    confidence = str(confidence)
    return float_vectorize(_shared_math.on_numbers(var_to_vol), False, None, value, confidence)


@answers_each_cell_through(_scale_cells.scale_of_each_cell)
def func_scale(value: np.ndarray, lower_limit: float = -1.0, upper_limit: float = 1.0) -> np.ndarray:
    """Map the non-negative entries onto [0, upper_limit] and the negative ones onto [lower_limit, 0).

    Invalid entries count as 0. Each side is scaled by its own minimum and
    maximum; a side whose entries are all close becomes its limit.

    Args:
        value (np.ndarray): an array (a single number counts as a group of one).
        lower_limit (float): the limit of the negative side.
        upper_limit (float): the limit of the non-negative side.

    Returns:
        np.ndarray: the scaled float array (a float for a single number).

    Examples:
        >>> func_scale(np.array([1, 2, 3, 4, 5]))
        array([0.  , 0.25, 0.5 , 0.75, 1.  ])
        >>> func_scale(np.array([-2, -1, 3, 4, 5]), -2, 2)
        array([-2.00000001e+00, -1.00000000e-08,  0.00000000e+00,  1.00000000e+00,  2.00000000e+00])
    """
    value = func_cast_float(value, default=0.0).astype("float")
    lower_limit = float(lower_limit)
    upper_limit = float(upper_limit)
    return float_vectorize(scale, False, None, value, lower_limit, upper_limit)


@walked_per_cell(DEPRECATED_SCALAR)
def func_to_float_fixed(x: float, precision: float) -> float:
    log.deprecated("Expression Engine 'to_float_fixed' is deprecated use 'round' instead.")
    digits = "%d" % precision
    if 1100 < int(digits) < 2**31:
        # A float's decimal expansion ends within 1074 digits after the point, so
        # further digits are zeros that read back alike; writing them would take
        # gigabytes for a billion digits. Past 2**31 - 1 the host refuses anyway.
        digits = "1100"
    str_format = "%." + digits + "f"
    return float(str_format % float(x))


@walked_per_cell(DEPRECATED_SCALAR)
def func_round_down(num: float, decimals: int = 0):
    log.deprecated("Expression Engine 'round_down' is deprecated use 'floor' instead.")
    if isinstance(decimals, int) and decimals > 0:
        if isinstance(num, (str, bytes, bytearray, list, tuple)):
            # The host would repeat a sequence 10 ** decimals times before failing.
            raise TypeError(f"round_down takes a number, not '{type(num).__name__}'")
        # Past the float range the size of the power no longer changes the answer,
        # but building it exactly takes hours for a billion decimals.
        decimals = min(decimals, 400)

    return _shared_math.older_scaled_round(num, decimals, np.floor)


@walked_per_cell(DEPRECATED_SCALAR)
def func_round_up(num: float, decimals: int = 0):
    log.deprecated("Expression Engine 'round_up' is deprecated use 'ceil' instead.")
    if isinstance(decimals, int) and decimals > 0:
        if isinstance(num, (str, bytes, bytearray, list, tuple)):
            # The host would repeat a sequence 10 ** decimals times before failing.
            raise TypeError(f"round_up takes a number, not '{type(num).__name__}'")
        # Past the float range the size of the power no longer changes the answer,
        # but building it exactly takes hours for a billion decimals.
        decimals = min(decimals, 400)

    return _shared_math.older_scaled_round(num, decimals, np.ceil)


# Last, as the shared steps read this module's functions when they load.
from zentrim.sdk.engines.expression.functions import _shared_math  # noqa: E402

# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
