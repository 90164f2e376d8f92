"""How ``apply`` gathers the results of its calls into one array: the walk's rule, shared by its one call.

numpy's array of the results per cell, with two exceptions that keep the
answer what a caller reads at the border: texts too uneven for one
fixed-width array stay host texts (``fits_fixed_width``), without the
trailing NULs numpy's array of them would drop; and numpy's text, truth and
number scalars held in an object array (a none among them) are plain values.
"""

from typing import Optional

import numpy as np

from .. import _native as _evaluation
from . import _width_rule
from ._kernels import list as _kernels
from ._kernels import string as _string_kernels


def gathered(results: list) -> np.ndarray:
    """``apply``'s array of the results of its calls per cell."""
    uneven = _evaluation.uneven_text_list(results)
    if uneven is None or uneven.dtype != object:
        out = np.array(results)
        return plain_scalars(out) if out.dtype == object and out.ndim == 1 else out
    return without_trailing_nuls(uneven)


def plain_scalars(out: np.ndarray) -> np.ndarray:
    """The one-dimensional object array ``out`` with numpy's text, truth and number scalars among its cells as the
    host's values (a copy where one is among them, else ``out``)."""
    plain = _kernels.plain_cells(out)
    if plain is None:
        plain = _kernels.plain_cells(np.ascontiguousarray(out))
    assert plain is not None  # a one-dimensional object array
    return plain


def without_trailing_nuls(texts: np.ndarray) -> np.ndarray:
    """The object array of host texts ``texts`` with each text's trailing NULs dropped, as numpy's array of the
    texts drops them (a copy where one ends in a NUL, else ``texts``)."""
    cells = texts.tolist()
    if "\x00" not in "".join(cells):
        return texts
    out = np.empty(len(cells), dtype=object)
    out[:] = [cell.rstrip("\x00") for cell in cells]
    return out


def gathered_texts(texts: np.ndarray, lengths: np.ndarray, host_texts: bool) -> Optional[np.ndarray]:
    """What ``gathered`` makes of the texts of the text array ``texts`` (numpy's texts, or host texts when
    ``host_texts``), or None when that cannot be told from the array."""
    longest = max(1, int(lengths.max(initial=0)))
    held = int(lengths.sum())
    if _width_rule.fits_fixed_width(texts.size, longest, held):
        if texts.dtype.itemsize // 4 == longest:
            return texts
        if host_texts:
            # numpy's array of the texts is as wide as the longest; a result
            # wider than that came from numbers written beside texts.
            return None
        return texts.astype(f"<U{longest}")
    if host_texts:
        # Host texts too uneven for one array keep numbers beside them as the
        # border writes them, which the text array does not show.
        return None
    return texts.astype(object)


def gathered_objects(results: np.ndarray, given: np.ndarray) -> np.ndarray:
    """What ``gathered`` makes of the results a function's one call over the column ``given`` gave as an object
    array (a copy where it is ``given`` itself)."""
    return gathered_read_objects(results, given, bool(_kernels.keeps_its_cells(results)), None)


def gathered_read_objects(
    results: np.ndarray, given: np.ndarray, keeps: bool, plain: Optional[np.ndarray]
) -> np.ndarray:
    """``gathered_objects`` of ``results`` where ``keeps_its_cells`` of them (``keeps``) and, where not None,
    their ``plain_scalars`` (``plain``) were already read."""
    if keeps:
        # numpy's array of them holds the same cells: a none or a date among them.
        plain = plain_scalars(results) if plain is None else plain
        return plain.copy() if np.may_share_memory(plain, given) else plain
    return gathered(results.tolist())


def none_but_at(answers: np.ndarray, positions: np.ndarray, size: int) -> np.ndarray:
    """The object array of ``size`` cells, none but at ``positions``, which hold ``answers`` as plain values."""
    out = np.full(size, None, dtype=object)
    out[positions] = answers.astype(object) if answers.dtype != object else answers
    return plain_scalars(out) if answers.dtype == object else out


def cells_themselves(column: np.ndarray) -> np.ndarray:
    """The one-dimensional ``column``'s cells, for a function whose answer at each cell is the cell itself:
    numpy's texts as wide as the longest, as the walk's array of them is, any other column itself (``apply``'s
    gathering makes its new array of a column handed back, plain values read into it in the same pass)."""
    if column.dtype.kind == "U" and column.size:
        return _string_kernels.narrow(column)
    return column


def texts_alone(column: np.ndarray) -> bool:
    """Whether every cell of the one-dimensional ``column`` is a text: numpy's, or the host's own type."""
    if column.dtype.kind == "U":
        return True
    if column.dtype != object:
        return False
    cells = _kernels.float_cells(column)
    return cells is not None and bool((cells[1] >= 3).all())
