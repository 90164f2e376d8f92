"""The function library framework and the registry of formula functions."""

import functools
import importlib
import inspect
import keyword
import os
import pkgutil
from typing import Any, Callable

import numpy as np
import pandas as pd

from zentrim.core.datetime import Date, DateTime
from zentrim.core.datetime.date_settings import DEFAULT_DATE_FORMAT_LEN, DEFAULT_DATE_TIME_FORMAT_LEN
from zentrim.core.log import Logger
from zentrim.sdk.engines.helpers.transform import to_int

from .. import _native as _evaluation
from .. import _text_verdicts
from . import _given_data, _held_bytes, _kernels, _native, _size_limit, _width_rule, _weights

log = Logger(name=__name__)


def _to_numeric(value: Any, errors: str = "raise") -> Any:
    """pandas' numeric coercion, handed only what pandas reads soundly.

    pandas refuses byte-swapped buffers, so those are read in native order
    first; and its coercion of an object array that holds complex values
    leaves the cells it cannot read uninitialised, so such an array is read
    cell by cell.
    """
    if isinstance(value, np.ndarray):
        # A formula's own texts read as numbers one by one weigh more than their count.
        _weights.weigh_parsed(value)
        if not value.dtype.isnative:
            value = value.astype(value.dtype.newbyteorder("="))
        elif value.dtype.kind == "O":
            numbers = pd.to_numeric(value, errors=errors)
            if isinstance(numbers, np.ndarray) and numbers.dtype.kind == "c":
                return _complex_cells(value, errors)
            return numbers
    return pd.to_numeric(value, errors=errors)


def _complex_cells(value: np.ndarray, errors: str) -> np.ndarray:
    """An object array holding complex values as a complex array, each other cell read on its own."""
    out = np.empty(value.shape, dtype=np.complex128)
    flat = out.reshape(-1)
    for i, cell in enumerate(value.reshape(-1)):
        if isinstance(cell, (complex, np.complexfloating)):
            flat[i] = cell
        else:
            flat[i] = pd.to_numeric(np.array([cell], dtype=object), errors=errors)[0]
    return out


# A cell that is no text is weighed as this many characters when the cells
# are sorted into runs of like length (a number's or a date's text is short).
_VALUE_TEXT = 32


def _runs_of_like_length(flat: np.ndarray) -> tuple[list, np.ndarray]:
    """The runs of ``flat``'s cells whose lengths share their bit length, in the order each is first met, each
    its positions and the text array of its cells (none where they are not all texts and nones); and the none
    cells. Read natively in one pass over a contiguous copy of the cells (a reversed view's too)."""
    read = _native.uneven_runs(np.ascontiguousarray(flat))
    if read is not None:
        return read
    items = flat.tolist()
    missing = np.fromiter((item is None for item in items), dtype=bool, count=len(items))
    lengths = [len(item) if type(item) is str else 4 if item is None else _VALUE_TEXT for item in items]
    runs: dict[int, list[int]] = {}
    for at, length in enumerate(lengths):
        runs.setdefault(length.bit_length(), []).append(at)
    return [(np.array(positions, dtype=np.intp), None) for positions in runs.values()], missing


def _uneven_texts(func: Callable, default: Any, cells: np.ndarray, args: tuple, kwargs: dict) -> Any:
    """The text routine ``func`` over the object array ``cells``, too uneven for one fixed-width copy.

    Each run of cells whose texts are of like length (within twice the
    shortest) is written as its own text array, as numpy writes the whole
    array, and handed to the routine with the call's other arguments. Texts
    the routine gives come back as host texts in an object array, its other
    results in one array of their type; none cells get ``default``, as the
    lifting gives it, but texts stay host texts unless they came out even
    (``_width_rule.fits_fixed_width``) and none was missing.
    """
    flat = cells.reshape(-1)
    runs, missing = _runs_of_like_length(flat)
    parts = []
    for where, copied in runs:
        texts = _kernels.string.narrow(flat[where].astype("str") if copied is None else copied)
        parts.append((where, np.asarray(func(texts, *args[1:], **kwargs))))
    gives_text = all(result.dtype.kind == "U" for _, result in parts)
    out = np.empty(flat.shape, dtype=object if gives_text else np.result_type(*(r for _, r in parts)))
    for where, result in parts:
        out[where] = result.astype(object) if gives_text else result
    if gives_text:
        _held_bytes.hold_texts(out)
    if gives_text and not missing.any():
        # Texts that came out even after all are a text array, as the copy's route makes them.
        written = [np.char.str_len(result) for _, result in parts if result.size]
        longest = max([1, *(int(lengths.max()) for lengths in written)])
        if _width_rule.fits_fixed_width(flat.size, longest, sum(int(lengths.sum()) for lengths in written)):
            return out.astype("str").reshape(cells.shape)
    if missing.any():
        out = out.astype(object)
        out[missing] = default
        if isinstance(default, str) and not gives_text:
            out = out.astype("str")
    return out.reshape(cells.shape)


