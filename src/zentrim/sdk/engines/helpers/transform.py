"""Conversions to int and float that fall back to a caller's default instead of failing."""

from typing import Any, TypeVar, overload

import numpy as np


def _one_cell(val: Any) -> Any:
    """The one cell of a numpy array of exactly one element; any other value as it is.

    Recent numpy releases refuse to convert an array with axes to a scalar even
    when it holds a single element; reading that element first keeps the
    conversion the same on every release.
    """
    if isinstance(val, np.ndarray) and val.size == 1:
        return val.reshape(-1)[0]
    return val


_Default = TypeVar("_Default")


@overload
def to_int(val: Any) -> int | None: ...
@overload
def to_int(val: Any, default: _Default) -> int | _Default: ...
def to_int(val: Any, default: Any = None) -> Any:
    """The host's integer conversion of ``val``, or ``default`` (unchanged) when it refuses the value.

    Only errors of the ``Exception`` family are turned into the default;
    interruption and exit requests pass through.
    """
    try:
        return int(_one_cell(val))
    except Exception:
        return default


@overload
def to_float(val: Any) -> float | None: ...
@overload
def to_float(val: Any, default: _Default) -> float | _Default: ...
def to_float(val: Any, default: Any = None) -> Any:
    """The host's float conversion of ``val``, or ``default`` (unchanged) when it refuses the value.

    Not-a-number and the infinities are ordinary results, not failures.
    """
    try:
        return float(_one_cell(val))
    except Exception:
        return default


__all__ = ["to_int", "to_float"]
