"""`sanitize_cnpj`, `normalize_cnpj` and `format_cnpj` over arrays in one native pass, against the walk that
calls the kit's class on each cell."""

import random

import numpy as np
import pandas as pd
import pytest

from zentrim.sdk.brutils import cnpj as cnpj_module
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import miscellaneous as misc
from cells import obj
from comparisons import assert_same_outcome, outcome

SEED = 20261217
PER_CELL = {function.__name__: function for function in misc._CNPJ_PASSES}
LIFTED = {
    "func_sanitize_cnpj": misc.func_sanitize_cnpj,
    "func_normalize_cnpj": misc.func_normalize_cnpj,
    "func_format_cnpj": misc.func_format_cnpj,
}
TEXTS = [
    "12.345.678/0001-95",
    "12345678000195",
    "ab.cde.fgh/ijkl-00",
    "AAAAAAAAAAAA00",
    "12345678000I95",
    " 12 345\t678/0001-95\n",
    "12\x1c345678000195",
    "+1234",
    "-1234",
    "",
    "...",
    "1",
    "x" * 30,
    "ÀB.CDE",
    "straße",
    "١٢٣",
]
OTHERS = [None, None, 12345678000195, 0, -5, True, np.int64(7), 1.5, np.str_("12.345.678/0001-95")]
OPTIONS = {
    "func_sanitize_cnpj": [((), {}), ((False,), {}), ((True,), {}), ((), {"zfill": False}), ((1,), {})],
    "func_normalize_cnpj": [
        ((), {}),
        ((False, "coerce"), {}),
        ((True, "coerce"), {}),
        ((False, "raise"), {}),
        ((), {"errors": "coerce"}),
        ((False, "bogus"), {}),
    ],
    "func_format_cnpj": [((), {}), (("coerce",), {}), (("raise",), {}), ((), {"errors": "coerce"}), (("x",), {})],
}


def walk(per_cell, cells, args, kwargs):
    """The lifting's walk: the function on each cell, the results gathered by numpy."""
    return np.array([per_cell(cell, *args, **kwargs) for cell in cells])


def test_each_function_answers_as_the_class_cell_by_cell():
    rng = random.Random(SEED)
    for _ in range(1500):
        name = rng.choice(sorted(PER_CELL))
        args, kwargs = rng.choice(OPTIONS[name])
        length = rng.randrange(1, 7)
        if rng.random() < 0.3:
            cells = np.array([rng.choice(TEXTS) for _ in range(length)])
        else:
            cells = obj(*[rng.choice(TEXTS + OTHERS) for _ in range(length)])
        want = outcome(walk, PER_CELL[name], cells, args, kwargs)
        got = outcome(LIFTED[name], cells, *args, **kwargs)
        assert_same_outcome(got, want, (name, cells, args, kwargs))


def test_a_pandas_column_with_missing_cells_through_solve():
    column = pd.Series(["12.345.678/0001-95", None, "AAAAAAAAAAAA00", "bad"], dtype=object).to_numpy()
    engine = Expression()
    assert engine.solve("sanitize_cnpj(c)", {"c": column}) == [
        "12345678000195",
        None,
        "AAAAAAAAAAAA00",
        "00000000000BAD",
    ]
    assert engine.solve('normalize_cnpj(c, False, "coerce")', {"c": column}) == [
        "12345678000195",
        None,
        "AAAAAAAAAAAA00",
        None,
    ]
    assert engine.solve('format_cnpj(c, "coerce")', {"c": column}) == [
        "12.345.678/0001-95",
        None,
        "AA.AAA.AAA/AAAA-00",
        None,
    ]
    with pytest.raises(ValueError, match="Invalid CNPJ: 'bad'"):
        engine.solve("format_cnpj(c)", {"c": column})


@pytest.mark.parametrize(
    "owner, name",
    [
        (misc.CNPJ, "__init__"),
        (misc.CNPJ, "sanitize"),
        (misc.CNPJ, "normalize"),
        (misc.CNPJ, "format"),
        (cnpj_module, "_has_form"),
    ],
)
def test_a_replaced_operation_of_the_class_is_called_for_every_cell(monkeypatch, owner, name):
    calls = []
    original = getattr(owner, name)

    def spy(*args, **kwargs):
        calls.append(name)
        return original(*args, **kwargs)

    monkeypatch.setattr(owner, name, spy)
    cells = obj("12.345.678/0001-95", "12345678000195", None)
    assert misc.func_format_cnpj(cells, "coerce").tolist() == ["12.345.678/0001-95"] * 2 + [None]
    # format asks normalize, which asks sanitize and the form test, of every number; none stops at normalize.
    assert len(calls) == {"__init__": 3, "sanitize": 2, "normalize": 3, "format": 3, "_has_form": 2}[name]


def test_a_replaced_class_is_called_for_every_cell(monkeypatch):
    built = []

    class Spy(misc.CNPJ):
        __slots__ = ()

        def __init__(self, value):
            built.append(value)
            super().__init__(value)

    monkeypatch.setattr(misc, "CNPJ", Spy)
    assert misc.func_sanitize_cnpj(np.array(["12.345.678/0001-95", "1"])).tolist() == [
        "12345678000195",
        "00000000000001",
    ]
    assert built == ["12.345.678/0001-95", "1"]
