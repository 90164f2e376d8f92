"""The "one idiom per need" rules of docs/developing.md that a script can check, over native/.

Each rule names the idiom it keeps, where it may be broken (the files that
define the idiom itself), and reports every other place, file and line. Run
from the checkout's root (``python build_tools/check_idioms.py``, or with a
root as argument); the status is 1 when any rule is broken.
"""

import re
import sys
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import NamedTuple


class Breach(NamedTuple):
    path: str
    line: int
    rule: str

    def __str__(self) -> str:
        return f"{self.path}:{self.line}: {self.rule}"


def _line_of(text: str, offset: int) -> int:
    return text.count("\n", 0, offset) + 1


def _code_only(text: str) -> str:
    """The text with comments, texts and characters blanked (newlines kept), so that no rule reads them.

    A text keeps its two quotes, so that a rule can tell where one is written.
    """

    def blank(found: re.Match) -> str:
        spaces = re.sub(r"[^\n]", " ", found.group(0))
        return f'"{spaces[1:-1]}"' if found.group(0).startswith('"') else spaces

    pattern = r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\''
    return re.sub(pattern, blank, text, flags=re.S)


def _pattern_rule(pattern: str, rule: str, allowed: tuple[str, ...]) -> Callable[[str, str], Iterator[Breach]]:
    compiled = re.compile(pattern, re.S)

    def check(path: str, code: str) -> Iterator[Breach]:
        if path.startswith(allowed):
            return
        for found in compiled.finditer(code):
            yield Breach(path, _line_of(code, found.start()), rule)

    return check


owning_references = _pattern_rule(
    r"\breinterpret_(?:steal|borrow)\b",
    "make owning references with python::steal or python::borrow (common/python_ref.hpp)",
    ("native/common/",),
)

gil_release = _pattern_rule(
    r"\bgil_scoped_release\b|\bPyEval_SaveThread\b",
    "give up the GIL with without_gil (common/gil_release.hpp)",
    ("native/common/gil_release.hpp",),
)

fresh_exceptions = _pattern_rule(
    r"\bthrow\s+(?:py|pybind11)::(?!error_already_set\b)\w+",
    "raise a fresh error with raise_error or raise_format (common/capi_checked.hpp)",
    ("native/common/",),
)

fresh_errors_set_by_hand = _pattern_rule(
    r"\bPyErr_(?:SetString|SetObject|Format)\s*\([^;]*\);\s*throw\b",
    "raise a fresh error with raise_error or raise_format (common/capi_checked.hpp)",
    ("native/common/capi_checked.hpp",),
)


def _call_arguments(code: str, opening: int) -> str:
    """The arguments of the call whose `(` is at ``opening``, up to its matching `)`."""
    depth, at = 1, opening + 1
    while depth and at < len(code):
        depth += {"(": 1, ")": -1}.get(code[at], 0)
        at += 1
    return code[opening + 1 : at - 1]


def bound_notes(path: str, code: str) -> Iterator[Breach]:
    """A note's words are Python's (`_notes.py`), handed over by a binding: none written in native code."""
    for found in re.finditer(r"\badd_note_to_pending\s*\(", code):
        if '"' in _call_arguments(code, found.end() - 1):
            yield Breach(
                path,
                _line_of(code, found.start()),
                "add a note bound from expression/_notes.py: no text written in add_note_to_pending's call",
            )


def _switch_bodies(code: str) -> Iterator[tuple[int, str]]:
    """The offset and the body (between its braces) of each switch, nested ones included."""
    for found in re.finditer(r"\bswitch\s*\(", code):
        depth, at = 1, found.end()
        while depth and at < len(code):
            depth += {"(": 1, ")": -1}.get(code[at], 0)
            at += 1
        opening = code.find("{", at)
        if opening < 0:
            continue
        depth, at = 1, opening + 1
        while depth and at < len(code):
            depth += {"{": 1, "}": -1}.get(code[at], 0)
            at += 1
        yield opening, code[opening + 1 : at - 1]


def _own_level(body: str) -> str:
    """The body with every nested switch's own body blanked: its labels are its own."""
    nested = sorted(_switch_bodies(body), key=lambda item: item[0])
    out, last = [], 0
    for opening, inner in nested:
        if opening < last:
            continue
        out.append(body[last : opening + 1])
        out.append(re.sub(r"[^\n]", " ", inner))
        last = opening + 1 + len(inner)
    out.append(body[last:])
    return "".join(out)


# The engine's enums: their switches name every value, so that a value added and not handled stops the
# strict build (-Wswitch), where a `default:` would take it: every enum declared under native/, the
# kinds' enumerators among them.
_ENUM_DECLARATION = re.compile(r"\benum\s+(?:class\s+|struct\s+)?(\w+)")
# Words a name follows that are no type (`return kind;`).
_NOT_TYPES = {"return", "case", "else", "goto", "throw", "new", "delete", "co_return", "using", "typedef"}


class Enums(NamedTuple):
    names: frozenset[str]
    values: frozenset[str]  # names declared anywhere with an enum's type: members, variables, parameters
    functions: frozenset[str]  # functions declared anywhere answering an enum

    def is_enum(self, type_text: str) -> bool:
        return type_text.rsplit("::", 1)[-1] in self.names


def engine_enums(codes: list[str]) -> Enums:
    names = set()
    for code in codes:
        names.update(_ENUM_DECLARATION.findall(code))
    alternatives = "|".join(sorted(names))
    declared = re.compile(rf"\b(?:\w+::)*(?:{alternatives})\s*[&*]?\s+(?:const\s+)?(\w+)\s*([;=,)\[{{(:])")
    values, functions = set(), set()
    for code in codes:
        for name, after in declared.findall(code):
            (functions if after == "(" else values).add(name)
    return Enums(frozenset(names), frozenset(values), frozenset(functions))


