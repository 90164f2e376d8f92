"""regex's replacing operations against re.sub, the size check included, over 200,000 matches and more.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_string_replace.py
Prints, per case, the engine's time, re.sub's and their ratio (engine / re.sub), measured side by
side in one run after checking that both give the same text; the first case also times the check
written with one expansion per match, as it was first written, for comparison.
"""

import re

from zentrim.sdk.engines.expression.functions import _size_limit
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.functions.string import _expanded_size

from _timing import best

regex = get_functions()["regex"]


def expanding_check(compiled, template, text):
    """The size check with one expansion per match, as another library's patterns are still measured."""
    cap = _size_limit.limit()
    if cap is not None and template:
        _size_limit.check_cells(1, _expanded_size(compiled, template, text, cap), len(text))


CASES = [
    # label, text, pattern, template
    ("groups swapped, 200,000 matches", "xab" * 200_000, "(a)(b)", r"\2\1"),
    ("a literal ten times its match, 500,000 matches", "xa" * 500_000, "a", "0123456789"),
    ("a group outside its match, 200,000 matches", "xab" * 200_000, "(?=(ab))a", r"\1\1"),
]


def main():
    for number, (label, text, pattern, template) in enumerate(CASES):
        compiled = re.compile(pattern)

        def engine(text=text, pattern=pattern, template=template):
            return regex(text, pattern, "replace", template)

        def peer(compiled=compiled, text=text, template=template):
            return compiled.sub(template, text)

        def expanding(compiled=compiled, text=text, template=template):
            return expanding_check(compiled, template, text) or compiled.sub(template, text)

        assert engine() == peer()
        statements = [engine, peer]
        if number == 0:
            statements.append(expanding)
        times = best(*statements, repeat=5)
        print(f'regex(t, "{pattern}", "replace", "{template}"): {label}, {len(text):,} characters')
        print(f"  engine:                        {times[0] * 1e3:9.1f} ms")
        print(f"  re.sub:                        {times[1] * 1e3:9.1f} ms")
        print(f"  ratio engine / re.sub:         {times[0] / times[1]:9.2f}x")
        if len(times) > 2:
            print(f"  one expansion per match:       {times[2] / times[1]:9.2f}x re.sub")


if __name__ == "__main__":
    main()
