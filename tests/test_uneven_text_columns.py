"""An analyst's real text columns at their real size: names of uneven length, one long cell, a missing one.

Widening the caller's texts to their longest cell is not a size the formula
chose: a column of 1,000,000 names of 5 to 34 characters holding one of 250
answers through every text function, with and without a missing cell, and
no fixed-width copy of the column is built at all (the results are host
texts). 1,000 texts holding one of 1,000,000 characters answer with that
text's own map. Each case runs in a child process under an address-space
cap; its memory growth is read from the child, never its time.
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


def test_a_full_column_answers_in_host_texts():
    # Too uneven for one fixed-width array (1,000 MB), a text result is an object array of host texts.
    formulas = ["upper(s)", "strip(s)", 'replace(s, "N", "M")', "lower(s)", 'group_by(s, x, "sum")']
    assert grown_mb(formulas, missing=False) < COPY_MB // 3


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
    # One 40-character text among a million short ones: answered.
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
def test_one_long_text_among_a_thousand_answers_with_its_own_map(missing):
    done = run_child(PATHOLOGICAL.format(missing=missing))
    assert done.returncode == 0, done.stderr[-3000:]
    *answers, grown = done.stdout.splitlines()
    # A list and an object array alike: host texts, no cell widened (one text array would take 4,000 MB).
    assert answers == ["built", "built"]
    assert int(grown) < 100


RUNS = """
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    import numpy as np
    from zentrim.sdk.engines.expression import Expression

    # A number among the cells sends the column past the one pass, to runs of texts of like length: as
    # one text array it would take 16,000 MB.
    cells = np.array(["ß" * 20_000] + ["b"] * 200_000 + [7], dtype=object)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for formula in ["upper(x)", "str_len(x)", 'replace(x, "b", "c")']:
        got = Expression().solve(formula, {"x": cells})
        assert got[0] in ("S" * 40_000, 20_000, "ß" * 20_000) and got[-1] in ("7", 1), (formula, got[-1])
    print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""


def test_a_column_of_other_cells_is_read_in_runs_of_like_length():
    done = run_child(RUNS)
    assert done.returncode == 0, done.stderr[-3000:]
    assert int(done.stdout.split()[-1]) < 200


SCALARS = """
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    from zentrim.sdk.engines.expression import Expression

    # numpy's truth beside a text of 5,000,000 characters: numpy's own cast to the text's width takes
    # 2,500 MB; written as its text first, the join holds the two cells alone.
    x = "x" * 5_000_000
    for formula in ['[x, is_upper("A")]', 'append([x], is_upper("A"))', 'concatenate([x], [is_upper("A")])',
                    'insert([x], 0, is_upper("A"))']:
        got = Expression().solve(formula, {"x": x})
        assert sorted(got, key=len) == ["True", x], formula
    print("answered")
"""


def test_a_numpy_scalar_beside_a_long_text_is_written_as_its_text():
    done = run_child(SCALARS)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split()[-1] == "answered"
