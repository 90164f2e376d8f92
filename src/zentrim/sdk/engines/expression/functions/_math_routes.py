"""The kernel-or-numpy routes that several math functions share.

Each route takes the lifting the calling function looked up in its own module
at call time (``lifting``), so that a lifting rebound there is the one used
throughout; the native kernel stands in only for the framework's own
``float_vectorize``, and otherwise the numpy steps run through ``lifting``.
"""

from typing import Any, Callable

import numpy as np

from . import _kernels, base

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
    rounded = lifting(routine, False, np.nan, scaled)
    return lifting(np.true_divide, False, None, rounded, factor)


def checked_reduce(lifting: Callable, value: Any, routine: Callable, name: str) -> Any:
    """``routine`` (a numpy nan-skipping sum or product, ``name`` to the kernel) over ``value``."""
    # The overflow-checked reduction stands in for the framework's own lifting only.
    if lifting is base.float_vectorize:
        return lifting(_kernels.math.checked_reduce, False, None, value, routine, name)
    return lifting(routine, False, None, value)
