"""The host texts a function makes, counted against the running evaluation's bound on what it holds at once."""

from collections.abc import Iterable

# The evaluator's extension, which keeps the evaluation's count.
from .. import _native as _evaluation
from . import _native
from ._size_limit import _SETTING

# The evaluation's count itself, not a name looked up at each call.
_held = _evaluation.evaluation_hold


def hold(size: int) -> None:
    """Count ``size`` bytes of host texts a function made against the running evaluation's bound.

    numpy's hook, which the bound counts by, sees only numpy's buffers; the
    texts an object array points to are counted here as they are made, and
    stay counted until the evaluation ends (their freeing cannot be seen).
    Past the bound, ``refuse_held``'s ``MemoryError``; outside an evaluation,
    nothing.
    """
    _held(size)


def hold_texts(texts: Iterable) -> None:
    """Count the host texts among ``texts`` (a list, or an array of objects), just made, against the running
    evaluation's bound (``hold``), weighed in one native pass about as ``sys.getsizeof`` weighs them."""
    hold(_native.text_bytes(texts))


def refuse_held(held: int, bound: int, cap: int) -> None:
    """Raise the ``MemoryError`` of an evaluation whose arrays would hold ``held`` bytes at once, past its ``bound``.

    The bound, for the limit ``cap``, backs every function's own check: the
    evaluator's extension counts what the evaluation's arrays hold and calls
    this function when an allocation would pass it.
    """
    raise MemoryError(
        f"an evaluation holding {held} bytes at once exceeds its bound of {bound} bytes"
        f" for the limit of {cap} (settings.{_SETTING})"
    )
