"""``apply`` over the large columns a short formula makes: each per-cell result that is an array counts its bytes
against the evaluation's bound as it is made, so that millions of small arrays are refused in the size limit's
words before the process grows by their objects (the caller's own data is never refused for its size); a column
of nones alone takes one call.

Each case runs in a fresh interpreter that reads its own peak memory and CPU time."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from children import run_child  # noqa: E402

MEASURED = """
import resource, sys, time
import numpy as np
from zentrim.config import settings
from zentrim.sdk.engines.expression import Expression

settings.ENGINES_EXPRESSION_REPETITION_LIMIT = {limit}
{setup}
engine = Expression()
inputs = {inputs}
engine.solve("1", {{}})
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
cpu = time.process_time()
try:
    answer = repr(engine.solve({formula!r}, inputs))
except MemoryError as error:
    answer = "refused: " + str(error)
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
print(answer)
print(grown, round(time.process_time() - cpu, 1))
"""


def _measured(formula: str, limit: int, inputs: str = "{}", setup: str = "") -> tuple[str, int, float]:
    done = run_child(MEASURED.format(formula=formula, limit=limit, inputs=inputs, setup=setup), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    answer, figures = done.stdout.splitlines()
    grown_mb, cpu = figures.split()
    return answer, int(grown_mb), float(cpu)


@pytest.mark.parametrize(
    "formula",
    [
        # A million arrays of two cells, each a view of its own array: about 300 bytes each.
        'len(apply(tile([1], 1000000), "tile", 2))',
        # A million arrays of one text each, each with its own text type.
        'len(apply(tile(["a"], 1000000), "split"))',
    ],
)
def test_arrays_made_per_cell_are_refused_by_what_they_hold(formula: str) -> None:
    # The walk's calls over a formula's own million cells are refused for their time first; with that weighing
    # set aside, the arrays alone are refused for their bytes. At a limit of 1,000,000 the evaluation holds at
    # most 64 MB: the arrays reach it near 200,000 cells.
    answer, grown_mb, cpu = _measured(formula, 1_000_000)
    assert answer.startswith("refused: repetition of"), answer
    assert grown_mb < 150 and cpu < 10, (grown_mb, cpu)
    unweighed = "from zentrim.sdk.engines.expression.functions import _weights\n_weights.CALL_CELLS = 0"
    answer, grown_mb, cpu = _measured(formula, 1_000_000, setup=unweighed)
    assert answer.startswith("refused: an evaluation holding"), answer
    assert "settings.ENGINES_EXPRESSION_REPETITION_LIMIT" in answer
    assert grown_mb < 150 and cpu < 10, (grown_mb, cpu)


@pytest.mark.parametrize(
    "formula",
    ['len(apply(tile([1], 4500000), "tile", 2))', 'len(apply(tile(["a"], 10000000), "split"))'],
)
def test_a_formula_s_own_column_walked_per_cell_is_refused_before_its_calls(formula: str) -> None:
    answer, grown_mb, cpu = _measured(formula, 10_000_000)
    assert answer.startswith("refused: repetition of"), answer
    assert grown_mb < 150 and cpu < 2, (grown_mb, cpu)


def test_arrays_made_from_the_callers_own_cells_are_answered() -> None:
    # The caller's 200,000 texts earn their own room: their parts are no formula's size.
    inputs = "{'x': np.array(['a b'] * 200_000, dtype=object)}"
    answer, _, _ = _measured('len(apply(x, "split"))', 1_000_000, inputs)
    assert answer == "200000"


@pytest.mark.parametrize(
    "formula, want",
    [
        # A column of nones alone takes one call of the function on a none.
        ('len(apply(tile([None], 3000000), "upper"))', "3000000"),
        ('len(apply(tile([None], 3000000), "str_len"))', "3000000"),
    ],
)
def test_a_column_of_nones_takes_one_call(formula: str, want: str) -> None:
    answer, grown_mb, cpu = _measured(formula, 10_000_000)
    assert answer == want
    # Walked, three million calls take tens of seconds.
    assert cpu < 5, cpu
