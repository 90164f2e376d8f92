"""First-seen unique and stable sort of arrays whose cells may mix types.

Each function is one pandas operation with fixed options; errors of pandas,
numpy and the host pass through unchanged. pandas' table of texts reads a
text holding a lone surrogate after freeing it: the distinct texts of an
array of texts are found natively instead, as that table would find them.
"""

from typing import Callable, Optional

import numpy as np
import pandas as pd

from . import _native


def np_unique(array: np.ndarray) -> np.ndarray:
    """The distinct values of ``array`` in the order of their first appearance, nothing sorted.

    Cells that a host dictionary would take as one key are one value (1, 1.0
    and True; 0, 0.0 and False); every not-a-number is one value and none
    another. Each value is represented by its first cell, and the result keeps
    the element type of ``array``.
    """
    if isinstance(array, np.ndarray) and not array.dtype.isnative:
        # pandas reads native byte order only; the values are the same.
        array = array.astype(array.dtype.newbyteorder("="))
    # pandas' table of texts would keep a pointer into a text holding a lone surrogate after freeing it: the
    # texts of an object array, or of a text array made one (as pandas makes it), are read natively.
    texts = array.astype(object) if _one_text_axis(array) else array
    firsts = _native.first_texts(texts)
    if firsts is not None:
        return array[firsts]
    distinct = pd.unique(array)
    if isinstance(distinct, np.ndarray) and distinct.dtype == object and distinct.size > 1:
        distinct = _one_not_a_number(distinct)
    return distinct


def _one_text_axis(array: object) -> bool:
    """Whether ``array`` is a one-dimensional fixed-width text array."""
    return isinstance(array, np.ndarray) and array.dtype.kind == "U" and array.ndim == 1


def _one_not_a_number(distinct: np.ndarray) -> np.ndarray:
    """``distinct`` without the not-a-number cells after its first one.

    pandas takes two not-a-number cells of an object array for one value only
    when both are host floats or the same object; a numpy float's, or a host
    float's beside a numpy one, stay apart. Its first-seen order is kept, so
    the first not-a-number left is the first one met.
    """
    missing = np.flatnonzero(pd.isna(distinct))
    if missing.size < 2:
        return distinct
    nans = [i for i in missing.tolist() if isinstance(distinct[i], (float, np.floating)) and distinct[i] != distinct[i]]
    if len(nans) < 2:
        return distinct
    keep = np.ones(distinct.size, dtype=bool)
    keep[nans[1:]] = False
    return distinct[keep]


def np_sort(
    array: np.ndarray,
    order: str = "asc",
    na_position: str = "last",
    key_func: Optional[Callable] = None,
) -> np.ndarray:
    """Stable sort of the cells of ``array`` as host objects, missing cells set at one end.

    Ascending exactly when ``order`` equals "asc"; ``na_position`` is "last" or
    "first". ``key_func``, when given, receives the whole series once. The
    result is an object array.
    """
    series = pd.Series(array, dtype="object")
    ordered = series.sort_values(
        ascending=order == "asc",
        kind="stable",
        na_position=na_position,
        key=key_func,
    )
    # The sorted labels are the cells' positions. Taking the cells by them keeps
    # each cell as it was and the result an object array: rebuilding a series
    # from the sorted cells lets pandas 3 infer a text type, which would turn
    # none into not-a-number and give no numpy array at all.
    return series.to_numpy(dtype=object).take(ordered.index.to_numpy())


__all__ = ["np_unique", "np_sort"]
