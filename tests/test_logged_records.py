"""A bound on the records one evaluation logs, beside the size limit.

Every record names one cell, so an evaluation may log ten thousand records
and eight for each cell it was given: a caller's column is logged in full,
through several functions over it, while the records a formula multiplies out
of a few cells of its own are refused in the limit's words, before they flood
the log. Each record counts whether logging writes it or not.
"""

import json
import logging
import re
import threading
from collections.abc import Mapping
from types import MappingProxyType

import numpy as np
import pytest

from zentrim.config import settings
from zentrim.core.datetime import Date, DateTime
from zentrim.core.log import Logger
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _logged_records, date
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import evaluate_expression
from children import run_child
from test_evaluation_bound import ROUTES

FLOOR = _logged_records.LOGGED_FLOOR
# The records each cell given allows past the floor.
PER_CELL = _logged_records.LOGGED_PER_CELL

LOGGED_ERROR = (
    r"an evaluation logging {records} records exceeds its bound of {bound} records"
    r" for the limit of {limit} \(settings\.ENGINES_EXPRESSION_REPETITION_LIMIT\)"
)


def logged_error(bound, limit=10_000_000):
    return LOGGED_ERROR.format(records=bound + 1, bound=bound, limit=limit)


class Kept(logging.Handler):
    """Keeps the text of every record that reaches it."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.texts = []

    def emit(self, record):
        self.texts.append(record.getMessage())


@pytest.fixture
def kept():
    """The records the engine's loggers write during one test, through a handler on the root logger."""
    handler = Kept()
    root = logging.getLogger()
    level = root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    try:
        yield handler.texts
    finally:
        root.removeHandler(handler)
        root.setLevel(level)


@pytest.fixture(autouse=True)
def default_limit():
    before = settings.ENGINES_EXPRESSION_REPETITION_LIMIT
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = 10_000_000
    yield
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = before


NOISY = Logger(name="tests.noisy")


def noisy(n, level="warning"):
    """Logs ``n`` records at ``level`` through the kit's logger, each naming its number."""
    write = getattr(NOISY, str(level))
    for i in range(int(n)):
        write(f"record {i}")
    return int(n)


def cast_texts(n):
    return ["Datetime to_date forced to default: None, <class 'NoneType'> -> None, <class 'NoneType'>"] * n


# ---------------------------------------------------------------- the bound on every route

# One missing cell and a count: two cells given, so 10,016 records are allowed.
GIVEN = {"d": np.array([None], dtype=object), "n": 0}
BOUND = FLOOR + PER_CELL * 2


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula",
    [
        "len(get_year(tile(d, n)))",
        "len(cast_date(tile(d, n)))",
        "len(get_day_of_week(tile(d, n)))",
    ],
)
def test_records_a_formula_multiplies_are_refused_one_past_the_bound(kept, monkeypatch, route, formula):
    run = ROUTES[route]
    assert run(formula, dict(GIVEN, n=BOUND), monkeypatch) == BOUND
    assert kept == cast_texts(BOUND)
    kept.clear()
    with pytest.raises(MemoryError, match=logged_error(BOUND)):
        run(formula, dict(GIVEN, n=BOUND + 1), monkeypatch)
    # Those within the bound are written, in order; the one past it is not.
    assert kept == cast_texts(BOUND)


# Each date route that logs the date cast's warning for a missing cell, its column made by the formula.
DATE_ROUTES = [
    *(
        f"{name}(tile(d, n))"
        for name in (
            "get_day get_day_name get_day_of_week get_day_of_year get_hour get_minute get_second get_month"
            " get_month_name get_quarter get_week_of_month get_week_of_year get_first_day_of_month"
            " get_first_day_of_quarter get_first_day_of_week get_first_day_of_year get_last_day_of_month"
            " get_last_day_of_quarter get_last_day_of_week get_last_day_of_year is_first_day_of_month"
            " is_first_day_of_quarter is_first_day_of_week is_first_day_of_year is_last_day_of_month"
            " is_last_day_of_quarter is_last_day_of_week is_last_day_of_year is_bday next_bizday previous_bizday"
            " to_iso_format to_ordinal_days to_timestamp"
        ).split()
    ),
    'to_date_format(tile(d, n), "%d/%m/%Y")',
    'to_date_format(tile(d, n), "%B %d, %Y")',
    'is_bday(tile(d, n), "BR")',
]


