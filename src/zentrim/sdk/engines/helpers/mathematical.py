"""Risk conversions under the normal distribution, annualisation, scaling and float tests.

Every function is stateless and returns a new value; arguments are never
changed. Errors of the host and of numpy pass through unchanged.
"""

import math

import numpy as np

from . import _native

_native.bind_numpy(np.copy, np.isclose)

# Standard normal quantile z with P(Z <= z) equal to the confidence level.
# Keys are texts with two decimals: "0.9" and the number 0.95 are not keys.
NORM_PPF = {
    "0.85": 1.0364333894937898,
    "0.90": 1.2815515655446004,
    "0.95": 1.6448536269514722,
    "0.96": 1.7506860712521692,
    "0.97": 1.8807936081512509,
    "0.98": 2.0537489106318225,
    "0.99": 2.3263478740408408,
}


def float_equals(a: float, b: float, tolerance: float = 1e-08) -> bool:
    """Whether ``a`` and ``b`` lie within ``tolerance`` of each other (an absolute, inclusive bound)."""
    return abs(a - b) <= tolerance


def annualize(value: float | np.ndarray, horizon: float = 5.0, year_base: float = 252.0) -> float | np.ndarray:
    """Annualise a figure measured over ``horizon`` days of a ``year_base``-day year."""
    root = np.sqrt(horizon / year_base)
    return value / root


def vol_to_var(value: float | np.ndarray, confidence: str = "0.95") -> float | np.ndarray:
    """Value at risk (a loss, so negative for a positive volatility) at a confidence level."""
    negated = -value
    return negated * NORM_PPF[confidence]


def var_to_vol(value: float | np.ndarray, confidence: str = "0.95") -> float | np.ndarray:
    """The volatility whose value at risk at ``confidence`` is ``value``."""
    negated = -value
    return negated / NORM_PPF[confidence]


def vol_to_cvar(value: float | np.ndarray, confidence: str = "0.95") -> float | np.ndarray:
    """Conditional value at risk (expected shortfall, as a loss) of a normal distribution.

    Each step is a separate double operation, in this order, so that the last
    digits stay what callers have recorded.
    """
    negated = -value
    level = float(confidence)
    tail = 1.0 - level
    root_two_pi = np.sqrt(2.0 * np.pi)
    quantile = NORM_PPF[confidence]
    growth = np.exp(0.5 * quantile**2)
    denominator = tail * (root_two_pi * growth)
    return negated * (1.0 / denominator)


def scale(column: np.ndarray, lower_limit: float = -1.0, upper_limit: float = 1.0) -> np.ndarray:
    """Map the non-negative cells onto [0, upper_limit] and the negative ones onto [lower_limit, 0).

    Each group is scaled by its own minimum and maximum; a group whose extremes
    are close becomes its limit. The negative group is lowered by 1e-08 so that
    its largest cell stays below zero. Not-a-number cells stay as they are.
    The result is a copy with the shape and element type of ``column``.
    """
    return _native.scale(column, lower_limit, upper_limit)


def is_finite(value) -> bool:
    """True for a host int or float (booleans included) that is neither infinite nor not-a-number."""
    if isinstance(value, (float, int)):
        return math.isfinite(value)
    return False


def is_infinite(value) -> bool:
    """True for a host int or float that is an infinity of either sign."""
    if isinstance(value, (float, int)):
        return math.isinf(value)
    return False


__all__ = [
    "NORM_PPF",
    "annualize",
    "float_equals",
    "is_finite",
    "is_infinite",
    "scale",
    "var_to_vol",
    "vol_to_cvar",
    "vol_to_var",
]
