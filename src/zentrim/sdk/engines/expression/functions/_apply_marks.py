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
- ``answers_each_cell_through(column_form)``: as ``answers_each_cell``, where
  the function's own call cannot take a column but ``column_form(column,
  *args)`` gives each cell's answer as the function's call on that cell would
  (or None, for ``apply`` to call the function per cell); it may meet a
  column holding lists or arrays, whose answer ``apply`` then leaves to the
  walk, so it raises nothing there its cells' calls would not;
- ``answers_each_cell_itself``: as ``answers_each_cell``, for a function
  whose answer at each cell is the cell itself: its one call over a column
  hands the column back, whatever its cells hold;
- ``answers_each_float_cell``: as ``answers_each_cell``, but over the floats
  of a column alone (numpy's float64, or host floats, nones and texts that
  read as no number): it reads a column's numbers together, so an integer
  beside a none becomes a float, where each call reads its own; a cell of
  another kind is called on its own;
- ``walked_per_cell(reason)``: why its one call over a column is not what its
  calls per cell give.
"""

from typing import Callable, TypeVar

Function = TypeVar("Function", bound=Callable)

# The attributes the marks set on a function.
ONE_CALL = "_apply_answers_each_cell"
FLOATS_CALL = "_apply_answers_each_float_cell"
COLUMN_FORM = "_apply_column_form"
ITSELF = "_apply_answers_each_cell_itself"
WALKED_BECAUSE = "_apply_walked_because"

# Reasons shared by many functions.
OF_THE_COLUMN = "its answer is of the column as a whole (a reduction, an order, neighbours, a length or a shape)"
DEPRECATED_SCALAR = "a deprecated function of one number or text, which its one call does not take as a column"
NO_DATA = "its argument is a setting (a zone, a length or a flag), not cells of data"


def answers_each_cell(function: Function) -> Function:
    """Marks ``function`` as answering each cell of a column from one call, as its calls per cell do."""
    setattr(function, ONE_CALL, True)
    return function


def answers_each_cell_itself(function: Function) -> Function:
    """Marks ``function`` as answering each cell of a column with the cell itself, its one call handing the column
    back."""
    setattr(function, ONE_CALL, True)
    setattr(function, ITSELF, True)
    return function


def answers_each_cell_through(column_form: Callable) -> Callable[[Function], Function]:
    """Marks a function as answering each cell of a column from one call of ``column_form`` over the column."""

    def mark(function: Function) -> Function:
        setattr(function, ONE_CALL, True)
        setattr(function, COLUMN_FORM, column_form)
        return function

    return mark


def answers_each_float_cell(function: Function) -> Function:
    """Marks ``function`` as answering each float or none cell of a column from one call, as its calls per cell
    do, and as logging nothing over a column of integers: the texts of digits among the cells are answered by one
    call over their integers, ahead of the cells before them."""
    setattr(function, FLOATS_CALL, True)
    return function


def walked_per_cell(reason: str) -> Callable[[Function], Function]:
    """Marks a function as called once per cell by ``apply``, for ``reason``."""

    def mark(function: Function) -> Function:
        setattr(function, WALKED_BECAUSE, reason)
        return function

    return mark
