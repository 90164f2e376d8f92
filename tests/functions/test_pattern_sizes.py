"""The size of a regular-expression replacement, measured from its template before it is made: a template's
escapes count the characters the library writes for them, so that a result within the limit's allowance is
answered and one past it refused, at the edge."""

import re

import pytest

from zentrim.sdk.engines.expression import Expression

TEXT = "a" * 1000
# Templates whose escapes write one character each (octal, with three digits or fewer, and a group).
# Each writes more than eight characters a match, past the allowance the text given brings.
TEMPLATES = ["\\101" * 10, "\\0" * 12, "\\01\\012" * 7, "\\1011" * 6, "\\g<0>\\101" * 6, "x\\\\" * 6, "\\1\\101" * 6]


@pytest.mark.parametrize("template", TEMPLATES)
def test_a_replacement_is_answered_up_to_its_allowance_and_refused_past_it(size_limit, template):
    pattern = "(a)" if template.startswith("\\1\\") else "a"
    made = len(re.sub(pattern, template, TEXT))
    inputs = {"x": TEXT, "t": template}
    given = len(TEXT) + len(template)
    # The allowance is the limit and eight times the data given.
    size_limit(made - 8 * given)
    formula = f'regex(x, "{pattern}", "replace", t)'
    assert Expression().solve(formula, inputs) == re.sub(pattern, template, TEXT)
    size_limit(made - 8 * given - 1)
    with pytest.raises(MemoryError, match=f"repetition of {made} characters"):
        Expression().solve(formula, inputs)
