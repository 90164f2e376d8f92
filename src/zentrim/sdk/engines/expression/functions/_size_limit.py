"""The size limit on results whose size a formula chooses.

A count, a width or a length given to a function, or one argument repeated
inside another, lets a formula of a few characters ask for gigabytes. The
functions measure such a result from their arguments and call ``check``
before anything is built; the limit is the one the ``*`` operator keeps, in
the operator's words.

A size may pass the limit by up to ``GIVEN_TIMES`` times the data the call
was given: the variables of the running evaluation (recorded by the
evaluator's extension, for its program and Python's walk alike), or, for a
function called outside any evaluation, its own arguments (the ``given`` of
``check``). The caller's own data and what a formula makes of it in
proportion are never refused for their size; a size the formula builds adds
nothing to the allowance. The allowance is read only for a size already past
the limit.
"""

import numpy as np

from zentrim.config import settings

# The evaluator's extension, where the running evaluation records its data.
from .. import _native as _evaluation
from . import _native

_SETTING = "ENGINES_EXPRESSION_REPETITION_LIMIT"


def limit() -> int | None:
    """The limit as the settings hold it at this moment; none when it is lifted.

    Read by the engine's one reader of integer settings: anything but a
    non-negative integer (Python's or numpy's) or None raises ``ValueError``.
    """
    return _native.size_limit(settings, _SETTING)


# How many times the data given a size may pass the limit by: defined once,
# as ``settings::kGivenTimes`` of native/common/integer_setting.hpp (with
# ``allowed_size``), and read from the evaluator's extension.
GIVEN_TIMES: int = _evaluation.GIVEN_TIMES


def evaluating() -> bool:
    """Whether an evaluation runs on this thread (its data is the allowance, not a call's own arguments)."""
    return _evaluation.evaluation_given_size() is not None


def allowed(cap: int, given: int = 0) -> int:
    """The largest size the limit ``cap`` lets through: ``cap`` and ``GIVEN_TIMES`` times the data given.

    The data given is the running evaluation's variables; ``given`` (the
    arguments of a function called on its own) counts only outside any
    evaluation.
    """
    data = _evaluation.evaluation_given_size()
    return cap + GIVEN_TIMES * (given if data is None else data)


def check(size: int, given: int = 0) -> None:
    """Raise ``MemoryError`` when a result of ``size`` characters or cells exceeds the limit and its allowance."""
    cap = limit()
    if cap is not None and size > cap and size > allowed(cap, given):
        refuse(size, cap)


def check_cells(cells: int, chars: int = 1, given: int = 0) -> None:
    """``check`` of ``cells`` cells of ``chars`` characters each, unless that is no more than the ``given`` size.

    A result no larger than the values it is made from was not chosen by the
    formula, however large those values are.
    """
    size = int(cells) * int(chars)
    if size > given:
        check(size, int(given))


def refuse(size: int, cap: int) -> None:
    """Raise the ``MemoryError`` of a result of ``size`` characters or cells past the limit ``cap``.

    The message's one text: the native operators and liftings call this function, bound at import.
    """
    raise MemoryError(f"repetition of {size} characters or items exceeds the limit of {cap} (settings.{_SETTING})")


def width(dtype: np.dtype) -> int:
    """Characters held by one cell of ``dtype``: its width for texts and bytes, one for any other cell."""
    if dtype.kind == "U":
        return max(dtype.itemsize // 4, 1)
    if dtype.kind == "S":
        return max(dtype.itemsize, 1)
    return 1


def size_of(value: object) -> int:
    """Characters or cells that ``value`` holds: a text's length, an array's cells times their width, else one."""
    if isinstance(value, (str, bytes)):
        return len(value)
    if isinstance(value, np.ndarray):
        return int(value.size) * width(value.dtype)
    return 1


# The largest size bound the native kernels read; no size reaches it.
_NATIVE_MOST = 2**64 - 1


def native_bound(size: int | None) -> int | None:
    """``size`` as a native kernel's size bound: none (no bound) where a 64-bit size cannot pass it."""
    return None if size is None or size >= _NATIVE_MOST else size
