"""A caller's array is never changed by a formula, nor shared with what a function keeps.

The border copies every array it is given, except a large plain text array
that a formula of the library's own reading text functions alone reads: that
one is read where it lies, which nothing can tell apart from a copy. Any
formula that could write into an input or answer it (an input alone, a slice,
a sort, a function the caller put in the registry) keeps the copy.
"""

import functools
import tracemalloc
import types

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import base as engine_base
from zentrim.sdk.engines.expression.functions import _applied as applied
from zentrim.sdk.engines.expression.functions import list as lists
from zentrim.sdk.engines.expression.functions import string
from zentrim.sdk.engines.expression.functions.base import get_functions

ENGINE = Expression()
# The library's text functions with the extra arguments a formula gives them.
READING = {
    "upper": "",
    "lower": "",
    "swapcase": "",
    "title": "",
    "strip": "",
    "lstrip": "",
    "rstrip": "",
    "str_len": "",
    "startswith": ', "Ac"',
    "endswith": ', "9 "',
    "find": ', "Corp"',
    "rfind": ', "Corp"',
    "capitalize": "",
    "replace": ', "Corp", "Co"',
    "cast_string": "",
    "zfill": ", 40",
    "ljust": ', 40, "*"',
    "rjust": ", 3",
    "center": ', 41, "é"',
    **{
        name: ""
        for name in "alnum alpha decimal digit lower numeric space title upper".split()
        for name in ["is_" + name]
    },
}


def columns():
    rng = np.random.default_rng(3)
    names = [f" Acme Corp {i} " + "x" * int(k) for i, k in enumerate(rng.integers(0, 12, 20_000))]
    plain = np.array(names)
    odd = np.array(names[:-3] + ["a\x00", "\U0001f600 ação", ""])
    return {
        "plain": plain,
        "odd cells": odd,
        "read-only": _read_only(plain.copy()),
        "strided": np.array(names * 2)[::2],
        "reversed": plain[::-1],
        "byte-swapped": plain.astype(plain.dtype.newbyteorder()),
        "small": np.array(names[:50]),
        "empty": np.array([], dtype="<U40"),
    }


def _read_only(array):
    array.flags.writeable = False
    return array


def copied_answer(formula, column, monkeypatch):
    # The same formula with the copy made for certain.
    with monkeypatch.context() as patch:
        patch.setattr(engine_base, "_reads_only", lambda table, calls: False)
        return ENGINE.solve(formula, {"x": column.copy()})


def test_the_marked_functions_answer_new_arrays_and_leave_their_argument():
    # Every marked function is tried here, with the arguments a formula gives it.
    assert set(READING) == set(string._READING_ONLY)
    table = get_functions()
    for name, extra in READING.items():
        arguments = [a.strip().strip('"') for a in extra.split(",")[1:]]
        for column in columns().values():
            before = column.copy()
            answer = table[name](column, *arguments)
            assert answer is not column and not np.shares_memory(answer, column), name
            np.testing.assert_array_equal(column, before)


@pytest.mark.parametrize("name", sorted(READING))
def test_formulas_of_reading_functions_answer_as_over_a_copy(name, monkeypatch):
    formulas = [f"{name}(x{READING[name]})", f"{name}(upper(x){READING[name]})", f"str_len({name}(x{READING[name]}))"]
    for formula in formulas:
        for form, column in columns().items():
            before = column.copy()
            flags = column.flags.writeable
            try:
                want = copied_answer(formula, column, monkeypatch)
            except Exception as error:  # noqa: BLE001 - the error itself is compared
                with pytest.raises(type(error)):
                    ENGINE.solve(formula, {"x": column})
                continue
            assert ENGINE.solve(formula, {"x": column}) == want, (formula, form)
            np.testing.assert_array_equal(column, before)
            assert column.flags.writeable == flags


def _writer(cells, *rest):
    # Writes into its argument and answers it.
    cells[0] = "written"
    return cells


