"""The kernel-or-numpy steps that several math functions share.

Each step takes the lifting the calling function looked up in its own module at call time
(``lifting``), so that a lifting rebound there is the one used throughout; the native kernel stands
in only for the framework's own ``float_vectorize``, and otherwise the numpy steps run through it.
"""

import math
import sys
from typing import Any, Callable, NamedTuple, Optional

import numpy as np

from . import _kernels, _one_float, base
from . import math as math_functions
from .._originals import names_read

# The numpy routine of each rounding direction the fused kernel knows by name.
_ROUNDINGS = {"floor": np.floor, "ceil": np.ceil, "fix": np.fix}


def scaled_round(lifting: Callable, value: Any, precision: int, direction: str) -> Any:
    """Round ``value`` in ``direction`` to ``precision`` decimals (an integer, already read)."""
    routine = _ROUNDINGS[direction]
    if precision == 0:
        return lifting(routine, False, None, value)
    # Past the float range the size of the power no longer matters: numpy takes
    # it neither as a float nor as a 64-bit integer and refuses it alike. The
    # cap spares building an integer of a billion digits for a huge precision.
    factor = 10 ** min(precision, 400)

    # One pass doing the three steps' IEEE operations in their order.
    fused = _kernels.math.scaled_round(value, factor, direction) if lifting is base.float_vectorize else None
    if fused is not None:
        rounded, invalid = fused
        return lifting(np.asarray, False, None, rounded) if invalid else rounded
    scaled = lifting(np.multiply, False, np.nan, value, factor)
    kept = None
    if precision > 0 and (np.asarray(scaled).dtype.kind in "iu" or np.isinf(scaled).any()):
        kept = _past_the_scale(lifting(np.asarray, False, np.nan, value), scaled, factor)
    rounded = lifting(routine, False, np.nan, scaled)
    if kept is not None and np.ndim(rounded) > 0:
        # The cells that keep their value must not scale back to not-a-number
        # (infinity over a factor that is itself infinite in a narrow float),
        # which would make the whole result an array of objects.
        rounded = np.array(rounded)
        rounded[kept[1]] = 0
    result = lifting(np.true_divide, False, None, rounded, factor)
    if kept is None:
        return result
    numbers, overflowed = kept
    if np.ndim(result) == 0:
        return np.float64(numbers)
    result[overflowed] = numbers[overflowed]
    return result


def _past_the_scale(numbers: Any, scaled: Any, factor: int) -> tuple[Any, Any] | None:
    """The readable numbers and where their scaling by ``factor`` left its type's range, or none if nowhere.

    Such a number has no digits past the precision: rounding keeps it as it is.
    An integer product is checked exactly, as it wrapped around without a trace.
    """
    numbers = np.asarray(numbers)
    if numbers.dtype.kind in "iu":
        limit = np.iinfo(numbers.dtype).max // factor
        overflowed = (numbers > limit) | (numbers < -limit)
    elif numbers.dtype.kind == "f":
        overflowed = np.isinf(scaled) & np.isfinite(numbers)
    else:
        return None
    if not overflowed.any():
        return None
    return numbers.astype(np.float64), overflowed


def _integer_bounds(dtype: np.dtype) -> tuple[int, int]:
    info = np.iinfo(dtype)
    return int(info.min), int(info.max)


def _power_fits(numbers: np.ndarray, exponent: int, approximate: Any) -> bool:
    """Whether every integer ``numbers ** exponent`` lies in the range of ``numbers``' type.

    The float power decides all but the cells near the range's ends, which are
    settled exactly, once per distinct base.
    """
    low, high = _integer_bounds(numbers.dtype)
    size = np.abs(approximate)
    if (size > 2.0 * high + 2.0).any():
        return False
    near = size > high / 2.0
    if not near.any():
        return True
    return all(low <= int(base) ** exponent <= high for base in np.unique(numbers[near]))


def checked_power(value: Any, exponent: Any, routine: Any = None) -> Any:
    """numpy's power (``routine(value)`` when given, e.g. ``np.square``), in floats where integers cannot hold it.

    Integer cells to a whole non-negative exponent keep numpy's integer type
    when every result fits it; otherwise the whole result is the float power
    rather than numpy's wrapped-around integers.
    """
    numbers = np.asarray(value)
    if numbers.dtype.kind in "iu" and isinstance(exponent, int) and exponent >= 0:
        with np.errstate(over="ignore"):
            approximate = np.power(numbers.astype(np.float64), float(exponent))
        if not _power_fits(numbers, exponent, approximate):
            return approximate[()]
    return routine(value) if routine is not None else np.power(value, exponent)


def checked_diff(numbers: Any) -> Any:
    """``np.diff``, in floats where a difference of integers leaves their type's range."""
    result = np.diff(numbers)
    kind = numbers.dtype.kind
    if kind not in "iu" or result.size == 0:
        return result
    later, earlier = numbers[..., 1:], numbers[..., :-1]
    if kind == "u":
        overflowed = later < earlier
    else:
        # A signed difference overflows exactly when the operands' signs differ
        # and the wrapped result's sign differs from the first operand's.
        overflowed = ((later ^ earlier) & (later ^ result)) < 0
    if overflowed.any():
        return np.diff(numbers.astype(np.float64))
    return result


