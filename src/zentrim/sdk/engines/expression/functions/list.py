"""List and array functions of the formula language.

Every function takes its arguments as the evaluator hands them over (numpy
arrays from inputs and list literals, scalars as they are) and works on whole
arrays itself: none is lifted cell by cell. Positions, counts and sizes go
through the host's integer conversion, whose errors pass through unchanged, as
do numpy's own. Only ``map`` writes into its argument.
"""

from typing import Any, Callable, Optional, Union

import numpy as np

from zentrim.sdk.engines.expression.functions.base import (
    cast_np_array,
    float_vectorize,
    get_functions,
    string_vectorize,
)
from zentrim.sdk.engines.helpers.algorithms import np_sort, np_unique

from .. import _notes, _text_verdicts
from . import _given_data, _held_bytes, _logged_records, _size_limit, _weights, _width_rule
from ._distinct import float_cells_unique
from .._originals import names_read, originals
from ._kernels import list as _kernels
from ._apply_marks import OF_THE_COLUMN, answers_each_cell_through, walked_per_cell

# The aggregations ``group_by`` accepts, each numpy's function of that name.
_PERMITTED_AGGREGATIONS = ("sum", "mean", "median", "min", "max", "std", "var", "size", "prod")
# numpy's own functions of those names, against which the names read at call
# time are compared before the one-pass kernel stands in for them.
_NUMPY_AGGREGATIONS = originals(vars(np), *_PERMITTED_AGGREGATIONS)
# Before 2.3, numpy's float sums take their cells in another order than the
# one-pass kernel reproduces, so a last bit could differ: there numpy's own
# route answers every group.
_ONE_PASS_MATCHES_NUMPY = np.lib.NumpyVersion(np.__version__) >= "2.3.0"
# The aggregations whose integer results numpy may wrap around the 64-bit range.
_WRAPPING_AGGREGATIONS = ("sum", "prod")


def _is_array_of_sub_arrays(arr: Any) -> bool:
    """An object array with no cells, or whose first cell along the first axis is an array or a list."""
    return (
        isinstance(arr, np.ndarray)
        and arr.dtype == object
        and (arr.size == 0 or isinstance(arr[0], (np.ndarray, list)))
    )


def _fill_dtype(arr: np.ndarray, fill_value: Any) -> np.dtype:
    """The element type of a copy of ``arr`` that also holds ``fill_value``.

    ``arr``'s own type when the fill value's type casts safely to it, else object;
    a text array is widened so that a longer fill text is kept whole.
    """
    if not np.can_cast(type(fill_value), arr.dtype, casting="safe"):
        return np.dtype(object)
    if arr.dtype.kind == "U" and isinstance(fill_value, (str, bytes)):
        return _text_dtype_holding(arr.dtype, len(fill_value))
    return arr.dtype


def _as_array(value: Any) -> np.ndarray | None:
    """``value`` as the array numpy's operations make of it, or none where numpy cannot (it reports that itself)."""
    if isinstance(value, np.ndarray):
        return value
    try:
        return np.asarray(value)
    except Exception:
        return None


