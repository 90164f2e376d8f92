"""The examples in the function modules' docstrings run as written."""

import doctest
import importlib
import pkgutil

import pytest

import zentrim.sdk.engines.expression.functions as functions_package


def _python_modules() -> list[str]:
    """Every Python module of the functions package; the compiled extensions carry no examples."""
    names = []
    for module_info in pkgutil.iter_modules(functions_package.__path__):
        module = importlib.import_module(f"{functions_package.__name__}.{module_info.name}")
        if (module.__file__ or "").endswith(".py"):
            names.append(module.__name__)
    return sorted(names)


# Some examples show what a function returns where numpy warns (the logarithm
# of a negative number, the extreme of nothing but missing cells).
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("module_name", _python_modules())
def test_docstring_examples_give_the_results_shown(module_name):
    module = importlib.import_module(module_name)
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE, report=True)
    assert result.failed == 0


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_the_math_module_carries_examples():
    # Guards the test above against finding nothing to run: the math functions
    # document their results by example.
    module = importlib.import_module(f"{functions_package.__name__}.math")
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= 80
