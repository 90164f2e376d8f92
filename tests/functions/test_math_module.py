"""The math module as a unit: its names, function objects, the registry's view and formulas end to end."""

import inspect
import warnings

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import list as list_functions
from zentrim.sdk.engines.expression.functions import math as m
from zentrim.sdk.engines.expression.functions.base import get_functions

FORMULA_NAMES = [
    "cast_float", "drop_nan", "round", "floor", "ceil", "fix", "rint", "clip", "sum", "cumsum", "prod",
    "cumprod", "diff", "exp", "log", "log2", "log10", "power", "square", "sqrt", "cbrt", "abs", "absmax",
    "sign", "max", "min", "percentile", "quantile", "median", "average", "mean", "std", "var", "correlate",
    "ma", "return", "annualize", "vol_to_var", "vol_to_cvar", "var_to_vol", "scale", "to_float_fixed",
    "round_down", "round_up",
]  # fmt: skip

OLDER_FORMS = {"to_float_fixed", "round_down", "round_up"}


def module_functions():
    return [
        (name, value) for name, value in vars(m).items() if inspect.isfunction(value) and value.__module__ == m.__name__
    ]


def test_module_defines_the_formula_functions_in_order():
    assert [name for name, _ in module_functions()] == ["func_" + name for name in FORMULA_NAMES]
    assert m.__doc__ is None


def test_registry_offers_the_45_names():
    functions = get_functions()
    offered = [name for name, func in functions.items() if getattr(func, "__module__", None) == m.__name__]
    assert sorted(offered) == sorted(FORMULA_NAMES)
    assert functions["shift_"] is functions["shift"] is list_functions.func_shift is m.func_shift_
    assert functions["log"] is m.func_log
    for name in ("annualize", "scale", "vol_to_var", "vol_to_cvar", "var_to_vol"):
        assert functions[name] is getattr(m, "func_" + name)


@pytest.mark.parametrize(
    "func, parameters",
    [
        (m.func_cast_float, [("value", inspect.Parameter.empty), ("default", None)]),
        (m.func_round, [("value", inspect.Parameter.empty), ("precision", 0)]),
        (m.func_clip, [("value", inspect.Parameter.empty), ("min_value", None), ("max_value", None)]),
        (m.func_absmax, [("value", inspect.Parameter.empty), ("default", 0.0)]),
        (
            m.func_percentile,
            [("value", inspect.Parameter.empty), ("percentile", inspect.Parameter.empty), ("interpolation", "linear")],
        ),
        (m.func_average, [("value", inspect.Parameter.empty), ("weights", None)]),
        (m.func_correlate, [("arr_x", inspect.Parameter.empty), ("arr_y", inspect.Parameter.empty), ("mode", "valid")]),
        (m.func_annualize, [("value", inspect.Parameter.empty), ("horizon", 5.0), ("year_base", 252.0)]),
        (m.func_vol_to_cvar, [("value", inspect.Parameter.empty), ("confidence", "0.95")]),
        (m.func_scale, [("value", inspect.Parameter.empty), ("lower_limit", -1.0), ("upper_limit", 1.0)]),
        (m.func_to_float_fixed, [("x", inspect.Parameter.empty), ("precision", inspect.Parameter.empty)]),
        (m.func_round_down, [("num", inspect.Parameter.empty), ("decimals", 0)]),
    ],
)
def test_signatures(func, parameters):
    signature = inspect.signature(func)
    got = [(p.name, p.default) for p in signature.parameters.values()]
    assert got == parameters
    for (_, want), (_, have) in zip(parameters, got, strict=True):
        assert type(want) is type(have)  # 0 stays an integer, "0.95" a text
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in signature.parameters.values())


def test_annotations():
    assert m.func_absmax.__annotations__ == {"value": np.ndarray, "return": float | None}
    assert m.func_vol_to_var.__annotations__ == {"value": m.Any, "return": float | np.ndarray}
    assert m.func_round_down.__annotations__ == {"num": float, "decimals": int}
    assert m.func_average.__annotations__["weights"] == np.ndarray | None


def test_documentation_texts():
    for name, func in module_functions():
        if name.removeprefix("func_") in OLDER_FORMS:
            assert func.__doc__ is None, name
        else:
            assert func.__doc__ and func.__doc__.strip(), name
    assert m.func_exp.__doc__.startswith("Calculates the exponential of the input value.")
    assert "ValueError" in m.func_clip.__doc__ and "ValueError" in m.func_average.__doc__


@pytest.mark.parametrize(
    "call",
    [
        lambda: m.func_to_float_fixed(1.0),
        lambda: m.func_power(2),
        lambda: m.func_ma(np.array([1.0])),
        lambda: m.func_exp(1, 2),
    ],
)
def test_wrong_argument_counts_fail_as_the_host_does(call):
    with pytest.raises(TypeError):
        call()


# --- formulas through the engine ----------------------------------------------------------------


@pytest.fixture(scope="module")
def solve():
    engine = Expression()
    return lambda formula, **args: engine.solve(formula, args)


