"""Discovery of the formula functions by the registry.

Each test builds a throw-away package of function modules in a temporary
directory. Its ``base`` module runs the registry's own code (the very code
objects of ``get_functions`` and ``get_names``) under its own module name
and file, so the discovery it performs is the real one, pointed elsewhere.
"""

import importlib
import sys
import textwrap
import uuid

import pytest

from zentrim.sdk.engines.expression.functions import base as real_base

from children import run_child

BASE_SOURCE = textwrap.dedent(
    """
    import functools
    import types

    from zentrim.sdk.engines.expression.functions import base as _real

    globals().update(
        {key: value for key, value in vars(_real).items() if not key.startswith("__")}
    )


    def _same_code(cached):
        function = cached.__wrapped__
        return functools.cache(
            types.FunctionType(
                function.__code__, globals(), function.__name__,
                function.__defaults__, function.__closure__,
            )
        )


    get_functions = _same_code(_real.get_functions)
    get_names = _same_code(_real.get_names)
    """
)


class FakeLibrary:
    def __init__(self, root, package):
        self.dir = root / package / "functions"
        self.package = f"{package}.functions"

    def write(self, name, source):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(source))
        importlib.invalidate_caches()

    def remove(self, name):
        (self.dir / name).unlink()
        importlib.invalidate_caches()

    @property
    def base(self):
        return importlib.import_module(f"{self.package}.base")

    def loaded(self, name):
        return f"{self.package}.{name}" in sys.modules


@pytest.fixture
def library(tmp_path, monkeypatch):
    package = f"zt_fake_{uuid.uuid4().hex}"
    (tmp_path / package).mkdir()
    (tmp_path / package / "__init__.py").write_text("")
    lib = FakeLibrary(tmp_path, package)
    lib.write("__init__.py", "")
    lib.write("base.py", BASE_SOURCE)
    # Rewritten modules must be read from source, never from stale bytecode.
    monkeypatch.setattr(sys, "dont_write_bytecode", True)
    monkeypatch.syspath_prepend(str(tmp_path))
    yield lib
    for name in [n for n in sys.modules if n == package or n.startswith(package + ".")]:
        del sys.modules[name]


def test_fake_base_runs_the_real_registry_code(library):
    base = library.base
    assert base.get_functions.__wrapped__.__code__ is real_base.get_functions.__wrapped__.__code__
    assert base.get_names.__wrapped__.__code__ is real_base.get_names.__wrapped__.__code__
    assert base.__name__ == f"{library.package}.base"


def test_discovery_order_keys_and_skipped_members(library):
    library.write(
        "alpha.py",
        """
        import functools
        from .beta import func_beta_one as func_beta_one_

        def func_zeta(x):
            return x

        def func_a(x):
            return x

        def helper(x):
            return x

        func_lambda = lambda x: x

        class func_klass:
            pass

        func_partial = functools.partial(func_a, 1)
        func_value = 3
        """,
    )
    library.write(
        "beta.py",
        """
        def func_beta_one(x):
            return x

        def func_call_func_twice(x):
            return x
        """,
    )
    library.write(
        "gamma/__init__.py",
        """
        def func_from_package():
            return 1
        """,
    )
    library.write(
        "gamma/inner.py",
        """
        def func_inner_only():
            return 1
        """,
    )
    library.write(
        "basic.py",
        """
        def func_basic():
            return 1
        """,
    )
    for private in ("_private.py", "baseline.py", "base_extra.py", "_sub/__init__.py"):
        library.write(private, """raise RuntimeError("a private module was imported")""")

    base = library.base
    functions = base.get_functions()
    # Modules in ascending name order, each one's members by name; of a
    # sub-package only what its initialiser binds.
    assert list(functions) == [
        "a",
        "beta_one_",
        "lambda",
        "zeta",
        "basic",
        "beta_one",
        "call_twice",
        "from_package",
    ]
    alpha = sys.modules[f"{library.package}.alpha"]
    beta = sys.modules[f"{library.package}.beta"]
    assert functions["a"] is alpha.func_a
    assert functions["beta_one_"] is functions["beta_one"] is beta.func_beta_one
    assert functions["call_twice"] is beta.func_call_func_twice
    for private in ("_private", "baseline", "base_extra", "_sub", "gamma.inner"):
        assert not library.loaded(private)
    assert base.get_names() == list(functions)


def test_modules_come_in_ascending_name_order(library):
    for name in ("zulu", "alpha", "mike", "bravo"):
        library.write(f"{name}.py", f"def func_{name}():\n    return 1\n")
    assert library.base.get_names() == ["alpha", "bravo", "mike", "zulu"]


def test_results_are_built_once_and_shared(library):
    library.write("one.py", "def func_one():\n    return 1\n")
    base = library.base
    table, names = base.get_functions(), base.get_names()
    assert base.get_functions() is table
    assert base.get_names() is names
    assert names == ["one"]

    # A module added after the build is never seen.
    library.write("two.py", "def func_two():\n    return 2\n")
    assert base.get_functions() is table
    assert list(table) == ["one"]
    assert not library.loaded("two")


def test_empty_library_gives_empty_table(library):
    assert library.base.get_functions() == {}
    assert library.base.get_names() == []


@pytest.mark.parametrize(
    ("modules", "key", "culprit"),
    [
        pytest.param(
            {"one.py": "def func_sum(x):\n    return x\n", "two.py": "def func_sum(x):\n    return x\n"},
            "sum",
            ("two", "func_sum"),
            id="two modules",
        ),
        pytest.param(
            {"one.py": "def func_x():\n    return 1\n\ndef func_func_x():\n    return 2\n"},
            "x",
            ("one", "func_func_x"),
            id="one module, func_ twice",
        ),
    ],
)
def test_duplicate_names_refused_until_the_cause_is_gone(library, modules, key, culprit):
    for name, source in modules.items():
        library.write(name, source)
    base = library.base
    for call in (base.get_functions, base.get_functions, base.get_names):
        with pytest.raises(ValueError, match="^Duplicate function name: ") as excinfo:
            call()
        assert str(excinfo.value) == f"Duplicate function name: {key}."

    # Imported modules are not run again, so the cause goes from the module.
    module_name, member = culprit
    delattr(sys.modules[f"{library.package}.{module_name}"], member)
    table = base.get_functions()
    assert list(table) == [key]
    assert base.get_functions() is table
    assert base.get_names() == [key]


def test_failing_module_raises_on_every_call_and_is_retried(library):
    library.write("good.py", "def func_good():\n    return 1\n")
    library.write(
        "worse.py",
        """
        raise LookupError("missing dependency")
        """,
    )
    base = library.base
    for call in (base.get_functions, base.get_functions, base.get_names):
        with pytest.raises(LookupError, match="missing dependency"):
            call()
        assert not library.loaded("worse")

    library.write("worse.py", "def func_worse():\n    return 2\n")
    table = base.get_functions()
    assert list(table) == ["good", "worse"]
    assert base.get_names() == ["good", "worse"]


def test_importing_the_package_loads_no_function_module():
    result = run_child(
        """
        import sys
        import zentrim.sdk.engines.expression
        from zentrim.sdk.engines.expression import interpreter
        interpreter.parse_expression("sum([1, 2]) + x")
        interpreter.tokenize_expression("upper('a') if b else c")
        prefix = "zentrim.sdk.engines.expression.functions."
        print(prefix + "base" in sys.modules)
        print(sorted(
            name for name in sys.modules
            if name.startswith(prefix) and not name[len(prefix):].startswith(("_", "base"))
        ))
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split("\n")[:2] == ["True", "[]"]
