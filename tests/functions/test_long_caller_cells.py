"""One long text among many short ones, all the caller's own: every text function answers it as each of
its cells alone is answered, rather than refusing the fixed-width array one long cell would make of them.

The size limit is set low, so that a column of a few hundred short texts beside one of 5,000 characters
would pass it and its allowance if every cell were made as wide as the longest, as it did before such
columns were answered with host texts. What the formula itself multiplies is still refused.
"""

import contextlib
import random

import numpy as np
import pytest
from children import run_child
from comparisons import assert_same, assert_same_outcome, outcome
from test_result_limits import under_address_sanitizer

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import _native as evaluator
from zentrim.sdk.engines.expression.interpreter import evaluate_expression
from zentrim.sdk.engines.expression.functions import _case_maps, _held_bytes, _native
from zentrim.sdk.engines.expression.functions import list as list_module
from zentrim.sdk.engines.expression.functions import miscellaneous as misc
from zentrim.sdk.engines.expression.functions import _text_passes
from zentrim.sdk.engines.expression.functions import string as text_module

LIMIT = 10_000
SHORT = ["abc", "a,b,c", "x1y2", "  pad ", "Hello World", "b\tc", "", "123", "ábc", "11.222.333/0001-81", "ß, x"]
# Commas, blanks, digits, an accent and a letter whose upper case is longer: each function finds its work.
LONG = ("Ação, ß 12 " * 500)[:5000]
ROWS = 150

# Every function of the library that reads texts cell by cell, as a formula over the column `x`.
CELL_FORMULAS = [
    "capitalize(x)",
    'cast_string(x, "-")',
    "center(x, 12)",
    'endswith(x, "c")',
    "expand_tabs(x, 2)",
    'find(x, "b")',
    'rfind(x, "b")',
    'index(x, "")',
    'rindex(x, "")',
    'has_substring(x, "b")',
    'is_substring(x, "abc")',
    "is_alnum(x)",
    "is_alpha(x)",
    "is_decimal(x)",
    "is_digit(x)",
    "is_lower(x)",
    "is_numeric(x)",
    "is_space(x)",
    "is_title(x)",
    "is_upper(x)",
    'is_in(x, "abc")',
    'contains("abc", x)',
    "ljust(x, 12)",
    "rjust(x, 12)",
    "zfill(x, 12)",
    "lower(x)",
    "upper(x)",
    "swapcase(x)",
    "title(x)",
    "strip(x)",
    "lstrip(x)",
    "rstrip(x)",
    'match(x, "[a-z]+")',
    'regex(x, "[0-9]", "replace", "#")',
    'regex(x, "[a-z]+")',
    'replace(x, "a", "b")',
    'startswith(x, "a")',
    'str_concat(x, x, "-")',
    "str_len(x)",
    "str_normalize(x)",
    'str_normalize(x, "NFC")',
    "str_slice(x, 1, 3)",
    "str_slice(x, 0)",
    "substring(x, 1, 3)",
    'at(split(x, ","), 1)',
    'first(split(x, ","))',
    'last(split(x, ","))',
    "last(split(x))",
    'at(split(x, ", ", 1), -1)',
    "sanitize_cnpj(x)",
    'normalize_cnpj(x, False, "coerce")',
    'format_cnpj(x, "coerce")',
    "is_valid_cnpj(x)",
    "is_valid_isin(x)",
    'to_format(x, "S")',
    "get_year(x)",
]


