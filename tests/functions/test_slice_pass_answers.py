"""``str_slice`` and ``substring`` over an object column are answered by the slice pass.

The pass casts bounds of the kinds a formula hands over once and cuts each
text cell itself; only a zero step or a bound of another kind sends the
column cell by cell.
"""

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _native
from zentrim.sdk.engines.expression.functions import string as text_module


@pytest.mark.parametrize(
    "formula, answered",
    [
        ("str_slice(s, 1, 3)", True),
        ("str_slice(s, -2)", True),
        ('str_slice(s, 0.5, "3", -1)', True),
        ("str_slice(s, None, n)", True),
        ("substring(s, 1, 3)", True),
        ("str_slice(s, 0, 2, 0)", False),
        ("str_slice(s, True, 2)", False),
    ],
)
def test_the_slice_pass_answers_the_bounds_a_formula_gives(monkeypatch, formula, answered):
    answers = []
    original = _native.slice_each

    def recorded(*args):
        answers.append(original(*args))
        return answers[-1]

    monkeypatch.setattr(text_module._native, "slice_each", recorded)
    column = np.array(["abcd", None, 2.5, "é𝄞xy"], dtype=object)
    try:
        Expression().solve(formula, {"s": column, "n": np.float64(3.0)})
    except ValueError:
        assert not answered
    assert (len(answers) == 1 and answers[0] is not None) == answered, answers
