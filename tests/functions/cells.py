"""The object-array builder that the function tests of several areas share."""

import numpy as np


def obj(*cells):
    """An object array of the cells given, as the engine builds one from a list holding none."""
    array = np.empty(len(cells), dtype=object)
    array[:] = list(cells)
    return array
