"""What a native shortcut stands for, and the one test that it still does.

A shortcut (a native kernel or walk in place of Python code) runs only while
the Python names it stands for are unreplaced: every such name, read where
the Python code reads it, is still the object it was when the module bound
the shortcut. ``originals`` records those objects once, at import; a guard
then reads the name as its code does and tests it by identity,
``name is ORIGINAL.name``, in line, so a guard costs one comparison on the
hot path. A patch, a spy or a subclass that replaces a name sends the call
down the Python route, which honours it.
"""

import dis
import sys
from collections.abc import Callable, Mapping
from types import CodeType, FunctionType, ModuleType, SimpleNamespace
from typing import Any


def originals(namespace: Mapping[str, Any], *names: str) -> SimpleNamespace:
    """The objects ``names`` are bound to in ``namespace`` now, as attributes of one record."""
    return SimpleNamespace(**{name: namespace[name] for name in names})


def inherited(instance: object, name: str, original: Any) -> bool:
    """Whether ``instance`` uses ``original`` as its attribute ``name``: not set on
    the instance, nor replaced on its class or a class between."""
    return name not in instance.__dict__ and getattr(type(instance), name) is original


def held_cells(function: FunctionType) -> list[Any]:
    """What the closure cells of ``function`` hold (an empty cell holds nothing)."""
    held = []
    for cell in function.__closure__ or ():
        try:
            held.append(cell.cell_contents)
        except ValueError:
            pass
    return held


def names_read(*functions: Callable) -> list[tuple[Any, str, Any]]:
    """Every module-level name and attribute that ``functions`` read, as ``(owner, name, object)`` now.

    A name a function reads from its module, and each attribute read from it
    in a chain (``np.char.replace``), counts, with its owner (the module, or
    the object the chain reached); the package's own functions reached that
    way are read in turn, so that a shortcut standing for ``functions``
    watches every name the Python route would call or read, however deep.
    Names of the host's builtins and attributes of local values, or of a
    module-level value that is no module or class (a table's ``get``), are not
    module-level: a replacement of those reaches both routes alike.
    """
    package = __name__.split(".", 1)[0] + "."
    read: dict[tuple[int, str], tuple[Any, str, Any]] = {}
    walked: set[CodeType] = set()

    def note(owner: Any, name: str) -> Any:
        try:
            value = getattr(owner, name)
        except AttributeError:
            return None
        read.setdefault((id(owner), name), (owner, name, value))
        follow(value)
        return value

    def follow(value: Any) -> None:
        if isinstance(value, FunctionType) and str(value.__module__).startswith(package):
            if value.__code__ in walked:
                return
            walk(value.__code__, sys.modules[value.__module__], value.__globals__)
            # A function it holds as a default or in a closure cell (a
            # decorator's wrapper holds what it wraps so) is called as it is.
            for held in (*(value.__defaults__ or ()), *(value.__kwdefaults__ or {}).values(), *held_cells(value)):
                follow(held)

    def walk(code: CodeType, module: ModuleType, namespace: dict[str, Any]) -> None:
        if code in walked:
            return
        walked.add(code)
        held = None  # what the chain of reads being followed holds
        for instruction in dis.get_instructions(code):
            if instruction.opname == "LOAD_GLOBAL":
                held = note(module, instruction.argval) if instruction.argval in namespace else None
            elif instruction.opname in ("LOAD_ATTR", "LOAD_METHOD") and isinstance(held, (ModuleType, type)):
                # Only modules and classes hold names: a method of a table or
                # any other value is a new object at every read, and the value
                # itself is watched by the name that holds it.
                held = note(held, instruction.argval)
            else:
                held = None
        for constant in code.co_consts:
            if isinstance(constant, CodeType):
                walk(constant, module, namespace)

    for function in functions:
        follow(function)
    return list(read.values())