@pytest.mark.parametrize("formula", DATE_ROUTES)
def test_every_date_route_refuses_the_records_past_the_bound(kept, formula):
    formula = f"len({formula})"
    with pytest.raises(MemoryError, match=logged_error(BOUND)):
        Expression().solve(formula, dict(GIVEN, n=BOUND + 1))
    assert kept == cast_texts(BOUND)


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("level", ["debug", "info", "warning", "error", "deprecated"])
def test_every_logging_function_counts(library, kept, monkeypatch, route, level):
    library(noisy=noisy)
    run = ROUTES[route]
    inputs = {"level": level}  # one cell given
    assert run(f"noisy({FLOOR + PER_CELL}, level)", inputs, monkeypatch) == FLOOR + PER_CELL
    with pytest.raises(MemoryError, match=logged_error(FLOOR + PER_CELL)):
        run(f"noisy({FLOOR + 9}, level)", inputs, monkeypatch)
    assert kept[-1] == f"record {FLOOR + 7}"


# The ways a caller's logging drops a record, which counts all the same.
LOGGING_DROPS = [
    pytest.param(lambda: logging.disable(logging.CRITICAL), id="logging disabled"),
    pytest.param(lambda: logging.getLogger("tests.noisy").setLevel(logging.CRITICAL), id="level above"),
    pytest.param(lambda: setattr(logging.getLogger("tests.noisy"), "disabled", True), id="logger disabled"),
]


@pytest.mark.parametrize("setup", LOGGING_DROPS)
def test_records_logging_drops_count_all_the_same(library, kept, setup):
    library(noisy=noisy)
    logger = logging.getLogger("tests.noisy")
    level, disabled = logger.level, logger.disabled
    setup()
    try:
        assert evaluate_expression(f"noisy({FLOOR + PER_CELL}, x)", {"x": "warning"}) == FLOOR + PER_CELL
        with pytest.raises(MemoryError, match=logged_error(FLOOR + PER_CELL)):
            evaluate_expression(f"noisy({FLOOR + 9}, x)", {"x": "warning"})
    finally:
        logging.disable(logging.NOTSET)
        logger.setLevel(level)
        logger.disabled = disabled
    assert kept == []


def test_records_add_up_over_the_functions_of_one_evaluation(library, kept):
    library(noisy=noisy)
    inputs = {"x": "warning"}
    assert evaluate_expression(f"noisy({FLOOR}, x) + noisy({PER_CELL}, x)", inputs) == FLOOR + PER_CELL
    with pytest.raises(MemoryError, match=logged_error(FLOOR + PER_CELL)):
        evaluate_expression(f"noisy({FLOOR}, x) + noisy(9, x)", inputs)
    # Each evaluation counts from none.
    assert evaluate_expression(f"noisy({FLOOR + PER_CELL}, x)", inputs) == FLOOR + PER_CELL


@pytest.mark.parametrize(
    "inputs, cells",
    [
        ({"x": np.zeros(100)}, 100),
        ({"x": np.zeros((10, 3))}, 30),
        ({"x": np.zeros(200)[::-2]}, 100),
        ({"x": np.array(["a" * 50] * 7)}, 7),
        ({"x": np.array(["", None] * 20, dtype=object)}, 40),
        ({"x": list(range(25)), "y": ("a", "b")}, 27),
        ({"x": "a long text counts one cell", "y": 1.5, "z": None}, 3),
        ({"x": []}, 0),
    ],
)
def test_each_cell_given_allows_its_records(library, kept, inputs, cells):
    library(noisy=noisy)
    bound = FLOOR + PER_CELL * cells
    assert evaluate_expression(f"noisy({bound})", inputs) == bound
    with pytest.raises(MemoryError, match=logged_error(bound)):
        evaluate_expression(f"noisy({bound + 1})", inputs)


class Inputs(Mapping):
    """A mapping of inputs answering through its own Python code."""

    def __init__(self, values):
        self._values = dict(values)

    def __getitem__(self, name):
        return self._values[name]

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)


@pytest.mark.parametrize("mapping", [MappingProxyType, Inputs], ids=["mapping proxy", "own mapping"])
def test_the_cells_of_inputs_in_any_mapping_allow_their_records(library, kept, mapping):
    library(noisy=noisy)
    inputs = mapping({"x": np.zeros(40), "y": ["a", "b", "c"], "z": "one"})
    bound = FLOOR + PER_CELL * 44
    assert evaluate_expression(f"noisy({bound})", inputs) == bound
    with pytest.raises(MemoryError, match=logged_error(bound)):
        evaluate_expression(f"noisy({bound + 1})", inputs)
    assert len(kept) == bound + bound


