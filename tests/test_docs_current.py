"""The developer's map (docs/developing.md) and the function reference (docs/functions.md) stay true of the
tree: every file, folder and test they name exists, and a count of the library's functions they give is the
registry's. Read from the docs as they are, so that a row or a section added later is checked too."""

import re
from pathlib import Path

import pytest

from zentrim.sdk.engines.expression.functions.base import get_functions

ROOT = Path(__file__).resolve().parent.parent
DEVELOPING = ROOT / "docs" / "developing.md"
COUNTED_DOCS = [ROOT / "docs" / "developing.md", ROOT / "docs" / "functions.md", ROOT / "README.md"]
SOURCE_FOLDERS = ["src", "native", "tests", "bench", "build_tools", "docs", ".ci"]

pytestmark = pytest.mark.skipif(not DEVELOPING.is_file(), reason="the docs are not beside the tests")

# A path as the map writes it in backticks: folders and a file name with its suffix, or a folder ending
# in `/`. A template (`register_<area>.cpp`) or a command line (`--build`) names no one file.
_PATH = re.compile(r"`(\.?\w[\w./-]*(?:/|\.(?:py|pyi|cpp|hpp|md|lark|txt|toml|cfg)|/run))(?:::\w+)?`")
_TEST_NAME = re.compile(r"`(?:[\w./]+::)?(test_\w+)`")


def _built_files():
    """The files the build writes into the sources, which git ignores by their full path: a fresh
    checkout installed by pip has none of them."""
    lines = (ROOT / ".gitignore").read_text(encoding="utf-8").splitlines()
    return {line.lstrip("/") for line in lines if "/" in line.strip("/") and "*" not in line}


def _tree():
    """Every file and folder of the checkout's sources, and the files its build writes into them, as paths
    relative to it."""
    files, folders = {p.name for p in ROOT.iterdir() if p.is_file()} | _built_files(), set()
    for top in SOURCE_FOLDERS:
        folders.add(top)
        for path in (ROOT / top).rglob("*"):
            relative = path.relative_to(ROOT).as_posix()
            (folders if path.is_dir() else files).add(relative)
    return files, folders


def _named_paths(text):
    return sorted({found.group(1) for found in _PATH.finditer(text)})


def _exists(named, files, folders):
    """A path the map names, read as the map reads it: from the root, or below a folder the row names
    (`expression/base.py` under `src/zentrim/sdk/engines/`, `runner.cpp` in its folder's row)."""
    pool, name = (folders, named.rstrip("/")) if named.endswith("/") else (files, named)
    return any(path == name or path.endswith("/" + name) for path in pool)


def test_every_path_the_developer_s_map_names_exists():
    files, folders = _tree()
    missing = [
        named for named in _named_paths(DEVELOPING.read_text(encoding="utf-8")) if not _exists(named, files, folders)
    ]
    assert missing == []


def _test_functions():
    names = set()
    for path in (ROOT / "tests").rglob("test_*.py"):
        names.update(re.findall(r"^\s*def (test_\w+)", path.read_text(encoding="utf-8"), re.M))
    return names


def test_every_test_the_developer_s_map_names_exists():
    text = DEVELOPING.read_text(encoding="utf-8")
    named = set(_TEST_NAME.findall(text))
    assert named, "the map names the tests that catch each slip"
    assert sorted(named - _test_functions()) == []


@pytest.mark.parametrize("doc", COUNTED_DOCS, ids=lambda path: path.name)
def test_a_count_of_the_library_s_functions_is_the_registry_s(doc):
    text = doc.read_text(encoding="utf-8")
    counts = re.findall(r"\b(\d+) (?:formula |library )?functions\b", text)
    counts += re.findall(r"`test_the_registry_holds_the_whole_library_in_order` \((\d+) now\)", text)
    assert [int(count) for count in counts] == [len(get_functions())] * len(counts)
