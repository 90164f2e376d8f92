"""`to_format` over arrays: the one-pass amount writer against the cell-by-cell route.

The cell-by-cell route is reached by standing a pass-through in for
`format_property` in the functions module, which the one-pass writer watches;
every comparison is of values, element types, errors and the decimal flags
the call raised.
"""

import decimal
import random
import sys

import numpy as np
import pandas as pd
import pytest

from tests.comparisons import assert_same_outcome, outcome
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import miscellaneous as misc
from zentrim.sdk.engines.helpers import formater

CODES = [
    "%", "$LN2", "$LN0", "$S", "$S2", "$S0", "$", "$2", "$1", "$0", "$-1", "N", "N0", "N1", "N2", "N7", "N22", "N23",
    "N25", "N28", "N40", "N41", "Nx", "LN", "LN2", "LN0", "LN5", "$LN-1", "$LN7", "S", "E", "X2", "n2", "N2N",
]  # fmt: skip

TIES = [0.125, 0.375, 2.675, 2.5, 3.5, -0.125, 1e15 + 0.5, 0.5, 1.005, 1234.5, -2.5, 0.045]
EDGES = [0.0, -0.0, -0.001, 0.004, 1e-300, -5e-324, 1e22, 1e25, 9.999999999999999e25, 1e26, 1e27, 1e28, 1e300,
         1.7976931348623157e308, float("nan"), float("inf"), -float("inf"), 999999.995, 0.1, -0.1]  # fmt: skip


class Shifted(float):
    """A float whose products and quotients are off by one."""

    def __mul__(self, other):
        return float(self) * other + 1.0

    def __truediv__(self, other):
        return float(self) / other + 1.0