def column_forms():
    rng = random.Random(49)
    cells = [rng.choice(SHORT) for _ in range(ROWS)]
    cells[ROWS // 2] = LONG
    with_none = list(cells)
    with_none[3] = None
    return {
        "object": np.array(cells, dtype=object),
        "object with none": np.array(with_none, dtype=object),
        "list": list(cells),
        "fixed width": np.array(cells),
        "reversed view": np.array(cells, dtype=object)[::-1],
    }


FORMS = column_forms()


def per_cell(formula, cells):
    """The formula over each cell alone, in order: the values, or the first error."""
    engine = Expression()
    answers = {}
    values = []
    for cell in cells:
        key = (type(cell), cell)
        if key not in answers:
            answers[key] = outcome(engine.solve, formula, {"x": np.array([cell], dtype=object)})
        got = answers[key]
        if got.error is not None:
            return got.error
        values.extend(got.value)
    return values


def assert_each_cell_alone(formula, form, column, cells=None):
    """The formula over ``column`` answers each cell as that cell alone does, or raises its first error.

    ``cells`` are the cells the column is read as, when they are not the column's own.
    """
    got = outcome(Expression().solve, formula, {"x": column})
    want = per_cell(formula, list(column) if cells is None else cells)
    if isinstance(want, tuple):
        assert got.error == want, (formula, form)
        return
    assert got.error is None, (formula, form, got.error)
    assert len(got.value) == len(want)
    for index, (g, w) in enumerate(zip(got.value, want, strict=True)):
        assert type(g) is type(w) and g == w, (formula, form, index, g, w)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("formula", CELL_FORMULAS)
def test_each_text_function_answers_one_long_caller_cell_as_each_cell_alone(size_limit, formula, form):
    size_limit(LIMIT)
    assert_each_cell_alone(formula, form, FORMS[form])


@pytest.mark.parametrize(
    "formula, expected",
    [
        ('join(x, ",")', lambda cells: ",".join(cells)),
        ("drop_nas(x)", list),
        ("len(x)", len),
    ],
)
def test_functions_over_the_whole_column_answer_one_long_caller_cell(size_limit, formula, expected):
    size_limit(LIMIT)
    cells = FORMS["object"].tolist()
    assert Expression().solve(formula, {"x": FORMS["object"]}) == expected(cells)


@pytest.mark.parametrize(
    "formula",
    [
        "str_normalize(tile(x, 40))",
        'to_format(tile(x, 40), "S")',
        "sanitize_cnpj(tile(x, 40))",
        "str_slice(tile(x, 40), 0)",
        'str_concat(tile(x, 40), x, "-")',
    ],
)
def test_texts_the_formula_multiplies_are_still_refused(size_limit, formula):
    # Forty copies of the long cell alone: 200,000 characters the caller never gave.
    size_limit(LIMIT)
    got = outcome(Expression().solve, formula, {"x": np.array([LONG], dtype=object)})
    assert got.error is not None and got.error[0] is MemoryError, got
    assert "(settings.ENGINES_EXPRESSION_REPETITION_LIMIT)" in got.error[1]


# ---------------------------------------------------------------- the passes against the walk they stand for


@contextlib.contextmanager
def walked(of_one, whole):
    """``of_one``'s whole-array pass ``whole`` set aside: the lifting walks the cells and gathers their results."""
    _native.bind_whole_array(of_one, lambda cells, args, kwargs: None)
    try:
        yield
    finally:
        _native.bind_whole_array(of_one, whole)


SANITIZE, NORMALIZE, FORMAT = misc._CNPJ_PASSES
# The per-cell function, its pass, the lifted function and its options.
PASSES = [
    (text_module._normalize_of_one, text_module._normalize_over_array, text_module.func_str_normalize, ()),
    (text_module._normalize_of_one, text_module._normalize_over_array, text_module.func_str_normalize, ("NFC",)),
    (misc._to_format_of_one, misc._to_format_over_array, misc.func_to_format, ("S",)),
    (SANITIZE, misc._cnpj_over_array(SANITIZE), misc.func_sanitize_cnpj, ()),
    (NORMALIZE, misc._cnpj_over_array(NORMALIZE), misc.func_normalize_cnpj, (False, "coerce")),
    (FORMAT, misc._cnpj_over_array(FORMAT), misc.func_format_cnpj, ("coerce",)),
    (FORMAT, misc._cnpj_over_array(FORMAT), misc.func_format_cnpj, ()),
]


def random_column(rng, rows):
    pool = SHORT + ["12.345.678/0001-95", "Água", "e\u0301", "", "  "]
    cells = [rng.choice(pool) for _ in range(rows)]
    long = rng.choice([LONG, "9" * 3000, "á" * 2000, "ab" * 1500])
    cells[rng.randrange(rows)] = long
    return cells


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("case", range(len(PASSES)))
def test_passes_gather_an_uneven_column_as_the_walk_does(size_limit, seed, case):
    of_one, whole, lifted, args = PASSES[case]
    rng = random.Random(seed)
    size_limit(rng.choice([LIMIT, None]))
    cells = random_column(rng, rng.choice([1, 40, 300]))
    if seed % 3 == 1:
        cells[0] = None
    forms = [np.array(cells, dtype=object)]
    if None not in cells:
        forms.append(np.array(cells))
    for column in forms:
        got = outcome(lifted, column, *args)
        with walked(of_one, whole):
            want = outcome(lifted, column, *args)
        assert_same_outcome(got, want, (of_one.__name__, args, column.dtype))
        if got.error is None and len(cells) == 300 and None not in cells:
            # Too uneven for one text array: host texts, as the walk gathers them.
            assert got.value.dtype == object


# ---------------------------------------------------------------- split, then one part of each cell


def split_column(rng, rows):
    pieces = ["a", "b", "", " ", ",", ", ", "\t", "ß", "\x00", "xy", "\u3000", "12"]
    cells = ["".join(rng.choice(pieces) for _ in range(rng.randrange(6))) for _ in range(rows)]
    if rows:
        cells[rng.randrange(rows)] = "".join(rng.choice(pieces) for _ in range(rng.choice([1, 600, 2500])))
    return cells


def split_forms(rng, cells):
    forms = [np.array(cells, dtype=object), np.array(cells, dtype=object)[::-1]]
    if cells and rng.random() < 0.5:
        with_others = np.array(cells, dtype=object)
        with_others[0] = rng.choice([None, 12, 2.5, np.str_("a,b\x00")])
        forms.append(with_others)
    forms.append(np.array(cells) if cells else np.array([], dtype="<U1"))
    return forms


@pytest.mark.parametrize("seed", range(40))
def test_split_then_pick_is_the_part_arrays_answer(size_limit, seed):
    rng = random.Random(seed)
    size_limit(rng.choice([LIMIT, None, 2_000]))
    cells = split_column(rng, rng.choice([0, 1, 2, 30, 200]))
    separator = rng.choice([",", ", ", None, "\x00", "ß", "a,"])
    max_split = rng.choice([-1, 0, 1, 2, -5])
    position = rng.choice([0, 1, 2, -1, -2, 7])
    for column in split_forms(rng, cells):
        got = outcome(text_module._split_part, [column, separator, max_split], position)
        want = outcome(lambda c=column: list_module.func_at(text_module.func_split(c, separator, max_split), position))
        if got.error is None and got.value is None:
            continue  # declined: the evaluator makes both calls
        assert_same_outcome(got, want, (cells, separator, max_split, position, column.dtype))


@pytest.mark.parametrize(
    "formula", ['at(split(x, ","), 1)', 'first(split(x, ","))', 'last(split(x, ","))', "at(split(x), -1)"]
)
def test_split_then_pick_through_the_evaluator_matches_both_calls(size_limit, formula):
    size_limit(LIMIT)
    # The long cell holds no comma: its first and last parts are the whole of it.
    cells = ["a,b", "", "c", "d,e,f"] * 50 + ["x" * 5000]
    column = np.array(cells, dtype=object)
    fused = outcome(evaluate_expression, formula, {"x": column})
    with walked_split():
        both = outcome(evaluate_expression, formula, {"x": column})
    assert_same_outcome(fused, both, formula)
    assert fused.error is None and len(fused.value) == len(cells)


@contextlib.contextmanager
def walked_split():
    """The split-then-pick pass unbound: the evaluator makes both calls."""
    evaluator.bind_split_parts(
        text_module.func_split, list_module.func_at, list_module.func_first, list_module.func_last, lambda *_: None
    )
    try:
        yield
    finally:
        text_module._bind_split_parts()


def test_at_gathers_uneven_parts_as_host_texts():
    parts = text_module.func_split(np.array(["x" * 5000] + ["a,b"] * 300, dtype=object), ",")
    picked = list_module.func_first(parts)
    assert picked.dtype == object and type(picked[0]) is str and picked.tolist() == ["x" * 5000] + ["a"] * 300
    # Even enough, one text array as before.
    assert_same(list_module.func_first(text_module.func_split(np.array(["a,b", "cc,d"]), ",")), np.array(["a", "cc"]))


# ---------------------------------------------------------------- case maps that lengthen millions of texts

MAPPED = """
import resource, sys
import numpy as np
from zentrim.sdk.engines.expression import Expression

before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    print("answered", Expression().solve(sys.argv[1], {"u": np.array(["ßa", "b"] * 500_000)}))
except MemoryError as error:
    print("refused", error)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""
# The bound of an evaluation given no data under the configured limit of 10,000,000: 64 bytes a unit.
BOUND = 64 * 10_000_000


@pytest.mark.skipif(under_address_sanitizer(), reason="the peak size read is the sanitizer's")
@pytest.mark.parametrize("name", ["upper", "lower", "title", "swapcase", "capitalize"])
def test_a_case_map_lengthening_millions_of_texts_the_formula_made_stays_within_the_bound(name):
    # Each "ΐ" maps to three characters but under lower: ten million host texts read and mapped again.
    done = run_child(MAPPED, args=[f'len({name}(tile(["ΐ"], 10000000)))'])
    assert done.returncode == 0, done.stderr[-2000:]
    answer, grown = done.stdout.splitlines()
    refused = answer.startswith("refused an evaluation holding")
    assert answer == "answered 10000000" or (refused and "(settings.ENGINES_EXPRESSION_REPETITION_LIMIT)" in answer)
    assert int(grown) < BOUND, (answer, int(grown) >> 20)


@pytest.mark.skipif(under_address_sanitizer(), reason="the peak size read is the sanitizer's")
def test_a_callers_fixed_width_column_a_case_map_lengthens_still_answers():
    done = run_child(MAPPED, args=["str_len(upper(u))"])
    assert done.returncode == 0, done.stderr[-2000:]
    answer = done.stdout.splitlines()[0]
    assert answer == "answered " + str([3, 1] * 500_000)


def parts_by_host(cells, separator, max_split):
    """split's part arrays of host texts as its walk makes them: each text cut by the host, then made an array."""
    parts = np.empty(len(cells), dtype=object)
    for position, text in enumerate(cells):
        parts[position] = np.array(text.split(separator, max_split))
    return parts


@pytest.mark.parametrize("seed", range(30))
def test_picking_from_host_texts_is_the_part_arrays_answer_nuls_kept_by_the_host(seed):
    # Host texts ending in a NUL, which no fixed-width cell holds: the host's own split keeps it.
    rng = random.Random(seed)
    cells = split_column(rng, rng.choice([1, 5, 120]))
    cells = [text + rng.choice(["", "\x00", ",\x00", "\x00\x00", " \x00"]) for text in cells]
    separator = rng.choice([",", None, "\x00", ", "])
    max_split = rng.choice([-1, 0, 1, 3])
    position = rng.choice([0, 1, -1, -2, 4])
    column = np.array(cells, dtype=object)
    got = text_module._kernels.split_part_texts(column, separator, max_split, None, position)
    assert_same(got, list_module.func_at(parts_by_host(cells, separator, max_split), position))


@pytest.mark.parametrize("batch", [1 << 16, 7, 1])
def test_texts_a_case_map_maps_again_are_counted_and_written_a_batch_at_a_time(monkeypatch, batch):
    # Later rows lengthen more: the result widens batch after batch.
    column = np.array(["ß" * (k % 40) + "a" * (k % 3) for k in range(300)] + ["ŉ"])
    counted = []
    monkeypatch.setattr(_case_maps, "_UNCUT_BATCH", batch)
    monkeypatch.setattr(_held_bytes, "hold", counted.append)
    got = text_module.func_upper(column)
    monkeypatch.undo()
    read = [text for text in column.tolist() if "ß" in text or "ŉ" in text]
    assert_same(got, np.array([text.upper() for text in column.tolist()]))
    # Every text read and every text mapped, each counted once.
    assert sum(counted) == _native.text_bytes(read) + _native.text_bytes([text.upper() for text in read])
    assert len(counted) == 2 * -(-len(read) // batch)


# ---------------------------------------------------------------- runs of like length read in one pass

RUN_CELLS = ["a", "bb", "ccc d", "", "ß", "\t" + "x" * 40, None, 7, 2.5, True, np.str_("np"), "é\x00", "A1"]
RUN_CALLS = [
    ("is_alnum", ()),
    ("is_upper", ()),
    ("str_len", ()),
    ("upper", ()),
    ("ljust", (8, "*")),
    ("zfill", (6,)),
    ("expand_tabs", (3,)),
    ("cast_string", ("-",)),
    ("find", ("b",)),
    ("replace", ("a", "zz")),
]


@pytest.mark.parametrize("seed", range(30))
def test_runs_read_in_one_pass_are_the_runs_python_reads(monkeypatch, seed):
    rng = random.Random(seed)
    cells = [rng.choice(RUN_CELLS) for _ in range(rng.choice([1, 60, 400]))]
    cells[rng.randrange(len(cells))] = rng.choice(["y" * 3000, "ü" * 2500])
    column = np.array(cells, dtype=object)
    if seed % 4 == 3:
        column = column[::-1]
    flat = column.reshape(-1)
    runs, missing = _native.uneven_runs(np.ascontiguousarray(flat))
    assert_same(missing, np.array([cell is None for cell in flat.tolist()]))
    for where, texts in runs:
        if texts is not None:
            assert_same(texts, flat[where].astype("str"))
    name, args = rng.choice(RUN_CALLS)
    function = getattr(text_module, f"func_{name}")
    got = outcome(function, column, *args)
    monkeypatch.setattr(_native, "uneven_runs", lambda cells: None)
    want = outcome(function, column, *args)
    assert_same_outcome(got, want, (name, args))


@contextlib.contextmanager
def copying_route():
    """The one pass over object cells unbound: every character function takes the route through copies."""
    _native.bind_cell_passes((), {}, (), ())
    try:
        yield
    finally:
        _native.bind_cell_passes(*_text_passes._CELL_PASSES)


PADDINGS = [
    ("ljust", (6, "*")),
    ("rjust", (6,)),
    ("center", (7, "-")),
    ("zfill", (5,)),
    ("ljust", (3, "\x00")),
    ("center", (0,)),
    ("zfill", (-2,)),
    ("rjust", (4, "ß")),
]


@pytest.mark.parametrize("seed", range(24))
def test_paddings_of_an_uneven_column_are_the_routes(seed):
    # One long cell makes the column too uneven for one copy; the paddings are as wide as asked all the same,
    # but where every padded text ends in NULs, which the route's runs give back without them.
    rng = random.Random(seed)
    pool = ["ab", "", "a\x00bcdefg", "\x00\x00x", "ßü", "12", "x\x00"]
    cells = [rng.choice(pool) for _ in range(rng.choice([1, 30, 200]))]
    cells[rng.randrange(len(cells))] = rng.choice(["y" * 3000, "z\x00" * 1500])
    column = np.array(cells, dtype=object)
    if seed % 3 == 2:
        column = column.reshape(1, -1) if len(cells) % 2 else column.reshape(2, -1)
    name, args = PADDINGS[seed % len(PADDINGS)]
    function = getattr(text_module, f"func_{name}")
    got = outcome(function, column, *args)
    with copying_route():
        want = outcome(function, column, *args)
    assert_same_outcome(got, want, (name, args))


def test_paddings_that_all_end_in_nuls_are_as_wide_as_the_longest_without_them():
    # Each text cut to two characters, the second a NUL.
    column = np.array(["a\x00bc", "x\x00yy"] * 300 + ["z\x00" * 1500], dtype=object)
    got = text_module.func_ljust(column, 2)
    with copying_route():
        want = text_module.func_ljust(column, 2)
    assert_same(got, want)
    assert got.dtype == "<U1"


def nul_ending_forms():
    rng = random.Random(4900)
    cells = [rng.choice([*SHORT, "ab\x00", "x,\x00", "\x00", "9\x00\x00"]) for _ in range(ROWS)]
    cells[ROWS // 3] = LONG
    return {"object": np.array(cells, dtype=object), "list": list(cells)}


NUL_FORMS = nul_ending_forms()


@pytest.mark.parametrize("form", NUL_FORMS)
@pytest.mark.parametrize("formula", CELL_FORMULAS)
def test_texts_ending_in_nuls_beside_one_long_caller_cell_read_as_each_cell_alone(size_limit, formula, form):
    # A text result gathered alone or beside short ones ends before its trailing NULs;
    # the long cell beside them changes nothing of that. A list's cells are those of
    # numpy's array of it, which end before their trailing NULs too.
    size_limit(LIMIT)
    column = NUL_FORMS[form]
    cells = np.array(column).tolist() if isinstance(column, list) else None
    assert_each_cell_alone(formula, form, column, cells)
