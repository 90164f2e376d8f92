"""Logic functions of the formula language: existence, emptiness and membership."""

from typing import Any

import numpy as np

from zentrim.sdk.engines.expression.functions.base import vectorize
from zentrim.sdk.engines.expression.interpreter import within_in

from . import _kernels

_EMPTY_VALUES: tuple[Any, ...] = (None, "", {}, [])


def func_exists(value: Any) -> bool:
    """Whether ``value`` is present at all: false for none only."""
    return value is not None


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


func_is_empty = vectorize(func_is_empty)


def func_is_in(source: Any, target: Any) -> Any:
    """Whether ``source`` is in ``target`` by the rule of the language's ``in``."""
    return within_in(source, target)


_is_in_lifted = vectorize(func_is_in)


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
    return _is_in_lifted(value, *args, **kwargs)


def func_contains(source: Any, target: Any) -> Any:
    """Whether ``source`` holds ``target``; an array ``target`` is tested cell by cell."""
    return func_is_in(target, source)
