"""The width rule of text arrays: when a list of texts may be one fixed-width numpy array.

A text array is made fixed-width, every cell as wide as its longest text,
only while that holds little more than its texts: at most
``FIXED_WIDTH_TIMES`` the characters they hold, and ``FIXED_WIDTH_FLOOR``
more, so that a small array always is. Past that a text result is an object
array of host texts, and no fixed-width copy of a caller's texts is made.
"""

import numpy as np

# The evaluator's extension, which applies the rule at the border.
from .. import _native as _evaluation

# Defined once, as ``settings::kFixedWidthTimes`` and ``kFixedWidthFloor``
# (with ``fits_fixed_width``) of native/common/integer_setting.hpp, and read
# from the evaluator's extension.
FIXED_WIDTH_TIMES: int = _evaluation.FIXED_WIDTH_TIMES
FIXED_WIDTH_FLOOR: int = _evaluation.FIXED_WIDTH_FLOOR


def fits_fixed_width(cells: int, width: int, held: int) -> bool:
    """Whether ``cells`` texts holding ``held`` characters in all may be one array ``width`` characters wide.

    The engine's one rule for text arrays (natively ``settings::fits_fixed_width``
    of ``common/integer_setting.hpp``).
    """
    return int(cells) * int(width) <= FIXED_WIDTH_TIMES * int(held) + FIXED_WIDTH_FLOOR


def text_array(values: list) -> np.ndarray:
    """numpy's array of a list of texts (numbers beside them written as texts), host texts where too uneven.

    The border's rule for a list of texts (``fits_fixed_width``), as the
    evaluator's extension applies it.
    """
    uneven = _evaluation.uneven_text_list(values)
    return np.array(values) if uneven is None else uneven
