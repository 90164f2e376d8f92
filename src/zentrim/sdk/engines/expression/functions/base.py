"""The function library framework and the registry of formula functions."""

import functools
import importlib
import inspect
import pkgutil
from typing import Callable


def get_functions() -> dict[str, Callable]:
    """Collect every ``func_`` function of the function modules, keyed by its formula name."""
    functions: dict[str, Callable] = {}
    path = __file__.rsplit("/", 1)[0]
    package = __name__.rsplit(".", 1)[0]
    private_prefixes = ("_", __name__.rsplit(".", 1)[-1])

    def is_private(name: str) -> bool:
        return any(name.startswith(prefix) for prefix in private_prefixes)

    for module_info in pkgutil.iter_modules([path]):
        if is_private(module_info.name):
            continue
        module = importlib.import_module(f"{package}.{module_info.name}")
        for member_name, function in inspect.getmembers(module, inspect.isfunction):
            if not member_name.startswith("func_"):
                continue
            key = member_name.replace("func_", "")
            if key in functions:
                raise ValueError(f"Duplicate function name: {key}.")
            functions[key] = function
    return functions


def get_names() -> list[str]:
    """The formula names of the registry, in registration order."""
    return list(get_functions().keys())


get_functions = functools.cache(get_functions)
get_names = functools.cache(get_names)