def random_floats(rng: random.Random, count: int) -> list[float]:
    """Floats of every magnitude and sign, with the ties and ends above among them."""
    values = [rng.choice((-1, 1)) * rng.random() * 10.0 ** rng.randint(-12, 30) for _ in range(count)]
    values += [rng.randint(-(10**9), 10**9) / 8 for _ in range(count // 4)]  # exact halves, quarters, eighths
    return values + TIES + EDGES


def cell_by_cell(monkeypatch, call):
    """What `call()` gives with format_property replaced by a pass-through, and the flags it raised."""
    with monkeypatch.context() as patch:
        patch.setattr(misc, "format_property", lambda raw, code: formater.format_property(raw, code))
        return with_flags(call)


def with_flags(call):
    context = decimal.getcontext()
    context.clear_flags()
    result = outcome(call)
    return result, {signal for signal, raised in context.flags.items() if raised}


def assert_routes_agree(monkeypatch, value, code):
    got = with_flags(lambda: misc.func_to_format(value, code))
    want = cell_by_cell(monkeypatch, lambda: misc.func_to_format(value, code))
    assert_same_outcome(got[0], want[0], (code, value))
    assert got[1] == want[1], (code, value)


def arrays(seed: int) -> list[np.ndarray]:
    rng = random.Random(seed)
    floats = random_floats(rng, 200)
    integers = [rng.randint(-(2**63), 2**63 - 1) for _ in range(20)] + [rng.randint(-(10**6), 10**6) for _ in range(20)]
    objects = floats[:60] + integers[:10] + [None] * 5 + [10**30, -(10**19)]
    rng.shuffle(objects)
    return [
        np.array(floats),
        np.array([v for v in floats if abs(v) < 1e20]),
        np.array(integers, dtype=np.int64),
        np.array([0, -1, 7, 999, 1000, -1000, 999999, 12345, 2**63 - 1, -(2**63)], dtype=np.int64),
        np.array([999, 1000, 999.999, 999999.5, -1e18, 1e21, 1e25], dtype=object),
        np.array([1e-11, -1e-10, 1e-9, -4e-5, 5e-5, 4.9999e-5, 0.00005000001, 1e307, -1e307, 7], dtype=object),
        np.array([1e-11, -1e-10, 1e-9, -4e-5, 5e-5, 4.9999e-5, 0.00005000001, 0.125, 2.675e-2]),
        np.array(objects, dtype=object),
        np.array([None, 1.5, None], dtype=object),
        np.array([None, None], dtype=object),
        np.array([2.5], dtype=object),
        np.array([3]),
        np.array([-0.0]),
        np.array([1.25, True, 2], dtype=object),  # a boolean cell
        np.array([1.25, np.float64(2.5), np.int64(3)], dtype=object),  # numpy scalars in objects
        np.array([1.25, "2.5"], dtype=object),  # a text cell
        np.array([1.25, decimal.Decimal("2.345")], dtype=object),
        np.array([1.25, Shifted(2.5), 2500.0], dtype=object),  # a float with its own arithmetic
        np.ma.array([1.5, 2.5, 3.5], mask=[False, True, False]),  # a subclass of arrays: its own cells
        np.array([True, False]),
        np.array([1.5, 2.5], dtype=np.float32),
        np.array([1.5, 2.25], dtype=">f8"),  # bytes swapped
        np.array(floats[:40])[::3],  # strided
        np.array(floats[:40]).reshape(8, 5),
        np.array([], dtype=float),
    ]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("code", CODES)
def test_every_code_gives_the_cell_by_cell_answer(monkeypatch, seed, code):
    for value in arrays(seed):
        assert_routes_agree(monkeypatch, value, code)


@pytest.mark.parametrize(
    "settings",
    [
        {"rounding": decimal.ROUND_HALF_UP},
        {"rounding": decimal.ROUND_DOWN},
        {"prec": 12},
        {"prec": 60},
        {"prec": 9, "Emin": -1},
        {"Emin": -2},  # an amount of five places below 0.01 is subnormal
        {"Emin": 0, "prec": 12},
        {"Emax": 5},
        {"traps": [decimal.Inexact]},
        {"traps": [decimal.FloatOperation]},
        {"traps": [decimal.Rounded]},
        {"traps": []},
    ],
)
def test_the_thread_decimal_context_rules_on_both_routes(monkeypatch, settings):
    # Amounts every usual context holds, then numbers of every width.
    held = np.array([12.5, 0.125, 0.001, -2.5, 1234567.5, 7.0])
    wide = np.array(random_floats(random.Random(5), 60))
    with decimal.localcontext(**settings):
        for value in (held, wide):
            for code in ("N2", "$S0", "$5"):
                assert_routes_agree(monkeypatch, value, code)


def test_a_quantum_finer_than_the_context_holds_fails_on_both_routes(monkeypatch):
    # Three digits fit, but five places lie below the context's finest exponent.
    value = np.array([0.001, 0.002])
    with decimal.localcontext(prec=3, Emin=-1):
        assert_routes_agree(monkeypatch, value, "$5")
        with pytest.raises(decimal.InvalidOperation):
            misc.func_to_format(value, "$5")
        assert_routes_agree(monkeypatch, value, "$2")


@pytest.mark.parametrize("code", ["N19", "N20", "N21", "N22", "$LN22"])
def test_wide_amounts_under_a_raised_precision(monkeypatch, code):
    # Floats just below 2**63 at twenty and more places: the scaled value
    # passes 128 bits, and every digit still fits the context.
    value = np.array([9.2e18, 2.0**62, -(2.0**63 - 1024), 1e18, 123456789012345678.0, 3.3e17, 0.125, 2.0**53 + 2])
    with decimal.localcontext(prec=80):
        assert_routes_agree(monkeypatch, value, code)
        places = int(code.lstrip("$LN"))
        if code.startswith("N"):
            assert misc.func_to_format(value, code)[0] == "9,200,000,000,000,000,000." + "0" * places


@pytest.mark.parametrize(
    "value, code, expected",
    [
        (np.array([2.675, 0.125, 1e15 + 0.5, -0.0]), "N2", ["2.67", "0.12", "1,000,000,000,000,000.50", "-0.00"]),
        (np.array([0.5, 1.5, 2.5, -2.5]), "$0", ["$0", "$2", "$2", "-$2"]),
        (np.array([1234567.891, -0.001]), "$S2", ["$1 234 567.89", "-$0.00"]),
        (np.array([1234.56, float("nan"), float("inf")]), "N1", ["1,234.6", "NaN", "NaN"]),
        (np.array([-(2**63), 999]), "N0", ["-9,223,372,036,854,775,808", "999"]),
        (np.array([None, 1, 2.5], dtype=object), "$3", [None, "$1.000", "$2.500"]),
        (
            np.array([0.1234, -1e-9, 1e-11, 1e307, 3], dtype=object),
            "%",
            ["12.34%", "-1.00e-07%", "0.00%", "inf%", "300.00%"],
        ),
        (np.array([999, 1000, 12345, -1234567], dtype=object), "$LN2", ["$999.00", "$1.00K", "$12.35K", "-$1.23M"]),
        (np.array([999999.0, 999.999, 1e20, -5e-324]), "LN2", ["1000.00K", "1000.00", "100000.00P", "-0.00"]),
    ],
)
def test_amount_texts(value, code, expected):
    result = misc.func_to_format(value, code)
    assert result.tolist() == expected
    assert result.dtype == (object if None in expected else np.dtype(f"<U{max(map(len, expected))}"))


def test_flags_are_raised_as_the_decimal_route_raises_them(monkeypatch):
    exact, dropped = {decimal.FloatOperation}, {decimal.FloatOperation, decimal.Inexact, decimal.Rounded}
    for value, code, raised in [
        (np.array([1.5]), "N2", exact),
        (np.array([0.125]), "N2", dropped),
        (np.array([7], dtype=np.int64), "N2", set()),
        (np.array([float("nan")]), "N2", set()),
        (np.array([1e-300, -5e-324]), "N2", dropped),  # far below the last place
        (np.array([2.0**70, -(2.0**64)]), "N2", exact),  # past the 128-bit writer
        (np.array([2.0**-23, 3 * 2.0**-25]), "N25", exact),  # as many binary places as places asked
        (np.array([2.0**-24]), "N23", dropped),
    ]:
        assert with_flags(lambda v=value, c=code: misc.func_to_format(v, c))[1] == raised, (value, code)
        assert_routes_agree(monkeypatch, value, code)


def test_the_flags_of_the_cells_written_before_a_refusal_are_raised(monkeypatch, size_limit):
    # Each wide amount is some four hundred characters: the third passes the
    # limit and eight times what the numbers were weighed.
    size_limit(10)
    value = np.array([1.5, 1e300, 1e300, 1e300])
    with decimal.localcontext(prec=400):
        assert_routes_agree(monkeypatch, value, "N2")
        with pytest.raises(MemoryError):
            misc.func_to_format(value, "N2")


def python_calls(function, call):
    """How many times the Python function `function` ran while `call()` ran."""
    code, calls = function.__code__, []
    sys.setprofile(lambda frame, event, arg: calls.append(1) if event == "call" and frame.f_code is code else None)
    try:
        call()
    finally:
        sys.setprofile(None)
    return len(calls)


@pytest.mark.parametrize(
    "value, code",
    [
        (np.array([9.999999999999999e25, -1.0]), "N2"),
        (np.array([2**63 - 1, -5], dtype=np.int64), "$S9"),
        (np.array([0.0, 1.0, None], dtype=object), "N27"),
    ],
)
def test_amounts_of_exactly_the_precision_are_written_in_one_pass(value, code):
    # Twenty-eight digits: what the default context holds, and no call per cell.
    assert python_calls(formater.number_format, lambda: misc.func_to_format(value, code)) == 0
    want = [None if v is None else formater.format_property(v, code)["value"] for v in value]
    assert misc.func_to_format(value, code).tolist() == want


def test_a_replaced_numpy_scalar_type_is_read_cell_by_cell(monkeypatch):
    # Integers of numpy are no longer unwrapped: the decimal route refuses them.
    monkeypatch.setattr(formater, "_NUMPY_SCALAR", np.floating)
    with pytest.raises(TypeError):
        misc.func_to_format(np.array([3, 4], dtype=np.int64), "N2")


def test_a_number_too_wide_for_the_precision_raises_at_its_cell():
    with pytest.raises(decimal.InvalidOperation):
        misc.func_to_format(np.array([1.0, 1e26]), "N2")
    assert (
        misc.func_to_format(np.array([1.0, 9.999999999999999e25]), "N2")[1] == "99,999,999,999,999,987,584,860,160.00"
    )


def test_through_solve_with_a_pandas_column():
    rng = np.random.default_rng(3)
    column = pd.Series(rng.uniform(-1e7, 1e7, 500)).astype(object)
    column[rng.random(500) < 0.1] = None
    got = Expression().solve('to_format(x, "N2")', {"x": column.to_numpy()})
    assert got == [None if v is None else formater.number_format(v, "", 2, ",", ".") for v in column]


def test_amounts_wider_than_a_number_is_weighed_pass_a_small_limit_on_both_routes(monkeypatch, size_limit):
    # 38 characters a cell against the 32 a number walked is weighed by: past
    # what was given, within its allowance.
    size_limit(100)
    value = np.array([1e25] * 40)
    assert_routes_agree(monkeypatch, value, "$S2")
    assert misc.func_to_format(value, "$S2").dtype == np.dtype("<U38")


@pytest.mark.parametrize(
    "module, name, code",
    [
        (misc, "format_property", "N2"),
        (formater, "_read_format_code", "N2"),
        (formater, "is_finite", "N2"),
        (formater, "number_format", "N2"),
        (formater, "currency_format", "N2"),
        (formater, "_amount_text", "N2"),
        (formater, "Decimal", "N2"),
        (formater, "number_format_prefix", "LN2"),
        (formater, "number_format", "$LN0"),
        (formater, "percent_format", "%"),
        (formater, "float_equals", "%"),
    ],
)
def test_a_replaced_name_is_called_for_every_cell(monkeypatch, module, name, code):
    original = getattr(module, name)
    calls = []

    def spy(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    value = np.array([1.5, 2.5, 3.5])
    want = [formater.format_property(v, code)["value"] for v in value]
    monkeypatch.setattr(module, name, spy)
    assert misc.func_to_format(value, code).tolist() == want
    assert len(calls) >= 3


@pytest.mark.parametrize(
    "table, change",
    [
        ("FORMAT_TYPES", lambda types: types.insert(0, "N")),
        ("_NUMERIC_TYPES", lambda types: types.__setitem__("N", ("number", "€", "."))),
        ("_NAN_CELL", lambda cell: cell.__setitem__("value", "n/a")),
    ],
)
def test_a_table_changed_in_place_is_read_cell_by_cell(monkeypatch, table, change):
    saved = getattr(formater, table).copy()
    try:
        change(getattr(formater, table))
        assert_routes_agree(monkeypatch, np.array([1234.5, float("nan")]), "N2")
        got = misc.func_to_format(np.array([1234.5, float("nan")]), "N2").tolist()
        assert got == [formater.format_property(v, "N2")["value"] for v in (1234.5, float("nan"))]
    finally:
        getattr(formater, table).clear()
        (getattr(formater, table).extend if table == "FORMAT_TYPES" else getattr(formater, table).update)(saved)