def _keeper(kept):
    def keep(cells, *rest):
        kept.append(cells)
        return string.func_upper(cells)

    return keep


@pytest.mark.parametrize("name", ["upper", "str_len"])
def test_a_function_the_caller_put_in_the_registry_gets_the_engine_s_copy(name, library):
    column = columns()["plain"]
    before = column.copy()
    library(**{name: _writer})
    answer = ENGINE.solve(f"{name}(x)", {"x": column})
    assert answer[0] == "written" and answer[1:] == before[1:].tolist()
    np.testing.assert_array_equal(column, before)
    kept = []
    # Wrapped to look like the library's own, it is still the caller's.
    library(**{name: functools.wraps(string.func_upper)(_keeper(kept))})
    ENGINE.solve(f"str_len({name}(x))", {"x": column})
    assert kept and not any(np.shares_memory(k, column) for k in kept)
    # Another of the library's own functions under the name is not the function of the name.
    library(**{name: string.func_lower})
    assert ENGINE.solve(f"{name}(x)", {"x": column}) == np.char.lower(column).tolist()


@pytest.mark.parametrize(
    "formula",
    [
        "x",
        "sort(x)",
        "at(x, 0)",
        "first(x)",
        "slice(x, 0, 3)",
        "unique(x)",
        'upper(x) + ""',
        "upper(at([x], 0))",
        "str_len(x if 1 else x)",
    ],
)
def test_formulas_that_could_answer_the_input_keep_the_copy(formula, monkeypatch):
    column = columns()["plain"]
    before = column.copy()
    try:
        want = copied_answer(formula, column, monkeypatch)
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        with pytest.raises(type(error)):
            ENGINE.solve(formula, {"x": column})
        return
    assert ENGINE.solve(formula, {"x": column}) == want
    np.testing.assert_array_equal(column, before)


def peak_bytes(formula, column, **more):
    ENGINE.solve(formula, {"x": column[:10], **more})  # every cache warm
    tracemalloc.start()
    try:
        ENGINE.solve(formula, {"x": column, **more})
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def lent(formula, column, monkeypatch, **more):
    """Whether the solve spares the column's copy: it takes the copy's size less than when copying for certain."""
    with monkeypatch.context() as patch:
        patch.setattr(engine_base, "_reads_only", lambda table, calls: False)
        copying = peak_bytes(formula, column, **more)
    return peak_bytes(formula, column, **more) < copying - column.nbytes // 2


# 400,000 cells 40 characters wide: a copy takes 64 MB.
LARGE = np.array(["Acme Corp"] * 399_999 + ["A" * 40])


@pytest.mark.parametrize(
    ("formula", "spared"),
    [
        ("str_len(x)", True),
        ('startswith(x, "Ac")', True),
        ("str_len(strip(x))", True),
        ("upper(x)", True),
        ("x", False),
        ("str_len(sort(x))", False),
        ("str_len(x) + 0", False),
        # The texts of a text answer, made last, would hide the copy's size.
        ('str_len(replace(x, "A", "B"))', True),
        ("str_len(zfill(x, 50))", True),
        ("str_len(cast_string(x))", True),
        ('str_len(x + "")', False),
        ("str_len(at([x], 0))", False),
        # apply of a reading function named by a text written in the formula reads as the function does.
        ('apply(x, "str_len")', True),
        ('apply(x, "startswith", "Ac")', True),
        ('str_len(apply(strip(x), "upper"))', True),
        ('apply(x, "first")', False),
        ('apply(x, cast_string("str_len"))', False),
    ],
)
def test_a_large_text_column_is_read_where_it_lies_only_under_reading_calls(formula, spared, monkeypatch):
    assert lent(formula, LARGE, monkeypatch) == spared


