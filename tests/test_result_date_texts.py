"""Date results at the result border: the kit's Date and DateTime cells written as their texts in one native
pass, against the Python border, which asks each cell's `strftime()`.

The Python border is reached by a pass-through in place of the validator's
`sanitize`, which the native border watches.
"""

import datetime
import random
from decimal import Decimal

import numpy as np
import pytest

from tests.comparisons import assert_same_outcome, outcome
from zentrim.core.datetime import Date, DateTime, _types
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import validator as v
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

ZONE = datetime.timezone(datetime.timedelta(hours=-3))


def python_border(monkeypatch, call):
    with monkeypatch.context() as patch:
        original = v.sanitize
        patch.setattr(v, "sanitize", lambda value: original(value))
        return outcome(call)


def assert_borders_agree(monkeypatch, array):
    got = outcome(v.convert_to_external_value, array)
    want = python_border(monkeypatch, lambda: v.convert_to_external_value(array))
    assert_same_outcome(got, want, array)
    return got.value


class OwnText(Date):
    def __str__(self):
        return "own"


class OwnStrftime(Date):
    def strftime(self, fmt="%d/%m/%Y"):
        return "own " + super().strftime(fmt)


class MomentStrftime(DateTime):
    def strftime(self, fmt="%Y"):
        return super().strftime(fmt)


def random_moments(rng: random.Random, count: int) -> list:
    cells = []
    for _ in range(count):
        day = Date.fromordinal(rng.randint(1, Date(9999, 12, 31).toordinal()))
        moment = DateTime(day.year, day.month, day.day, rng.randrange(24), rng.randrange(60), rng.randrange(60),
                          rng.randrange(10**6))  # fmt: skip
        cells += [day, moment]
    return cells


EDGE_CELLS = [
    Date(1, 1, 1),
    Date(999, 12, 31),
    Date(1000, 1, 1),
    Date(1900, 2, 28),
    Date(2000, 2, 29),
    Date(2100, 3, 1),
    Date(9999, 12, 31),
    DateTime(1, 1, 1),
    DateTime(9999, 12, 31, 23, 59, 59, 999999),
    DateTime(2024, 6, 30, 7, 5, 9, tzinfo=ZONE),
    DateTime(2024, 6, 30, 7, 5, 9, tzinfo=None),
    # Neighbours whose fields differ by one place: no two may share a text.
    Date(2020, 1, 1),
    DateTime(2020, 1, 1),
    DateTime(2020, 1, 1, 0, 1, 0),
    DateTime(2020, 1, 1, 0, 0, 32),
    DateTime(2020, 1, 1, 1, 0, 0),
    DateTime(2020, 1, 1, 0, 32, 0),
    Date(2020, 1, 31),
    Date(2020, 2, 1),
    Date(2020, 1, 17),
]


@pytest.mark.parametrize(
    "cells",
    [
        EDGE_CELLS,
        EDGE_CELLS + [None, None],
        [
            None,
            Date(2020, 1, 31),
            1.5,
            float("nan"),
            "20200131",
            7,
            True,
            Decimal("2.5"),
            np.float64(3.5),
            datetime.time(12, 30),
            DateTime(2020, 1, 31, 12),
            [1],
            datetime.date(2020, 1, 31),
        ],
        [
            Date(2020, 1, 31),
            OwnText(2020, 1, 31),
            OwnStrftime(2020, 1, 31),
            MomentStrftime(2020, 1, 31, 5),
            Date(2020, 1, 31),
        ],
        random_moments(random.Random(7), 500),
        [Date(2020, 1, 31)] * 3000 + [Date(2021, 2, 28)] * 3000,  # one text a day, its cells equal
        [Date(1, 1, 1)],
    ],
)
def test_date_cells_leave_as_the_python_border_writes_them(monkeypatch, cells):
    array = np.empty(len(cells), dtype=object)
    array[:] = cells
    assert_borders_agree(monkeypatch, array)
    assert_borders_agree(monkeypatch, array[::-3])


def test_texts_as_the_kit_writes_them():
    array = np.array([Date(1, 2, 3), DateTime(999, 12, 31, 23, 59, 58, 7), Date(9999, 12, 31), None], dtype=object)
    assert v.convert_to_external_value(array) == ["00010203", "09991231 23:59:58", "99991231", None]


def test_date_results_through_solve_are_the_texts_of_the_evaluation():
    rng = np.random.default_rng(11)
    texts = [Date.fromordinal(int(n)).strftime() for n in rng.integers(1, Date(9999, 1, 1).toordinal(), 2000)]
    texts[::17] = ["x"] * len(texts[::17])  # no date: none
    inputs = {"d": np.array(texts)}
    want = [None if day is None else day.strftime() for day in evaluate_expression("get_last_day_of_month(d)", inputs)]
    assert Expression().solve("get_last_day_of_month(d)", inputs) == want


@pytest.mark.parametrize(
    "owner, name, replacement",
    [
        (Date, "strftime", lambda self, fmt="%Y%m%d": "day " + _types._strftime(self, fmt)),
        (DateTime, "strftime", lambda self, fmt="%Y%m%d %H:%M:%S": "moment " + _types._strftime(self, fmt)),
        (_types, "_strftime", lambda value, fmt: "kit " + datetime.date.strftime(value, fmt)),
        (_types, "padded_years", lambda value, fmt: "%d/%m/%Y"),
    ],
)
def test_a_replaced_conversion_writes_every_cell(monkeypatch, owner, name, replacement):
    monkeypatch.setattr(owner, name, replacement)
    array = np.array([Date(2020, 1, 31), DateTime(2020, 1, 31, 12, 30), None], dtype=object)
    want = [None if cell is None else cell.strftime() for cell in array]
    assert v.convert_to_external_value(array) == want
    assert want[0] != "20200131" or want[1] != "20200131 12:30:00"


def test_changed_defaults_of_the_conversion_are_honoured(monkeypatch):
    monkeypatch.setattr(Date.strftime, "__defaults__", ("%d.%m.%Y",))
    array = np.array([Date(2020, 1, 31), DateTime(2020, 1, 31)], dtype=object)
    assert v.convert_to_external_value(array) == ["31.01.2020", "20200131 00:00:00"]


def test_a_conversion_replaced_by_an_earlier_cell_writes_the_later_ones(monkeypatch):
    class Replacing(Decimal):
        def __float__(self):
            monkeypatch.setattr(Date, "strftime", lambda self, fmt=None: "replaced")
            return 2.5

    array = np.array([Date(2020, 1, 31), Replacing("2.5"), Date(2020, 1, 31)], dtype=object)
    assert v.convert_to_external_value(array) == ["20200131", 2.5, "replaced"]


def test_a_cell_emptied_while_the_conversion_is_asked_about_is_held(monkeypatch):
    # Comparing the conversion's defaults runs this text's own equality, which
    # drops the array's cells and makes new dates where the old ones lay.
    made = []

    class Emptying(str):
        def __eq__(self, other):
            array[:] = None
            made.extend(Date(1999, 9, 9) for _ in range(2000))
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    monkeypatch.setattr(Date.strftime, "__defaults__", (Emptying("%Y%m%d"),))
    array = np.empty(2, dtype=object)
    array[:] = [Date(2020, 1, 31), Date(2021, 3, 4)]
    assert v.convert_to_external_value(array) == ["20200131", None]