# Everything the native lifting and argument check read, handed over here
# and only here.
_native.bind_lifting(
    {
        "array": np.array,
        "isnan": np.isnan,
        "isinf": np.isinf,
        "float64": np.float64,
        "ndarray": np.ndarray,
        "to_numeric": _to_numeric,
        "date_classes": (Date, DateTime),
        "signature": inspect.signature,
        "parameter": inspect.Parameter,
        "iskeyword": keyword.iskeyword,
        "limit": _size_limit.limit,
        "refuse": _size_limit.refuse,
        "allowed": _size_limit.allowed,
        "given": _given_data.is_given,
        "hold": _held_bytes.hold,
        "uneven": _uneven_texts,
        "number_reading": _evaluation.take_number_reading,
    }
)
# What the kernels' numpy routes call, handed over here and only here.
_kernels.bind_numpy(
    {
        "ndarray": np.ndarray,
        "array": np.array,
        "int64": np.int64,
        "uint64": np.uint64,
        "str_len": np.char.str_len,
    }
)


# --- function library framework ---------------------------------------------


def _check_arguments(*args, **kwargs) -> None:
    """Check a call of ``args[0]`` with the remaining arguments against its declared parameters.

    Returns none when the call fits; raises ``TypeError`` naming the function by
    its own code name when it does not. Keyword arguments are counted like
    positional ones, never matched to parameter names.
    """
    _native.check_arguments(args, kwargs)


def vectorize(func: Callable) -> Callable:
    """Lift ``func``, written for one value, over the first axis of a numpy array.

    The lifted function checks its argument count once per call, hands a value
    that is neither a list nor an array to ``func`` as it is, refuses a plain
    list, and otherwise calls ``func`` once per element of the first axis and
    gathers the results into one new array with the element type numpy infers.
    The results together stay within the repetition limit, or within what the
    call was given: past both, ``MemoryError`` at the first result that passes
    them (for a text array, whose width is known only at the end, before it is
    built).
    """

    def wrapper(value: Any, *args: Any, **kwargs: Any) -> Any:
        return _native.lift(func, value, args, kwargs)

    return wrapper


# The two lifts give the routine's array, one cell of it for a scalar argument
# (a numpy or host scalar of the routine's element type) or ``default``: a type
# that follows the routine and the argument's shape, which each caller states.
def float_vectorize(func: Callable, coerce_inf: bool, default: Any, *args: Any, **kwargs: Any) -> Any:
    """Call the numeric routine ``func`` once on ``args[0]`` coerced to numbers.

    ``args[0]`` goes through ``pd.to_numeric(errors="coerce")``; the routine's
    not-a-number cells (and infinite ones when ``coerce_inf``) become
    ``default``, in a float array for a numeric default and an object array
    otherwise. With nothing to repair the routine's result comes back as it is;
    a scalar gives a scalar.
    """
    return _native.float_lift(func, coerce_inf, default, args, kwargs)


def string_vectorize(func: Callable, default: Any, *args: Any, **kwargs: Any) -> Any:
    """Call the text routine ``func`` once on ``args[0]`` written as a text array.

    Dates along the first axis become their date texts; cells that were none
    reach the routine as "None" and get ``default`` back afterwards, in a text
    array for a text default and an object array otherwise. A scalar gives a
    scalar.
    """
    return _native.string_lift(func, default, args, kwargs)