def test_the_bound_is_read_for_the_limit_of_the_moment_and_lifted_with_it(library, kept):
    library(noisy=noisy)
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = 5
    with pytest.raises(MemoryError, match=logged_error(FLOOR, limit=5)):
        evaluate_expression(f"noisy({FLOOR + 1})", {})
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = None
    assert evaluate_expression(f"noisy({FLOOR + 1})", {}) == FLOOR + 1
    assert len(kept) == FLOOR + FLOOR + 1


def test_a_setting_that_cannot_be_read_fails_as_the_limit_does(library, kept):
    library(noisy=noisy)
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = "many"
    with pytest.raises(ValueError, match="ENGINES_EXPRESSION_REPETITION_LIMIT"):
        evaluate_expression(f"noisy({FLOOR + 1})", {})


def test_a_nested_evaluation_counts_against_its_callers_bound_too(library, kept):
    # The inner evaluation is given many cells, its caller one: the caller's bound refuses.
    def inner(n):
        return evaluate_expression("len(get_year(d))", {"d": np.array([None] * int(n), dtype=object)})

    library(inner=inner)
    assert evaluate_expression("inner(n)", {"n": FLOOR + PER_CELL}) == FLOOR + PER_CELL
    with pytest.raises(MemoryError, match=logged_error(FLOOR + PER_CELL)):
        evaluate_expression("inner(n)", {"n": FLOOR + 9})
    # Alone, the inner evaluation's own cells allow it.
    assert inner(FLOOR + 9) == FLOOR + 9


