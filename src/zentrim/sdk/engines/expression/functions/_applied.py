"""``apply``'s answer from one call of the applied function over a column, where that is what the calls per cell give.

``apply`` calls its function once per cell and gathers the results
(``_apply_gathering``). Where the function's route (``_apply_routes``) says
one call over a one-dimensional column gives each cell's answer, that call
answers instead, and its results are gathered and weighed against the size
limit (``_apply_weighing``) as the walk would gather and weigh them; what it
logs is held back until it answers, and taken back uncounted when the walk
runs instead (``_apply_records``). A column with no cell but nones takes one
call of the function on a none, where that call is silent.
"""

from contextlib import nullcontext
from typing import Any, Callable, Optional

import numpy as np

from .. import _text_verdicts

# The routes read the function modules, which import this one midway: read at call time.
from . import _apply_digit_texts, _apply_marks, _apply_routes, _held_bytes, _native
from ._apply_gathering import gathered, gathered_read_objects, gathered_texts, none_but_at
from ._apply_records import HeldRecords, once_per_apply, running_call
from ._apply_weighing import Weighed, object_sizes, plain_object, size_of_cell, text_lengths, walk_refuses
from ._kernels import list as _kernels

# The answers one call on a none may stand for in every cell of a column of nones: values whose copies nothing
# can tell from a value made anew.
_SHARED_ANSWERS = (type(None), str, bool, int, float, np.str_, np.bool_, np.integer, np.floating)


def _checked(arr: np.ndarray, answer: np.ndarray, results: Weighed, held: HeldRecords) -> Optional[np.ndarray]:
    """``answer``, unless the walk refuses the results: then None, for the walk to refuse them itself."""
    if not walk_refuses(arr, results):
        return answer
    held.drop()
    return None


def _over_cells(arr: np.ndarray, function: Callable, args: tuple, held: HeldRecords) -> Optional[np.ndarray]:
    # A function whose own call cannot take a column names the call that answers its cells.
    form = getattr(function, _apply_marks.COLUMN_FORM, None)
    # A lifted function walks a list's or an array's elements: such cells are asked for first. A function that hands
    # its column back, and a column form, take them as they are: asked after, where the answer is not the column.
    lifted = form is None and not getattr(function, _apply_marks.ITSELF, False)
    if arr.dtype == object:
        arr = plain_object(arr)
        if lifted and _kernels.holds_sub_arrays(arr):
            return None
    try:
        result = (function if form is None else form)(arr, *args)
    except MemoryError:
        # The results together past the limit: the walk weighs them as it
        # gathers, result by result, with the allowance the data given earns.
        held.drop()
        return None
    if result is not arr and not lifted and (form is None or (arr.dtype == object and _kernels.holds_sub_arrays(arr))):
        held.drop()
        return None
    return _gathered_result(arr, result, held)


def _result_cells(
    results: np.ndarray, fresh: bool = False
) -> tuple[Optional[np.ndarray], bool, bool, Optional[np.ndarray]]:
    """``result_cells`` of a plain one-dimensional object array of results (plain cells anew where ``fresh``)."""
    read = _kernels.result_cells(results, fresh)
    assert read is not None  # a plain one-dimensional object array
    return read


def _gathered_result(arr: np.ndarray, result: Any, held: HeldRecords) -> Optional[np.ndarray]:
    """What the walk gathers of ``result``, one call's answer for each cell of ``arr``, or None."""
    # numpy's bytes are gathered as wide as the longest and weighed by their lengths: the walk tells them.
    if type(result) is not np.ndarray or result.ndim != 1 or result.size != arr.size or result.dtype.kind == "S":
        held.drop()
        return None
    if result.dtype.kind == "U":
        lengths = text_lengths(result)
        # The column's own texts (a function that answers its value itself) hold no number written beside them.
        answer = gathered_texts(result, lengths, host_texts=result is not arr)
        if answer is None or answer.dtype == object:
            # Numbers beside texts are written at their own width: only the walk knows them.
            held.drop()
            return None
        # The walk's array is a new one, never the column.
        answer = answer.copy() if np.may_share_memory(answer, arr) else answer
        return _checked(arr, answer, Weighed(lengths, True), held)
    if result.dtype != object and np.may_share_memory(result, arr):
        # The walk's array is a new one, never the column (a function that answers its value itself).
        result = result.copy()
    if result.dtype == object:
        result = plain_object(result)
        # The column handed back: its plain cells are read into the walk's new array at once.
        sizes, texts_alone, keeps, plain = _result_cells(result, fresh=result is arr)
        if sizes is None or plain is None:
            # Arrays per cell: the walk weighs what each holds as it is made.
            held.drop()
            return None
        return _checked(arr, gathered_read_objects(result, arr, keeps, plain), Weighed(sizes, texts_alone), held)
    return _checked(arr, result, Weighed.cells(result.size), held)


