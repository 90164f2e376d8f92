"""Whether a value is data given, which a result no larger than it may match without being refused."""

# The evaluator's extension, where the running evaluation records its inputs.
from .. import _native as _evaluation
from ._size_limit import size_of


def is_given(value: object) -> bool:
    """Whether ``value`` is data given, which a result no larger than it may match without being refused.

    Within an evaluation only its inputs (or views of them) were given; what
    the formula built is weighed like any other result. Outside one, a
    function called on its own was given all its arguments.
    """
    given = _evaluation.evaluation_given_part(value)
    return given is None or given


def given_size(value: object) -> int:
    """``size_of(value)`` when ``value`` is data given (``is_given``), else 0: a join's part as its own allowance."""
    return size_of(value) if is_given(value) else 0