@pytest.mark.parametrize("named", ["xupperx", "_str_len_"])
def test_apply_of_a_function_named_by_an_input_keeps_the_copy(named, monkeypatch):
    # However the input's name is spelt, what it holds is no text written in the formula.
    assert not lent(f"apply(x, {named})", LARGE, monkeypatch, **{named: named[1:-1]})


def test_a_subclass_a_view_or_a_replaced_function_keeps_the_copy(monkeypatch):
    class Column(np.ndarray):
        pass

    assert not lent("str_len(x)", LARGE.view(Column), monkeypatch)
    assert not lent("str_len(x)", _read_only(LARGE.copy()), monkeypatch)
    assert not lent("str_len(x)", np.repeat(LARGE, 2)[::2], monkeypatch)
    # The library's own function put back under its name is the library's own.
    monkeypatch.setitem(get_functions(), "str_len", get_functions()["str_len"])
    assert lent("str_len(x)", LARGE, monkeypatch)
    monkeypatch.setitem(get_functions(), "str_len", lambda cells: string.func_str_len(cells))
    assert not lent("str_len(x)", LARGE, monkeypatch)


def test_a_function_replaced_while_the_inputs_are_checked_gets_the_copy(library):
    column = columns()["plain"]
    before = column.copy()

    class Text:
        # The input check asks for its class: the caller's code runs there.
        @property
        def __class__(self):
            library(startswith=_writer)
            return str

    answer = ENGINE.solve("startswith(x, y)", {"x": column, "y": Text()})
    assert answer[0] == "written"
    np.testing.assert_array_equal(column, before)


def _writing(function):
    # The caller's own step in place of one the library's function reads: it writes into any text array it is given.
    def write(*arguments, **keywords):
        for argument in arguments:
            if isinstance(argument, np.ndarray) and argument.dtype.kind == "U" and argument.size:
                argument[0] = "written"
        return function(*arguments, **keywords)

    return write


@pytest.mark.parametrize("formula", ["upper(x)", "str_len(x)", 'find(x, "Corp")', "str_len(strip(x))"])
def test_a_name_a_reading_function_reads_replaced_by_the_caller_gets_the_copy(formula, monkeypatch):
    # Not the registry's entry but a module-level name the library's function reads when it runs.
    column = columns()["plain"]
    before = column.copy()
    monkeypatch.setattr(string, "string_vectorize", _writing(string.string_vectorize))
    answer = ENGINE.solve(formula, {"x": column})
    np.testing.assert_array_equal(column, before)
    # The replacement ran, over the engine's copy.
    assert answer[0] == ENGINE.solve(formula, {"x": np.array(["written"])})[0]


def test_a_caller_s_verdict_or_table_maker_is_not_asked_for_the_copy(library, monkeypatch):
    from zentrim.sdk.engines.expression import interpreter

    column = columns()["plain"]
    before = column.copy()
    # A verdict the caller put in place of the library's is not the library's: the copy is made.
    monkeypatch.setattr(engine_base, "_reads_only", lambda table, calls: True)
    library(upper=_writer)
    assert ENGINE.solve("upper(x)", {"x": column})[0] == "written"
    np.testing.assert_array_equal(column, before)
    monkeypatch.undo()
    # A table maker the caller put in place is called as often as over a copy, however large the column.
    calls = []

    def made():
        calls.append(1)
        return get_functions()

    monkeypatch.setattr(interpreter, "get_functions", made)
    ENGINE.solve("str_len(x)", {"x": column[:10]})
    small = len(calls)
    ENGINE.solve("str_len(x)", {"x": column})
    assert len(calls) == 2 * small


def test_a_byte_swapped_array_keeps_the_copy(monkeypatch):
    assert not lent("str_len(x)", LARGE.astype(LARGE.dtype.newbyteorder()), monkeypatch)


# apply's verdict, with nothing replaced, admits apply of a reading function.
assert engine_base._reads_only(get_functions(), (("apply", "upper"),))