def test_threads_each_keep_their_own_count(library):
    started = threading.Barrier(2)

    def logged(n):
        started.wait()
        return noisy(n)

    library(logged=logged)
    answers = []

    def run():
        answers.append(evaluate_expression(f"logged({FLOOR})", {}))

    threads = [threading.Thread(target=run) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert answers == [FLOOR, FLOOR]


# ---------------------------------------------------------------- apply's notices once per call

TO_LOWER = "Expression Engine 'to_lower' is deprecated use 'lower' instead."
DISPLAY = "Expression Engine 'display' is deprecated, just remove the function."
SUBSTRING = "Expression Engine 'substring' is deprecated. Use 'str_slice' function instead."

# A column one long text among short ones: the one call's texts are too
# uneven for one array, so apply walks the cells after it.
UNEVEN = ["x" * 5000] + ["ab"] * 1000


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize(
    "formula, inputs, notice",
    [
        ('len(apply(tile(["A"], n), "to_lower"))', {"n": 20_000}, TO_LOWER),
        ('len(apply(tile([1], n), "display"))', {"n": 20_000}, DISPLAY),
        ('len(apply(tile(["abc"], n), "substring", 0, 2))', {"n": 20_000}, SUBSTRING),
        ('len(apply(s, "substring", 0, 4000))', {"s": UNEVEN}, SUBSTRING),
    ],
)
def test_a_notice_apply_leaves_out_is_no_record_and_counts_nothing(
    library, kept, monkeypatch, route, formula, inputs, notice
):
    library(noisy=noisy)
    run = ROUTES[route]
    length = inputs.get("n", len(UNEVEN))
    assert run(formula, inputs, monkeypatch) == length
    assert kept == [notice]
    # Exactly one record: the bound's last one may come right before it, not one more.
    kept.clear()
    cells = 2 + sum(len(value) if isinstance(value, list) else 1 for value in inputs.values())
    bound = FLOOR + PER_CELL * cells
    formula = f"noisy(k, x) + {formula}"
    assert run(formula, dict(inputs, k=bound - 1, x="warning"), monkeypatch) == bound - 1 + length
    assert kept[-1] == notice and len(kept) == bound
    kept.clear()
    with pytest.raises(MemoryError, match=logged_error(bound)):
        run(formula, dict(inputs, k=bound, x="warning"), monkeypatch)
    assert len(kept) == bound and notice not in kept


@pytest.mark.parametrize("setup", [pytest.param(lambda: None, id="written"), *LOGGING_DROPS])
def test_records_logging_drops_count_within_apply_too(library, kept, setup):
    library(noisy=noisy)
    logger = logging.getLogger("tests.noisy")
    level, disabled = logger.level, logger.disabled
    setup()
    try:
        # Each cell's call logs one record; one cell given.
        assert len(evaluate_expression('apply(tile([1], n), "noisy")', {"n": FLOOR + PER_CELL})) == FLOOR + PER_CELL
        with pytest.raises(MemoryError, match=logged_error(FLOOR + PER_CELL)):
            evaluate_expression('apply(tile([1], n), "noisy")', {"n": FLOOR + 9})
    finally:
        logging.disable(logging.NOTSET)
        logger.setLevel(level)
        logger.disabled = disabled


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("name", ["get_year", "cast_date", "to_iso_format"])
def test_apply_of_a_column_logging_past_the_bound_counts_each_record_once(kept, monkeypatch, route, name):
    run = ROUTES[route]
    formula = f'len(apply(tile(d, n), "{name}"))'
    assert run(formula, dict(GIVEN, n=BOUND), monkeypatch) == BOUND
    assert kept == cast_texts(BOUND)
    kept.clear()
    # The call over the column is refused part way; the walk after it
    # counts from where the evaluation stood before it, and writes up to the bound.
    with pytest.raises(MemoryError, match=logged_error(BOUND)):
        run(formula, dict(GIVEN, n=BOUND + 1), monkeypatch)
    assert kept == cast_texts(BOUND)


# ---------------------------------------------------------------- the caller's own records


def unreadable(n):
    return np.array([f"not a date {i}" for i in range(n)], dtype=object)


def cast_text(value):
    return f"Datetime to_date forced to default: {value}, {type(value)} -> None, <class 'NoneType'>"


# Date functions that each warn once for every unreadable cell.
WARNING_PER_CELL = (
    "cast_date",
    "get_week_of_year",
    "get_quarter",
    "get_day",
    "get_month_name",
    "get_year",
    "get_month",
    "get_week_of_month",
    "get_day_of_week",
    "to_timestamp",
)


def through(names):
    return " + ".join(f"len({name}(d))" for name in names)


@pytest.mark.parametrize(
    "formula, per_cell",
    [
        ("len(get_year(d))", 1),
        ("len(get_year(d)) + len(get_month(d)) + len(get_day_of_week(d))", 3),
        # As many functions as the records each cell allows.
        (through(WARNING_PER_CELL[:PER_CELL]), PER_CELL),
    ],
)
def test_a_callers_column_is_logged_in_full_and_in_order_through_several_functions(kept, formula, per_cell):
    assert per_cell <= len(WARNING_PER_CELL)
    d = unreadable(3_000)
    assert Expression().solve(formula, {"d": d}) == per_cell * d.size
    assert kept == [cast_text(value) for _ in range(per_cell) for value in d]


def test_the_allowance_of_the_cells_given_is_reached_past_the_floor(kept):
    # A column whose cells allow more than the floor, through enough functions to log
    # exactly its bound: each record written, in order; one more is refused, after them.
    d = unreadable(FLOOR // 4)
    bound = FLOOR + PER_CELL * d.size
    times, rest = divmod(bound, d.size)
    assert rest == 0 and bound > FLOOR + d.size
    formula = " + ".join(["len(get_year(d))"] * times)
    assert Expression().solve(formula, {"d": d}) == bound
    assert kept == [cast_text(value) for _ in range(times) for value in d]
    kept.clear()
    with pytest.raises(MemoryError, match=logged_error(bound)):
        Expression().solve(formula + ' + len(get_year("x"))', {"d": d})
    assert kept == [cast_text(value) for _ in range(times) for value in d]


def test_a_library_function_called_on_its_own_logs_for_every_cell_of_its_arguments(kept):
    d = unreadable(FLOOR + 50)
    assert date.func_get_year(d).tolist() == [None] * d.size
    assert kept == [cast_text(value) for value in d]


@pytest.mark.parametrize(
    "starts, ends, given",
    [
        (150, 150, np.asarray),
        (150, 150, list),
        (100, 130, list),
        (1, 3 * FLOOR, np.asarray),
        (3 * FLOOR, 1, np.asarray),
    ],
)
def test_apply_called_on_its_own_refuses_the_records_it_multiplies_past_the_bound(kept, starts, ends, given):
    # Each start against every end: each cell of ``starts`` logs one record for each cell of ``ends``.
    first = np.array(["20230704"] * starts, dtype=object)
    second = given(unreadable(ends))
    apply = get_functions()["apply"]
    bound = FLOOR + PER_CELL * (starts + 1 + ends)
    records = [cast_text(value) for _ in range(starts) for value in second]
    if len(records) <= bound:
        assert len(apply(first, "dates_diff", second)) == starts
        assert kept == records
        return
    with pytest.raises(MemoryError, match=logged_error(bound)):
        apply(first, "dates_diff", second)
    assert kept == records[:bound]


def test_apply_called_on_its_own_logs_in_full_with_the_limit_lifted_and_counts_from_none_each_call(kept):
    first = np.array(["20230704"] * 120, dtype=object)
    second = unreadable(120)
    apply = get_functions()["apply"]
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = None
    assert len(apply(first, "dates_diff", second)) == 120
    assert len(kept) == 120 * 120
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = 10_000_000
    kept.clear()
    bound = FLOOR + PER_CELL * 241
    for _ in range(2):
        with pytest.raises(MemoryError, match=logged_error(bound)):
            apply(first, "dates_diff", second)
    assert len(kept) == 2 * bound
    # Within an evaluation the evaluation's own cells set the bound, as before.
    kept.clear()
    with pytest.raises(MemoryError, match=logged_error(FLOOR + PER_CELL * 240)):
        evaluate_expression('apply(a, "dates_diff", b)', {"a": first, "b": second})
    assert len(kept) == FLOOR + PER_CELL * 240
    kept.clear()
    more = {"a": first, "b": second, "c": np.zeros(2_000)}
    assert len(evaluate_expression('apply(a, "dates_diff", b)', more)) == 120
    assert len(kept) == 120 * 120


def test_apply_within_apply_called_on_its_own_counts_against_the_outer_call(kept):
    # Each row's own call stays within a bound of its own cells; together they pass the outer one.
    rows = np.array([["20230704"] * 50] * 10, dtype=object)
    second = unreadable(150)
    apply = get_functions()["apply"]
    bound = FLOOR + PER_CELL * (rows.size + 2 + second.size)
    with pytest.raises(MemoryError, match=logged_error(bound)):
        apply(rows, "apply", "dates_diff", second)
    assert kept == [cast_text(value) for _ in range(rows.size) for value in second][:bound]


# The values a caller's date column may hold, each as the per-cell route reads it.
ODD_CELLS = [
    None,
    float("nan"),
    np.nan,
    "NaT",
    "",
    "not a date",
    "20231515",
    "2023-07-04",
    "00010101",
    "99991231",
    "00010101 00:00:00",
    "99991231 23:59:59",
    "19000228",
    "20000229",
    "21001231",
    "20230704",
    np.str_("20230704"),
    np.str_("x"),
    DateTime(2023, 7, 4, 1, 2, 3),
    Date(9999, 12, 31),
    1,
    2.5,
]


def per_cell(function, cells, kept):
    """``function`` of each cell alone, with the records each call logs."""
    results = [function(cell) for cell in cells]
    records = list(kept)
    kept.clear()
    return results, records


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("name", ["get_year", "get_day_of_week", "cast_date", "to_iso_format", "to_ordinal_days"])
def test_odd_cells_answer_and_log_as_the_per_cell_route(kept, seed, name):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 60))
    cells = [ODD_CELLS[i] for i in rng.integers(0, len(ODD_CELLS), n)]
    column = np.empty(n, dtype=object)
    column[:] = cells
    if seed % 2:
        column = np.concatenate([column, column])[::-2]
        cells = list(column)
    function = get_functions()[name]
    results, records = per_cell(function, cells, kept)
    answer = evaluate_expression(f"{name}(d)", {"d": column})
    assert [type(value) for value in answer] == [type(value) for value in results]
    assert list(answer) == results
    assert kept == records


