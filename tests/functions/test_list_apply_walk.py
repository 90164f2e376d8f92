"""``apply``'s walk, the kernel that calls the applied function on each element and gathers the results."""

from collections.abc import Iterator

import pytest

from zentrim.sdk.engines.expression.functions._kernels import list as _kernels


def _raising_after(count: int) -> Iterator[float]:
    for step in range(count):
        yield float(step)
    raise ValueError("the source broke")


@pytest.mark.parametrize("count", [0, 1, 3])
@pytest.mark.parametrize("bound", [None, 10**6])
def test_an_error_of_the_elements_source_passes_through(count: int, bound) -> None:
    calls: list = []

    def function(value: float) -> float:
        calls.append(value)
        return value

    with pytest.raises(ValueError, match="the source broke"):
        _kernels.apply_each(_raising_after(count), function, (), bound)
    assert calls == [float(step) for step in range(count)]


def test_the_walk_answers_every_element_in_order() -> None:
    assert _kernels.apply_each(iter([1, 2, 3]), lambda value, step: value * step, (10,)) == [10, 20, 30]