def _check_repeated(arr: Any, cells: int) -> None:
    """Refuse, past the size limit, ``cells`` cells of ``arr``'s element type made by repeating ``arr``.

    The cells of an object array point to its texts: repeated, each copy holds
    their characters again to every function that reads them, so the
    characters are weighed, a cell at least one.
    """
    values = _as_array(arr)
    if values is None:
        return
    if values.dtype == object and values.size:
        held = sum(max(len(cell), 1) if isinstance(cell, str) else 1 for cell in values.reshape(-1).tolist())
        _size_limit.check_cells(-(-cells * held // values.size), 1, held)
        return
    _size_limit.check_cells(cells, _size_limit.width(values.dtype), _size_limit.size_of(values))


def _check_joined(parts: list, cells: int, also_given: tuple = ()) -> None:
    """Refuse, past the size limit, ``cells`` cells holding the values of the arrays ``parts`` together.

    A text result is as wide as the widest text among the parts, so one long
    text beside many cells asks for their product. Numbers written as texts
    take numpy's fixed width, which is no formula's choice: it is not counted.
    ``also_given`` are further arrays the result is made from (a condition)
    without holding their values.
    """
    try:
        kind = np.result_type(*[part.dtype for part in parts]).kind
    except Exception:
        # numpy's own operation refuses the mixture in its words.
        return
    chars = max(_size_limit.width(part.dtype) for part in parts) if kind in "US" else 1
    _size_limit.check_cells(cells, chars, sum(_given_data.given_size(part) for part in (*parts, *also_given)))


def _text_dtype_holding(dtype: np.dtype, width: int) -> np.dtype:
    """The text type ``dtype``, widened to ``width`` characters where it is narrower."""
    if dtype.itemsize // 4 >= width:
        return dtype
    return np.dtype(f"U{width}").newbyteorder(dtype.byteorder)


# --- element access ---------------------------------------------------------------------------


def _slice_of_each_cell(
    column: np.ndarray, start: Any = None, end: Any = None, step: Any = None
) -> Optional[np.ndarray]:
    """``slice(cell, start, end, step)`` of every cell of a column of texts, each a text's characters; None for
    any other column or bounds, which each cell's call meets."""
    if not _apply_gathering.texts_alone(column):
        return None
    try:
        bounds = slice(*(None if bound is None else int(bound) for bound in (start, end, step)))
    except Exception:
        return None
    if bounds.step == 0:
        return None
    if bounds == slice(None):
        return _apply_gathering.cells_themselves(column)
    # numpy slices its texts from 2.3 on, with bounds a machine integer holds.
    sliced = getattr(np.strings, "slice", None)
    held = all(bound is None or abs(bound) < 2**62 for bound in (bounds.start, bounds.stop, bounds.step))
    if column.dtype == object or sliced is None or not held:
        out = np.empty(column.size, dtype=object)
        out[:] = [cell[bounds] for cell in column.tolist()]
        return out
    return _apply_gathering.cells_themselves(sliced(column, bounds.start, bounds.stop, bounds.step))


@answers_each_cell_through(_slice_of_each_cell)
def func_slice(
    arr: np.ndarray, start: Optional[int] = None, end: Optional[int] = None, step: Optional[int] = None
) -> np.ndarray:
    """The cells of ``arr`` from ``start`` up to, not including, ``end``, every ``step``-th.

    The bounds that are not none are read as integers, in that order; a numpy
    array gives a view that shares its cells with ``arr``.
    """
    if start is not None:
        start = int(start)
    if end is not None:
        end = int(end)
    if step is not None:
        step = int(step)
    return arr[start:end:step]


@walked_per_cell(OF_THE_COLUMN)
def func_where_np(condition: Any, x: Any, y: Any) -> np.ndarray:
    """The cell of ``x`` where ``condition`` holds and the cell of ``y`` elsewhere, broadcast by numpy.

    A None branch is cast to an empty array; numpy's refusal to stretch it
    over a longer condition carries the note ``_notes.WHERE_NONE``.
    """
    none_branch = x is None or y is None
    condition, x, y = cast_np_array(condition), cast_np_array(x), cast_np_array(y)
    try:
        cells = int(np.prod(np.broadcast_shapes(condition.shape, x.shape, y.shape)))
    except ValueError:
        # numpy's own call refuses shapes that do not broadcast.
        cells = 0
    _check_joined([x, y], cells, (condition,))
    try:
        return np.where(condition, x, y)
    except ValueError as error:
        if none_branch:
            # A None branch was cast to an empty array, which numpy then
            # cannot stretch over the condition: say so.
            _notes.add_once(error, _notes.WHERE_NONE)
        raise


def _map_of_each_cell(column: np.ndarray, *args: Any) -> Optional[np.ndarray]:
    """``map(cell, *args)`` of every cell of a column where no mask is paired with a value (the cell itself);
    None otherwise, for each cell's call to assign into it."""
    return _apply_gathering.cells_themselves(column) if len(args) < 2 else None


@answers_each_cell_through(_map_of_each_cell)
def func_map(arr: np.ndarray, *args: Any) -> np.ndarray:
    """Assign each value to the cells its mask selects, pair by pair, in place; returns ``arr`` itself.

    The further arguments are read as (mask, value) pairs; an unpaired last one
    is ignored. Values are stored in ``arr``'s element type by numpy's
    assignment rules.
    """
    empty_array = isinstance(arr, np.ndarray) and arr.ndim > 0 and arr.shape[0] == 0
    for position in range(0, len(args) - 1, 2):
        mask, value = args[position], args[position + 1]
        if empty_array and isinstance(mask, np.ndarray) and mask.ndim > 0 and mask.shape[0] == 0:
            # An empty mask of any element type (the comparison of an empty input
            # gives a float one) selects nothing, as it does for ``filter``.
            mask = np.array([], dtype=int)
        arr[mask] = value
    return arr


@walked_per_cell(OF_THE_COLUMN)
def func_filter(arr: np.ndarray, mask: np.ndarray) -> np.ndarray:
    """The cells of ``arr`` that ``mask`` selects; a mask without cells selects nothing."""
    if isinstance(mask, np.ndarray) and len(mask) == 0:
        mask = np.array([], dtype=int)
    if isinstance(mask, np.ndarray) and mask.dtype.kind in "iu" and isinstance(arr, np.ndarray) and arr.ndim > 0:
        # Positions may repeat: each one writes a whole row of ``arr`` again.
        row = arr.size // arr.shape[0] if arr.shape[0] else 0
        chars = _size_limit.width(arr.dtype)
        _size_limit.check_cells(mask.size * row, chars, max(arr.size * chars, mask.size))
    return arr[mask]


@walked_per_cell(OF_THE_COLUMN)
def func_shift(arr: np.ndarray, window: int, fill_value: Any = None) -> np.ndarray:
    """A new array of ``arr``'s shape whose cells are moved ``window`` places along the first axis.

    Positive windows move cells toward the end, negative ones toward the start;
    the vacated places hold ``fill_value``. The result keeps ``arr``'s element
    type when the fill value's type casts safely to it, and is an object array
    otherwise. A value without an element type in place of ``arr`` fails
    with its ``AttributeError``, which carries the note ``_notes.SHIFT_ARRAY``.
    """
    window = int(window)
    try:
        dtype = _fill_dtype(arr, fill_value)
    except AttributeError as error:
        if not hasattr(arr, "dtype"):
            # A number, a text or none where the array stands.
            _notes.add_once(error, _notes.SHIFT_ARRAY)
        raise
    if isinstance(arr, np.ndarray) and dtype.kind == "U" and dtype != arr.dtype:
        # A long fill text widens every cell.
        _size_limit.check_cells(
            arr.size, _size_limit.width(dtype), _size_limit.size_of(arr) + _size_limit.size_of(fill_value)
        )
    native = _kernels.shift(arr, window, fill_value, dtype)
    if native is not None:
        return native
    result = np.empty_like(arr, dtype=dtype)
    if window > 0:
        result[:window] = fill_value
        result[window:] = arr[:-window]
    elif window < 0:
        result[window:] = fill_value
        result[:window] = arr[-window:]
    else:
        result[:] = arr
    return result


@walked_per_cell(OF_THE_COLUMN)
def func_len(arr: np.ndarray) -> int:
    """The host's length of ``arr``: cells along the first axis, or characters of a text."""
    return len(arr)


@walked_per_cell(OF_THE_COLUMN)
def func_count(arr: np.ndarray) -> int:
    """The length of ``arr``, as ``len`` gives it."""
    return func_len(arr)


# --- sorting and distinct values --------------------------------------------------------------


@walked_per_cell(OF_THE_COLUMN)
def func_unique(arr: np.ndarray) -> np.ndarray:
    """The distinct cells of ``arr``, each once, in the order of their first occurrence."""
    if np_unique is _UNIQUE_ORIGINALS.np_unique:
        numbers = float_cells_unique(arr)
        if numbers is not None:
            return numbers
    return np_unique(arr)


_UNIQUE_ORIGINALS = originals(globals(), "np_unique")


@walked_per_cell(OF_THE_COLUMN)
def func_sort(arr: np.ndarray, order: str = "asc", na_position: str = "last") -> np.ndarray:
    """The cells of ``arr`` in stable order as an object array, missing cells ("last" or "first") at one end.

    Ascending exactly when ``order`` is "asc", descending otherwise.
    """
    order = str(order)
    na_position = str(na_position)
    numbers = _sortable_numbers(arr) if na_position in ("last", "first") else None
    if numbers is not None:
        return _sorted_cells(numbers, order == "asc", na_position == "last", None)
    if na_position in ("last", "first") and _sortable_texts(arr):
        return _sorted_texts(arr, order == "asc")
    return np_sort(cast_np_array(arr), order=order, na_position=na_position)


@walked_per_cell(OF_THE_COLUMN)
def func_top(arr: np.ndarray, count: int) -> np.ndarray:
    """The first ``count`` cells of ``arr`` sorted descending, missing cells last."""
    numbers = _sortable_numbers(arr) if func_sort is _SORT_ORIGINALS.func_sort else None
    if numbers is not None:
        return _sorted_cells(numbers, False, True, int(count))
    ordered = func_sort(arr, order="desc", na_position="last")
    return ordered[: int(count)]


@walked_per_cell(OF_THE_COLUMN)
def func_bottom(arr: np.ndarray, count: int) -> np.ndarray:
    """The first ``count`` cells of ``arr`` sorted ascending, missing cells last."""
    numbers = _sortable_numbers(arr) if func_sort is _SORT_ORIGINALS.func_sort else None
    if numbers is not None:
        return _sorted_cells(numbers, True, True, int(count))
    ordered = func_sort(arr, order="asc", na_position="last")
    return ordered[: int(count)]


# --- sorting numbers over numpy ------------------------------------------------------------------
#
# ``np_sort`` sorts the cells as host objects through pandas: the cells that
# are not missing are compared stably (descending by sorting the reversed
# cells and reversing the order found, so that equal cells keep their input
# order both ways), and the missing ones (none, not-a-number) follow or lead
# in their input order. Over floats, integers and nones the same cells come
# from numpy's sort of the numbers (equal numbers being one value, but for
# the two zeros), and the first few of them from a partition.


def _sortable_numbers(arr: Any) -> Optional[tuple[np.ndarray, np.ndarray, np.ndarray]]:
    """The numbers of a one-dimensional float64 or int64 array, or an object array of host floats and nones.

    Gives the numbers to compare, which cells are missing and the cells the
    sort hands back (the object array's own, or the host numbers
    ``np_sort``'s object series makes of the numbers); None for any other
    array, or while ``np_sort`` or ``cast_np_array`` is replaced.
    """
    if (
        type(arr) is not np.ndarray
        or arr.ndim != 1
        or np_sort is not _SORT_ORIGINALS.np_sort
        or cast_np_array is not _SORT_ORIGINALS.cast_np_array
    ):
        return None
    if arr.dtype.isnative and arr.dtype in (np.float64, np.int64):
        missing = np.isnan(arr) if arr.dtype == np.float64 else np.zeros(len(arr), dtype=bool)
        return arr, missing, arr
    if arr.dtype == object:
        cells = _kernels.float_cells(arr)
        if cells is None or (cells[1] >= 2).any():
            return None
        return cells[0], np.isnan(cells[0]), arr
    return None


def _sortable_texts(arr: Any) -> bool:
    """Whether ``arr`` is a one-dimensional fixed-width text array that numpy's sort orders as ``np_sort`` does.

    ``np_sort`` compares the cells as host texts, by code point, a shorter
    text before the longer one it begins; numpy compares the same code points
    padded with zeros, which orders them alike, as a cell never ends in a zero.
    No cell is missing, and equal texts are alike whatever their order.
    """
    return (
        type(arr) is np.ndarray
        and arr.ndim == 1
        and arr.dtype.kind == "U"
        and np_sort is _SORT_ORIGINALS.np_sort
        and cast_np_array is _SORT_ORIGINALS.cast_np_array
    )


def _sorted_texts(arr: np.ndarray, ascending: bool) -> np.ndarray:
    """The cells of a fixed-width text array sorted as host texts in an object array, as ``np_sort`` gives them."""
    ordered = np.sort(arr)
    return (ordered if ascending else ordered[::-1]).astype(object)


def _stable_order(keys: np.ndarray, positions: np.ndarray, ascending: bool) -> np.ndarray:
    """``positions`` (in input order) ordered stably by their keys, as ``np_sort`` orders them."""
    chosen = keys[positions]
    if ascending:
        return positions[np.argsort(chosen, kind="stable")]
    backwards = np.argsort(chosen[::-1], kind="stable")[::-1]
    return positions[len(chosen) - 1 - backwards]


def _leading(keys: np.ndarray, count: int, ascending: bool, taken: int) -> np.ndarray:
    """The positions of the first ``count`` keys in stable order, 0 < ``count`` < ``taken``, the number of keys
    that are not not-a-number.

    A partition finds the ``count``-th key (not-a-number is placed past every
    number, and never compares below, above or equal to the bound); the keys
    before it, and as many keys equal to it as are still wanted, in input
    order, are then all that is sorted.
    """
    if ascending:
        bound = np.partition(keys, count - 1)[count - 1]
        before = keys < bound
    else:
        bound = np.partition(keys, taken - count)[taken - count]
        before = keys > bound
    wanted = count - int(np.count_nonzero(before))
    tied = np.flatnonzero(keys == bound)[:wanted]
    chosen = np.sort(np.concatenate([np.flatnonzero(before), tied]))
    return _stable_order(keys, chosen, ascending)


def _sorted_numbers(keys: np.ndarray, ascending: bool) -> np.ndarray:
    """``keys`` in stable order as numbers: equal numbers are one value to the bit, but for zero, whose
    two signs are equal numbers and stay in their input order."""
    ordered = np.sort(keys)
    if not ascending:
        ordered = ordered[::-1]
    zeros = keys == 0
    if zeros.any():
        start = int(np.argmax(ordered == 0))
        ordered[start : start + int(np.count_nonzero(zeros))] = keys[zeros]
    return ordered


def _sorted_cells(
    numbers: tuple[np.ndarray, np.ndarray, np.ndarray], ascending: bool, missing_last: bool, count: Optional[int]
) -> np.ndarray:
    """The cells in ``np_sort``'s order as an object array, only the first ``count`` when given."""
    keys, missing, cells = numbers
    absent = int(np.count_nonzero(missing))
    taken = len(keys) - absent
    if count is not None and 0 < count < taken:
        order = _leading(keys, count, ascending, taken)
    else:
        # The sorted numbers themselves stand for the cells in stable order;
        # the missing cells keep their own objects and order.
        ordered = _sorted_numbers(keys[~missing], ascending)
        out = np.empty(len(keys), dtype=object)
        split = taken if missing_last else absent
        out[slice(0, split) if missing_last else slice(split, None)] = ordered
        out[slice(split, None) if missing_last else slice(0, split)] = cells[missing]
        return out if count is None else out[:count]
    if cells.dtype == object:
        return cells.take(order)
    return cells.take(order).astype(object)


@walked_per_cell(OF_THE_COLUMN)
def func_at(arr: np.ndarray, index_row: Any, index_col: Any = None) -> Any:
    """The entry of ``arr`` at ``index_row`` (and within it at ``index_col``), or none where there is none.

    Over an array of sub-arrays the same positions are taken in every cell and
    the entries come back as one array.
    """
    if _is_array_of_sub_arrays(arr):
        entries = _kernels.at_cells(arr, index_row, index_col)
        if entries is None:
            # A cell that is itself an object array is answered by this function
            # again, so that deep nesting ends in the host's recursion limit.
            entries = [func_at(cell, index_row, index_col) for cell in arr]
        # Texts too uneven for one text array (one long part among many
        # short ones) are host texts, as the width rule makes any list of them.
        return cast_np_array(_width_rule.text_array(entries))
    try:
        entry = arr[int(index_row)]
        if index_col is not None:
            entry = entry[int(index_col)]
        return entry
    except Exception:
        return None


def _applied_over_floats(arr: Any, function: Callable, args: tuple) -> Optional[np.ndarray]:
    """``apply``'s answer from one call of ``function`` over the floats of a one-dimensional array, or None.

    Only for a function whose whole-array form gives each cell's value (the
    shared math module says which, and which cells its one call would report a
    floating-point condition for): the float and none cells, and the texts
    that read as no number (not-a-number, as a none), are answered by that one
    call, any other cell by its own call, in order, so that its
    result, warnings and errors are the ones the walk gives. The results are
    gathered as the walk gathers them: floats and nones in one array.
    """
    # A replaced cast gathers the walk's list, which this route never makes.
    if type(arr) is not np.ndarray or arr.ndim != 1 or cast_np_array is not _ORIGINAL_CAST:
        return None
    from . import _shared_math

    form = _shared_math.whole_array_form(function, args)
    if form is None:
        return None
    if arr.dtype == np.float64 and arr.dtype.isnative:
        values, others = arr, None
    else:
        read = _apply_digit_texts.read_float_cells(arr)
        if read is None:
            return None
        values, others = read
    if form.loud is not None:
        loud = form.loud(values)
        if loud.any():
            others = loud if others is None else others | loud
    if others is not None and others.any():
        values = np.where(others, np.nan, values)
    else:
        others = None
    missing = np.isnan(values)
    if not missing.any():
        numbers = function(values, *args)
    else:
        # A missing cell's answer is none whatever its number: one in its
        # place, quiet under every function here, keeps the answers a float
        # array, with nothing to repair.
        numbers = function(np.where(missing, 1.0, values), *args)
    if type(numbers) is not np.ndarray or numbers.dtype != np.float64 or numbers.shape != values.shape:
        return None
    if others is None:
        if not missing.any():
            return numbers
        # Numbers and nones alone: an object array of the host's floats and nones.
        floats = numbers.astype(object)
        floats[missing] = None
        return floats
    entries: list[Any] = list(numbers)
    for position in np.flatnonzero(missing):
        entries[position] = None
    if others is not None:
        _apply_digit_texts.own_cells_answered(entries, arr, np.flatnonzero(others), function, args)
    return _apply_gathering.gathered(entries)


@walked_per_cell("applied to one cell it walks that cell's elements, where over the column it walks the cells")
def func_apply(arr: np.ndarray, func_name: str, *args: Any) -> np.ndarray:
    """Call the library function named ``func_name`` on each element of ``arr``, ``args`` after it.

    The name is looked up in the function registry before ``arr`` is read; the
    results are gathered into one array.
    """
    name = str(func_name)
    functions = get_functions()
    try:
        function = functions[name]
    except KeyError as error:
        raise KeyError(f"Function not found: '{name}'") from error
    # A deprecated function's notice is logged once per call of ``apply``,
    # as the function itself logs it once over a column; called on its own,
    # its records are bounded by the cells of its arguments.
    with _logged_records.records_of_call(arr, func_name, *args), _apply_records.once_per_apply():
        over_floats = _applied_over_floats(arr, function, args)
        if over_floats is not None:
            return over_floats
        # A replaced cast gathers the walk's list, which one call never makes.
        if cast_np_array is _ORIGINAL_CAST:
            answered = _applied.one_call(arr, function, args)
            if answered is not None:
                return answered
        return _applied_per_cell(arr, function, args)


def _applied_per_cell(arr: Any, function: Callable, args: tuple) -> np.ndarray:
    """``apply``'s walk: ``function`` called on each element of ``arr``, the results gathered."""
    # A Python call per element, which a formula's own column pays in time before it holds anything.
    if type(arr) is np.ndarray and arr.ndim:
        _weights.weigh_calls(len(arr), arr)
    cap = _size_limit.limit()
    # Each result is the function's own; together they stay within the limit
    # and its allowance, or within what ``arr`` itself holds. The kernel stops
    # at its bound: the walk runs to the bare limit first, and only one
    # stopped there reads the allowance and walks again up to it.
    given = _size_limit.size_of(arr)
    bound = None if cap is None else _size_limit.native_bound(max(cap, given))
    # The texts made count against the evaluation's bound as they are made,
    # so that many copies of a long text are refused before they are converted.
    results = _kernels.apply_each(arr, function, args, bound, _held_bytes.hold)
    if isinstance(results, int) and cap is not None:
        allowed = _size_limit.native_bound(max(_size_limit.allowed(cap, given), given))
        if allowed != bound:
            results = _kernels.apply_each(arr, function, args, allowed, _held_bytes.hold)
        if isinstance(results, int):
            _size_limit.refuse(results, cap)
    if cast_np_array is _ORIGINAL_CAST and isinstance(results, list):
        # numpy's array of the list, but texts too uneven for one fixed-width
        # array stay host texts, as every text function of the library gives them.
        return _apply_gathering.gathered(results)
    return cast_np_array(results)


_ORIGINAL_CAST = cast_np_array


@walked_per_cell(OF_THE_COLUMN)
def func_first(arr: np.ndarray) -> Any:
    """The first entry of ``arr`` (of every cell of an array of sub-arrays), or none."""
    return func_at(arr, 0)


@walked_per_cell(OF_THE_COLUMN)
def func_last(arr: np.ndarray) -> Any:
    """The last entry of ``arr`` (of every cell of an array of sub-arrays), or none."""
    return func_at(arr, -1)


_ORIGINAL_AT = originals(globals(), "func_at", "cast_np_array", "_is_array_of_sub_arrays", "_kernels")


def _at_reads_its_own_names() -> bool:
    """Whether ``at``, ``first`` and ``last`` read the names this module defined (what a pass standing for them
    needs)."""
    return (
        func_at is _ORIGINAL_AT.func_at
        and cast_np_array is _ORIGINAL_AT.cast_np_array
        and _is_array_of_sub_arrays is _ORIGINAL_AT._is_array_of_sub_arrays
        and _kernels is _ORIGINAL_AT._kernels
    )


# --- joining, reshaping and editing -----------------------------------------------------------


def _texts_first(parts: list) -> list:
    """``parts`` with numbers and truths beside texts written as texts first, at their own width.

    numpy writes them so when it joins them to a text array, but casting them
    straight to a wide text type takes hundreds of bytes a character of it.
    """
    if not any(isinstance(part, np.ndarray) and part.dtype.kind == "U" for part in parts):
        return parts
    if any(isinstance(part, np.ndarray) and part.dtype == object for part in parts):
        # Beside an object array numpy's join keeps the numbers as they are.
        return parts
    return [part.astype(str) if isinstance(part, np.ndarray) and part.dtype.kind in "biufc" else part for part in parts]


@walked_per_cell(OF_THE_COLUMN)
def func_concatenate(*args: Any) -> np.ndarray:
    """All arguments, each made an array, joined in order along the first axis."""
    parts = [cast_np_array(value) for value in args]
    if parts:
        _check_joined(parts, sum(part.size for part in parts))
    return np.concatenate(_texts_first(parts))


@walked_per_cell(OF_THE_COLUMN)
def func_all(arr: np.ndarray) -> np.bool_:
    """Whether every cell of ``arr`` is true (an empty array: true)."""
    return np.all(cast_np_array(arr))


@walked_per_cell(OF_THE_COLUMN)
def func_any(arr: np.ndarray) -> np.bool_:
    """Whether at least one cell of ``arr`` is true (an empty array: false)."""
    return np.any(cast_np_array(arr))


# The list functions that read an object column only and answer a new value
# (a truth), never the column, a view of it nor anything holding it, each
# with every module-level name it reads as it runs, recorded here at import:
# while all of them stand, a formula of these alone may read a caller's large
# object column where it lies.
_READING_OBJECTS = {
    name: (function, tuple(names_read(function))) for name, function in (("all", func_all), ("any", func_any))
}


@walked_per_cell(OF_THE_COLUMN)
def func_tile(arr: np.ndarray, repeats: int) -> np.ndarray:
    """The whole of ``arr`` written ``repeats`` times in a row."""
    repeats = int(repeats)
    if repeats > 1:
        _check_repeated(arr, np.size(arr) * repeats)
    return np.tile(arr, repeats)


@walked_per_cell(OF_THE_COLUMN)
def func_repeat(arr: np.ndarray, repeats: int) -> np.ndarray:
    """Each cell of ``arr`` written ``repeats`` times before the next."""
    repeats = int(repeats)
    if repeats > 1:
        _check_repeated(arr, np.size(arr) * repeats)
    return np.repeat(arr, repeats)


@walked_per_cell(OF_THE_COLUMN)
def func_delete(arr: np.ndarray, index: Any) -> np.ndarray:
    """``arr`` without the cells at ``index`` (one position or several); an empty array gives an empty float array."""
    if len(arr) == 0:
        return np.array([])
    return np.delete(arr, index)


@walked_per_cell(OF_THE_COLUMN)
def func_insert(arr: np.ndarray, index: int, value: Any) -> np.ndarray:
    """``arr`` with ``value`` (one value or several) put in before position ``index``, in ``arr``'s element type.

    A text array is widened first where the inserted values' texts are longer
    than its cells, so that they are kept whole.
    """
    index = int(index)
    if isinstance(arr, np.ndarray) and arr.dtype.kind == "U":
        try:
            texts = np.asarray(value, dtype=str)
            if np.asarray(value).dtype.kind in "biufc":
                # Written as texts at their own width, as numpy's insert writes them at the array's.
                value = texts
        except Exception:
            # numpy's own insert reports what it cannot convert.
            texts = np.array([""])
        wider = _text_dtype_holding(arr.dtype, texts.itemsize // 4)
        if wider != arr.dtype:
            # A long inserted text widens every cell.
            chars = _size_limit.width(wider)
            # The texts inserted count as what they hold when given (a list
            # counts as one value to ``given_size``).
            inserted = _size_limit.size_of(texts) if _given_data.is_given(value) else 0
            _size_limit.check_cells(arr.size + texts.size, chars, _given_data.given_size(arr) + inserted)
            arr = arr.astype(wider)
    return np.insert(arr, index, value)


@walked_per_cell(OF_THE_COLUMN)
def func_append(arr: np.ndarray, value: Any) -> np.ndarray:
    """``arr`` followed by ``value`` (one value or several), in numpy's common element type of the two."""
    first, second = _as_array(arr), _as_array(value)
    if first is not None and second is not None:
        _check_joined([first, second], first.size + second.size)
        return np.append(*_texts_first([first, second]))
    return np.append(arr, value)


@walked_per_cell(OF_THE_COLUMN)
def func_resize(arr: np.ndarray, size: int) -> np.ndarray:
    """The cells of ``arr`` repeated cyclically, or cut, to ``size`` cells (zeros for an empty array)."""
    size = int(size)
    if size > 1:
        _check_repeated(arr, size)
    return np.resize(arr, size)


def _trim_of_each_cell(column: np.ndarray, trim: Any = "fb", value: Any = None) -> Optional[np.ndarray]:
    """``trim(cell, trim, value)`` of every cell of a column of texts: a text compared with a plain value is one
    cell that differs, so each text is its own answer; None for any other column or arguments."""
    plain = value is None or type(value) in (str, int, float, bool)
    if type(trim) is not str or not plain or not _apply_gathering.texts_alone(column):
        return None
    return _apply_gathering.cells_themselves(column)


@answers_each_cell_through(_trim_of_each_cell)
def func_trim(arr: np.ndarray, trim: str = "fb", value: Any = None) -> np.ndarray:
    """``arr`` without its leading ("f"), trailing ("b") or both (anything else) runs of cells equal to ``value``.

    Cells are compared by numpy's ``!=``, so not-a-number is never cut. An array
    whose every cell equals ``value`` gives an empty array of its element type;
    the result is a view of ``arr``.
    """
    trim = str(trim)
    if isinstance(arr, np.ndarray) and arr.ndim > 0 and arr.shape[0] == 0:
        return arr
    runs = _kernels.trim_runs(arr, value)
    front: int | np.intp
    back: int | np.intp
    if runs is not None:
        front, back = runs
    else:
        differs = arr != value
        if isinstance(differs, np.ndarray) and differs.ndim > 0 and not differs.any():
            return arr[:0]
        front = np.argmax(differs)
        back = np.argmax(arr[::-1] != value)
    if trim == "f":
        return arr[front:]
    if trim == "b":
        return arr[: len(arr) - back]
    return arr[front : len(arr) - back]


@walked_per_cell(OF_THE_COLUMN)
def func_flip(arr: np.ndarray) -> np.ndarray:
    """``arr`` reversed along every axis."""
    return np.flip(arr)


@walked_per_cell(OF_THE_COLUMN)
def func_roll(arr: np.ndarray, shift: int) -> np.ndarray:
    """The cells of ``arr`` (flattened) moved ``shift`` places, those pushed out coming back at the other end."""
    return np.roll(arr, int(shift))


# --- grouping -----------------------------------------------------------------------------------


def _aggregate_run(aggregate: Callable, agg: str, run: np.ndarray) -> Any:
    """``aggregate`` of one group; an integer total or product that would wrap is taken in floats."""
    if agg in _WRAPPING_AGGREGATIONS and run.dtype.kind in "iu" and not _kernels.exact_in_64_bits(run, agg):
        run = run.astype(float)
    return aggregate(run)


@walked_per_cell(OF_THE_COLUMN)
def func_group_by(groups: Union[list, np.ndarray], values: Union[list, np.ndarray], agg: str) -> np.ndarray:
    """One aggregate of ``values`` per distinct label of ``groups``, in the order the labels first occur.

    Labels are read as texts (none stays none), values as numbers: integers
    (and texts of integers) stay integers, and anything that is no finite
    number counts 0.0, which makes every value a float; ``agg`` names one of
    numpy's "sum", "mean", "median", "min", "max", "std", "var", "size" and
    "prod". An integer "sum" or "prod" whose exact value passes 64 bits is
    taken in floats, which makes the whole result a float array.
    """
    if isinstance(groups, np.ndarray) and groups.dtype.kind == "U" and groups.ndim == 1:
        # A text array already holds the labels' texts: writing every cell out
        # as a host text and back would give the same labels, cell for cell.
        labels = groups
    else:
        labels = string_vectorize(np.array, None, groups)
    numbers = float_vectorize(np.array, True, 0.0, values)
    if np.size(labels) != np.size(numbers):
        raise ValueError("`groups` and `values` must have the same length")
    if np.ndim(labels) != 1 or np.ndim(numbers) != 1:
        raise ValueError("`groups` and `values` must be one-dimensional")
    if np.size(labels) == 0:
        return np.array([])
    if not isinstance(agg, str):
        raise TypeError("`agg` must be a string naming a NumPy function: e.g., 'mean', 'sum'")
    # The permitted names are checked before numpy is asked for anything.
    if agg not in _PERMITTED_AGGREGATIONS or not hasattr(np, agg):
        error = ValueError(
            f"`agg='{agg}'` is not a valid permitted NumPy function name. "
            "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'"
        )
        # The examples leave out "size", which counts (a "count" is the first guess).
        _notes.add_once(error, _notes.GROUP_BY_NAMES)
        raise error
    aggregate = getattr(np, agg)
    if not callable(aggregate):
        raise ValueError(f"`np.{agg}` is not callable.")
    if _ONE_PASS_MATCHES_NUMPY and aggregate is getattr(_NUMPY_AGGREGATIONS, agg):
        # Every group in one pass; the kernel sums integers as numpy does, in
        # blocks of numpy's buffer size, and leaves to numpy's own route any
        # floating-point condition numpy would report.
        native = _kernels.group_aggregate(labels, numbers, agg, np.getbufsize(), np.geterr()["under"] == "ignore")
        if native is not None:
            return native
    grouped = _kernels.group_rows(labels)
    if grouped is not None:
        order, bounds = grouped
        ordered = numbers[order]
        runs = [ordered[bounds[i] : bounds[i + 1]] for i in range(len(bounds) - 1)]
    else:
        by_label: dict = {}
        for label, number in zip(labels, numbers, strict=True):
            by_label.setdefault(label, []).append(number)
        runs = [np.array(run) for run in by_label.values()]
    return np.array([_aggregate_run(aggregate, agg, run) for run in runs])


# The names the sorts over numpy stand for, as they were at import.
_SORT_ORIGINALS = originals(globals(), "func_sort", "np_sort", "cast_np_array")


# Last: apply's one call reads the other function modules, one of which
# imports this one's ``shift``. It records what the names they read hold now.
from . import _applied, _apply_digit_texts, _apply_gathering, _apply_records  # noqa: E402

# apply as defined here: while it and the code it reads stand
# (`_text_verdicts.applies_reading`), apply of a reading text routine may
# read a caller's text array where it lies, as the routine does.
_APPLYING = func_apply

# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