def _over_float_cells(arr: np.ndarray, function: Callable, args: tuple, held: HeldRecords) -> Optional[np.ndarray]:
    """A column's floats (numpy's float64, or host floats, nones and texts that read as no number) by one call over
    them, each cell of another kind and each float whose own call reports a floating-point condition by its own
    call, in order."""
    if arr.dtype == np.float64:
        column, values, others = arr, arr, None
    else:
        if arr.dtype == object:
            arr = plain_object(arr)
        read = _apply_digit_texts.read_float_cells(arr)
        if read is None:
            return None
        values, others = read
        if others.all():
            return None
        # The floats as numpy's, not-a-number for a none or a text read as no number, which is what the
        # function reads of such cells (once for the column, or a cell at a time).
        if others.any():
            column = values = values[~others]
        else:
            column, others = values, None
    reported: list[str] = []
    # numpy reports a condition once for the call where the walk reports it
    # at each cell that raises it: caught here, those cells take their own calls.
    watched: dict[str, Any] = {kind: "call" for kind, action in np.geterr().items() if action != "ignore"}
    try:
        with np.errstate(call=lambda kind, _flag: reported.append(kind), **watched):
            result = function(column, *args)
    except Exception:
        held.drop()
        return None
    if not reported and others is None:
        return _gathered_result(arr, result, held)
    if type(result) is not np.ndarray or result.shape != column.shape or held.any_held():
        # What the one call logged could not be put among the other cells' records.
        held.drop()
        return None
    own = np.zeros(arr.size, dtype=bool) if others is None else others.copy()
    taken = np.flatnonzero(~own)
    if reported:
        loud = _loud_cells(values, result)
        if not loud.any():
            held.drop()
            return None
        own[taken[loud]] = True
    results = np.full(arr.size, None, dtype=object)
    results[taken] = result.astype(object) if result.dtype != object else result
    entries = results.tolist()
    _apply_digit_texts.own_cells_answered(entries, arr, np.flatnonzero(own), function, args)
    if held.any_held():
        # The digit texts' one call logged before the cells ahead of them.
        held.drop()
        return None
    sizes = np.array([size_of_cell(entry) for entry in entries], dtype=np.int64)
    texts_alone = all(isinstance(entry, str) for entry in entries)
    return _checked(arr, gathered(entries), Weighed(sizes, texts_alone), held)


def _loud_cells(values: np.ndarray, result: np.ndarray) -> np.ndarray:
    """The cells whose own call may report a floating-point condition: any float whose answer is no finite
    float (an infinity's fractional power is invalid too), a subnormal one, or a zero from a number that was
    not."""
    if result.dtype != np.float64:
        cells = result.tolist()
        result = np.array([cell if isinstance(cell, float) else np.nan for cell in cells], dtype=np.float64)
    size = np.abs(result)
    quiet = np.isfinite(result) & ((size >= np.finfo(np.float64).tiny) | ((result == 0.0) & (values == 0.0)))
    return ~quiet