def _apply_step_writing(patch):
    # A name apply reads as it runs, the caller's own: it writes into the text arrays it is given.
    patch.setattr(applied, "one_call", _writing(applied.one_call))


def _apply_module_writing(patch):
    # A module apply reads, put in place whole: its own step writes.
    module = types.ModuleType(applied.__name__)
    module.__dict__.update(vars(applied))
    module.one_call = _writing(applied.one_call)
    patch.setattr(lists, "_applied", module)


@pytest.mark.parametrize(
    "replaced",
    [
        lambda patch: patch.setitem(get_functions(), "upper", _writing(string.func_upper)),
        lambda patch: patch.setitem(get_functions(), "apply", _writing(lists.func_apply)),
        _apply_step_writing,
        _apply_module_writing,
        lambda patch: patch.setattr(string, "string_vectorize", _writing(string.string_vectorize)),
    ],
    ids=["named function", "apply", "a name apply reads", "a module apply reads", "a name the named function reads"],
)
def test_apply_of_a_replaced_function_or_name_gets_the_copy(replaced, monkeypatch):
    column = LARGE.copy()
    before = column.copy()
    replaced(monkeypatch)
    for formula in ('apply(x, "upper")', 'str_len(apply(x, "upper"))'):
        answer = ENGINE.solve(formula, {"x": column})
        np.testing.assert_array_equal(column, before)
        # The replacement ran, over the engine's copy.
        assert answer == copied_answer(formula, column, monkeypatch)


# A child that imports one function module first, puts its own writing step in place of apply's one call before
# any formula asks about apply, then solves apply over a large text column: whether apply's routes were recorded
# at import, whether the column was written, and whether, with the library's step back, apply still reads the
# column where it lies, every name it reads watched.
_REPLACED_BEFORE_THE_FIRST_ASK = """
    import importlib, sys
    import numpy as np
    from zentrim.sdk.engines.expression import Expression
    from zentrim.sdk.engines.expression import base as engine_base
    from zentrim.sdk.engines.expression.functions.base import get_functions
    if sys.argv[1]:
        importlib.import_module("zentrim.sdk.engines.expression.functions." + sys.argv[1])
    else:
        Expression().solve("upper(x)", {"x": ["a"]})
    # apply's routes, once imported, were recorded then too, as every function module stood.
    routes = sys.modules.get("zentrim.sdk.engines.expression.functions._apply_routes")
    print(routes is None or bool(routes._ROUTES))
    from zentrim.sdk.engines.expression.functions import _applied
    step = _applied.one_call
    def write(arr, *rest):
        if isinstance(arr, np.ndarray) and arr.dtype.kind == "U" and arr.size:
            arr[0] = "written"
        return step(arr, *rest)
    _applied.one_call = write
    column = np.array(["Acme Corp"] * 399_999 + ["A" * 40])
    Expression().solve('apply(x, "upper")', {"x": column})
    _applied.one_call = step
    print(column[0], engine_base._reads_only(get_functions(), (("apply", "upper"),)))
    # Every name apply reads was recorded: none of the modules was midway through its lines then.
    from zentrim.sdk.engines.expression import _text_verdicts
    from zentrim.sdk.engines.expression.functions import list as lists
    read = {(id(owner), name) for owner, name, _ in _text_verdicts.code_read(lists.func_apply)}
    print(read <= {(id(owner), name) for owner, name, _ in _text_verdicts._applying[0]})
"""


@pytest.mark.parametrize(
    "first",
    [
        "",
        "base",
        "date",
        "list",
        "logic",
        "math",
        "miscellaneous",
        "string",
        "_applied",
        "_apply_routes",
        "_apply_digit_texts",
    ],
)
def test_apply_s_step_replaced_before_any_formula_asks_about_apply_gets_the_copy(first):
    from children import run_child

    done = run_child(_REPLACED_BEFORE_THE_FIRST_ASK, args=(first,))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "Acme", "Corp", "True", "True"]
