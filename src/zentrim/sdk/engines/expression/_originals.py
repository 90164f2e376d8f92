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

from collections.abc import Mapping
from types import SimpleNamespace
from typing import Any


def originals(namespace: Mapping[str, Any], *names: str) -> SimpleNamespace:
    """The objects ``names`` are bound to in ``namespace`` now, as attributes of one record."""
    return SimpleNamespace(**{name: namespace[name] for name in names})


def inherited(instance: object, name: str, original: Any) -> bool:
    """Whether ``instance`` uses ``original`` as its attribute ``name``: not set on
    the instance, nor replaced on its class or a class between."""
    return name not in instance.__dict__ and getattr(type(instance), name) is original
