"""Texts ending in NUL answer alike over every route a column of texts takes.

A list, a fixed-width text column, an object column and a column with one long
cell (too uneven for one fixed-width array, so that its results are gathered as
host texts) each answer what numpy's own array of the per-cell results gives:
the per-cell function called on each cell numpy hands over (a list's cells as
numpy's array of the list reads them), its results gathered by numpy's
constructor, which reads a text without its trailing NULs. A NUL inside a text
stays.
"""

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression

ENGINE = Expression()
CELLS = ["a\x00b", "a\x00", "\x00", "ab\x00\x00", "", "xyz", "abcdefghij"]


def forms(cells):
    """Each route's input and the cells that numpy hands the per-cell function."""
    made = []
    for padding in (0, 200):
        # Two hundred short cells make one ten-character text too wide for one fixed-width array.
        texts = cells[:-1] + [""] * padding + cells[-1:]
        made += [
            ("list", texts, np.array(texts).tolist()),
            ("text column", np.array(texts), np.array(texts).tolist()),
            ("object column", np.array(texts, dtype=object), texts),
            ("one long cell", texts + ["L" * 5000], np.array(texts + ["L" * 5000]).tolist()),
        ]
    return made


def per_cell_answer(formula, cells, extra):
    results = [ENGINE.solve(formula, {"x": cell, **extra}) for cell in cells]
    # numpy's constructor gathers texts alone into a text array, which drops trailing NULs.
    if all(isinstance(r, str) for r in results):
        return np.array(results).tolist()
    return results


@pytest.mark.parametrize(
    "formula",
    [
        "str_slice(x, 1, -1)",
        "str_slice(x, 0, 2)",
        'regex(x, "b$", "replace", "")',
        'regex(x, a, "clean", 0)',
        'regex(x, "a.", "extract")',
        'rindex(x, "")',
        'rfind(x, "")',
        "str_len(x)",
        "strip(x)",
        "rstrip(x)",
        'replace(x, "b", "")',
        "upper(x)",
        "ljust(x, 3)",
        "center(x, 5)",
    ],
)
def test_every_route_answers_as_numpys_array_of_the_per_cell_results(formula):
    extra = {"a": "\x00"}
    for route, given, cells in forms(CELLS):
        before = list(given)
        want = per_cell_answer(formula, cells, extra)
        assert ENGINE.solve(formula, {"x": given, **extra}) == want, route
        assert list(given) == before, route


def test_the_cases_as_a_caller_meets_them():
    x = ["a\x00"] + [""] * 200 + ["abcdefghij"]
    assert ENGINE.solve('rindex(x, "")', {"x": x})[0] == 1
    assert ENGINE.solve('regex(x, a, "clean", 0)', {"x": x, "a": "\x00"})[0] == "a"
    y = np.array(["a\x00b"] + [""] * 200 + ["abcdefghij"])
    assert ENGINE.solve("str_slice(x, 1, -1)", {"x": y})[0] == ""
    # A none among the results keeps them host texts, the NUL with them.
    z = np.array(["a\x00b", None] + [""] * 200 + ["abcdefghij"], dtype=object)
    assert ENGINE.solve("str_slice(x, 1, -1)", {"x": z})[0] == "\x00"
    # The caller's own object column is its own texts.
    assert ENGINE.solve("x", {"x": np.array(["a\x00"], dtype=object)}) == ["a\x00"]
    assert ENGINE.solve("x", {"x": ["a\x00"] + [""] * 200 + ["abcdefghij"]})[0] == "a"
