"""Logic functions of the formula language: existence, emptiness and membership."""

from typing import Any

import numpy as np

from zentrim.sdk.engines.expression.functions.base import vectorize
from zentrim.sdk.engines.expression.interpreter import within_in

from .. import _text_verdicts
from .._originals import names_read, originals
from . import _kernels, _native, _weights
from ._apply_marks import answers_each_cell

_EMPTY_VALUES: tuple[Any, ...] = (None, "", {}, [])


def func_exists(value: Any) -> bool:
    """Whether ``value`` is present at all: false for none only."""
    return value is not None


_exists_of_one = func_exists
func_exists = vectorize(func_exists)


def func_is_empty(value: Any) -> bool:
    """Whether ``value`` is blank: none, the empty text, an empty mapping or list, or a non-finite float."""
    if isinstance(value, np.ndarray):
        # A cell that is itself an array: empty when its one element is none,
        # the empty text or an empty mapping; an array of several elements has
        # no single answer and raises numpy's ValueError.
        if value.size == 0:
            return False
        return any(bool(value == empty) for empty in _EMPTY_VALUES[:3])
    if isinstance(value, np.generic):
        # numpy's scalars compare with a container cell by cell; none of them
        # equals one, and only a numpy text can be the empty text.
        if isinstance(value, str) and value == "":
            return True
    else:
        for empty in _EMPTY_VALUES:
            if value is empty or value == empty:
                return True
    if isinstance(value, float):
        return not np.isfinite(value)
    return False


_is_empty_of_one = func_is_empty

# The names the per-cell test reads for a numpy number or text; the
# whole-array answers below stand for it only while each is still the object
# it was at import.
_ORIGINAL = originals(globals(), "np", "_EMPTY_VALUES")
_ORIGINAL_ISFINITE = np.isfinite


def _plain_cells(value: Any, args: tuple, kwargs: dict) -> np.dtype | None:
    """The element type of a non-empty one-dimensional array whose cells are plain numbers, booleans or
    texts, handed alone; none for any other call."""
    if args or kwargs or type(value) is not np.ndarray or value.ndim != 1 or value.size == 0:
        return None
    dtype = value.dtype
    return dtype if dtype.kind in "fiubU" else None


def _exists_over_array(value: Any, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``func_exists`` over a plain array in one pass: no such cell is none."""
    if _plain_cells(value, args, kwargs) is None:
        return None
    return np.ones(value.shape, dtype=bool)


def _is_empty_over_array(value: Any, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``func_is_empty`` over a plain array in one pass; none to ask it cell by cell.

    Cell by cell, a float64 cell is a host float, empty when not finite; a
    text cell is empty when it is the empty text; no other number (float32
    and the other float widths included, which are no host floats), no
    integer and no boolean is ever empty.
    """
    if np is not _ORIGINAL.np or np.isfinite is not _ORIGINAL_ISFINITE or _EMPTY_VALUES is not _ORIGINAL._EMPTY_VALUES:
        return None
    if not args and not kwargs and type(value) is np.ndarray and value.dtype == object and value.ndim == 1:
        return _is_empty_over_objects(value)
    dtype = _plain_cells(value, args, kwargs)
    if dtype is None:
        return None
    if dtype.kind == "U":
        return value == ""
    if dtype.type is np.float64:
        finite = np.isfinite(value)
        return np.logical_not(finite, out=finite)
    return np.zeros(value.shape, dtype=bool)


def _is_empty_over_objects(value: np.ndarray) -> np.ndarray | None:
    """``func_is_empty`` over an object array: its host floats, nones and texts in one pass, each other
    cell asked of the per-cell test in order."""
    cells = _kernels.list.float_cells(value)
    if cells is None or value.size == 0:
        return None
    numbers, kinds = cells
    # A float is empty when not finite; none (not-a-number here) and the empty text are empty.
    empty = np.logical_not(np.isfinite(numbers))
    empty[kinds == 4] = False
    for position in np.flatnonzero(kinds == 2):
        empty[position] = _is_empty_of_one(value[position])
    return empty


_native.bind_whole_array(_exists_of_one, _exists_over_array)
_native.bind_whole_array(_is_empty_of_one, _is_empty_over_array)
func_is_empty = vectorize(func_is_empty)


def func_is_in(source: Any, target: Any) -> Any:
    """Whether ``source`` is in ``target`` by the rule of the language's ``in``."""
    return within_in(source, target)


_is_in_of_one = func_is_in
_is_in_lifted = vectorize(func_is_in)
# The membership rule the per-cell test reads, which the text pass stands for.
_ORIGINAL_WITHIN = originals(globals(), "within_in")


@answers_each_cell
def func_is_in(value: Any, *args: Any, **kwargs: Any) -> Any:  # noqa: F811 - the lifted form is the formula function
    """Whether ``value`` is in the container, cell by cell over the first axis of an array ``value``.

    A whole walk over an array container builds the container's set once,
    never for an empty walk; the answers are those of ``within_in`` per cell.
    """
    # Exactly two positional arguments: the count check of the lifting holds.
    if type(value) is np.ndarray and len(args) == 1 and not kwargs and type(args[0]) is np.ndarray:
        result = _kernels.logic.is_in_walk(value, args[0])
        if result is not None:
            return result
    # Texts in one text: the host's substring test of each, any other cell asked of the per-cell test.
    if (
        type(value) is np.ndarray
        and len(args) == 1
        and not kwargs
        and type(args[0]) is str
        and within_in is _ORIGINAL_WITHIN.within_in
    ):
        # It stands for the walk, which reads the text again for each cell: weighed as the walk is.
        _weights.weigh_walk(value, args, kwargs)
        result = _kernels.logic.is_in_text(value, args[0], _is_in_of_one)
        if result is not None:
            return result
    return _is_in_lifted(value, *args, **kwargs)


@answers_each_cell
def func_contains(source: Any, target: Any) -> Any:
    """Whether ``source`` holds ``target``; an array ``target`` is tested cell by cell."""
    return func_is_in(target, source)


# Over a list of texts handed over as an object array of its texts, each
# function here answers as over numpy's text array of the list; with every
# name it reads as it runs, recorded at import: while all of them stand, the
# border may hand such a list over so.
_TEXTS_ALIKE = {"is_in": (func_is_in, tuple(names_read(func_is_in)))}

# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
