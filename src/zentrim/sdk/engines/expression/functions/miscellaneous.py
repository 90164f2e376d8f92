"""Miscellaneous functions of the formula language.

Reduction of an array to one value, the conditional, removal of none, display
formatting, CNPJ numbers and ISIN codes, and the older filter and display
forms with their operator table.
"""

import decimal
from collections import OrderedDict
from typing import Any, Callable, Optional

import numpy as np

from zentrim.core.log import Logger
from zentrim.sdk.brutils import cnpj as cnpj_module
from zentrim.sdk.brutils.cnpj import CNPJ
from zentrim.sdk.engines.expression.functions import math, string
from zentrim.sdk.engines.expression.functions.base import _check_arguments, cast_np_array, vectorize
from zentrim.sdk.engines.helpers import formater
from zentrim.sdk.engines.helpers.algorithms import np_unique
from zentrim.sdk.engines.helpers.formater import format_property
from zentrim.utils import is_valid_isin

from .. import _notes, _text_verdicts
from .._originals import originals
from . import _apply_gathering, _kernels, _native, _size_limit, _width_rule
from ._distinct import float_cells_unique
from ._apply_marks import (
    NO_DATA,
    OF_THE_COLUMN,
    answers_each_cell,
    answers_each_cell_itself,
    answers_each_cell_through,
    walked_per_cell,
)

# The kit's own checks, against which the names read at call time are compared
# before an array is handed to the native check-digit kernels; and the
# formatter, which the native amount pass stands for.
_ORIGINAL = originals(globals(), "CNPJ", "is_valid_isin", "format_property")
# The class's operations and the module names they read, which the native CNPJ
# pass follows.
_CNPJ_METHODS = {name: vars(CNPJ)[name] for name in ("__init__", "sanitize", "normalize", "format")}
_CNPJ_MODULE = {
    name: vars(cnpj_module)[name]
    for name in ("_has_form", "_PUNCTUATION", "_ERRORS", "LENGTH", "BODY_LENGTH", "_BODY_CHARACTERS", "_DIGITS", "np")
}
# What format_property and the amount formatters read, by their module names.
_FORMATER = originals(
    vars(formater),
    "_read_format_code",
    "is_finite",
    "number_format",
    "number_format_prefix",
    "percent_format",
    "float_equals",
    "currency_format",
    "_own_currency_format",
    "_amount_text",
    "Decimal",
    "_NUMPY_SCALAR",
    "FORMAT_TYPES",
    "_NUMERIC_TYPES",
    "_NAN_CELL",
)
# The contents of the formatter's tables, which a caller may change in place.
_FORMATER_TABLES = (list(formater.FORMAT_TYPES), dict(formater._NUMERIC_TYPES), dict(formater._NAN_CELL))


def _in_operator(data: np.ndarray, filter: str) -> np.ndarray:
    """Whether each item of ``data`` is one of the blank-stripped, comma-separated parts of ``filter``."""
    parts = {part.strip() for part in filter.split(",")}
    return np.array([item in parts for item in data], dtype=bool)


ENGINES_EMPTY_CELL = {"value": "-", "format": "S"}

ENGINES_OPERATORS = {
    "=": np.ndarray.__eq__,
    "!=": np.ndarray.__ne__,
    ">": np.ndarray.__gt__,
    "<": np.ndarray.__lt__,
    ">=": np.ndarray.__ge__,
    "<=": np.ndarray.__le__,
    "in": _in_operator,
}

log = Logger(name=__name__)


# --- display formatting -------------------------------------------------------


def func_to_format(value: Any, format: str) -> Any:
    """The display text of ``value`` under a format code; none stays none."""
    if value is None:
        return None
    return format_property(value, format)["value"]


_to_format_of_one = func_to_format

# The signals the decimal route raises writing an amount of a float: its
# conversion, and a rounding that drops digits.
_AMOUNT_SIGNALS = (decimal.FloatOperation, decimal.Inexact, decimal.Rounded)


