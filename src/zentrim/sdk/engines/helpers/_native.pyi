# The helpers' native parts. Keep this stub in step with native/helpers_native/: a
# name the extension gains or loses is added or removed here too (the stub
# test checks both lists match).

from collections.abc import Callable
from typing import Any

def amount_text(
    value: Any, places: Any, curr: str, sep: str, dp: str, pos: str, neg: str, trailneg: str
) -> str | tuple[Any] | None:
    """The amount text of value rounded to places (0 to 40), a 1-tuple of the rounded number
    when it is not taken, or None for any other places."""

def first_texts(values: object) -> Any:
    """The positions of the first cell of each distinct text of a one-dimensional object array of texts, in
    order of first appearance; None for any other array."""

def bind_decimal(decimal: type) -> None:
    """Hands over the decimal type."""

def bind_numpy(copy: Callable[..., Any], isclose: Callable[..., Any]) -> None:
    """Hands over numpy's copy and isclose."""

def scale(column: object, lower_limit: object, upper_limit: object) -> Any: ...