def test_odd_cells_a_formula_multiplies_are_logged_as_the_per_cell_route_up_to_the_bound(kept):
    cells = ODD_CELLS * 3
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    given_cells = column.size + 1
    bound = FLOOR + PER_CELL * given_cells
    _, once = per_cell(date.func_get_year, cells, kept)
    times = bound // len(once) + 2
    _, records = per_cell(date.func_get_year, cells * times, kept)
    assert len(records) > bound
    with pytest.raises(MemoryError, match=logged_error(bound)):
        evaluate_expression("get_year(tile(d, n))", {"d": column, "n": times})
    assert kept == records[:bound]


def test_a_handler_that_raises_reaches_the_caller_unchanged():
    class Failing(logging.Handler):
        def emit(self, record):
            raise LookupError("the handler's own")

    handler = Failing()
    logger = logging.getLogger("zentrim.sdk.engines.expression.functions.base")
    logger.addHandler(handler)
    try:
        for run in (
            lambda: Expression().solve("get_year(d)", {"d": ["20230704", "x"]}),
            lambda: evaluate_expression("get_year(tile(d, 3))", {"d": np.array(["x"], dtype=object)}),
            lambda: date.func_get_year(np.array([None], dtype=object)),
        ):
            with pytest.raises(LookupError, match="the handler's own"):
                run()
    finally:
        logger.removeHandler(handler)


