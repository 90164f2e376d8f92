"""Generic helpers over callables and iterables.

``map`` and ``filter`` shadow the built-ins on purpose: each returns a finished
list, never a lazy iterator.
"""

from typing import Any, Callable, Iterable


def compose(*funcs: Callable) -> Callable:
    """Compose ``funcs`` right to left: ``compose(f, g, h)(x)`` is ``f(g(h(x)))``."""
    composed = tuple(funcs)

    def inner(data: Any, funcs: tuple = composed) -> Any:
        # reversed() refuses a non-sequence before any function runs.
        for function in reversed(funcs):
            data = function(data)
        return data

    return inner


def reduce(function: Callable, iterable: Iterable, initializer: Any = 0.0) -> Any:
    """Left fold that always starts from ``initializer``, so an empty iterable gives it back."""
    accumulator = initializer
    for item in iterable:
        accumulator = function(accumulator, item)
    return accumulator


def map(function: Callable, iterable: Iterable) -> list:  # noqa: A001 - part of the interface
    """A new list of ``function(item)`` for each item, in iteration order."""
    return [function(item) for item in iterable]


def filter(function: Callable, iterable: Iterable) -> list:  # noqa: A001 - part of the interface
    """A new list of the items whose ``function(item)`` passes the truth test, in order."""
    return [item for item in iterable if function(item)]


__all__ = ["compose", "reduce", "map", "filter"]
