"""What a formula's own cells cost beyond their count: refused in the limit's words, never the caller's data.

Each short formula that once grew the process by a gigabyte or ran for a
minute is run in a fresh interpreter that reads its own peak growth, CPU time
and the bytes its records write; the weighing itself is checked in process
against the caller's data, the columns made of it, and the route a pass stands
for.
"""

import json
import logging
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _weights, _width_rule
from zentrim.sdk.engines.expression.functions.base import vectorize
from zentrim.sdk.engines.expression.functions.math import func_sum
from zentrim.sdk.engines.expression.functions.string import func_drop_nas
from children import run_child
from test_result_limits import LIMIT_ERROR

HELD = r"an evaluation holding \d+ bytes at once exceeds its bound of \d+ bytes for the limit of 10000000"
REFUSED = f"({LIMIT_ERROR.format(10000000)}|{HELD})"

CHILD = r"""
import json, logging, resource, sys, time


class Bytes(logging.Handler):
    written = 0

    def emit(self, record):
        Bytes.written += len((self.format(record) + "\n").encode("utf-8", "surrogatepass"))


logging.getLogger().addHandler(Bytes())
logging.getLogger().setLevel(logging.DEBUG)
from zentrim.sdk.engines.expression import Expression

engine = Expression()
engine.solve("1 + 1", {})
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.process_time()
try:
    outcome = repr(engine.solve(sys.argv[1], {}))[:80]
except MemoryError as error:
    outcome = str(error)
cpu = time.process_time() - start
growth = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base
print(json.dumps([outcome, growth, cpu, Bytes.written]), flush=True)
"""

# Each once past a gigabyte or ten seconds of CPU: refused (None), or the answer.
FORMULAS = {
    'len(split(tile(["x"], 10000000)))': None,
    "len(split(tile([None], 10000000)))": None,
    'len(drop_nas(tile(["x"], 10000000)))': "10000000",
    'len(bizday_before_specific_weekday(tile([None], 10000000), 1, "20250527"))': None,
    'len(from_ordinal_days(tile(["x"], 10000000)))': None,
    'len(from_timestamp(tile(["x"], 10000000)))': None,
    'len(from_iso_format(tile(["x"], 10000000)))': None,
    'len(from_date_format(tile(["x"], 10000000), "%Y%m%d"))': None,
    "len(date_delta(tile([1.5], 10000000), 1))": None,
    'len(substring(tile([1.5], 10000000), 1, "D"))': None,
    'len(abs(tile(["x"], 10000000)))': None,
    'len(log(tile(["x"], 10000000)))': None,
    'len(round(tile(["x"], 10000000)))': None,
    'sum(tile(["x"], 10000000))': None,
    'len(cumsum(tile(["x"], 10000000)))': None,
    'from_date_format(tile(["20250527"], 10000), "x" * 999999)': None,
    'len(to_date_format(tile(["20250527"], 10000), "x" * 999999))': None,
    'len(match(tile(["x"], 10000), "x" * 999999))': None,
    'len(regex(tile(["x"], 10000), "x", "replace", "y" * 999999))': None,
    'len(to_format(tile([1.5], 10000), "N" * 999999))': None,
    'len(split(tile(["a b c"], 3000000)))': None,
}


def run(formula):
    child = run_child(CHILD, args=(formula,), timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout.splitlines()[-1])


def test_each_short_formula_is_refused_in_the_limits_words_or_answered_within_the_bounds():
    with ThreadPoolExecutor(4) as pool:
        outcomes = dict(zip(FORMULAS, pool.map(run, FORMULAS), strict=True))
    wrong = {}
    for formula, (outcome, growth_kib, cpu, logged) in outcomes.items():
        expected = FORMULAS[formula]
        answered = outcome == expected if expected is not None else _matches(REFUSED, outcome)
        # A gigabyte, ten seconds and five megabytes are the promise; these are refused or answered far within.
        if not answered or growth_kib > 400_000 or cpu > 5 or logged > 5_000_000:
            wrong[formula] = (outcome[:120], growth_kib, round(cpu, 2), logged)
    assert wrong == {}


def _matches(pattern, text):
    import re

    return re.search(pattern, text) is not None