def _over_nones(arr: np.ndarray, function: Callable, args: tuple, held: HeldRecords) -> Optional[np.ndarray]:
    """A column of nones alone: the function's answer on a none in every cell, where that call is silent."""
    answer = function(None, *args)
    if held.any_held() or not isinstance(answer, _SHARED_ANSWERS):
        # Each cell's call would log again: the walk writes them all.
        held.drop()
        return None
    if isinstance(answer, str):
        # Each call of the walk makes its text, which the evaluation holds.
        try:
            _held_bytes.hold(_native.text_bytes([answer]) * arr.size)
        except MemoryError:
            held.drop()
            return None
    answers = gathered([answer] * arr.size)
    sizes = np.full(arr.size, size_of_cell(answer), dtype=np.int64)
    return _checked(arr, answers, Weighed(sizes, isinstance(answer, str)), held)


def _nones_alone(cells: np.ndarray) -> bool:
    """Whether every cell of the one-dimensional object array ``cells`` is a none."""
    read = _kernels.float_cells(plain_object(cells))
    assert read is not None  # a one-dimensional object array
    return bool((read[1] == 1).all())


def _over_floats(
    arr: np.ndarray, values: np.ndarray, kinds: np.ndarray, function: Callable, args: tuple, held: HeldRecords
) -> Optional[np.ndarray]:
    """A column of host floats and nones: one call over the floats as numpy's, each none by the call on a none."""
    floats = kinds == 0
    answers = function(values[floats], *args)
    none_answer: Any = function(None, *args) if not floats.all() else None
    if held.any_held() or type(answers) is not np.ndarray or answers.shape != (int(floats.sum()),):
        held.drop()
        return None
    results = [none_answer] * arr.size
    positions = np.flatnonzero(floats)
    for position, answer in zip(positions.tolist(), answers.tolist(), strict=True):
        results[position] = answer
    sizes = np.full(arr.size, size_of_cell(none_answer), dtype=np.int64)
    texts_alone = answers.dtype.kind == "U" and (floats.all() or isinstance(none_answer, str))
    if answers.dtype.kind == "U":
        sizes[positions] = text_lengths(answers)
    return _checked(arr, gathered(results), Weighed(sizes, texts_alone), held)


def _over_texts(arr: np.ndarray, function: Callable, args: tuple, held: HeldRecords) -> Optional[np.ndarray]:
    """One call over the text and none cells (as a column holds them, so the function's own pass over such a
    column runs), each other cell by its own call, in order."""
    text: Optional[np.ndarray] = None
    if arr.dtype.kind in "Ubiuf":
        # numpy's texts, numbers and truths: the routine writes each as its scalar's text.
        column = arr
    elif arr.dtype == object:
        arr = plain_object(arr)
        cells = _kernels.float_cells(arr)
        if cells is None:
            return None
        kinds = cells[1]
        text = kinds >= 3
        if not text.any():
            if (kinds == 1).all():
                return _over_nones(arr, function, args, held)
            return _over_floats(arr, cells[0], kinds, function, args, held) if (kinds <= 1).all() else None
        if text.all():
            column, text = arr, None
        else:
            taken = text | (kinds == 1)
            column = arr if taken.all() else arr[taken]
    else:
        return None
    try:
        answers = function(column, *args)
    except MemoryError:
        held.drop()
        return None
    if type(answers) is not np.ndarray or answers.shape != column.shape:
        held.drop()
        return None
    if text is None:
        return _gathered_answers(arr, answers, held)
    nones = kinds == 1
    # The other cells are answered by their own calls, in order (the text cells' calls are silent).
    none_answer: Any = function(None, *args) if nones.any() else None
    if (
        column is arr
        and answers.dtype.kind == "U"
        and isinstance(none_answer, str)
        and "\x00" not in none_answer
        and bool((answers[nones] == none_answer).all())
    ):
        # Texts and nones alone, the routine's own answer at each none the text a none's call gives.
        return _gathered_answers(arr, answers, held)
    if column is arr and none_answer is None and answers.dtype == object and _nones_alone(answers[nones]):
        # Texts and nones alone, the routine's own answer a none at each none: as plain values.
        sizes, _, _, plain = _result_cells(plain_object(answers))
        if sizes is None or plain is None:
            held.drop()
            return None
        return _checked(arr, plain, Weighed(sizes, False), held)
    positions = np.flatnonzero(text)
    picks = np.flatnonzero(text[taken]) if column is not arr else positions
    picked = answers[picks]
    if picked.dtype.kind not in "Ubiuf" and picked.dtype != object:
        held.drop()
        return None
    sizes = np.ones(arr.size, dtype=np.int64)
    texts_alone = picked.dtype.kind == "U"
    if texts_alone:
        sizes[positions] = text_lengths(picked)
    elif picked.dtype == object:
        sizes[positions], texts_alone = object_sizes(picked)
    answered = [(position, function(arr[position], *args)) for position in np.flatnonzero(~taken).tolist()]
    if not answered and isinstance(none_answer, str) and picked.dtype.kind == "U" and "\x00" not in none_answer:
        # Texts and nones alone, a text at each none: one text array, as the walk's array of them.
        nones_at = np.flatnonzero(nones)
        out = np.empty(arr.size, dtype=f"<U{max(picked.dtype.itemsize // 4, len(none_answer), 1)}")
        out[positions] = picked
        out[nones_at] = none_answer
        sizes[nones_at] = len(none_answer)
        texts = gathered_texts(out, sizes, host_texts=False)
        assert texts is not None  # numpy's texts are always told
        return _checked(arr, texts, Weighed(sizes, True), held)
    if none_answer is None and not answered:
        # Texts and nones alone: the object array of the texts' answers, as plain values, and nones.
        return _checked(arr, none_but_at(picked, positions, arr.size), Weighed(sizes, False), held)
    results = none_but_at(picked, positions, arr.size).tolist()
    for position in np.flatnonzero(nones).tolist():
        results[position] = none_answer
    for position, answer in answered:
        results[position] = answer
        sizes[position] = size_of_cell(answer)
    texts_alone = texts_alone and all(isinstance(result, str) for result in results)
    return _checked(arr, gathered(results), Weighed(sizes, texts_alone), held)


