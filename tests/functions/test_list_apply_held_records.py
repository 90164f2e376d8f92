"""The records ``apply``'s one call over a column holds back and writes once it answers: each one the record the
function's own call makes, its pattern and arguments as the function gave them, in order."""

from typing import Any

import numpy as np
import pytest

from zentrim.core.log import Logger, ask_keeper, stop_asking_keeper
from zentrim.sdk.engines.expression.functions import _applied, _apply_records, base
from zentrim.sdk.engines.expression.functions import list as list_functions

from cells import obj
from comparisons import library_records

FUNCTIONS = base.get_functions()


def _raw_records(run: Any) -> list[tuple]:
    """The records ``run()`` writes, as the handler receives them: level, pattern, arguments and logger."""
    with library_records() as records:
        run()
    return [(record.levelno, record.msg, record.args, record.name) for record in records]


@pytest.mark.parametrize(
    "name, arr",
    [
        # A text holding a pattern's directive is data, never a pattern.
        ("get_year", obj("not a date %d", "20200131", "100%s")),
        ("to_iso_format", obj("%(x)s", None, "20200229")),
    ],
)
def test_held_records_are_the_functions_own(name: str, arr: np.ndarray) -> None:
    function = FUNCTIONS[name]
    assert _applied.one_call(arr.copy(), function, ()) is not None
    want = _raw_records(lambda: [function(cell) for cell in arr])
    got = _raw_records(lambda: list_functions.func_apply(arr.copy(), name))
    assert want and got == want


def test_a_column_of_nones_whose_call_logs_is_walked() -> None:
    # Each cell's call on a none would log again: one call cannot stand for them.
    log = Logger(name="zentrim.test")

    def noted(value: Any) -> Any:
        log.warning(f"noted {value}")
        return value

    arr = obj(None, None, None)
    # As within apply, whose call of the function has the logger ask the keeper.
    asking = ask_keeper()
    try:
        with _apply_records.once_per_apply() as call, _apply_records.HeldRecords(call) as held:
            assert _applied._over_nones(arr, noted, (), held) is None
            assert held.dropped
    finally:
        stop_asking_keeper(asking)
    # Silent, it answers every cell.
    with _apply_records.once_per_apply() as call, _apply_records.HeldRecords(call) as held:
        answered = _applied._over_nones(arr, lambda value: value, (), held)
    assert answered is not None and answered.tolist() == [None, None, None]
