"""What ``apply`` does with a library function, said beside the function's definition.

``apply(x, name, ...)`` calls the function once per cell of ``x``. A function
lifted by ``vectorize`` or a text routine of ``string_vectorize`` is answered
by one call over the column where that gives the same (``_apply_routes``
reads that from how it is lifted); any other function that takes a column
carries one of these marks, and a test fails for a function with neither:

- ``answers_each_cell``: over a one-dimensional column whose cells are no
  lists or arrays, with further arguments that are neither, the function's
  one call gives each cell's answer as its call on that cell would, with the
  same records, warnings and first error; only the gathering differs, which
  ``apply`` tells from the result;
- ``walked_per_cell(reason)``: why its one call over a column is not what its
  calls per cell give.
"""

from typing import Callable, TypeVar

Function = TypeVar("Function", bound=Callable)

# The attributes the marks set on a function.
ONE_CALL = "_apply_answers_each_cell"
WALKED_BECAUSE = "_apply_walked_because"

# Reasons shared by many functions.
OF_THE_COLUMN = "its answer is of the column as a whole (a reduction, an order, neighbours, a length or a shape)"
NUMBER_READING = (
    "its one call reads the column's numbers together (integers beside a none become floats), where each call "
    "per cell reads its own"
)
DEPRECATED_SCALAR = "a deprecated function of one number or text, which its one call does not take as a column"
NO_DATA = "its argument is a setting (a zone, a length or a flag), not cells of data"


def answers_each_cell(function: Function) -> Function:
    """Marks ``function`` as answering each cell of a column from one call, as its calls per cell do."""
    setattr(function, ONE_CALL, True)
    return function


def walked_per_cell(reason: str) -> Callable[[Function], Function]:
    """Marks a function as called once per cell by ``apply``, for ``reason``."""

    def mark(function: Function) -> Function:
        setattr(function, WALKED_BECAUSE, reason)
        return function

    return mark
