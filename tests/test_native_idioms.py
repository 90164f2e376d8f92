"""The idiom check of the native code (build_tools/check_idioms.py): the tree passes it, and each rule finds
a breach planted in a copy of the tree, and only that one."""

import importlib.util
import re
import shutil
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "build_tools" / "check_idioms.py"

pytestmark = pytest.mark.skipif(not (ROOT / "native").is_dir(), reason="the native sources are not beside the tests")


@pytest.fixture(scope="module")
def idioms():
    spec = importlib.util.spec_from_file_location("check_idioms", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_tree_keeps_every_idiom(idioms):
    assert idioms.breaches(ROOT) == []


RUNNER = "native/expression_native/program/runner.cpp"
OPERATORS = "native/expression_native/operators/operators.cpp"
FLAT_LISTS = "native/expression_native/borders/flat_lists.cpp"
ERRORS = "native/expression_native/program/errors.cpp"
BORDERS = "native/expression_native/borders/borders.cpp"
LOOPS = "native/expression_native/array_mode/loops.cpp"
TILES = "native/expression_native/array_mode/tiles.cpp"
PLAN = "native/expression_native/array_mode/plan.cpp"
STRING_CHARS = "native/functions_kernels/register_string_chars.cpp"


def _kind_switch_with_default(text):
    return text.replace(
        "        case K_ATOM_NOT: return call_op_function(OpFunction::atom_not, v.ptr(), nullptr);",
        "        default:",
        1,
    )


def _step_switch_of_default_alone(text):
    # No label tells what the switch is over: the type of its expression does (declared before a
    # `return s`, which declares nothing).
    return re.sub(
        r"(bool is_comparison\(Step s\) \{\n)(    switch \(s\) \{\n).*?(\n    \}\n    return false;)",
        r"\1    if (s == Step::Eq) return s == Step::Eq;\n\2        default: return false;\3",
        text,
        count=1,
        flags=re.S,
    )


def _member_switch_of_default_alone(text):
    return re.sub(
        r"(switch \(in\.compute\) \{\n).*?(\n        \})",
        r"\1            default: found |= execute<double>(in, start, n, w, plan);\2",
        text,
        count=1,
        flags=re.S,
    )


PLANTS = [
    # (file, change, rule's words, expected line's text)
    (RUNNER, _kind_switch_with_default, "no `default:`", "default:"),
    # Over the array mode's enums: a step named by no label, a type with labels, a member, a call.
    (LOOPS, _step_switch_of_default_alone, "no `default:`", "default:"),
    (
        TILES,
        lambda text: text.replace("case Type::Float: return o.f;", "default: return o.f;"),
        "no `default:`",
        "default:",
    ),
    (LOOPS, _member_switch_of_default_alone, "no `default:`", "default:"),
    (
        "native/expression_native/borders/facade_route.cpp",
        lambda text: text.replace("case PlainKinds::vector: break;", "default: break;"),
        "no `default:`",
        "default:",
    ),
    (
        PLAN,
        lambda text: (
            text + "\nint planted(const Plan& plan) {\n    switch (tiles_of(plan)) {\n        default: return 0;\n"
            "    }\n}\n"
        ),
        "no `default:`",
        "default:",
    ),
    # A member named bare in its own class, declared in another file (`Operand::where`, plan.hpp).
    (
        PLAN,
        lambda text: (
            text + "\nstruct Planted : Operand {\n    int f() const {\n        switch (where) {\n"
            "            default: return 0;\n        }\n    }\n};\n"
        ),
        "no `default:`",
        "default:",
    ),
    # A value whose type no declaration spells: its labels tell.
    (
        PLAN,
        lambda text: (
            text + "\nint planted(const Instruction& in) {\n    const auto step = in.step;\n"
            "    switch (step) {\n        case Step::Add: return 1;\n        default: return 0;\n    }\n}\n"
        ),
        "no `default:`",
        "default:",
    ),
    (
        OPERATORS,
        lambda text: text + "\nvoid planted(PyObject* o) { auto r = pybind11::reinterpret_borrow<object>(o); }\n",
        "python::steal",
        "reinterpret_borrow",
    ),
    (OPERATORS, lambda text: text + "\nvoid planted() { pybind11::gil_scoped_release g; }\n", "without_gil", "gil_"),
    (OPERATORS, lambda text: text + '\nvoid planted() { throw py::value_error("x"); }\n', "raise_error", "throw"),
    (
        OPERATORS,
        lambda text: text + '\nvoid planted() {\n    PyErr_SetString(PyExc_ValueError, "x");\n    throw X();\n}\n',
        "raise_error",
        "PyErr_SetString",
    ),
    # The size limit's files are checked like any other.
    (
        BORDERS,
        lambda text: text + '\nvoid planted() {\n    PyErr_Format(PyExc_MemoryError, "%d", 1);\n    throw X();\n}\n',
        "raise_error",
        "PyErr_Format",
    ),
    # A note written in C++ rather than bound from the Python side.
    (
        ERRORS,
        lambda text: text.replace(
            "add_note_to_pending(state().note_where)",
            'add_note_to_pending(\n        pybind11::str("A condition over an array picks with where_np."))',
        ),
        "_notes.py",
        "add_note_to_pending",
    ),
    (
        OPERATORS,
        lambda text: text + "\nvoid planted(PyObject* k) {\n  PyErr_SetObject(PyExc_KeyError, k);\n  throw X();\n}\n",
        "raise_error",
        "PyErr_SetObject",
    ),
    # A kernel binding that runs a kernel over cells holding the GIL.
    (
        STRING_CHARS,
        lambda text: text.replace(
            "zentrim::without_gil([&] { zentrim::text::text_lengths(cells, count, cell_width, lengths); });",
            "zentrim::text::text_lengths(cells, count, cell_width, lengths);",
        ),
        "without_gil",
        "text_lengths",
    ),
    (
        FLAT_LISTS,
        lambda text: text + "\nvoid register_one(py::module_& m) {}\nvoid register_two(py::module_& m) {}\n",
        "one register_",
        "register_two",
    ),
]


@pytest.mark.parametrize("path, change, words, line_text", PLANTS)
def test_a_planted_breach_is_found_where_it_is(idioms, tmp_path, path, change, words, line_text):
    shutil.copytree(ROOT / "native", tmp_path / "native")
    planted = tmp_path / path
    before = planted.read_text(encoding="utf-8")
    after = change(before)
    assert after != before
    planted.write_text(after, encoding="utf-8")
    found = idioms.breaches(tmp_path)
    assert [(b.path, words in b.rule) for b in found] == [(path, True)]
    assert line_text in after.splitlines()[found[0].line - 1]


@pytest.mark.parametrize(
    "text",
    [
        # Not code: a comment and a text that spell a rule's words.
        '// pybind11::gil_scoped_release is never used\nconst char* t = "throw py::value_error(";\n'
        '// nor python::add_note_to_pending("a note")\n',
        # A switch over a number keeps its `default:`, nested in a switch over kinds too.
        "int f(Kind k, int n) {\n    switch (k) {\n        case K_ADD:\n            switch (n) {\n"
        "                case 0: return 1;\n                default: return 2;\n"
        "            }\n    }\n    return 0;\n}\n",
        # A number named as the kinds' members and parameters are: its own declaration tells.
        "int g(Kind kind);\nint h(int kind) {\n    switch (kind) {\n        case 0: return 1;\n"
        "        default: return 2;\n    }\n}\n",
    ],
)
def test_what_is_no_breach_is_let_through(idioms, tmp_path, text):
    shutil.copytree(ROOT / "native", tmp_path / "native")
    (tmp_path / OPERATORS).write_text((tmp_path / OPERATORS).read_text(encoding="utf-8") + text, encoding="utf-8")
    assert idioms.breaches(tmp_path) == []