def cast_np_array(value: Any) -> np.ndarray:
    """``value`` as a numpy array: none gives an empty float array, an array comes back itself (not copied)."""
    if value is None:
        return np.array([])
    if isinstance(value, list):
        return np.array(value)
    if isinstance(value, np.ndarray):
        return value
    return np.array([value])


def cast_date(value: Any, default: Any = None, only_date: bool = False) -> Date | DateTime | Any:
    """Read a date text of 8 characters or a date-and-time text of 17, or keep a date object.

    ``only_date`` reduces a date and time to its day. Any other value, and any
    text the date service cannot read, gives ``default`` after one warning.
    """
    try:
        if isinstance(value, str):
            length = len(value)
            if length == DEFAULT_DATE_FORMAT_LEN:
                return Date.strptime(value)
            if length == DEFAULT_DATE_TIME_FORMAT_LEN:
                moment = DateTime.strptime(value)
                return Date.ensure(moment) if only_date else moment
        elif isinstance(value, (Date, DateTime)):
            return Date.ensure(value) if only_date else value
    except Exception:
        pass
    message = "Datetime to_date forced to default: %s, %s -> %s, %s" % (
        _shown(value),
        type(value),
        _shown(default),
        type(default),
    )
    log.warning(message)
    return default


# A warning writes at most this many bytes of a value it names, in UTF-8, so
# that the bound on logged records bounds the bytes of log they write, for any
# texts.
_SHOWN_BYTES = 200


def _shown(value: Any) -> str:
    """The text of ``value`` as a warning writes it: its first characters within ``_SHOWN_BYTES`` bytes of UTF-8
    (no character split; a lone surrogate three bytes, as Python's "surrogatepass" writes it), and its length past
    them."""
    text = str(value)
    if len(text) <= _SHOWN_BYTES // 4:  # no character takes more than four bytes
        return text
    # Every character takes a byte at least: what is kept is within these.
    head = text[:_SHOWN_BYTES]
    if head.isascii():
        if len(text) <= _SHOWN_BYTES:
            return text
        kept = head
    else:
        data = head.encode("utf-8", "surrogatepass")
        if len(data) <= _SHOWN_BYTES:  # the whole text, as a longer one takes more
            return text
        cut = _SHOWN_BYTES
        # The first byte left out starts a character: a continuation byte
        # belongs to a character that would be cut.
        while data[cut] & 0xC0 == 0x80:
            cut -= 1
        kept = data[:cut].decode("utf-8", "surrogatepass")
    return f"{kept}... ({len(text)} characters)"


def cast_int(value: Any, default: Any = None) -> Any:
    """The host's integer conversion of ``value``, or ``default`` where it fails."""
    return to_int(value, default=default)


def cast_string(value: Any, default: Any = None) -> Any:
    """The host's text conversion of ``value``; ``default`` (unconverted) for none only."""
    if value is None:
        return default
    return str(value)


# --- function registry -------------------------------------------------------


@functools.cache
def get_functions() -> dict[str, Callable]:
    """Collect every ``func_`` function of the function modules, keyed by its formula name."""
    functions: dict[str, Callable] = {}
    path = os.path.dirname(__file__)
    package = __name__.rsplit(".", 1)[0]
    private_prefixes = ("_", __name__.rsplit(".", 1)[-1])

    def is_private(name: str) -> bool:
        return any(name.startswith(prefix) for prefix in private_prefixes)

    for module_info in pkgutil.iter_modules([path]):
        if is_private(module_info.name):
            continue
        module = importlib.import_module(f"{package}.{module_info.name}")
        for member_name, function in inspect.getmembers(module, inspect.isfunction):
            if not member_name.startswith("func_"):
                continue
            key = member_name.replace("func_", "")
            if key in functions:
                raise ValueError(f"Duplicate function name: {key}.")
            functions[key] = function
    return functions


@functools.cache
def get_names() -> list[str]:
    """The formula names of the registry, in registration order."""
    return list(get_functions().keys())


# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