def _gathered_answers(arr: np.ndarray, answers: np.ndarray, held: HeldRecords) -> Optional[np.ndarray]:
    """What the walk gathers of the answers of a text routine over text cells alone (numpy's texts, host texts too
    uneven for one array, or numbers and truths), or None."""
    if answers.dtype == object:
        lengths, all_texts, keeps, plain = _result_cells(plain_object(answers))
        if lengths is not None and all_texts:
            return _checked(arr, gathered_read_objects(answers, arr, keeps, plain), Weighed(lengths, True), held)
    elif answers.dtype.kind == "U":
        lengths = text_lengths(answers)
        texts = gathered_texts(answers, lengths, host_texts=False)
        assert texts is not None  # numpy's texts are always told
        return _checked(arr, texts, Weighed(lengths, True), held)
    elif answers.dtype.kind in "biuf":
        return _checked(arr, answers, Weighed.cells(answers.size), held)
    held.drop()
    return None


def one_call(arr: Any, function: Callable, args: tuple) -> Optional[np.ndarray]:
    """``apply``'s result from one call of ``function`` over ``arr``, ``args`` after it, or None to walk the cells.

    What the call logs is written once it answers, and dropped when the walk
    runs instead (which writes it again).
    """
    if type(arr) is not np.ndarray or arr.ndim != 1 or arr.size == 0:
        return None
    if arr.dtype.kind in "fc" and arr.dtype != np.float64:
        # A narrower or wider float is written and read otherwise over a column than as each cell's scalar.
        return None
    if any(isinstance(arg, (np.ndarray, list, tuple)) for arg in args):
        # Each cell's call takes such an argument whole, where one call may read it beside the column.
        return None
    route = _apply_routes.route_of(function)
    if route is None:
        return None
    running = running_call()
    # Within ``apply``, its own count of notices; called on its own, one of its own.
    with once_per_apply() if running is None else nullcontext(running) as call, HeldRecords(call) as held:
        if route.kind == _apply_routes.CELLS:
            return _over_cells(arr, function, args, held)
        if route.kind == _apply_routes.FLOATS:
            return _over_float_cells(arr, function, args, held)
        return _over_texts(arr, function, args, held)


# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
