"""One order for scalars of mixed kinds: none first, then every value that is not a text, then texts.

The host has no order between a text and a number, nor between none and
anything else; ``SortablePY2Object`` supplies one, and ``np_unique`` gives the
distinct values of a mixed array sorted by it. (``algorithms.np_unique`` keeps
first-seen order instead.)
"""

import numpy as np


class SortablePY2Object:
    __slots__ = ("obj",)

    def __init__(self, obj):
        self.obj = obj

    def __lt__(self, other):
        return self.__cmp(self.obj, other.obj) == -1

    def __gt__(self, other):
        return self.__cmp(self.obj, other.obj) == 1

    def __eq__(self, other):
        return self.__cmp(self.obj, other.obj) == 0

    def __cmp(self, val1, val2):
        def mount_tuple(val):
            if val is None:
                return ("", False)
            if isinstance(val, str):
                return ("s", val)
            return ("n", val)

        key1 = mount_tuple(val1)
        key2 = mount_tuple(val2)
        if key1 > key2:
            return 1
        if key1 < key2:
            return -1
        return 0


def np_unique(array, return_index=False):
    """The distinct values of a one-dimensional array of mixed scalars, none first and texts last.

    With ``return_index`` true, also the position of each value's first
    occurrence. Two or more elements give an object array of the input's own
    elements; zero or one element is left to numpy's ``unique`` unchanged.
    """
    if len(array) <= 1:
        return np.unique(array, return_index=return_index)
    wrapped = np.empty(len(array), dtype=object)
    for position, element in enumerate(array):
        wrapped[position] = SortablePY2Object(element)
    # A comparison of not-a-number with a number leaves the processor's
    # invalid-operation flag set, which numpy would report as a warning of
    # its own; the wrapper's answer for it is defined, so the flag means
    # nothing here.
    with np.errstate(invalid="ignore"):
        result = np.unique(wrapped, return_index=return_index)
    kept = result[0] if return_index else result
    values = np.empty(len(kept), dtype=object)
    for position, wrapper in enumerate(kept):
        values[position] = wrapper.obj
    if return_index:
        return values, result[1]
    return values


__all__ = ["SortablePY2Object", "np_unique"]