@pytest.fixture
def calls(library):
    """A function lifted cell by cell, registered as ``walked``; the cells it was called for."""
    seen = []

    @vectorize
    def walked(value):
        seen.append(value)
        return value

    library(walked=walked)
    return seen


CELLS = 130_000  # past what calls may weigh at any limit: a million units, eight a call


@pytest.mark.parametrize("limit", [10_000_000, 100_000, 0])
def test_the_calls_of_a_walk_over_the_formulas_own_cells_are_weighed_before_the_first(size_limit, calls, limit):
    size_limit(limit)
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(limit)) if limit < CELLS * _weights.CALL_CELLS else _ok():
        Expression().solve("len(walked(x * 0 + tile([1], n)))", {"x": 0, "n": CELLS})
    if limit < CELLS * _weights.CALL_CELLS:
        assert calls == []


class _ok:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def test_the_calls_are_never_weighed_against_the_callers_data_or_what_is_made_of_it_cell_for_cell(size_limit, calls):
    size_limit(1000)
    given = np.arange(CELLS, dtype=np.float64)
    assert Expression().solve("len(walked(x))", {"x": given}) == CELLS
    assert Expression().solve("len(walked(x + 1))", {"x": given}) == CELLS
    assert Expression().solve('len(walked(str_concat(x, "a")))', {"x": given.astype(str)}) == CELLS
    assert len(calls) == 3 * CELLS
    # The caller's own column untouched by the walk.
    assert given[-1] == CELLS - 1
    # Twice the cells given, the formula's own half past what calls may weigh.
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(1000)):
        Expression().solve("len(walked(concatenate(x, x, x, x, x, x, x, x, x, x)))", {"x": given[:13_000]})


def test_a_pass_is_refused_where_the_walk_it_stands_for_is(size_limit):
    # str_slice, regex and to_format answer an object column in one native pass: refused as their walk is.
    for formula in ['str_slice(tile(["abc", None], n), 0, 1)', 'regex(tile(["abc", None], n), "b")']:
        with pytest.raises(MemoryError, match=LIMIT_ERROR.format(10000000)):
            Expression().solve(f"len({formula})", {"n": 700_000})
        assert Expression().solve(f"len({formula})", {"n": 600_000}) == 1_200_000


# Functions reading a text argument again for each cell: over the column `c`
# of 100 cells, with the format, pattern or template `f`.
READ_AGAIN = [
    ("from_date_format(c, f)", "20250527"),
    ("match(c, f)", "x"),
    ('regex(c, "z", "replace", f)', "x"),
    ("is_in(c, f)", "x"),
    ("is_substring(c, f)", "x"),
]


@pytest.mark.parametrize("formula, cell", READ_AGAIN)
def test_a_format_pattern_or_template_is_weighed_by_its_length_for_every_cell(size_limit, formula, cell):
    engine = Expression()
    size_limit(10_000_000)
    column = f'tile(["{cell}"], 100)'
    # Written by the formula: 100 cells read 200,000 characters each.
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(10000000)):
        engine.solve(formula.replace(", f", ', "x" * 200000').replace("c,", column + ","), {})
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(10000000)):
        engine.solve(formula.replace("c,", column + ","), {"f": "x" * 200_000})
    # The caller's own format over the caller's own column: never refused for it.
    engine.solve(formula, {"c": np.array([cell] * 100), "f": "x" * 200_000})


def test_a_text_read_again_weighs_its_characters_past_a_values_text():
    engine = Expression()
    # 49 and 51 cells of 200,000 characters past the 32 a value's text takes.
    engine.solve('match(tile(["x"], 49), "x" * 200032)', {})
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(10000000)):
        engine.solve('match(tile(["x"], 51), "x" * 200032)', {})


def test_the_numbers_read_from_the_formulas_own_texts_are_weighed(size_limit):
    engine = Expression()
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(10000000)):
        engine.solve('sum(tile(["1"], 6000000))', {})
    assert engine.solve('sum(tile(["1"], 4000000))', {}) == 4_000_000
    # The caller's texts of any count, and a column made of them, are read.
    texts = np.array(["1"] * 6_000_000)
    assert engine.solve("sum(x)", {"x": texts}) == 6_000_000
    assert texts[0] == "1"


