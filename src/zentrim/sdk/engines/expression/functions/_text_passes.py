"""The native passes that stand for the text routines, bound from the extension's table of text-cell operations.

The extension holds one table of the operations a text cell gets
(``_native.text_cell_table()``: name, formula function, routine, numpy's
routine, extra arguments, what it gives, its form, whether a cell takes the
host's str method): every list here is derived from it. Over a caller's
object array of texts and nones (a pandas column) or fixed-width text array,
the text lifting stands for each row's routine with one native pass over the
cells, which runs only while the routine and its fixed arguments are these
objects and every name the routines read, however deep, is unreplaced.
"""

from typing import Any, Callable, NamedTuple

import numpy as np

from .._originals import names_read
from . import _native, _text_routines
from ._case_maps import _same_width
from ._kernels import string as _kernels


class TextCellOperation(NamedTuple):
    """One row of the extension's table of text-cell operations."""

    name: str
    function: str
    routine: str
    numpy: str
    arguments: str
    gives: str
    form: str
    method: bool


TEXT_CELL_OPERATIONS = tuple(TextCellOperation(*row) for row in _native.text_cell_table())

# The formula functions that are each one call of ``string_vectorize`` with an
# element-wise character routine: the table's, and ``expand_tabs`` (its own pass).
ONE_CALL_TEXT_FUNCTIONS = tuple(sorted({row.function for row in TEXT_CELL_OPERATIONS} | {"expand_tabs"}))

_ROUTINES: dict[str, Callable[..., Any]] = {
    "_same_width": _same_width,
    "_typed": _text_routines._typed,
    "_searched": _text_routines._searched,
    "_replaced": _text_routines._replaced,
    "_zero_filled": _text_routines._zero_filled,
    "_padded": _text_routines._padded,
    "array": np.array,
}
_DTYPES = {"integer": np.int64, "boolean": np.bool_}


def _numpy_routine(name: str):
    """numpy's char routine of a row (the length is the kernel numpy's has no equal of)."""
    return _kernels.str_len if name == "str_len" else getattr(np.char, name)


def _fixed_arguments(row: TextCellOperation) -> tuple:
    """The arguments the function hands its routine after the texts: numpy's routine, and ``_typed``'s type."""
    fixed = (_numpy_routine(row.numpy),) if row.numpy else ()
    return fixed + ((_DTYPES[row.gives],) if row.routine == "_typed" else ())


def _watched_by_name(read: list) -> tuple[tuple, tuple]:
    """The names ``read`` of the routines' module as (name, original), the others as (owner, name, original)."""
    here = _text_routines
    own = tuple((name, original) for owner, name, original in read if owner is here)
    others = tuple((owner, name, original) for owner, name, original in read if owner is not here)
    return own, others


# The routines (numpy's array, the text cast, reads nothing of ours).
_CELL_ROUTINES: tuple[Callable[..., Any], ...] = tuple(
    dict.fromkeys(_ROUTINES[row.routine] for row in TEXT_CELL_OPERATIONS if row.routine != "array")
)

# Each text gets the row's kernel (the strips numpy's rule, which takes blanks
# and NULs from the back together), or Python's own str method where the
# kernel declines, as numpy's routine gives it over the copy (without trailing
# NULs, cut to the copy's width where the routine keeps it).
_CELL_PASSES = (
    tuple(
        (
            _ROUTINES[row.routine],
            _fixed_arguments(row),
            row.name,
            getattr(str, row.name) if row.method else None,
        )
        for row in TEXT_CELL_OPERATIONS
    ),
    vars(_text_routines),
    # Each with the object it holds now, so that binding the passes again
    # never takes a replacement for the original: a name of the routines'
    # module by name, any other (``_size_limit.limit``, ``np.zeros``,
    # ``_kernels.narrow``) as an attribute of its owner.
    *_watched_by_name(names_read(*_CELL_ROUTINES)),
)


# ``_same_width`` and ``_typed``, with these operations, only read the text
# array they get and answer with a new one: the lifting may hand them the
# caller's unicode array instead of a copy of it, when it is as narrow as its
# longest text for ``_same_width`` (whose results keep the width) and at any
# width for ``_typed``. A replaced routine or operation is another object and
# gets its copy.
_TEXT_READERS = (
    (_same_width,),
    (_text_routines._typed,),
    tuple(_numpy_routine(row.numpy) for row in TEXT_CELL_OPERATIONS if row.routine in ("_same_width", "_typed")),
)

_native.bind_text_readers(*_TEXT_READERS)
_native.bind_cell_passes(*_CELL_PASSES)
