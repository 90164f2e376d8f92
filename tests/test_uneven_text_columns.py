"""An analyst's real text columns at their real size: names of uneven length, one long cell, a missing one.

Widening the caller's texts to their longest cell is not a size the formula
chose: a column of 1,000,000 names of 5 to 34 characters holding one of 250
answers through every text function, with and without a missing cell, and
where a cell is missing (the result an object array) no fixed-width copy of
the column is built at all. What is still refused, before anything is
built, is the pathological widening: 1,000 texts holding one of 1,000,000
characters. Each case runs in a child process under an address-space cap;
its memory growth is read from the child, never its time.
"""

import pytest

from test_result_limits import run_child

# The column of the measured cases, and the peak growth (MB) of the child after it.
SETUP = """
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
    import numpy as np
    from zentrim.sdk.engines.expression import Expression

    rng = np.random.default_rng(0)
    s = np.array(["N" * k for k in rng.integers(5, 35, 1_000_000)], dtype=object)
    s[7] = "L" * 250
    if {missing}:
        s[11] = None
    x = rng.random(1_000_000)
    engine = Expression()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for formula in {formulas!r}:
        got = engine.solve(formula, {{"s": s, "x": x}})
        assert len(got) in (1_000_000, 31, 32), (formula, len(got))
        del got
    print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""

# A fixed-width copy of the column, 1,000,000 cells of 250 characters, takes 1,000 MB.
COPY_MB = 1000


def grown_mb(formulas, missing):
    done = run_child(SETUP.format(formulas=formulas, missing=missing))
    assert done.returncode == 0, done.stderr[-3000:]
    return int(done.stdout.split()[-1])


def test_a_column_with_a_missing_cell_answers_without_a_fixed_width_copy():
    # The result is an object array: nothing observable needs the texts widened.
    formulas = ["upper(s)", "strip(s)", "str_len(s)", 'replace(s, "N", "M")', "lower(s)", 'group_by(s, x, "sum")']
    assert grown_mb(formulas, missing=True) < COPY_MB // 3


def test_the_lengths_of_a_full_column_need_no_copy_either():
    assert grown_mb(["str_len(s)", 'startswith(s, "N")', 'find(s, "L")'], missing=False) < COPY_MB // 3


def test_a_full_column_answers_with_its_result_alone():
    # A text result is a fixed-width array as wide as its longest text (1,000 MB):
    # the column's own copy would double that.
    formulas = ["upper(s)", "strip(s)", 'replace(s, "N", "M")', "lower(s)", 'group_by(s, x, "sum")']
    assert grown_mb(formulas, missing=False) < COPY_MB * 3 // 2


@pytest.mark.parametrize("missing", [False, True])
def test_rows_joined_from_an_uneven_column_answer(missing):
    # The rows are one fixed-width array of their own, as wide as the longest row.
    assert grown_mb(['str_concat(s, "-")'], missing=missing) < COPY_MB * 5 // 2


PATHOLOGICAL = """
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
    import numpy as np
    from zentrim.sdk.engines.expression import Expression

    engine = Expression()
    # One 40-character text among a million short ones: a list widened by 13 times, answered.
    assert len(engine.solve("upper(x)", {{"x": ["abc"] * 1_000_000 + ["a" * 40]}})) == 1_000_001
    cells = ["a" * 1_000_000] + ([None] if {missing} else []) + ["b"] * 999
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for x in (cells, np.array(cells, dtype=object)):
        try:
            engine.solve("upper(x)", {{"x": x}})
            print("built")
        except MemoryError as error:
            print("refused", error)
    print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""


@pytest.mark.parametrize("missing", [False, True])
def test_one_long_text_among_a_thousand_is_refused_before_anything_is_built(missing):
    done = run_child(PATHOLOGICAL.format(missing=missing))
    assert done.returncode == 0, done.stderr[-3000:]
    *answers, grown = done.stdout.splitlines()
    cells = 1001 if missing else 1000
    as_list, as_array = answers
    # A list of texts is refused at the border, under its name; holding None it is an object array,
    # refused as the text function would widen it.
    named = "" if missing else "input x: "
    assert as_list.startswith(f"refused {named}a text array of {cells} cells 1000000 characters wide"), as_list
    assert as_array.startswith(f"refused a text array of {cells} cells 1000000 characters wide"), as_array
    assert "repetition" not in as_array and "settings.ENGINES_EXPRESSION_REPETITION_LIMIT" in as_array
    assert int(grown) < 200