def test_split_holds_its_part_arrays_against_the_bound_but_not_for_the_callers_column(size_limit):
    engine = Expression()
    with pytest.raises(MemoryError, match=HELD):
        engine.solve('len(split(tile([""], 3000000)))', {})
    assert engine.solve('len(split(tile(["a b"], 1000000)))', {}) == 1_000_000
    # The caller's column given is split whatever its parts weigh.
    size_limit(100)
    column = np.array(["a b", "c"] * 20_000)
    assert engine.solve("len(split(x))", {"x": column}) == 40_000


# Texts as callers pass them: astral characters, lone surrogates, NUL inside
# and at the end, empty texts, uneven lengths, byte-swapped.
TEXTS = ["a", "", "𝔘" * 3, "\udfff", "a\x00b", "bc\x00", "ábc", "x" * 40]


def reference_drop_nas(arr):
    return _width_rule.text_array([element for element in arr if isinstance(element, str)])


@pytest.mark.parametrize("seed", range(20))
def test_drop_nas_of_a_text_array_is_what_the_list_of_its_scalars_gives(seed):
    rng = np.random.default_rng(seed)
    pool = TEXTS if seed % 2 else TEXTS[:4]
    cells = [pool[i] for i in rng.integers(0, len(pool), int(rng.integers(1, 60)))]
    if seed % 5 == 0:
        cells = cells + ["y" * 3000]  # too uneven for one array: host texts
    arr = np.array(cells)
    if seed % 3 == 0:
        arr = arr.astype(arr.dtype.newbyteorder(">"))
    before = arr.copy()
    got, expected = func_drop_nas(arr), reference_drop_nas(arr)
    assert got.dtype == expected.dtype
    assert got.tolist() == expected.tolist()
    assert [type(cell) for cell in got] == [type(cell) for cell in expected]
    assert got is not arr and np.array_equal(arr, before)


def test_drop_nas_keeps_its_route_for_everything_else():
    for arr in [np.array([], dtype="<U1"), np.array([["a", "b"]]), np.array(["a", None, 1.5], dtype=object)]:
        assert repr(func_drop_nas(arr)) == repr(reference_drop_nas(arr))


def test_the_records_of_a_refused_formula_are_not_written(caplog):
    # Refused before the first call: not one warning of the cells it would have read.
    with caplog.at_level(logging.DEBUG), pytest.raises(MemoryError, match=LIMIT_ERROR.format(10000000)):
        Expression().solve('len(cast_date(tile(["x"], 10000000)))', {})
    assert caplog.records == []


def test_what_calls_and_readings_may_weigh_at_any_limit(size_limit, library):
    # Columns a library function makes are the formula's own, whatever their size.
    library(texts=lambda count: np.array(["1"] * int(count)), floats=lambda count: np.full(int(count), 1.5))
    engine = Expression()
    size_limit(500_000)
    assert engine.solve("sum(texts(n))", {"n": _weights.CALL_FLOOR // _weights.PARSE_CELLS}) == 500_000
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(500000)):
        engine.solve("sum(texts(n))", {"n": _weights.CALL_FLOOR // _weights.PARSE_CELLS + 1})
    assert len(engine.solve("date_delta(floats(n), 1)", {"n": _weights.CALL_FLOOR // _weights.CALL_CELLS})) == 125_000
    with pytest.raises(MemoryError, match=LIMIT_ERROR.format(500000)):
        engine.solve("date_delta(floats(n), 1)", {"n": _weights.CALL_FLOOR // _weights.CALL_CELLS + 1})


def test_a_limit_that_cannot_be_read_is_met_where_the_route_reads_it(size_limit):
    # Called on its own, a walk whose results are no larger than its column never reads the limit, nor does
    # the weighing of its calls; nor does pandas' reading of texts as numbers.
    seen = []
    walked = vectorize(lambda value: seen.append(value) or value)
    size_limit("many")
    assert len(walked(np.full(CELLS, 1.5))) == CELLS == len(seen)
    assert func_sum(np.array(["1"] * CELLS)) == CELLS
