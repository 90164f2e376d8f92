"""The text array builder of the text function tests, and the shared exact comparison they import from here."""

import numpy as np
from comparisons import assert_same  # noqa: F401 - shared with the string tests that import it from here


def texts(*cells, width=None):
    return np.array(cells, dtype=f"<U{width}" if width else None)
