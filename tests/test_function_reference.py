"""The function reference (docs/functions.md) runs as written and lists exactly the registry's functions."""

import doctest
import inspect
import re
from collections import Counter
from pathlib import Path

import pytest

from zentrim.sdk.engines.expression.functions.base import get_functions

REFERENCE = Path(__file__).resolve().parents[1] / "docs" / "functions.md"

# One heading per function: "### `name(parameters)`", then its text and examples.
_HEADING = re.compile(r"^### `(\w+)\((.*)\)`$", re.MULTILINE)


def _sections() -> list[tuple[str, str, str]]:
    """(name, parameter text, body) of every function section, in the reference's order."""
    text = REFERENCE.read_text(encoding="utf-8")
    headings = list(_HEADING.finditer(text))
    sections = []
    for position, heading in enumerate(headings):
        end = headings[position + 1].start() if position + 1 < len(headings) else len(text)
        sections.append((heading.group(1), heading.group(2), text[heading.end() : end]))
    return sections


def _formula_parameters(function) -> inspect.Signature | None:
    """The signature a formula calls: that of the function a lifting wrapper holds, found through closures.

    None when the wrapper keeps its function out of reach (a module-level fast
    path in front of the lifted form).
    """
    pending, seen = [function], set()
    while pending:
        candidate = pending.pop(0)
        if id(candidate) in seen or not inspect.isfunction(candidate):
            continue
        seen.add(id(candidate))
        signature = inspect.signature(candidate)
        if not any(p.kind is p.VAR_KEYWORD for p in signature.parameters.values()):
            return signature
        for cell in candidate.__closure__ or ():
            pending.append(cell.cell_contents)
    return None


def _written(signature: inspect.Signature) -> str:
    """The parameters as the reference writes them: positional ones only, texts in double quotes."""
    parts = []
    for parameter in signature.parameters.values():
        if parameter.kind is parameter.VAR_POSITIONAL:
            parts.append("...")
        elif parameter.kind is parameter.KEYWORD_ONLY:
            continue
        elif parameter.default is parameter.empty:
            parts.append(parameter.name)
        elif isinstance(parameter.default, str):
            parts.append(f'{parameter.name}="{parameter.default}"')
        else:
            parts.append(f"{parameter.name}={parameter.default!r}")
    return ", ".join(parts)


# numpy warns where a logarithm or an extreme meets no finite value; the
# examples show what the engine then returns.
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_every_example_gives_the_result_shown():
    result = doctest.testfile(
        str(REFERENCE),
        module_relative=False,
        optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE,
        verbose=False,
        report=True,
    )
    assert result.failed == 0
    assert result.attempted >= len(get_functions())


def test_the_reference_names_exactly_the_registry_functions():
    named = Counter(name for name, _, _ in _sections())
    assert [name for name, count in named.items() if count > 1] == []
    assert set(named) == set(get_functions())


def test_every_function_has_an_example_calling_it():
    without = [
        name
        for name, _, body in _sections()
        if not any(line.startswith(">>> ") and f"{name}(" in line for line in body.splitlines())
    ]
    assert without == []


@pytest.mark.parametrize("name, written, body", _sections(), ids=[name for name, _, _ in _sections()])
def test_signature_shows_the_parameters_and_defaults(name, written, body):
    function = get_functions().get(name)
    assert function is not None, f"{name} is no formula function"
    signature = _formula_parameters(function)
    if signature is None:
        # A fast path in front of its lifted form: the heading still has to
        # name at least the value it is called on.
        assert written
        return
    declared = _written(signature)
    if "..." in declared:
        # Any number of arguments: the heading spells the pattern of the call.
        assert "..." in written
    else:
        assert written == declared


# The words an analyst would search for, on one line of each function's section.
_ALSO = re.compile(r"^Also: (.+)\.$", re.MULTILINE)
# A row of the "Looking for" table: the words searched for, then what a formula writes.
_LOOKING_FOR_ROW = re.compile(r"^\| (?!Looking for |---)(.+?) \| (.+) \|$", re.MULTILINE)


def _looking_for() -> list[tuple[str, str]]:
    text = REFERENCE.read_text(encoding="utf-8")
    table = text[text.index("## Looking for") : text.index("<a id=")]
    return [(row.group(1), row.group(2)) for row in _LOOKING_FOR_ROW.finditer(table)]


def test_every_function_lists_the_words_an_analyst_searches_for():
    lines = {name: _ALSO.findall(body) for name, _, body in _sections()}
    assert [name for name, found in lines.items() if len(found) != 1] == []
    for name, (words,) in lines.items():
        terms = [term.strip() for term in words.split(",")]
        assert all(terms) and name not in terms, name


@pytest.mark.parametrize(
    "words",
    [
        "lookup",
        "rolling",
        "lag",
        "workday",
        "round to",
        "thousands separator",
        "between",
        "moving average",
        "percent change",
        "starts with",
        "first day of month",
        "coalesce",
        "rank",
        "year fraction",
    ],
)
def test_an_analysts_words_are_found_in_the_reference(words):
    also = [name for name, _, body in _sections() if any(words in line.lower() for line in _ALSO.findall(body))]
    rows = [written for searched, written in _looking_for() if words in searched.lower()]
    assert also or rows


def test_the_looking_for_table_names_only_formula_functions():
    rows = _looking_for()
    assert len(rows) >= 10
    spans = [span for _, written in rows for span in re.findall(r"`([^`]+)`", written)]
    called = {name for span in spans for name in re.findall(r"(\w+)\(", span)}
    named = {span for span in spans if re.fullmatch(r"[a-z_]\w*", span)}
    assert called and named
    assert called | named <= set(get_functions())