def _formater_unreplaced() -> bool:
    """Whether format_property and what it reads are as the module defined them."""
    return (
        format_property is _ORIGINAL.format_property
        and formater._read_format_code is _FORMATER._read_format_code
        and formater.is_finite is _FORMATER.is_finite
        and formater.number_format is _FORMATER.number_format
        and formater.number_format_prefix is _FORMATER.number_format_prefix
        and formater.percent_format is _FORMATER.percent_format
        and formater.float_equals is _FORMATER.float_equals
        and formater.currency_format is _FORMATER.currency_format
        and formater._own_currency_format is _FORMATER._own_currency_format
        and formater._amount_text is _FORMATER._amount_text
        and formater.Decimal is _FORMATER.Decimal
        and formater._NUMPY_SCALAR is _FORMATER._NUMPY_SCALAR
        and formater.FORMAT_TYPES is _FORMATER.FORMAT_TYPES
        and formater._NUMERIC_TYPES is _FORMATER._NUMERIC_TYPES
        and formater._NAN_CELL is _FORMATER._NAN_CELL
        and (formater.FORMAT_TYPES, formater._NUMERIC_TYPES, formater._NAN_CELL) == _FORMATER_TABLES
    )


def _to_format_over_array(value: Any, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``func_to_format`` over a one-dimensional array of numbers under an amount code, in one native pass.

    Only the percentage code and the codes written by ``number_format`` or
    ``number_format_prefix`` with a number of places are taken, the latter
    under a decimal context that rounds half to even and traps none of the
    signals an amount raises; None sends the call cell by cell.
    """
    if kwargs or len(args) != 1 or type(args[0]) is not str or type(value) is not np.ndarray:
        return None
    if not _formater_unreplaced():
        return None
    try:
        matched, precision, dec_point = formater._read_format_code(args[0])
    except ValueError:
        # Raised cell by cell at the first finite number, if any.
        return None
    if matched == "%":
        # Percentages take no decimal arithmetic; the places are read and unused.
        return _native.format_amounts(value, args, kwargs, 0, "", "", "", 1, None, None, _AMOUNT_SIGNALS, percent=True)
    numeric = formater._NUMERIC_TYPES.get(matched)
    if numeric is None or type(precision) is not int:
        return None
    abbreviations = None
    if numeric[0] == "prefix":
        # The suffixes and the divisor as the abbreviated form reads them now.
        suffixes, kilo = formater._PREFIXES, formater._KILO
        if type(suffixes) is not list or len(suffixes) < 6 or type(kilo) is not float:
            return None
        abbreviations = (tuple(suffixes[:6]), kilo)
    elif numeric[0] != "number":
        return None
    context = decimal.getcontext()
    places = max(precision, 0)
    if (
        context.rounding != decimal.ROUND_HALF_EVEN
        # The quantum and every rounded amount within the context's exponents:
        # an amount other than zero below its smallest normal exponent is
        # subnormal, a flag the native pass does not raise.
        or context.Emin > -places
        or context.Emax < context.prec
        or any(context.traps[signal] for signal in _AMOUNT_SIGNALS)
    ):
        return None
    _, curr, sep = numeric
    return _native.format_amounts(
        value, args, kwargs, places, curr, sep, dec_point, context.prec, abbreviations, context.flags, _AMOUNT_SIGNALS
    )


_native.bind_whole_array(_to_format_of_one, _to_format_over_array)
func_to_format = vectorize(func_to_format)


# --- removal of none and the conditional --------------------------------------


@walked_per_cell(OF_THE_COLUMN)
def func_drop_none(arr: np.ndarray) -> np.ndarray:
    """The cells of ``arr`` that are not none, in order; a scalar counts as an array of one cell."""
    arr = cast_np_array(arr)
    return arr[arr != None]  # noqa: E711 - numpy's cell-by-cell comparison


def _conditional_of_each_cell(column: np.ndarray, *args: Any) -> Optional[np.ndarray]:
    """``conditional(cell, *args)`` of every cell of ``column``, as one array; None where a truth cannot be read
    here, for each cell's own call to meet what it raises.

    A cell is the first condition, taken by its truth as Python's ``bool``
    reads it (numpy's cast to truths of an object column asks each cell the
    same); where it is false, the answer is that of the conditions after it,
    which are the same for every cell.
    """
    if not args:
        # The cell alone: it is the last argument, the answer when nothing is true.
        return _apply_gathering.cells_themselves(column)
    picks = np.full(column.size, args[0], dtype=object)
    if len(args) == 1:
        # The cell has no value to pair with: the answer is the last argument, and no truth is read.
        return picks
    kind = column.dtype.kind
    try:
        if kind in "biufO":
            truth = column.astype(bool)
        elif kind == "U":
            truth = np.char.str_len(column) > 0
        else:
            return None
        if not truth.all():
            picks[~truth] = func_conditional(*args[1:])
    except Exception:
        return None
    return picks


@answers_each_cell_through(_conditional_of_each_cell)
def func_conditional(*args: Any) -> Any:
    """The value of the first true condition of the condition and value pairs, else the last argument."""
    args = list(args)
    default = args.pop()
    for condition, value in zip(args[0::2], args[1::2], strict=False):
        try:
            chosen = bool(condition)
        except ValueError as error:
            # numpy's refusal of an array's truth names no formula idiom.
            _notes.add_once(error, _notes.WHERE)
            raise
        if chosen:
            return value
    return default


# --- reduction of an array to one value ---------------------------------------


@walked_per_cell(OF_THE_COLUMN)
def func_port_attribute(arr: list, default: Any = 0.0) -> Any:
    """The one distinct value of ``arr``, ``default`` for no cells; several values raise ``ValueError``."""
    cells = cast_np_array(arr)
    numbers = float_cells_unique(cells) if np_unique is _UNIQUE_ORIGINALS.np_unique else None
    distinct = np_unique(cells) if numbers is None else numbers
    arr_size = distinct.size
    if arr_size == 0:
        return default
    if arr_size > 1:
        raise ValueError(f"Multiple values in a port attribute: {distinct}.")
    return distinct[0]


@walked_per_cell(OF_THE_COLUMN)
def func_single_value(arr: list, default: Any = None) -> Any:
    """The first cell of ``arr`` when all its cells hold one value, else ``default``."""
    cells = cast_np_array(arr)
    numbers = float_cells_unique(cells) if np_unique is _UNIQUE_ORIGINALS.np_unique else None
    if (np_unique(cells) if numbers is None else numbers).size == 1:
        return cells[0]
    return default


_UNIQUE_ORIGINALS = originals(globals(), "np_unique")


@walked_per_cell(OF_THE_COLUMN)
def func_single_number(arr: list[int | float]) -> float | int:
    """The one number of ``arr`` after the cast to numbers; 0.0 for no cells or several numbers."""
    return func_single_value(math.func_cast_float(cast_np_array(arr)), default=0.0)


@walked_per_cell(OF_THE_COLUMN)
def func_single_text(arr: list[str]) -> str:
    """The one text of ``arr`` after the cast to texts; "-" for no cells or several texts."""
    return func_single_value(string.func_cast_string(cast_np_array(arr)), default="-")


@walked_per_cell(OF_THE_COLUMN)
def func_multiple_text(arr: list, delimiter: str = ",") -> str:
    """The distinct values of ``arr`` other than none, as texts joined by the delimiter and a blank."""
    values = cast_np_array(arr)
    unique_strings = list(OrderedDict.fromkeys(values).keys())
    unique_strings = [value for value in unique_strings if value is not None]
    # One array of them (numbers beside texts are written as texts), host texts where uneven.
    unique_strings = string.func_cast_string(_width_rule.text_array(unique_strings))
    if len(unique_strings) == 0:
        return "-"
    joiner = f"{delimiter:} "
    # The delimiter is written once between every two texts; the texts are
    # measured only when the delimiters alone could pass the limit.
    cap = _size_limit.limit()
    if cap is not None and (len(unique_strings) - 1) * len(joiner) > cap:
        given = len(unique_strings) + sum(len(text) for text in unique_strings.tolist())
        _size_limit.check_cells(len(unique_strings) - 1, len(joiner), given)
    return joiner.join(unique_strings)


# --- pass-through -------------------------------------------------------------


@answers_each_cell_itself
def func_global(value: Any) -> Any:
    """``value`` itself."""
    return value


@answers_each_cell_itself
def func_first_day(value: Any) -> Any:
    """``value`` itself."""
    return value


# --- CNPJ numbers -------------------------------------------------------------


def _flag(args: tuple, kwargs: dict, name: str, default: bool) -> Any:
    """The one option of a checked call, or none when the call names anything else."""
    if not kwargs:
        return args[0] if args else default
    if not args and set(kwargs) == {name}:
        return kwargs[name]
    return None


def func_is_valid_cnpj(value: str | np.ndarray, check_dv: bool = False) -> bool | np.ndarray:
    """Whether ``value`` is a bare CNPJ number; with ``check_dv`` its check digits too."""
    return CNPJ(value).is_valid(check_dv=check_dv)


_is_valid_cnpj_cell = func_is_valid_cnpj
_is_valid_cnpj_lifted = vectorize(func_is_valid_cnpj)


@answers_each_cell
def func_is_valid_cnpj(value: Any, *args: Any, **kwargs: Any) -> Any:  # noqa: F811 - the lifted form is the formula function
    """Whether ``value`` is a bare CNPJ number, cell by cell over the first axis of an array."""
    if type(value) is np.ndarray and CNPJ is _ORIGINAL.CNPJ:
        _check_arguments(_is_valid_cnpj_cell, value, *args, **kwargs)
        check_dv = _flag(args, kwargs, "check_dv", False)
        if type(check_dv) is bool:
            result = _kernels.miscellaneous.cnpj_valid(value, check_dv)
            if result is not None:
                return result
    return _is_valid_cnpj_lifted(value, *args, **kwargs)


def func_sanitize_cnpj(value: str | int | np.ndarray | None, zfill: bool = True) -> str | np.ndarray | None:
    """``value`` as a bare CNPJ text without punctuation, zero-filled to fourteen places by default."""
    return CNPJ(value).sanitize(zfill=zfill)


def func_normalize_cnpj(value: str | np.ndarray | None, zfill: bool = False, errors: str = "raise") -> str | None:
    """``value`` as a bare CNPJ number; under "coerce" none for a value that is no CNPJ number."""
    return CNPJ(value).normalize(zfill=zfill, errors=errors)


def func_format_cnpj(value: str | np.ndarray | None, errors: str = "raise") -> str | np.ndarray:
    """``value`` written NN.NNN.NNN/NNNN-NN; under "coerce" none for a value that is no CNPJ number."""
    return CNPJ(value).format(errors=errors)


# The operations of the native pass, by the per-cell function they stand for,
# with the names and defaults of its options.
_CNPJ_PASSES: dict[Callable[..., Any], tuple[int, tuple[tuple[str, Any], ...]]] = {
    func_sanitize_cnpj: (0, (("zfill", True),)),
    func_normalize_cnpj: (1, (("zfill", False), ("errors", "raise"))),
    func_format_cnpj: (2, (("errors", "raise"),)),
}


def _cnpj_unreplaced() -> bool:
    """Whether the class and the module names its operations read are those the native pass follows."""
    return (
        CNPJ is _ORIGINAL.CNPJ
        and all(vars(CNPJ).get(name) is method for name, method in _CNPJ_METHODS.items())
        and all(getattr(cnpj_module, name, None) is value for name, value in _CNPJ_MODULE.items())
    )


def _cnpj_over_array(per_cell: Any) -> Any:
    """The whole-array form of one of the CNPJ functions: its options read, then the native pass over the cells."""
    operation, options = _CNPJ_PASSES[per_cell]

    def over_array(cells: Any, args: tuple, kwargs: dict) -> Any:
        names = [name for name, _ in options]
        if len(args) > len(names) or any(name not in names[len(args) :] for name in kwargs):
            return None
        given = dict(zip(names, args, strict=False))
        given.update(kwargs)
        values = {name: given.get(name, default) for name, default in options}
        zfill = values.get("zfill", False)
        errors = values.get("errors", "raise")
        # The options as the class reads them: a flag and one of its two error modes.
        if type(zfill) is not bool or type(errors) is not str or errors not in ("raise", "coerce"):
            return None
        if not _cnpj_unreplaced():
            return None
        return _native.cnpj_cells(cells, operation, zfill, errors == "coerce", per_cell, args, kwargs)

    return over_array


for _per_cell in _CNPJ_PASSES:
    _native.bind_whole_array(_per_cell, _cnpj_over_array(_per_cell))
func_sanitize_cnpj = vectorize(func_sanitize_cnpj)
func_normalize_cnpj = vectorize(func_normalize_cnpj)
func_format_cnpj = vectorize(func_format_cnpj)


@walked_per_cell(NO_DATA)
def func_generate_cnpj(valid_dv: bool = False) -> str:
    """A new random CNPJ number; with ``valid_dv`` its check digits are right."""
    return str(CNPJ.generate_random(valid_dv))


# --- ISIN codes ---------------------------------------------------------------


def func_is_valid_isin(value: str | np.ndarray, check_digit: bool = True) -> bool | np.ndarray:
    """Whether ``value`` is a valid ISIN; ``check_digit`` false leaves the check digit out."""
    return is_valid_isin(value, check_digit=check_digit)


_is_valid_isin_cell = func_is_valid_isin
_is_valid_isin_lifted = vectorize(func_is_valid_isin)


@answers_each_cell
def func_is_valid_isin(value: Any, *args: Any, **kwargs: Any) -> Any:  # noqa: F811 - the lifted form is the formula function
    """Whether ``value`` is a valid ISIN, cell by cell over the first axis of an array."""
    if type(value) is np.ndarray and is_valid_isin is _ORIGINAL.is_valid_isin:
        _check_arguments(_is_valid_isin_cell, value, *args, **kwargs)
        check_digit = _flag(args, kwargs, "check_digit", True)
        if type(check_digit) is bool:
            result = _kernels.miscellaneous.isin_valid(value, check_digit)
            if result is not None:
                return result
    return _is_valid_isin_lifted(value, *args, **kwargs)


# --- older display forms ------------------------------------------------------


@answers_each_cell_itself
def func_display(value: Any) -> Any:
    """``value`` itself."""
    log.deprecated("Expression Engine 'display' is deprecated, just remove the function.")
    return value


@walked_per_cell(OF_THE_COLUMN)
def func_conditional_display(x: Any, y: str, z: Any, w: Any = None) -> Any:
    """A copy of the array ``x`` with the cells that pass the comparison set to ``w``.

    For a value that is not an array: ``w`` (or the empty cell when ``w`` is
    none) when it passes, else ``x``.
    """
    log.deprecated("Expression Engine 'conditional_display' is deprecated, use 'conditional' or 'map'")
    if isinstance(x, np.ndarray):
        mask = ENGINES_OPERATORS[y](x, z)
        # The input array may be read again later in the same formula, or be
        # the caller's own: it is never written to.
        x = x.copy()
        x[mask] = w
        return x
    if ENGINES_OPERATORS[y](np.array(x), z):
        return w if w is not None else ENGINES_EMPTY_CELL
    return x


# --- older filter forms -------------------------------------------------------


def _mask_and_values(x: Any, y: str, z: Any, w: Any) -> tuple[Any, Any]:
    if isinstance(x, list):
        x = np.array(x)
    try:
        compare = ENGINES_OPERATORS[y]
    except KeyError as error:
        # `where(x > 5, "HIGH", "LOW")` is numpy's where, which formulas spell where_np.
        _notes.add_once(error, _notes.WHERE)
        raise
    mask = compare(x, z)
    if w is not None:
        if isinstance(w, list):
            w = np.array(w)
        x = w
    return x, mask


@walked_per_cell(OF_THE_COLUMN)
def func_where(x: Any, y: str, z: Any, w: Any = None) -> np.ndarray:
    """The cells of ``x`` (or of ``w``, when given) where the comparison of ``x`` with ``z`` holds."""
    log.deprecated("Expression Engine 'where' is deprecated, use 'filter'.")
    x, mask = _mask_and_values(x, y, z, w)
    if len(x) == 0:
        return x
    return x[mask]


@walked_per_cell(OF_THE_COLUMN)
def func_sum_where(x: Any, y: str, z: Any, w: Any = None) -> float:
    """The sum, as a float, of the cells that ``where`` selects."""
    log.deprecated("Expression Engine 'sum_where' is deprecated, use 'filter' and 'sum'.")
    x, mask = _mask_and_values(x, y, z, w)
    # Integers are totalled exactly (in floats past 64 bits), not wrapped around.
    return float(_kernels.math.checked_reduce(x[mask], np.sum, "sum"))


@walked_per_cell(OF_THE_COLUMN)
def func_count_where(arr: Any, operator: str, condition_value: Any) -> int:
    """The number of cells of ``arr`` where the comparison with ``condition_value`` holds."""
    log.deprecated("Expression Engine 'count_where' is deprecated, use 'filter' and 'len'")
    array = np.array(arr)
    mask = ENGINES_OPERATORS[operator](array, condition_value)
    newarr = array[mask]
    return len(newarr)


# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
