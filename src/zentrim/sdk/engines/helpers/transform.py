"""Conversions to int and float that fall back to a caller's default instead of failing."""

from typing import Any, Optional


def to_int(val: Any, default: Optional[int] = None) -> int:
    """The host's integer conversion of ``val``, or ``default`` (unchanged) when it refuses the value.

    Only errors of the ``Exception`` family are turned into the default;
    interruption and exit requests pass through.
    """
    try:
        return int(val)
    except Exception:
        return default


def to_float(val: Any, default: Optional[float] = None) -> float:
    """The host's float conversion of ``val``, or ``default`` (unchanged) when it refuses the value.

    Not-a-number and the infinities are ordinary results, not failures.
    """
    try:
        return float(val)
    except Exception:
        return default


__all__ = ["to_int", "to_float"]
