import functools
import inspect
import keyword
import math
import sys
import textwrap
import types

import numpy as np
import pandas as pd
import pytest

from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.expression.functions import base
from zentrim.sdk.engines.expression.functions.base import (
    _check_arguments,
    float_vectorize,
    get_functions,
    get_names,
    string_vectorize,
    vectorize,
)
from comparisons import assert_same, assert_same_outcome, outcome
from children import run_child

MISSING_VALUE = "missing 1 required positional argument: 'value'"


# --------------------------------------------------------------- comparisons
# --------------------------------------------------------- argument counts
def no_params():
    return "called"


def one(a):
    return ("one", a)


def with_default(a, b=None):
    return ("with_default", a, b)


def only_args(*args):
    return ("only_args", args)


def only_kwargs(**kwargs):
    return ("only_kwargs", kwargs)


def everything(a, b=None, *args, **kwargs):
    return ("everything", a, b, args, kwargs)


def both_catch_alls(*args, **kwargs):
    return ("both", args, kwargs)


COUNT_CASES = [
    (no_params, (1,), {}, "no_params takes 0 arguments but 1 was given."),
    (no_params, (), {}, MISSING_VALUE),
    (one, (1,), {}, ("one", 1)),
    (one, (1, 1), {}, "one takes 1 arguments but 2 was given."),
    (one, (1,), {"b": 1}, "one takes 1 arguments but 2 was given."),
    (one, (), {"a": 1}, MISSING_VALUE),
    (one, (), {"a": 1, "b": 1}, MISSING_VALUE),
    (with_default, (1,), {}, ("with_default", 1, None)),
    (with_default, (1, 2), {}, ("with_default", 1, 2)),
    (with_default, (1,), {"b": 2}, ("with_default", 1, 2)),
    (with_default, (1, 2, 3), {}, "with_default takes 2 arguments but 3 was given."),
    (with_default, (1,), {"b": 2, "c": 3}, "with_default takes 2 arguments but 3 was given."),
    (with_default, (1,), {"c": 2}, "got an unexpected keyword argument 'c'"),
    (with_default, (), {}, MISSING_VALUE),
    (with_default, (), {"a": 1, "b": 2}, MISSING_VALUE),
    (with_default, (), {"a": 1, "b": 2, "c": 3}, MISSING_VALUE),
    (only_args, (1,), {}, ("only_args", (1,))),
    (only_args, (1, 2), {}, ("only_args", (1, 2))),
    (only_args, (), {}, MISSING_VALUE),
    (only_args, (), {"a": 1}, MISSING_VALUE),
    (only_args, (1,), {"b": 2}, "only_args got an unexpected keyword argument."),
    (only_kwargs, (), {}, MISSING_VALUE),
    (only_kwargs, (), {"a": 1}, MISSING_VALUE),
    (only_kwargs, (), {"a": 1, "b": 2}, MISSING_VALUE),
    (only_kwargs, (1,), {}, "only_kwargs takes 0 arguments but 1 was given."),
    (only_kwargs, (1,), {"b": 2}, "only_kwargs takes 0 arguments but 1 was given."),
    (everything, (1,), {}, ("everything", 1, None, (), {})),
    (everything, (1, 2), {}, ("everything", 1, 2, (), {})),
    (everything, (1, 2, 3), {}, ("everything", 1, 2, (3,), {})),
    (everything, (1, 2, 3), {"d": 4}, ("everything", 1, 2, (3,), {"d": 4})),
    (everything, (1, 2), {"c": 3, "d": 4}, ("everything", 1, 2, (), {"c": 3, "d": 4})),
    (everything, (1,), {"b": 2, "c": 3, "d": 4}, ("everything", 1, 2, (), {"c": 3, "d": 4})),
    (everything, (), {"a": 1, "b": 2, "c": 3, "d": 4}, MISSING_VALUE),
    (everything, (), {}, MISSING_VALUE),
    (both_catch_alls, (1,), {}, ("both", (1,), {})),
    (both_catch_alls, (1, 2), {}, ("both", (1, 2), {})),
    (both_catch_alls, (1,), {"b": 2}, ("both", (1,), {"b": 2})),
    (both_catch_alls, (), {"a": 1, "b": 2}, MISSING_VALUE),
    (both_catch_alls, (), {}, MISSING_VALUE),
]


@pytest.mark.parametrize("func, args, kwargs, outcome", COUNT_CASES)
def test_count_check_of_lifted_calls(func, args, kwargs, outcome):
    check_count(func, args, kwargs, outcome)


@pytest.fixture
def keyword_test_of_its_own():
    """The lifting bound with a keyword test that is no set's membership (every declaration then read
    through the introspection), and bound back with the module's own objects after."""
    objects = {
        "array": np.array,
        "isnan": np.isnan,
        "isinf": np.isinf,
        "float64": np.float64,
        "ndarray": np.ndarray,
        "to_numeric": base._to_numeric,
        "date_classes": (Date, DateTime),
        "signature": inspect.signature,
        "parameter": inspect.Parameter,
        "iskeyword": keyword.iskeyword,
        "limit": base._size_limit.limit,
        "refuse": base._size_limit.refuse,
        "allowed": base._size_limit.allowed,
        "given": base._given_data.is_given,
        "hold": base._held_bytes.hold,
        "uneven": base._uneven_texts,
        "number_reading": base._evaluation.take_number_reading,
    }
    base._native.bind_lifting(dict(objects, iskeyword=lambda name: keyword.iskeyword(name)))
    yield
    base._native.bind_lifting(objects)