def checked_round(value: Any, decimals: int) -> Any:
    """``np.round`` that never invents a value.

    An integer rounded to tens, hundreds, ... is computed in floats by numpy and
    cast back; where that leaves the integer type the float result is the
    answer. A float with more decimals than its scaling can hold is already
    whole at that precision and stays as it is.
    """
    if (rounded := _one_float.rounded(value, decimals)) is not None:
        return rounded
    numbers = np.asarray(value)
    kind = numbers.dtype.kind
    if kind in "iu" and decimals < 0:
        approximate = np.round(numbers.astype(np.float64), decimals)
        low, high = _integer_bounds(numbers.dtype)
        # high + 1 is a power of two, so the comparison is exact in floats.
        if not ((approximate >= float(low)) & (approximate < float(high + 1))).all():
            return approximate[()]
    if kind == "f" and decimals > 0:
        result = np.round(value, decimals)
        lost = ~np.isfinite(result) & np.isfinite(numbers)
        if lost.any():
            return np.where(lost, numbers, result)[()]
        return result
    return np.round(value, decimals)


def _correlate(x: np.ndarray, y: np.ndarray, mode: str) -> np.ndarray:
    # numpy's stubs take only its three mode names; at run time numpy reads any
    # text and refuses an unknown one itself, with the error callers expect.
    return np.correlate(x, y, mode=mode)  # type: ignore[call-overload]


def checked_correlate(x: np.ndarray, y: np.ndarray, mode: str) -> np.ndarray:
    """``np.correlate``, in floats where an integer result leaves its type's range.

    numpy's integer sums wrap around, so its result is exact modulo 2**bits.
    The float correlation is within a known error of the exact one; when that
    error is small against the modulus, the exact result fits exactly when it
    lies that close to numpy's. A result the floats cannot settle is taken in
    floats.
    """
    result = _correlate(x, y, mode)
    if result.dtype.kind not in "iu" or result.size == 0:
        return result
    xf, yf = np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)
    bound = _correlate(np.abs(xf), np.abs(yf), mode)
    low, high = _integer_bounds(result.dtype)
    if (bound <= high / 2.0).all():
        return result
    approximate = _correlate(xf, yf, mode)
    if result.dtype.itemsize < 8 and (bound < 2.0**62).all():
        # Narrow integers leave too little room for the float error bound, but
        # their correlation in 64 bits is exact.
        wide = _correlate(x.astype(np.int64), y.astype(np.int64), mode)
        return result if ((wide >= low) & (wide <= high)).all() else approximate
    error = bound * (min(np.size(x), np.size(y)) + 3) * 2.0**-52 + 2.0**12
    settled = (error < (high - low) / 4.0) & (np.abs(approximate - result.astype(np.float64)) <= error)
    return result if settled.all() else approximate


def as_numbers(value: Any) -> Any:
    """Booleans as the integers 1 and 0, and integer cells as floats when one is the most negative.

    numpy refuses to negate or subtract booleans, the most negative integer
    negates to itself and an unsigned one wraps around; read so, all are plain
    numbers to the routines that negate them (unsigned cells as signed 64-bit
    ones, or as floats past those), and every other value is left exactly as it is.
    """
    numbers = np.asarray(value)
    kind = numbers.dtype.kind
    if kind == "b":
        return numbers.astype(np.int64)[()]
    if kind == "u":
        signed = numbers.size == 0 or int(numbers.max()) <= np.iinfo(np.int64).max
        return numbers.astype(np.int64 if signed else np.float64)[()]
    if kind == "i" and (numbers == np.iinfo(numbers.dtype).min).any():
        return numbers.astype(np.float64)[()]
    return value


def on_numbers(routine: Callable) -> Callable:
    """``routine`` called with its first argument read through ``as_numbers``."""

    def numeric(value: Any, *args: Any) -> Any:
        return routine(as_numbers(value), *args)

    return numeric


def older_scaled_round(num: Any, decimals: Any, routine: Callable) -> float:
    """``routine(num * 10**decimals) / 10**decimals`` as a host float, in the host's arithmetic.

    A numpy integer is taken as the host's integer, so the product is exact
    rather than wrapped around. A finite float whose product leaves the float
    range has no digits past the precision: it comes back as it is.
    """
    if isinstance(num, np.integer) and isinstance(decimals, int) and decimals > 0:
        num = int(num)
    try:
        with np.errstate(over="ignore"):
            scaled = num * 10**decimals
    except OverflowError:
        if isinstance(num, (float, np.floating)) and math.isfinite(num):
            return float(num)
        raise
    if isinstance(scaled, (float, np.floating)) and math.isinf(scaled) and math.isfinite(num):
        return float(num)
    return float(routine(scaled) / 10**decimals)


