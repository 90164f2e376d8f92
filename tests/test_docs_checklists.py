"""The checklists of docs/developing.md point at places that exist.

Each step of a checklist is one line: a numbered item whose head is the file (from the checkout's root) and the
names to find in it, each in backticks, then " — " and what to do there:

    3. `native/kernels/date_text.cpp` `fixed_width` — its width in characters.

A path may hold a template (`functions/<area>.py`): it stands for every file its pattern matches, and each name
must occur in one of them. A path ending in "/" is a folder and names nothing in it. Each checklist ends with a
"Run:" line whose test files exist. Read from the guide as it is, so that a step added later is checked too."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DEVELOPING = ROOT / "docs" / "developing.md"

pytestmark = pytest.mark.skipif(not DEVELOPING.is_file(), reason="the docs are not beside the tests")

# The kinds of change the guide gives a checklist for, by the heading's words.
KINDS = [
    "A formula function",
    "A text function",
    "A date directive",
    "An operator",
    "An array-mode step",
    "A bound's number",
    "A setting",
    "A native shortcut",
]
LONGEST_LINE = 1000

_STEP = re.compile(r"^(\d+)\. (.*)$")
_HEAD = re.compile(r"^((?:`[^`]+`[ ,]*)+)— \S")
_TICKED = re.compile(r"`([^`]+)`")
_TEMPLATE = re.compile(r"<\w+>")
_RUN_FILE = re.compile(r"\b(tests/[\w/]+\.py)\b")


def _checklists() -> dict[str, str]:
    """Each checklist's heading and text: the level-three sections of the "Checklists" part."""
    text = DEVELOPING.read_text(encoding="utf-8")
    part = text.split("\n## Checklists\n", 1)[1].split("\n## ", 1)[0]
    sections = re.split(r"^### ", part, flags=re.M)[1:]
    return {section.split("\n", 1)[0].strip(): section for section in sections}


def _steps(section: str) -> list[tuple[int, str]]:
    return [(int(m.group(1)), m.group(2)) for line in section.splitlines() if (m := _STEP.match(line))]


def _files(path: str) -> list[Path]:
    """The files (or the one folder) a step's path names."""
    if path.endswith("/"):
        folder = ROOT / path
        return [folder] if folder.is_dir() else []
    if _TEMPLATE.search(path):
        return sorted(found for found in ROOT.glob(_TEMPLATE.sub("*", path)) if found.is_file())
    file = ROOT / path
    return [file] if file.is_file() else []


def _name_pattern(name: str) -> re.Pattern:
    """The name as a whole word where it starts or ends in one: `_LOCALE_FIELD` is not `_LOCALE_FIELDS`."""
    pattern = r"\w+".join(re.escape(piece) for piece in _TEMPLATE.split(name))
    before = r"(?<!\w)" if re.match(r"\w", name) else ""
    after = r"(?!\w)" if re.search(r"[\w>]$", name) else ""
    return re.compile(before + pattern + after)


def _missing_places(step: str) -> list[str]:
    head = _HEAD.match(step)
    if head is None:
        return [f"no place at the head of: {step[:80]}"]
    path, *names = _TICKED.findall(head.group(1))
    files = _files(path)
    if not files:
        return [path]
    if files[0].is_dir():
        return [f"{path}: a folder names nothing in it ({name})" for name in names]
    texts = [file.read_text(encoding="utf-8") for file in files]
    return [f"{path}: {name}" for name in names if not any(_name_pattern(name).search(text) for text in texts)]


@pytest.mark.parametrize("heading", list(_checklists()))
def test_every_place_a_checklist_names_exists(heading):
    section = _checklists()[heading]
    steps = _steps(section)
    assert steps, "a checklist is a list of steps"
    numbers = [number for number, _ in steps]
    # Steps count from one; a checklist of several lists (one per number) starts each list again.
    assert all(after == before + 1 or after == 1 for before, after in zip(numbers[:-1], numbers[1:], strict=True)), (
        numbers
    )
    assert numbers[0] == 1
    missing = [place for _, step in steps for place in _missing_places(step)]
    assert missing == []


@pytest.mark.parametrize("heading", list(_checklists()))
def test_every_checklist_ends_with_the_tests_to_run_and_they_exist(heading):
    runs = [line for line in _checklists()[heading].splitlines() if line.startswith("Run:")]
    assert runs, "a checklist ends with the tests to run"
    named = [path for line in runs for path in _RUN_FILE.findall(line)]
    assert [path for path in named if not (ROOT / path).is_file()] == []


def test_each_kind_of_change_has_its_checklist():
    headings = list(_checklists())
    assert [kind for kind in KINDS if kind not in headings] == []


def test_no_line_of_the_guide_is_too_long_to_read():
    lines = DEVELOPING.read_text(encoding="utf-8").splitlines()
    assert [number for number, line in enumerate(lines, 1) if len(line) > LONGEST_LINE] == []


@pytest.mark.parametrize(
    "step, missing",
    [
        ("`native/kernels/date_text.cpp` `fixed_width` — its width.", []),
        ("`native/kernels/date_text.cpp` `no_such_name` — its width.", ["native/kernels/date_text.cpp: no_such_name"]),
        (
            "`native/kernels/date_text.cpp` `fixed_widt` — a part of a name.",
            ["native/kernels/date_text.cpp: fixed_widt"],
        ),
        ("`native/kernels/date_text.hpp` `enum class Field` — words.", []),
        ("`native/kernels/no_such_file.cpp` `write` — its text.", ["native/kernels/no_such_file.cpp"]),
        ("`native/kernels/<area>.cpp` `date_text` — one file of the template holds it.", []),
        ("`native/kernels/<area>.cpp` `no_such_name` — none does.", ["native/kernels/<area>.cpp: no_such_name"]),
        ("`tests/functions/test_<area>.py` `test_<name>` — a template name.", []),
        ("`tests/functions/` — a folder.", []),
        ("`tests/functions/` `CALLS` — a folder.", ["tests/functions/: a folder names nothing in it (CALLS)"]),
        (
            "the file `tests/conftest.py` — no place first.",
            ["no place at the head of: the file `tests/conftest.py` — no place first."],
        ),
    ],
)
def test_a_step_is_read_as_its_place_and_its_names(step, missing):
    assert _missing_places(step) == missing