def _switched(code: str, keyword_end: int) -> str:
    """The expression a switch is over, its `(` just before ``keyword_end``."""
    return _call_arguments(code, keyword_end - 1).strip()


def _over_an_enum(expression: str, before: str, enums: Enums) -> bool:
    """Whether a switch's expression has an enum's type, by the declarations a script can read: a plain
    name by its last declaration before the switch in its file (else by any declaration in the tree), a
    member or a call by the declarations of that member or function anywhere in the tree."""
    plain = re.fullmatch(r"\w+", expression)
    if plain:
        declaration = rf"\b((?:\w+::)*\w+)\s*[&*]?\s+(?:const\s+)?{expression}\s*(?=[;=,)\[{{]|$)"
        found = [m.group(1) for m in re.finditer(declaration, before) if m.group(1) not in _NOT_TYPES]
        if found:
            return enums.is_enum(found[-1])
        return expression in enums.values
    member = re.fullmatch(r"(?:[\w.\[\]]|->)*(?:\.|->)(\w+)", expression)
    if member:
        return member.group(1) in enums.values
    if not expression.endswith(")"):
        return False
    # A call, the last of a chain: the function named before the `(` that the last `)` closes.
    depth, at = 0, len(expression)
    while at > 0:
        at -= 1
        depth += {")": 1, "(": -1}.get(expression[at], 0)
        if depth == 0:
            break
    called = re.search(r"(\w+)\s*$", expression[:at])
    return called is not None and called.group(1) in enums.functions


def _enum_label(enums: Enums) -> re.Pattern:
    alternatives = "|".join(sorted(enums.names))
    return re.compile(rf"\bcase\s+(?:K_[A-Z_]+\b|(?:\w+::)*(?:{alternatives})::)")


def exhaustive_switches(path: str, code: str, enums: Enums) -> Iterator[Breach]:
    """No `default:` in a switch over an engine's enum, told by its labels or by its expression's type."""
    label = _enum_label(enums)
    for found in re.finditer(r"\bswitch\s*\(", code):
        expression = _switched(code, found.end())
        opening, body = next(_switch_bodies(code[found.start() :]), (None, ""))
        if opening is None:
            continue
        own = _own_level(body)
        if label.search(own) is None and not _over_an_enum(expression, code[: found.start()], enums):
            continue
        for default in re.finditer(r"\bdefault\s*:", own):
            yield Breach(
                path,
                _line_of(code, found.start() + opening + 1 + default.start()),
                "name every value of the engine's enum: no `default:` in its switch",
            )


# The bindings of the kernels: each hands a kernel the cells of whole arrays.
_KERNEL_BINDINGS = ("native/functions_kernels/", "native/helpers_native/")


def kernels_over_cells(headers: list[str]) -> set[str]:
    """The kernels (declared in native/kernels/*.hpp) that loop over cells: a pointer and a count of them."""
    found = set()
    for code in headers:
        for declared in re.finditer(r"(\w+)\s*\(([^;{()]*)\)\s*(?:noexcept\s*)?;", code):
            parameters = declared.group(2)
            if "*" in parameters and re.search(r"\bstd::size_t\s+(?:count|n|rows)\b", parameters):
                found.add(declared.group(1))
    return found


def gil_given_up_over_cells(path: str, code: str, over_cells: set[str]) -> Iterator[Breach]:
    """A kernel binding runs a kernel over cells inside `without_gil`, so that other threads run meanwhile."""
    if not path.startswith(_KERNEL_BINDINGS):
        return
    released = [
        (found.end(), found.end() + len(_call_arguments(code, found.end() - 1)))
        for found in re.finditer(r"\bwithout_gil\s*\(", code)
    ]
    for found in re.finditer(r"\b(\w+)\s*\(", code):
        if found.group(1) not in over_cells:
            continue
        before = code[: found.start()].rstrip()
        # A definition or declaration of the binding's own function of that name is no call.
        if not (before.endswith("::") or before[-1:] in "=(,?:!{};" or re.search(r"\breturn$", before)):
            continue
        if not any(start <= found.start() < end for start, end in released):
            yield Breach(
                path,
                _line_of(code, found.start()),
                f"run the kernel over cells `{found.group(1)}` inside without_gil (common/gil_release.hpp)",
            )


def one_registration_per_file(path: str, code: str) -> Iterator[Breach]:
    if not path.endswith(".cpp"):
        return
    defined = list(re.finditer(r"^void\s+register_\w+\s*\([^)]*\)\s*\{", code, re.M))
    for found in defined[1:]:
        yield Breach(path, _line_of(code, found.start()), "one register_<part> per file: the part's own functions")


RULES = (
    owning_references,
    gil_release,
    fresh_exceptions,
    fresh_errors_set_by_hand,
    bound_notes,
    one_registration_per_file,
)


def breaches(root: Path) -> list[Breach]:
    sources = []
    for source in sorted((root / "native").rglob("*")):
        if source.suffix not in (".cpp", ".hpp") or not source.is_file():
            continue
        sources.append((source.relative_to(root).as_posix(), _code_only(source.read_text(encoding="utf-8"))))
    enums = engine_enums([code for _, code in sources])
    over_cells = kernels_over_cells([code for path, code in sources if path.startswith("native/kernels/")])
    found = []
    for path, code in sources:
        for rule in RULES:
            found.extend(rule(path, code))
        found.extend(exhaustive_switches(path, code, enums))
        found.extend(gil_given_up_over_cells(path, code, over_cells))
    return found


def main(argv: list[str]) -> int:
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    found = breaches(root)
    for breach in found:
        print(breach, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