class Located(logging.Handler):
    """Keeps where each record that reaches it says it was made."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.places = []

    def emit(self, record):
        self.places.append((record.pathname, record.funcName, record.lineno, record.levelno))


def made_here(level):
    """Logs one record at ``level`` through the kit's logger; the line it is made on."""
    getattr(NOISY, level)("a record")
    return made_here.__code__.co_firstlineno + 2


@pytest.mark.parametrize("level", ["debug", "info", "warning", "error", "deprecated"])
@pytest.mark.parametrize("within_apply", [False, True], ids=["plain", "keeper asked"])
def test_a_record_names_the_line_that_made_it(level, within_apply):
    """As logging's own methods do: the kit's logger is no place of its own in a record, also while apply's
    keeper is asked about it."""
    handler = Located()
    logger = logging.getLogger(NOISY.name)
    logger.addHandler(handler)
    level_before = logger.level
    logger.setLevel(logging.DEBUG)
    try:
        if within_apply:
            with _logged_records.records_of_call(np.array([1.0])):
                line = made_here(level)
        else:
            line = made_here(level)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level_before)
    levelno = logging.getLevelName(level.upper())
    assert handler.places == [(__file__, "made_here", line, levelno)]


def test_a_library_warning_names_the_cast_that_made_it(kept):
    handler = Located()
    logger = logging.getLogger(date.__name__.rsplit(".", 1)[0] + ".base")
    logger.addHandler(handler)
    try:
        date.func_get_year(np.array([None], dtype=object))
    finally:
        logger.removeHandler(handler)
    assert [(path.rsplit("/", 1)[-1], name) for path, name, _, _ in handler.places] == [("base.py", "cast_date")]


# ---------------------------------------------------------------- floods, in a fresh interpreter

# Each flood with what it comes to: refused in the limit's words, or answered
# with the records it writes (apply notes a deprecated function once per call).
FLOODS = [
    ("len(get_year(tile([None], 1000000)))", None),
    ('len(cast_date(tile(["x"], 1000000)))', None),
    ('len(apply(tile([1], 200000), "display"))', [DISPLAY]),
    ('len(apply(tile(["A"], 200000), "to_lower"))', [TO_LOWER]),
]

CHILD = """
import json, logging, sys, time
logging.basicConfig(stream=sys.stderr, level=logging.DEBUG)
import numpy as np
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

formula, route, inputs = sys.argv[1], sys.argv[2], eval(sys.argv[3])
start = time.process_time()
try:
    if route == "solve":
        answer = Expression().solve(formula, inputs)
    else:
        answer = evaluate_expression(formula, inputs)
    outcome = ["answer", answer if isinstance(answer, int) else len(answer)]
except MemoryError as error:
    outcome = ["refused", str(error)]
print(json.dumps([outcome, time.process_time() - start]))
"""


