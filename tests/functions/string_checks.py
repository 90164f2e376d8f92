"""The text array builder of the text function tests."""

import numpy as np


def texts(*cells, width=None):
    return np.array(cells, dtype=f"<U{width}" if width else None)