@pytest.mark.parametrize("func, args, kwargs, outcome", COUNT_CASES)
def test_count_check_under_a_keyword_test_of_its_own(keyword_test_of_its_own, func, args, kwargs, outcome):
    check_count(func, args, kwargs, outcome)


def check_count(func, args, kwargs, outcome):
    lifted = vectorize(func)
    if isinstance(outcome, str):
        with pytest.raises(TypeError) as caught:
            lifted(*args, **kwargs)
        if outcome.startswith(func.__name__):
            assert str(caught.value) == outcome
        else:
            assert outcome in str(caught.value)
    else:
        assert lifted(*args, **kwargs) == outcome


def func_get_year(value):
    return value


def test_count_message_names_the_implementation_not_the_wrapper():
    lifted = vectorize(func_get_year)
    with pytest.raises(TypeError, match=r"^func_get_year takes 1 arguments but 2 was given\.$"):
        lifted("20230704", 2)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((with_default,), {}, "with_default takes 2 arguments but 0 was given."),
        ((with_default, 1, 2, 3), {}, "with_default takes 2 arguments but 3 was given."),
        ((only_kwargs, 1), {"k": 2}, "only_kwargs takes 0 arguments but 1 was given."),
        ((only_args,), {"k": 2}, "only_args got an unexpected keyword argument."),
    ],
)
def test_check_arguments_directly(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        _check_arguments(*args, **kwargs)
    assert str(caught.value) == message


def test_check_arguments_accepts_fitting_calls_and_keeps_nothing():
    assert _check_arguments(with_default, 1) is None
    assert _check_arguments(only_kwargs, k=1) is None
    assert _check_arguments(both_catch_alls) is None

    def array_default(a, w=np.array([1, 2])):  # noqa: B008 - an array default is the case under test
        return a

    # A default with no single truth value still counts as a default.
    assert _check_arguments(array_default, 1, 2) is None
    with pytest.raises(IndexError):
        _check_arguments()


def test_check_arguments_reads_the_signature_on_every_call():
    def f(a):
        return a

    lifted = vectorize(f)
    assert lifted(1) == 1
    f.__signature__ = inspect.Signature(
        [
            inspect.Parameter("a", inspect.Parameter.POSITIONAL_OR_KEYWORD),
            inspect.Parameter("b", inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ]
    )
    with pytest.raises(TypeError, match="f takes 2 arguments but 1 was given."):
        lifted(1)


# ------------------------------------------ declarations read off the code
# The check reads a plain function's declaration from its code and defaults;
# every other callable, and a function carrying an attribute that redirects
# the host's signature introspection, goes through that introspection. Both
# routes must give the same verdicts and messages.
def reference_check(func, *args, **kwargs):
    """The check written in Python over ``inspect.signature``."""
    parameters = inspect.signature(func).parameters
    received = len(args) + len(kwargs)
    declared, optional = len(parameters), 0
    has_args = has_kwargs = False
    for parameter in parameters.values():
        if parameter.kind is inspect.Parameter.VAR_POSITIONAL:
            declared, has_args = declared - 1, True
        if parameter.kind is inspect.Parameter.VAR_KEYWORD:
            declared, has_kwargs = declared - 1, True
        if parameter.default is not inspect.Parameter.empty:
            declared, optional = declared - 1, optional + 1
    name = func.__code__.co_name
    given = received
    if not has_args and not has_kwargs:
        fits = declared <= received <= declared + optional
    elif has_args and not has_kwargs:
        if kwargs:
            raise TypeError(f"{name} got an unexpected keyword argument.")
        fits = received >= declared
    elif has_kwargs and not has_args:
        fits, given = received >= declared and not args, len(args)
    else:
        fits = received >= declared
    if not fits:
        raise TypeError(f"{name} takes {declared + optional} arguments but {given} was given.")


def twin(func, **attributes):
    """A second function object over the same code and defaults, with ``attributes`` set on it."""
    copy = types.FunctionType(func.__code__, func.__globals__, func.__name__, func.__defaults__, func.__closure__)
    copy.__kwdefaults__ = func.__kwdefaults__
    for name, value in attributes.items():
        setattr(copy, name, value)
    return copy


def sig_none():
    pass


def sig_required(a, b):
    pass


def sig_optional(a, b=None, c=0):
    pass


def sig_array_defaults(a, w=np.array([1, 2]), *, m=np.array([[1.0]])):  # noqa: B008 - array defaults under test
    pass


def sig_positional_only(a, /, b, c=None):
    pass


def sig_positional_only_defaults(a=1, b=2, /):
    pass


def sig_keyword_only(a, *, k):
    pass


def sig_keyword_only_default(a, *, k=None, m=0):
    pass


def sig_args(a, *args):
    pass


def sig_args_keyword_only(*args, k=1):
    pass


def sig_kwargs(a, b=None, **kwargs):
    pass


def sig_keyword_only_kwargs(a, *, k, **kwargs):
    pass


def sig_everything(a, /, b=2, *args, k, m=3, **kwargs):
    pass


def sig_annotated(a: int, b: "str" = "x", *, k: float = 1.0) -> float:
    pass


async def sig_coroutine(a, b=1):
    pass


def sig_closure(a, b=None, *rest):
    # `a` lives in a cell: captured by the inner function.
    def inner():
        return a

    return inner


sig_lambda = lambda a, b=None: a  # noqa: E731

SHAPES = [
    sig_none,
    sig_required,
    sig_optional,
    sig_array_defaults,
    sig_positional_only,
    sig_positional_only_defaults,
    sig_keyword_only,
    sig_keyword_only_default,
    sig_args,
    sig_args_keyword_only,
    sig_kwargs,
    sig_keyword_only_kwargs,
    sig_everything,
    sig_annotated,
    sig_coroutine,
    sig_closure,
    sig_lambda,
    no_params,
    one,
    with_default,
    only_args,
    only_kwargs,
    everything,
    both_catch_alls,
]
CALLS = [
    (args, kwargs)
    for args in [(), (1,), (1, 2), (1, 2, 3), (1, 2, 3, 4)]
    for kwargs in [{}, {"k": 1}, {"k": 1, "z": 2}, {"a": 1, "b": 2, "c": 3}]
]


@pytest.mark.parametrize("func", SHAPES, ids=lambda f: f.__code__.co_name)
def test_code_route_matches_the_introspection_route(func):
    routes = {
        "signature set": twin(func, __signature__=inspect.signature(func)),
        "signature none": twin(func, __signature__=None),
        "wrapped twin": twin(func, __wrapped__=func),
    }
    for args, kwargs in CALLS:
        want = outcome(reference_check, func, *args, **kwargs)
        assert outcome(_check_arguments, func, *args, **kwargs) == want, (args, kwargs)
        for route, other in routes.items():
            assert outcome(_check_arguments, other, *args, **kwargs) == want, (route, args, kwargs)


def with_code(func, **changes):
    return types.FunctionType(func.__code__.replace(**changes), {}, "made")


def with_attributes(func=sig_optional, **attributes):
    return twin(func, **attributes)


class CallableObject:
    def __call__(self, value, option=None):
        return value


class ShortTuple(tuple):
    def __len__(self):
        return 0


class FixedDefaults(dict):
    def get(self, key, default=None):
        return 7


class RefusingAnnotations(dict):
    def __len__(self):
        raise RuntimeError("no length")


def odd_declarations():
    """Functions whose declaration the code alone does not settle the way the introspection does."""
    cases = {
        "repeated name": with_code(sig_required, co_varnames=("a", "a")),
        "keyword as name": with_code(sig_required, co_varnames=("a", "class")),
        "keyword as positional-only name": with_code(sig_required, co_varnames=("class", "b"), co_posonlyargcount=1),
        "implicit name": with_code(sig_required, co_varnames=(".0", "b")),
        "implicit keyword-only name": with_code(sig_keyword_only, co_varnames=("a", ".0")),
        "not an identifier": with_code(sig_required, co_varnames=("a", "b-c")),
        "more defaults than parameters": with_attributes(sig_optional, __defaults__=(1, 2, 3, 4, 5)),
        "empty marker as default": with_attributes(sig_optional, __defaults__=(inspect.Parameter.empty, 0)),
        "empty marker as keyword default": with_attributes(
            sig_keyword_only_default, __kwdefaults__={"k": inspect.Parameter.empty}
        ),
        "empty defaults": with_attributes(sig_optional, __defaults__=()),
        "tuple subclass defaults": with_attributes(sig_optional, __defaults__=ShortTuple((1, 2))),
        "dict subclass keyword defaults": with_attributes(sig_keyword_only, __kwdefaults__=FixedDefaults()),
        "text signature": with_attributes(__text_signature__="(a, b=1, *args)"),
        "empty text signature": with_attributes(__text_signature__=""),
        "wrapped other": with_attributes(__wrapped__=sig_everything),
        "differing signature": with_attributes(__signature__=inspect.signature(sig_args)),
        "partial method": with_attributes(_partialmethod=functools.partialmethod(sig_required, 1)),
        "later partial method name": with_attributes(__partialmethod__=functools.partialmethod(sig_required, 1)),
        "refusing annotations": with_attributes(__annotations__=RefusingAnnotations(a=int)),
        "annotation keyed by a number": with_attributes(__annotations__={1: int}),
        "unrelated attribute": with_attributes(tag="x"),
        "partial": functools.partial(sig_optional, 1),
        "bound method": CallableObject().__call__,
        "builtin": len,
        "callable object": CallableObject(),
    }
    looped = twin(sig_optional)
    looped.__wrapped__ = looped
    cases["wrapper loop"] = looped
    return cases


@pytest.mark.parametrize("name", list(odd_declarations()))
def test_odd_declarations_are_checked_as_the_introspection_reads_them(name):
    func = odd_declarations()[name]
    for args, kwargs in CALLS:
        assert outcome(_check_arguments, func, *args, **kwargs) == outcome(reference_check, func, *args, **kwargs), (
            args,
            kwargs,
        )


MEDDLING = textwrap.dedent(
    """
    def meddler(on_compare, like):
        class Meddler:
            def __hash__(self):
                return hash(like)

            def __eq__(self, other):
                on_compare()
                return False

        return Meddler()


    def meddling_defaults():
        def target(a, *, k):
            return a

        target.__kwdefaults__ = {meddler(lambda: setattr(target, "__kwdefaults__", {"k": None}), "k"): 1}
        return target


    def meddling_attributes():
        def target(a, b=None):
            return a

        target.__dict__ = {meddler(lambda: setattr(target, "__dict__", {}), "__wrapped__"): 1}
        return target
    """
)


@pytest.mark.parametrize("maker", ["meddling_defaults", "meddling_attributes"])
def test_what_is_replaced_during_its_own_lookup_is_read_as_it_was(maker):
    # A key that compares equal by its own code can replace the dict being
    # looked into in the middle of the lookup; that dict must outlive it, and
    # the verdict is the one for the dict as it was. The check runs in a child
    # whose allocator poisons freed memory, so that a read of the replaced
    # dict would not pass unseen.
    calls = [((1,), {}), ((1,), {"k": 2}), ((1, 2), {}), ((1, 2, 3), {})]
    namespace = {}
    exec(MEDDLING, namespace)
    want = [outcome(reference_check, namespace[maker](), *args, **kwargs) for args, kwargs in calls]
    assert {"fits" if w.error is None else w.error[0] for w in want} == {"fits", TypeError}
    script = MEDDLING + textwrap.dedent(
        f"""
        from zentrim.sdk.engines.expression.functions.base import _check_arguments
        for args, kwargs in {calls!r}:
            try:
                print(repr(("fits", _check_arguments({maker}(), *args, **kwargs))))
            except TypeError as error:
                print(repr(("TypeError", str(error))))
        """
    )
    done = run_child(script, env={"PYTHONMALLOC": "debug"})
    assert done.returncode == 0, done.stderr[-2000:]
    expected = [repr(("fits", None) if w.error is None else (w.error[0].__name__, w.error[1])) for w in want]
    assert done.stdout.splitlines() == expected


def test_replaced_code_and_defaults_are_checked_on_the_next_call():
    def target(a):
        return a

    def other(a, b, c=None):
        return (a, b, c)

    def keyword_only(a, *, k):
        return (a, k)

    lifted = vectorize(target)
    assert lifted(1) == 1
    target.__defaults__ = (5,)
    assert _check_arguments(target) is None
    with pytest.raises(TypeError, match=r"^target takes 1 arguments but 2 was given\.$"):
        lifted(1, 2)
    # The message names the code now in place.
    target.__code__ = other.__code__
    with pytest.raises(TypeError, match=r"^other takes 3 arguments but 1 was given\.$"):
        lifted(1)
    assert lifted(1, 2) == (1, 2, 5)
    target.__defaults__ = None
    with pytest.raises(TypeError, match=r"^other takes 3 arguments but 2 was given\.$"):
        lifted(1, 2)
    target.__code__ = keyword_only.__code__
    with pytest.raises(TypeError, match=r"^keyword_only takes 2 arguments but 1 was given\.$"):
        lifted(1)
    target.__kwdefaults__ = {"k": 0}
    assert lifted(1) == (1, 0)


def test_a_signature_that_differs_from_the_code_is_what_counts_while_set():
    def target(a, b):
        return (a, b)

    lifted = vectorize(target)
    target.__signature__ = inspect.Signature([inspect.Parameter("a", inspect.Parameter.POSITIONAL_OR_KEYWORD)])
    with pytest.raises(TypeError, match=r"^target takes 1 arguments but 2 was given\.$"):
        lifted(1, 2)
    assert _check_arguments(target, 1) is None
    del target.__signature__
    with pytest.raises(TypeError, match=r"^target takes 2 arguments but 1 was given\.$"):
        lifted(1)
    assert lifted(1, 2) == (1, 2)


def introspection_calls(call):
    """Names of the functions of the ``inspect`` module that ``call`` runs."""
    seen = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_filename == inspect.__file__:
            seen.append(frame.f_code.co_name)

    previous = sys.getprofile()
    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(previous)
    return seen


@pytest.mark.skipif(sys.version_info >= (3, 14), reason="plain functions keep to the introspection there")
@pytest.mark.parametrize("func", SHAPES, ids=lambda f: f.__code__.co_name)
def test_plain_functions_are_checked_without_the_introspection(func):
    # The comparison above is only worth its name while plain functions
    # really take the code route.
    outcome(_check_arguments, func, 1)
    assert introspection_calls(lambda: outcome(_check_arguments, func, 1)) == []
    assert "signature" in introspection_calls(lambda: outcome(_check_arguments, twin(func, __signature__=None), 1))


# ------------------------------------------------------------ the wrapper
def test_wrapper_is_a_plain_function_that_copies_nothing():
    lifted = vectorize(func_get_year)
    assert inspect.isfunction(lifted)
    assert lifted.__name__ == "wrapper"
    assert lifted.__qualname__ == "vectorize.<locals>.wrapper"
    assert lifted.__doc__ is None
    assert not hasattr(lifted, "__wrapped__")
    parameters = inspect.signature(lifted).parameters
    assert list(parameters) == ["value", "args", "kwargs"]
    kinds = [p.kind for p in parameters.values()]
    assert kinds == [
        inspect.Parameter.POSITIONAL_OR_KEYWORD,
        inspect.Parameter.VAR_POSITIONAL,
        inspect.Parameter.VAR_KEYWORD,
    ]
    assert inspect.signature(vectorize).parameters["func"].annotation is not inspect.Parameter.empty


# ------------------------------------------------------- element-wise walk
class Recorder:
    def __init__(self, result=lambda value, *args, **kwargs: value):
        self.calls = []
        self.result = result

    def __call__(self, value, *args, **kwargs):
        self.calls.append((value, args, kwargs))
        return self.result(value, *args, **kwargs)


def recording(result=None):
    """A lifted function that records its calls (the count check passes any call)."""
    recorder = Recorder() if result is None else Recorder(result)

    def func(value, *args, **kwargs):
        return recorder(value, *args, **kwargs)

    return vectorize(func), recorder.calls


def multiply(x, factor=2):
    return x * factor


def test_scalars_pass_straight_through_and_keywords_reach_every_call():
    lifted = vectorize(multiply)
    assert lifted(3) == 6
    result = lifted(np.array([1, 2, 3]), factor=3)
    assert_same(result, np.array([3, 6, 9]))


@pytest.mark.parametrize("value", [5, 2.5, "text", None, True, (1, 2), {"a": 1}, np.int64(3), Date(2023, 7, 4)])
def test_values_that_are_no_array_are_handed_over_once_whole(value):
    lifted, calls = recording(lambda v, *a, **k: ("seen", v))
    result = lifted(value, 7, k=8)
    assert result == ("seen", value)
    assert len(calls) == 1 and calls[0][0] is value and calls[0][1:] == ((7,), {"k": 8})


def whole(answer):
    """A whole-array implementation answering `answer` in every cell (None: hands the array back to the cells)."""
    return lambda value, args, kwargs: None if answer is None else np.full(value.shape, answer)


# Bindings made in turn for one per-cell function (and one for another
# function, which must not stand for it), and what its lifting answers.
REBINDINGS = [
    ([1.0], [1.0, 1.0, 1.0]),
    ([1.0, 2.0], [2.0, 2.0, 2.0]),
    ([1.0, 2.0, 3.0], [3.0, 3.0, 3.0]),
    ([1.0, None], [0.0, 1.0, 2.0]),
    ([None, 2.0], [2.0, 2.0, 2.0]),
    ([("other", 5.0), 2.0, ("other", 6.0)], [2.0, 2.0, 2.0]),
    ([("other", 5.0)], [0.0, 1.0, 2.0]),
]


@pytest.mark.parametrize("bindings, expected", REBINDINGS)
def test_the_last_whole_array_binding_of_a_function_stands_for_it(bindings, expected):
    def per_cell(cell):
        return float(cell)

    def other(cell):
        return -1.0

    for binding in bindings:
        func, answer = binding if isinstance(binding, tuple) else (per_cell, binding)
        base._native.bind_whole_array(other if func == "other" else func, whole(answer))
    assert_same(vectorize(per_cell)(np.arange(3)), np.array(expected))


def test_plain_list_is_refused_after_the_count_check():
    lifted, calls = recording()
    with pytest.raises(ValueError, match=r"^Input value must be a a NumPy array\.$"):
        lifted([1, 2])
    with pytest.raises(ValueError, match="Input value must be a a NumPy array."):
        lifted([])
    assert calls == []
    with pytest.raises(TypeError, match="one takes 1 arguments but 2 was given."):
        vectorize(one)([1, 2], 3)


def test_elements_are_numpy_scalars_in_order_with_the_same_further_arguments():
    lifted, calls = recording()
    other = np.array([7, 8, 9])
    result = lifted(np.array([1, 2]), other, k=other)
    assert [type(c[0]) for c in calls] == [np.int64, np.int64]
    assert [c[0] for c in calls] == [1, 2]
    assert all(c[1][0] is other and c[2]["k"] is other for c in calls)
    assert_same(result, np.array([1, 2]))


def test_rows_of_a_two_dimensional_array_are_passed_whole():
    lifted, calls = recording(lambda row: float(row.sum()))
    result = lifted(np.arange(6).reshape(2, 3))
    assert [c[0].tolist() for c in calls] == [[0, 1, 2], [3, 4, 5]]
    assert_same(result, np.array([3.0, 12.0]))
    lifted, calls = recording(lambda row: row)
    one_row = np.array([["0.0"]])
    result = lifted(one_row)
    assert len(calls) == 1 and calls[0][0].tolist() == ["0.0"] and result.shape == (1, 1)


def test_any_positional_and_keyword_arguments_over_a_one_cell_text_array():
    lifted, calls = recording(lambda v, *a, **k: str(v))
    result = lifted(np.array(["1"]), kw1=1, kw2=2)
    assert calls == [("1", (), {"kw1": 1, "kw2": 2})]
    assert result.shape == (1,)


@pytest.mark.parametrize(
    "results, dtype, shape",
    [
        ([1, 2, 3], np.array([1]).dtype, (3,)),
        ([1.5, 2, 3], np.float64, (3,)),
        ([True, False, True], np.bool_, (3,)),
        (["a", "bcd", "ef"], np.dtype("<U3"), (3,)),
        (["a", 1, "b"], np.dtype("<U21"), (3,)),
        ([1, None, 3], object, (3,)),
        ([Date(2023, 7, 4), None, Date(2023, 7, 5)], object, (3,)),
        ([np.array([1, 2]), np.array([3, 4]), np.array([5, 6])], np.array([1]).dtype, (3, 2)),
    ],
)
def test_results_are_gathered_with_the_type_numpy_infers(results, dtype, shape):
    feed = iter(results)
    lifted, _ = recording(lambda v: next(feed))
    result = lifted(np.arange(3))
    assert_same(result, np.array(results))
    assert result.dtype == dtype and result.shape == shape


def test_object_array_cells_pass_unchanged():
    marker = object()
    lifted, calls = recording(lambda v: None if v is None else 1)
    result = lifted(np.array(["t", None, 3.5, marker], dtype=object))
    assert [c[0] for c in calls] == ["t", None, 3.5, marker]
    assert type(calls[2][0]) is float
    assert_same(result, np.array([1, None, 1, 1], dtype=object))


@pytest.mark.parametrize("empty", [np.array([]), np.array([], dtype="<U3"), np.zeros((0, 4), dtype=int)])
def test_empty_array_gives_an_empty_float_array_without_a_call(empty):
    lifted, calls = recording()
    result = lifted(empty)
    assert_same(result, np.array([]))
    assert calls == []
    with pytest.raises(TypeError, match="takes 1 arguments but 2 was given."):
        vectorize(one)(empty, 1)


def test_failures_pass_through():
    lifted, _ = recording()
    with pytest.raises(TypeError, match="0-d"):
        lifted(np.array(5))
    uneven = iter([np.array([1, 2]), np.array([1, 2, 3])])
    lifted, _ = recording(lambda v: next(uneven))
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        lifted(np.arange(2))

    def fail_on_two(v):
        if v == 2:
            raise ZeroDivisionError("two")
        return v

    calls = []

    def func(v):
        calls.append(v)
        return fail_on_two(v)

    with pytest.raises(ZeroDivisionError, match="two"):
        vectorize(func)(np.array([1, 2, 3]))
    assert calls == [1, 2]


def test_the_input_array_is_never_changed():
    array = np.array([1.0, 2.0])
    before = array.copy()
    vectorize(lambda v: v * 10)(array)
    np.testing.assert_array_equal(array, before)


def test_deep_recursion_through_lifted_functions_raises_recursion_error():
    def down(n):
        return down_lifted(n - 1) if n > 0 else 0

    down_lifted = vectorize(down)
    assert down_lifted(50) == 0
    with pytest.raises(RecursionError):
        down_lifted(10**6)


@pytest.mark.parametrize("form", ["vectorize", "float_vectorize", "string_vectorize"])
def test_deep_recursion_under_a_raised_limit_raises_recursion_error(form):
    # Run in a child: were the C stack to run out, only the child would die.
    script = textwrap.dedent(
        f"""
        import sys
        import numpy as np
        from zentrim.sdk.engines.expression.functions.base import vectorize, float_vectorize, string_vectorize

        def down(n):
            n = int(n)
            if n <= 0:
                return np.float64(0.0) if "{form}" == "float_vectorize" else np.array("0")
            return step(n - 1)

        if "{form}" == "vectorize":
            step = vectorize(down)
        elif "{form}" == "float_vectorize":
            step = lambda n: float_vectorize(down, False, None, n)
        else:
            step = lambda n: string_vectorize(down, None, n)
        sys.setrecursionlimit(10**6)
        try:
            step(200000)
        except RecursionError:
            print("RecursionError")
        print(step(50))
        """
    )
    done = run_child(script)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["RecursionError", "0.0" if form == "float_vectorize" else "0"]


def test_python_loop_reference_gives_identical_results():
    def cell(v, scale=1):
        if v % 3 == 0:
            return None
        return float(v) * scale

    lifted = vectorize(cell)
    data = np.arange(10)
    expected = np.array([cell(e, scale=2) for e in data])
    assert_same(lifted(data, scale=2), expected)


# ------------------------------------------------------- numeric lifting
def reference_float_vectorize(func, coerce_inf, default, *args, **kwargs):
    value = pd.to_numeric(args[0], errors="coerce")
    value = func(*[value, *args[1:]], **kwargs)
    if isinstance(value, float):
        value = np.float64(value)
    dimension = value.ndim
    if dimension == 0:
        value = value.reshape(value.size)
    mask = np.isnan(value)
    if coerce_inf:
        mask = mask | np.isinf(value)
    if np.any(mask):
        try:
            np.isnan(default)
            target = "float"
        except TypeError:
            target = "object"
        value = value.astype(target)
        value[mask] = default
    return value[0] if dimension == 0 else value


FLOAT_DATA = [
    np.array([4, -1, "x", None], dtype=object),
    np.array([4.0, -1.0, np.nan, 9.0]),
    np.array([1, 2, 3]),
    np.array([0.0, 1.0, -0.0]),
    np.array([True, False]),
    np.array([], dtype=float),
    np.array(["4", "1e400", "nan", "-inf"], dtype=object),
    [1, None, "2.5"],
    (3.0, "y"),
    "4",
    "x",
    None,
    2,
    -4.0,
    np.float64(np.nan),
]
DEFAULTS = [None, 0, 7, 0.5, np.nan, True, "n/a", np.int64(2), np.float32(1.5), 10**30, [1.0], complex(1, 1)]


@pytest.mark.parametrize("routine", [np.sqrt, np.log, np.square, np.reciprocal])
@pytest.mark.parametrize("coerce_inf", [False, True])
@pytest.mark.parametrize("default", DEFAULTS, ids=repr)
def test_float_vectorize_matches_the_pandas_numpy_chain(routine, coerce_inf, default):
    for data in FLOAT_DATA:
        got = outcome(float_vectorize, routine, coerce_inf, default, data)
        want = outcome(reference_float_vectorize, routine, coerce_inf, default, data)
        assert_same_outcome(got, want, data)


@pytest.mark.parametrize(
    "routine, coerce_inf, default, data, extra, expected",
    [
        (np.square, False, None, 2, (), np.int64(4)),
        (np.square, False, None, np.array([1, 2, 3]), (), np.array([1, 4, 9])),
        (np.square, False, None, np.array([]), (), np.array([])),
        (np.power, False, None, 2, (3,), np.int64(8)),
        (np.power, False, None, np.array([1, 2, 3]), (2,), np.array([1, 4, 9])),
        (np.power, False, None, np.array([]), (2,), np.array([])),
        (
            np.sqrt,
            False,
            None,
            np.array([4, -1, "x", None], dtype=object),
            (),
            np.array([2.0, None, None, None], dtype=object),
        ),
        (np.sqrt, False, 0, np.array([4, -1, "x", None], dtype=object), (), np.array([2.0, 0.0, 0.0, 0.0])),
        (np.sqrt, False, None, "4", (), np.float64(2.0)),
        (np.sqrt, False, None, "x", (), None),
        (np.sqrt, False, None, None, (), None),
        (np.sqrt, False, 7, "x", (), np.float64(7.0)),
        (np.sqrt, False, "bad", "x", (), "bad"),
        (np.log, False, None, np.array([0.0, 1.0]), (), np.array([-np.inf, 0.0])),
        (np.log, True, None, np.array([0.0, 1.0]), (), np.array([None, 0.0], dtype=object)),
        (np.log, True, np.nan, np.array([0.0, 1.0]), (), np.array([np.nan, 0.0])),
        (np.array, True, 0.0, np.array([1, 2]), (), np.array([1, 2])),
    ],
)
def test_float_vectorize_cases(routine, coerce_inf, default, data, extra, expected):
    with np.errstate(all="ignore"):
        result = float_vectorize(routine, coerce_inf, default, data, *extra)
    assert_same(result, expected)


def test_float_vectorize_calls_the_routine_once_with_options_in_place():
    calls = []

    def routine(values, *args, **kwargs):
        calls.append((values, args, kwargs))
        return np.asarray(values, dtype=float)

    result = float_vectorize(routine, False, None, np.array(["1", "x"], dtype=object), None, 3, k="v")
    assert len(calls) == 1
    values, args, kwargs = calls[0]
    assert values.dtype == np.float64 and math.isnan(values[1]) and args == (None, 3) and kwargs == {"k": "v"}
    assert_same(result, np.array([1.0, None], dtype=object))


def test_float_vectorize_scalar_results_and_failures():
    assert_same(float_vectorize(lambda v: 2.5, False, None, 1), np.float64(2.5))
    with pytest.raises(AttributeError, match="ndim"):
        float_vectorize(lambda v: 3, False, None, 1)
    with pytest.raises(TypeError):
        float_vectorize(np.sqrt, False, None, np.array([[1.0, 2.0]]))
    with pytest.raises(TypeError):
        float_vectorize(lambda v: np.array(["a"]), False, None, 1)
    with pytest.raises(IndexError):
        float_vectorize(np.sqrt, False, None)
    with pytest.warns(RuntimeWarning, match="invalid value"):
        float_vectorize(np.sqrt, False, None, -1.0)


def test_float_vectorize_never_changes_the_argument():
    data = np.array([4.0, np.nan, np.inf])
    before = data.copy()
    result = float_vectorize(np.array, True, 0.0, data)
    assert_same(result, np.array([4.0, 0.0, 0.0]))
    np.testing.assert_array_equal(data, before)


# ---------------------------------------------------------- text lifting
def reference_string_vectorize(func, default, *args, **kwargs):
    value = np.array(args[0], dtype="object")
    dimension = value.ndim
    if dimension == 0:
        value = value.reshape(value.size)
    for index, item in enumerate(value):
        if isinstance(item, (Date, DateTime)):
            value[index] = item.strftime()
    if dimension == 0:
        value = value[0]
    cells = np.array(value, dtype="object")
    mask = np.zeros(cells.shape, dtype=bool)
    for index in np.ndindex(cells.shape):
        mask[index] = cells[index] is None
    value = func(cells.astype("str"), *args[1:], **kwargs)
    dimension = value.ndim
    if dimension == 0:
        value = value.reshape(value.size)
    if np.any(mask):
        target = "str" if isinstance(default, str) else "object"
        value = value.astype("object")
        value[mask] = default
        value = value.astype(target)
    return value[0] if dimension == 0 else value


STRING_DATA = [
    ["A", None, "bc"],
    np.array(["ab", "CD"]),
    np.array([0.0, 1.5]),
    np.array([1, None], dtype=object),
    [Date(2023, 7, 4), None, DateTime(2023, 7, 4, 1, 2, 3)],
    [[Date(2023, 7, 4), None]],
    np.array([], dtype=object),
    "ab",
    None,
    Date(2023, 7, 4),
    7,
    np.nan,
]


@pytest.mark.parametrize("routine", [np.char.upper, np.char.isupper, np.char.str_len, np.char.zfill, np.array])
@pytest.mark.parametrize("default", [None, "", "default-text", 0, np.nan])
def test_string_vectorize_matches_the_numpy_chain(routine, default):
    extra = (4,) if routine is np.char.zfill else ()
    for data in STRING_DATA:
        got = outcome(string_vectorize, routine, default, data, *extra)
        want = outcome(reference_string_vectorize, routine, default, data, *extra)
        assert_same_outcome(got, want, data)


def test_string_vectorize_per_element_routine_cases():
    seen = []

    def text_of(value, *args, **kwargs):
        seen.append((value, kwargs))
        return str(value)

    lifted = vectorize(text_of)
    result = string_vectorize(lifted, None, [1], kw1=1, kw2=2)
    assert seen == [("1", {"kw1": 1, "kw2": 2})] and result.shape == (1,)
    seen.clear()
    string_vectorize(lifted, None, np.array([0.0]))
    assert seen[0][0] == "0.0"
    seen.clear()
    result = string_vectorize(lifted, None, ["2", "3"], k=4)
    assert [s[0] for s in seen] == ["2", "3"] and result.tolist() == ["2", "3"]
    seen.clear()
    string_vectorize(lifted, None, [Date(2023, 7, 4)])
    string_vectorize(lifted, None, [DateTime(2023, 7, 4, 1, 2, 3)])
    assert [s[0] for s in seen] == ["20230704", "20230704 01:02:03"]


def test_string_vectorize_two_dimensional_rows_reach_the_routine_whole():
    rows = []

    def row_text(row):
        rows.append(row)
        return "r"

    string_vectorize(vectorize(row_text), None, [np.array([0.0])])
    assert len(rows) == 1 and rows[0].dtype == np.dtype("<U3") and rows[0].tolist() == ["0.0"]


@pytest.mark.parametrize(
    "routine, default, data, expected",
    [
        (vectorize(lambda v: "r" + v), "default", [1, None], np.array(["r1", "default"])),
        (vectorize(lambda v: "r" + v), None, [1, None], np.array(["r1", None], dtype=object)),
        (np.char.isupper, "", ["A", None], np.array(["True", ""])),
        (np.char.isupper, None, ["A", None], np.array([True, None], dtype=object)),
        (np.char.upper, None, None, None),
        (np.char.upper, None, "ab", np.str_("AB")),
        (np.char.upper, "d", None, np.str_("d")),
        (np.char.upper, None, np.array([], dtype=object), np.array([], dtype="<U1")),
        (np.char.upper, None, [np.nan], np.array(["NAN"])),
    ],
)
def test_string_vectorize_cases(routine, default, data, expected):
    assert_same(string_vectorize(routine, default, data), expected)


def test_string_vectorize_never_changes_the_argument_and_passes_errors():
    data = np.array([Date(2023, 7, 4), None], dtype=object)
    string_vectorize(np.char.upper, "x", data)
    assert isinstance(data[0], Date) and data[1] is None
    with pytest.raises(IndexError):
        string_vectorize(np.char.upper, None)
    with pytest.raises(AttributeError, match="ndim"):
        string_vectorize(lambda texts: 1, None, "a")
    with pytest.raises(TypeError):
        string_vectorize(np.char.zfill, None, [None], "not a width")


class BadDate(Date):
    def strftime(self, fmt=None):
        raise RuntimeError("no text")


def test_string_vectorize_errors_of_strftime_pass_through():
    with pytest.raises(RuntimeError, match="no text"):
        string_vectorize(np.char.upper, None, [BadDate(2023, 1, 1)])


# -------------------------------------------------------------- registry
def test_registry_still_builds_and_skips_the_framework_and_its_extension():
    table = get_functions()
    assert isinstance(table, dict)
    assert get_names() == list(table)
    # The framework's own names and its extension never become formula functions.
    for name in ("vectorize", "float_vectorize", "string_vectorize", "lift", "float_lift"):
        assert name not in table
    # The formula function cast_date is the date module's own, never the framework's cast.
    assert table.get("cast_date") is not base.cast_date
    assert base.log.name == "zentrim.sdk.engines.expression.functions.base"