def checked_reduce(lifting: Callable, value: Any, routine: Callable, name: str) -> Any:
    """``routine`` (a numpy nan-skipping sum or product, ``name`` to the kernel) over ``value``."""
    # The overflow-checked reduction stands in for the framework's own lifting only.
    if lifting is base.float_vectorize:
        return lifting(_kernels.math.checked_reduce, False, None, value, routine, name)
    return lifting(routine, False, None, value)


# Past this magnitude a float scaled by the largest precision a rounding takes
# below may overflow, which numpy reports once per call.
_SCALED_SAFELY = 1e290
# The precisions a rounding takes over whole arrays: their power of ten is an
# exact float, so scaling is one IEEE product per cell on either route.
_WHOLE_ARRAY_PRECISIONS = range(-15, 16)


def _below_or_at(bound: float) -> Callable[[np.ndarray], np.ndarray]:
    return lambda values: values <= bound


def _below(bound: float) -> Callable[[np.ndarray], np.ndarray]:
    return lambda values: values < bound


def _exp_leaves_normals(values: np.ndarray) -> np.ndarray:
    # e**709 is below the largest float and e**-708 above the smallest normal one.
    return (values > 709.0) | (values < -708.0)


def _square_leaves_normals(values: np.ndarray) -> np.ndarray:
    size = np.abs(values)
    return (size > 1e150) | ((size < 1e-150) & (size != 0.0))


def _scaled_past_the_range(values: np.ndarray) -> np.ndarray:
    return np.abs(values) >= _SCALED_SAFELY


class _Form(NamedTuple):
    """How one call of a math function over a float array gives what a call per cell gives."""

    # The cells whose own call raises a floating-point condition, which numpy
    # reports once per call: each is answered by its own call. None where no
    # float does (a not-a-number cell is never marked).
    loud: Optional[Callable[[np.ndarray], np.ndarray]]
    # Whether the function takes a precision after its value.
    rounds: bool
    # Every name the per-cell route reads, with what it held at import.
    watched: tuple[tuple[Any, str, Any], ...]

    def unreplaced(self) -> bool:
        return all(getattr(owner, name, None) is held for owner, name, held in self.watched)


def _form(function: Callable, loud: Any, rounds: bool, *shared_steps: str) -> _Form:
    # math binds this module's name once it has loaded, so its reading cannot follow there yet: named here.
    steps = [globals()[name] for name in shared_steps]
    watched = names_read(function, *steps) + [(sys.modules[__name__], name, globals()[name]) for name in shared_steps]
    return _Form(loud, rounds, tuple(watched))


_FORMS = {
    math_functions.func_round: _form(math_functions.func_round, _scaled_past_the_range, True, "checked_round"),
    math_functions.func_floor: _form(math_functions.func_floor, _scaled_past_the_range, True, "scaled_round"),
    math_functions.func_ceil: _form(math_functions.func_ceil, _scaled_past_the_range, True, "scaled_round"),
    math_functions.func_fix: _form(math_functions.func_fix, _scaled_past_the_range, True, "scaled_round"),
    math_functions.func_rint: _form(math_functions.func_rint, None, False),
    math_functions.func_exp: _form(math_functions.func_exp, _exp_leaves_normals, False),
    # The logarithm of zero divides by zero, of a negative number is invalid.
    math_functions.func_log: _form(math_functions.func_log, _below_or_at(0.0), False),
    math_functions.func_log2: _form(math_functions.func_log2, _below_or_at(0.0), False),
    math_functions.func_log10: _form(math_functions.func_log10, _below_or_at(0.0), False),
    math_functions.func_square: _form(math_functions.func_square, _square_leaves_normals, False, "checked_power"),
    # The square root of negative zero is negative zero, without a condition.
    math_functions.func_sqrt: _form(math_functions.func_sqrt, _below(0.0), False),
    math_functions.func_cbrt: _form(math_functions.func_cbrt, None, False),
    math_functions.func_abs: _form(math_functions.func_abs, None, False),
    math_functions.func_sign: _form(math_functions.func_sign, None, False),
}


def whole_array_form(function: Any, args: tuple) -> Optional[_Form]:
    """How one call of ``function`` over a float array, ``args`` after it, gives each cell's value, or None.

    ``apply`` calls a function once per cell. For the math module's element-wise
    functions and roundings, over the steps they were written with, one call
    over the cells' floats gives each cell's value, and none where the cell was
    none or not-a-number; the form tells the cells that must still be answered
    by their own call. A precision must be a plain integer whose power of ten
    is exact, and a scaled rounding needs the caller to ignore underflow (a
    tiny float scaled down underflows, which numpy reports once per call).
    """
    try:
        form = _FORMS.get(function)
    except TypeError:  # an unhashable callable
        return None
    if form is None or not form.unreplaced():
        return None
    if not form.rounds:
        return form if not args else None
    if len(args) > 1:
        return None
    precision = args[0] if args else 0
    if type(precision) is not int or precision not in _WHOLE_ARRAY_PRECISIONS:
        return None
    if precision != 0 and np.geterr()["under"] != "ignore":
        return None
    return form if precision != 0 else form._replace(loud=None)