@pytest.mark.parametrize("route", ["solve", "evaluate_expression"])
@pytest.mark.parametrize("formula, written", FLOODS)
def test_a_formula_cannot_flood_the_log(formula, written, route):
    done = run_child(CHILD, args=(formula, route, "{}"), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    (outcome, what), cpu = json.loads(done.stdout)
    if written is None:
        assert outcome == "refused"
        assert re.fullmatch(logged_error(FLOOR), what)
    else:
        assert [outcome, what] == ["answer", 200_000]
        assert [line.split(":", 2)[2] for line in done.stderr.splitlines()] == written
    assert cpu < 10
    assert len(done.stderr.encode()) <= 5 << 20


COLUMN_CHILD = """
import json, logging, sys
import numpy as np
from zentrim.sdk.engines.expression import Expression

written = []


class Kept(logging.Handler):
    def emit(self, record):
        written.append(record.getMessage())


logging.getLogger().addHandler(Kept())
column = eval(sys.argv[1])
answer = Expression().solve("len(get_day_of_week(d))", {"d": column})
named = [text.split(": ", 1)[1].split(", <class ")[0] for text in written]
expected = [str(cell) for cell in column if not (isinstance(cell, str) and len(cell) == 8)]
print(json.dumps([answer, len(written), named == expected]))
"""


@pytest.mark.parametrize(
    "column, records",
    [
        # A million dates, 2% of them missing.
        ("np.where(np.random.default_rng(5).random(1_000_000) < 0.02, None, '20230704').astype(object)", 19_997),
        # A million company names, none of them a date.
        ("np.array([f'Company {i} Ltd' for i in range(1_000_000)], dtype=object)", 1_000_000),
    ],
)
def test_a_callers_million_cells_are_logged_in_full_and_in_order(column, records):
    done = run_child(COLUMN_CHILD, args=(column,), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == [1_000_000, records, True]


# ---------------------------------------------------------------- the bytes a flood writes

BYTES_CHILD = """
import json, logging, sys
formula, inputs, log = sys.argv[1], eval(sys.argv[2]), sys.argv[3]
stream = open(log, "w", encoding="utf-8", errors="surrogatepass")
logging.basicConfig(stream=stream, format="%(message)s")
from zentrim.sdk.engines.expression import Expression

try:
    outcome = ["answer", Expression().solve(formula, inputs)]
except MemoryError as error:
    outcome = ["refused", str(error)]
print(json.dumps(outcome))
"""


@pytest.mark.parametrize(
    "text",
    [
        "'\\U0001d518' * 300",  # four bytes a character
        "'é' * 300",
        "'\\udfff' * 300",  # a lone surrogate, written as Python's "surrogatepass" writes it
        "'x' * 300",
    ],
)
@pytest.mark.parametrize("cells", [0, 750])
def test_a_flood_of_long_texts_writes_at_most_its_records_capped_in_bytes(tmp_path, text, cells):
    # Each record names a value by at most 200 bytes of it, whatever its characters: the bound on
    # records bounds the bytes of log, here under 5 MB where 751 cells given raise it to 16,008 records.
    inputs = f"{{'t': [{text}], 'x': list(range({cells}))}}"
    formula = "len(cast_date(tile(t, 20000))) + len(x)"
    log = tmp_path / "written.log"
    done = run_child(BYTES_CHILD, args=(formula, inputs, str(log)), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    bound = FLOOR + PER_CELL * (1 + cells)
    outcome, what = json.loads(done.stdout)
    assert outcome == "refused" and re.fullmatch(logged_error(bound), what)
    written = log.read_bytes()
    lines = written.splitlines()
    assert len(lines) == bound
    value = eval(text)
    shown = "Datetime to_date forced to default: "
    assert all(line.startswith(shown.encode()) for line in lines)
    kept = lines[0][len(shown) :].split(b"... (300 characters)")[0]
    assert len(kept) <= 200 and value.startswith(kept.decode("utf-8", "surrogatepass"))
    assert len(kept) > 200 - 4  # cut only where a character would be split
    assert len(written) < 5_000_000


@pytest.mark.parametrize("within", [None, "churn(x)", "nested(x)"], ids=["apply on its own", "an evaluation", "nested"])
def test_records_taken_back_free_their_room_in_the_count_that_holds_them(library, kept, within):
    # Records apply's one call held and dropped for the walk are taken back from the count that
    # counted them: an evaluation's (and those it runs in), or apply's own outside one.
    cells = np.zeros(5)
    bound = FLOOR + PER_CELL * cells.size

    def churn(x):
        with _logged_records.records_of_call(x):
            for i in range(bound):
                NOISY.warning(f"record {i}")
            _logged_records.take_back_records(3)
            for i in range(3):
                NOISY.warning(f"again {i}")
            with pytest.raises(MemoryError, match=logged_error(bound)):
                NOISY.warning("one too many")
        return 0

    def nested(x):
        return evaluate_expression("churn(x)", {"x": x})

    if within:
        library(churn=churn, nested=nested)
        assert evaluate_expression(within, {"x": cells}) == 0
    else:
        assert churn(cells) == 0
    assert len(kept) == bound + 3
