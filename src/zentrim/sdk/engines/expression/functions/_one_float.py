"""numpy's rounding and clipping of one float, computed without the array numpy would make of it.

A library function over one value pays for numpy's machinery (a 0-d array, the
ufunc's dispatch) many times over the arithmetic. Where numpy's answer is a
fixed sequence of IEEE operations that raises no floating-point condition,
the host's own operations give the same bits, as numpy's float64; anywhere
else, and while numpy's routine is replaced, numpy runs.
"""

import math
from typing import Any

import numpy as np

from .._originals import originals

# numpy's routines these stand for, as they were at import.
_NUMPY = originals(vars(np), "round", "clip")
_PLAIN_FLOATS = (float, np.float64)
# The decimals whose power of ten numpy's rounding scales by exactly.
_EXACT_POWERS = range(0, 23)
# Below this magnitude a float scaled by up to 10**22 stays finite.
_SCALED_FINITE = 1e285


def rounded(number: Any, decimals: int) -> Any:
    """``np.round(number, decimals)`` for one float, or None where numpy must compute it.

    numpy scales by the power of ten, rounds half to even and scales back, in
    three IEEE operations, and the host's own operations give the same bits.
    Below the bound nothing overflows, and nothing underflows: a subnormal
    scaled up is exact or lands in the normal range, and a whole number scaled
    back down by at most 10**22 stays normal. None for any other value
    (not-a-number and the infinities included) or precision.
    """
    if type(number) not in _PLAIN_FLOATS or type(decimals) is not int or np.round is not _NUMPY.round:
        return None
    # numpy's float64 is a host float of the same bits, whose operations skip numpy's scalar machinery.
    number = float(number)
    if decimals not in _EXACT_POWERS or not abs(number) < _SCALED_FINITE:
        return None
    if decimals == 0:
        return np.float64(_rint(number))
    factor = float(10**decimals)
    return np.float64(_rint(number * factor) / factor)


def _rint(number: float) -> float:
    # The host rounds a float half to even, as numpy's rint does; a zero keeps its sign.
    if abs(number) >= 2.0**52:
        return number
    return math.copysign(float(round(number)), number)


def clipped(value: Any, low: Any, high: Any) -> Any:
    """``np.clip(value, low, high)``; one float between two float bounds, none of them not-a-number, as numpy
    clips it without the array: the low bound where the value lies below it, then the high bound where the
    value lies above that (crossed bounds give the high one). Where either comparison may meet two zeros (a
    zero value, or two zero bounds) numpy's own call decides."""
    if np.clip is _NUMPY.clip and type(value) is np.float64 and type(low) is float and type(high) is float:
        number = float(value)
        # Which zero a tie of zeros keeps differs between numpy's releases. The
        # value meets the low bound, and the high bound meets the value or the
        # low one: only a zero value, or two zero bounds, can tie two zeros.
        if (
            not (math.isnan(number) or math.isnan(low) or math.isnan(high))
            and number != 0.0
            and (low != 0.0 or high != 0.0)
        ):
            chosen = low if number < low else number
            return np.float64(high if chosen > high else chosen)
    return np.clip(value, low, high)
