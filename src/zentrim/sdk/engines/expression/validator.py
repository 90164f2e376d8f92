"""What may cross the engine's two borders, and how values cross them.

Inputs are checked against the external tables and turned into numpy arrays
of the engine's own; results are checked against the internal tables and
turned into plain Python values. The walks over cells run in the native module
while the functions that they stand in for are those defined here; a
replaced one (a patch, a spy) is called from Python instead.
"""

from datetime import time
from decimal import Decimal
from typing import Any, Callable

import numpy as np
from lark import Tree

from zentrim.core.datetime import Date, DateTime, date_settings
from zentrim.core.datetime import _types as date_types

from . import _native, _notes

EXTERNAL_SCALAR_TYPES: tuple = (type(None), bool, int, float, str, np.generic)
EXTERNAL_VECTORIAL_TYPES: tuple = (list, tuple, np.ndarray)
INTERNAL_SCALAR_TYPES: tuple = EXTERNAL_SCALAR_TYPES + (Date, DateTime, Tree)
INTERNAL_VECTORIAL_TYPES: tuple = (np.ndarray,)

# The library's time-of-day function yields a time, which no table lists;
# the result check admits it so that `sanitize` can hand back its text.
_RESULT_EXTRA_TYPES: tuple = (time,)

DEFAULT_TIME_FORMAT = date_settings.DEFAULT_TIME_FORMAT

_native.bind_value_kinds(
    np.ndarray,
    np.generic,
    np.array,
    Decimal,
    Date,
    DateTime,
    time,
    DEFAULT_TIME_FORMAT,
    # The notes the native input checks add to their refusals, in these words only.
    {
        "numpy_dates": _notes.NUMPY_DATES,
        "pandas": _notes.PANDAS,
        "pandas_array": _notes.PANDAS_ARRAY,
        "missing": _notes.MISSING,
        "missing_texts": _notes.MISSING_TEXTS,
    },
)

# A result's Date and DateTime cells are written natively while each class's
# `strftime` (and its defaults) and these names of the date module are as
# they were here; a subclass is always asked for its own text.
_native.bind_date_texts((Date, DateTime), vars(date_types), ("_strftime", "padded_years", "_dt"))


def _validate_value(value, scalar_types: tuple, vectorial_types: tuple, key) -> None:
    """Refuse ``value`` unless it is a scalar of ``scalar_types`` or a vector of
    ``vectorial_types`` whose elements along the first axis are such scalars.

    Raises ``ValueError`` "Invalid type for vectorial argument ..." or
    "Invalid type for scalar argument ..." naming ``key``, the whole value and
    its type.

    An input (a value under a key other than None) is also refused when it is,
    or holds along its first axis, one of numpy's dates or durations
    (``datetime64``, ``timedelta64``): numpy scalars that no formula function
    reads, which would become none without a word. That refusal carries the
    note ``_notes.NUMPY_DATES``, naming the date texts formulas read, as does
    the refusal of an input that is, or is refused for a cell that is, a date,
    date-and-time or duration object (pandas' ``Timestamp``, zoned or not,
    among them), and of pandas' date arrays; pandas' missing value
    (``pd.NA``), or a vector refused for one, the note ``_notes.MISSING``;
    pandas' other own arrays (a column's ``.values`` or ``.array``) the note
    ``_notes.PANDAS_ARRAY``.

    An input that is a column of texts (a list, tuple or object array whose
    cells are texts, none and NaN only) holding NaN cells, which the text
    functions read as the text "nan", passes with a ``UserWarning``
    (``_notes.MISSING_TEXTS``) naming it and the count.
    """
    _native.validate_value(value, scalar_types, vectorial_types, key)


def validate_external_values(dict_values: dict[str, Any]) -> None:
    """Check every input of the mapping, in its order; the first refused one raises."""
    if _native.validator_functions_intact():
        _native.validate_mapping(dict_values, EXTERNAL_SCALAR_TYPES, EXTERNAL_VECTORIAL_TYPES)
        return
    for key, value in dict_values.items():
        _validate_value(value, EXTERNAL_SCALAR_TYPES, EXTERNAL_VECTORIAL_TYPES, key)


def validate_internal_values(*list_values) -> None:
    """Check each value as a formula result; a refusal names the key None."""
    scalar_types = INTERNAL_SCALAR_TYPES + _RESULT_EXTRA_TYPES
    for value in list_values:
        _validate_value(value, scalar_types, INTERNAL_VECTORIAL_TYPES, None)


def validate_values(func: Callable):
    """Wrap ``func`` in a function that calls it unchanged."""

    def wrapper(*args, **kwargs):
        return func(*args, **kwargs)

    return wrapper


def convert_to_internal_value(value):
    """A list, tuple or numpy array becomes a new numpy array; anything else is kept.

    A list or tuple of texts becomes a text array whose every cell is as wide
    as the longest text, while that holds little more than its texts
    (``_width_rule.fits_fixed_width``); one long text among many short ones makes
    an object array of host texts instead (numbers among them written as
    their texts, as numpy writes them).
    """
    return _native.to_internal(value, EXTERNAL_VECTORIAL_TYPES, None)


def convert_to_external_value(value):
    """A numpy array becomes a plain list of its sanitized elements along the
    first axis; anything else becomes ``sanitize`` of it."""
    if _native.validator_functions_intact():
        return _native.to_external(value, INTERNAL_VECTORIAL_TYPES)
    if isinstance(value, INTERNAL_VECTORIAL_TYPES):
        return [sanitize(element) for element in value]
    return sanitize(value)


def sanitize(value):
    """Turn one value into none, a boolean, a text, an integer or a finite float.

    Numpy scalars give their plain value, decimals a float, non-finite floats
    none, dates their default text, times of day their text in the kit's time
    format; anything else gives none.
    """
    return _native.sanitize(value)


def _check_inputs(dict_values: dict[str, Any]) -> dict[str, Any]:
    """``validate_external_values`` then a new mapping of converted values."""
    if _native.validator_functions_intact():
        return _native.check_inputs(dict_values, EXTERNAL_SCALAR_TYPES, EXTERNAL_VECTORIAL_TYPES)
    validate_external_values(dict_values)
    return {key: _internal_input(key, value) for key, value in dict_values.items()}


def _internal_input(key, value):
    """``convert_to_internal_value`` of one input."""
    return convert_to_internal_value(value)


def _check_result(value):
    """``validate_internal_values`` then ``convert_to_external_value`` of one result."""
    if _native.validator_functions_intact():
        return _native.check_result(value, INTERNAL_SCALAR_TYPES + _RESULT_EXTRA_TYPES, INTERNAL_VECTORIAL_TYPES)
    validate_internal_values(value)
    return convert_to_external_value(value)


_native.bind_validator_functions(
    globals(),
    (
        "_validate_value",
        "validate_external_values",
        "validate_internal_values",
        "convert_to_internal_value",
        "convert_to_external_value",
        "sanitize",
        "_check_inputs",
        "_check_result",
    ),
)