@pytest.mark.parametrize(
    "formula, args, expected",
    [
        ("sum([1])", {}, 1),
        ("sum([])", {}, 0.0),
        ("sum([1, 2, 3])", {}, 6),
        ("sum([10, -5, 2])", {}, 7),
        ("sum([1, -2, 3.3])", {}, 2.3),
        ("sum(cumsum([1, 2, 3]))", {}, 10),
        ("prod([10000000000, 10000000000])", {}, 1e20),
        ("power(2, -1)", {}, 0.5),
        ("power([1, 2, 4], -2)", {}, [1.0, 0.25, 0.0625]),
        ("power(4, 0.5)", {}, 2.0),
        ('power(2, "3.0")', {}, 8),
        ("exp(1.0)", {}, 2.718281828459045),
        ("log(1)", {}, 0.0),
        ("exp(log(0))", {}, 0.0),
        ("cast_float(X, 1.0)", {"X": float("nan")}, 1.0),
        ("cast_float(1, 0)", {}, 1),
        ("round((1 + 1.5) / 2, 1)", {}, 1.2),
        ("1 + round(a, 1)", {"a": 1.2345}, 2.2),
        ("floor(x, 2)", {"x": [1.123, None, 2.567]}, [1.12, None, 2.56]),
        ("clip(x, None, 10)", {"x": [-1, 5, 15]}, [-1.0, 5.0, 10.0]),
        ("sqrt([4, -4])", {}, [2.0, None]),
        ("mean(x)", {"x": [None, 7, -5, 5.5, -5.5]}, 0.4),
        ('percentile(x, 50, "nearest")', {"x": [13, 7, 9.5, 11]}, 11.0),
        ("average(x, w)", {"x": [5, 10, 15], "w": [3, 1, 1]}, 8.0),
        ("max(x, 1)", {"x": [None, None]}, 1.0),
        (
            "return('prices', 2) / shift('prices', 1, 0)",
            {"prices": [2, 8, 6.5, 5]},
            [0.0, 0.0, 0.5625, -0.46153846153846156],
        ),
        (
            "return('prices', 1) / shift('prices', 1, 0)",
            {"prices": [356.89633442, 359.96727001, 359.29765378, 363.80134261]},
            [0.0, 0.008604559066123839, -0.0018602142077566441, 0.012534701472772827],
        ),
        ("shift_(x, 1, 0) == shift(x, 1, 0)", {"x": [1, 2, 3]}, [True, True, True]),
        ("vol_to_cvar(0.1)", {}, -0.20627128075074264),
        ("annualize(3.0, 10.0, 360.0)", {}, 18.0),
        ("ma(x, 2)", {"x": [1, 2, 3, 4, 5]}, [1.5, 2.5, 3.5, 4.5]),
        ('correlate(x, x, "full")', {"x": [1, 2, 3]}, [3, 8, 14, 8, 3]),
    ],
)
def test_formulas(solve, formula, args, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        warnings.simplefilter("ignore", RuntimeWarning)
        result = solve(formula, **args)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize(
    "formula, args, error, text",
    [
        ("clip(x)", {"x": 5}, ValueError, "One of min_value or max_value must be given."),
        ("average(x, w)", {"x": [1, 2], "w": [1]}, ValueError, "Value and weights must have the same length."),
        ("mean(x)", {"x": 5}, TypeError, "object of type 'int' has no len()"),
        ('vol_to_var(1.0, "0.999")', {}, KeyError, "0.999"),
        ("exp(1, 2)", {}, TypeError, None),
    ],
)
def test_formula_errors(solve, formula, args, error, text):
    with pytest.raises(error) as caught:
        solve(formula, **args)
    if text is not None:
        assert text in str(caught.value)


def test_functions_use_the_lifting_bound_in_the_module(monkeypatch):
    calls = []
    original = m.float_vectorize

    def lifting(func, coerce_inf, default, *args, **kwargs):
        calls.append(func)
        return original(func, coerce_inf, default, *args, **kwargs)

    monkeypatch.setattr(m, "float_vectorize", lifting)
    assert m.func_cast_float(np.array([1.0, np.nan]), 0.0).tolist() == [1.0, 0.0]
    assert m.func_floor(np.array([1.234]), 2).tolist() == [1.23]
    assert calls == [np.array, np.multiply, np.floor, np.true_divide]


@pytest.mark.parametrize(
    "func, routine, expected",
    [
        (m.func_sum, np.nansum, 6),
        (m.func_prod, np.nanprod, 6),
        (m.func_cumsum, np.nancumsum, [1, 3, 6]),
        (m.func_cumprod, np.nancumprod, [1, 2, 6]),
    ],
)
def test_sums_hand_a_rebound_lifting_the_numpy_reduction_alone(monkeypatch, func, routine, expected):
    calls = []
    original = m.float_vectorize

    def lifting(func, coerce_inf, default, *args, **kwargs):
        calls.append((func, coerce_inf, default, len(args), kwargs))
        return original(func, coerce_inf, default, *args, **kwargs)

    monkeypatch.setattr(m, "float_vectorize", lifting)
    result = func(np.array([1, 2, 3]))
    assert np.asarray(result).tolist() == expected
    assert calls == [(routine, False, None, 1, {})]
