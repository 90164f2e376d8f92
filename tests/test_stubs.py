"""The type stubs of the private extensions name exactly what each extension holds.

A function added to (or removed from) an extension without its stub would leave
type checkers with a wrong picture of the package; this catches it.
"""

import ast
import importlib
import inspect
from pathlib import Path

import pytest

EXTENSIONS = [
    "zentrim.core.datetime._native",
    "zentrim.sdk.engines.helpers._native",
    "zentrim.sdk.engines.expression._native",
    "zentrim.sdk.engines.expression.functions._native",
    "zentrim.sdk.engines.expression.functions._kernels",
]


def public(names):
    return {name for name in names if not name.startswith("_")}


def stub_of(module):
    path = Path(module.__file__).parent / (module.__name__.rpartition(".")[2] + ".pyi")
    assert path.exists(), f"{module.__name__} has no stub"
    return ast.parse(path.read_text())


def stub_names(body):
    """Top-level names a stub declares, with the members of each class it declares."""
    names, classes, annotated = set(), {}, {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
            if isinstance(node.annotation, ast.Name):
                annotated[node.target.id] = node.annotation.id
    return public(names), classes, annotated


@pytest.mark.parametrize("name", EXTENSIONS)
def test_stub_declares_what_the_extension_holds(name):
    module = importlib.import_module(name)
    declared, classes, annotated = stub_names(stub_of(module).body)
    assert declared == public(vars(module)), name
    for attribute in declared:
        value = getattr(module, attribute)
        if inspect.isclass(value):
            assert public(classes[attribute]) == public(vars(value)), attribute
        elif inspect.ismodule(value):
            # A submodule is declared as an attribute whose type is a class
            # holding its functions.
            assert public(classes[annotated[attribute]]) == public(vars(value)), attribute
