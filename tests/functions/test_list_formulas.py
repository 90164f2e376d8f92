"""List functions inside whole formulas solved by the engine."""

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions.base import get_functions
from comparisons import assert_same

solve = Expression().solve

LIST_NAMES = [
    "slice",
    "where_np",
    "map",
    "filter",
    "shift",
    "len",
    "count",
    "unique",
    "sort",
    "top",
    "bottom",
    "at",
    "apply",
    "first",
    "last",
    "concatenate",
    "all",
    "any",
    "tile",
    "repeat",
    "delete",
    "insert",
    "append",
    "resize",
    "trim",
    "flip",
    "roll",
    "group_by",
]


def test_the_registry_lists_the_list_functions():
    from zentrim.sdk.engines.expression.functions import list as module

    table = get_functions()
    for name in LIST_NAMES:
        assert table[name] is getattr(module, f"func_{name}")
    own = [name[len("func_") :] for name in vars(module) if name.startswith("func_")]
    assert own == LIST_NAMES


SUM_FILTER = (
    " " * 12
    + "sum("
    + " " * 16
    + "filter("
    + " " * 20
    + "'sec_extra_data_exposure',"
    + " " * 20
    + "'treasury_tier' in [\"Tier 2 - yyy\", \"yyyy\", \"Tier 2 - xxxx\", \"TIPS\"]"
    + " " * 16
    + ")"
    + " " * 12
    + ")"
    + " " * 8
)


def test_sum_of_a_membership_filter_over_empty_inputs():
    if "sum" not in get_functions():
        pytest.skip("the math functions are not in this build")
    assert len(SUM_FILTER) == 211
    empty = np.array([], dtype=object)
    inputs = {
        "sec_extra_data_exposure": empty,
        "treasury_tier": empty.copy(),
        "sec_extra_data_protocol_level_1": empty.copy(),
    }
    assert solve(SUM_FILTER, inputs) == 0
    inputs = {"sec_extra_data_exposure": [1.0, 2.0, 3.0], "treasury_tier": ["TIPS", "other", "yyyy"]}
    assert solve(SUM_FILTER, inputs) == 4.0


def test_membership_filter_over_empty_inputs_selects_nothing():
    formula = "len(filter('exposure', 'tier' in [\"TIPS\"]))"
    assert solve(formula, {"exposure": np.array([], dtype=object), "tier": np.array([], dtype=object)}) == 0
    assert solve(formula, {"exposure": [1.0, 2.0], "tier": ["TIPS", "x"]}) == 1
    formula = "map(x, 'tier' in [\"TIPS\"], 0)"
    assert_same(solve(formula, {"x": [], "tier": []}), [])


@pytest.mark.parametrize(
    "formula, inputs, expected",
    [
        ('apply([[1, 2, 3], [4, 5, 6]], "at", 1)', {}, [2, 5]),
        ('apply([[1, 2, 3], [4, 5, 6]], "at", -1)', {}, [3, 6]),
        ('apply([[1, 2, 3], [4, 5, 6]], "at", 7)', {}, [None, None]),
        (
            'group_by(groups, values, agg_func)',
            {"groups": ["A", "A", "B", "B", "C", "C"], "values": [1, 2, 3, 4, 5, 6], "agg_func": "sum"},
            [3, 7, 11],
        ),
        (
            'group_by(groups, values, agg_func)',
            {"groups": ["A", "A", "B", "B", "C", "C"], "values": [1, 2, 3, 4, 5, 6], "agg_func": "mean"},
            [1.5, 3.5, 5.5],
        ),
        (
            'group_by(groups, values, agg_func)',
            {"groups": ["A", "A", "B", "B", "C", "C"], "values": [1, 2, 3, 4, 5, 6], "agg_func": "max"},
            [2, 4, 6],
        ),
        (
            'group_by(groups, values, agg_func)',
            {"groups": ["A", "A", "B", "B", "C", "C"], "values": [1, 2, 3, 4, 5, 6], "agg_func": "median"},
            [1.5, 3.5, 5.5],
        ),
        ('group_by(groups, values, "size")', {"groups": ["A", None, "A"], "values": [1, 2, None]}, [2, 1]),
        ('group_by(groups, values, "sum")', {"groups": [], "values": []}, []),
        ("concatenate(1)", {}, [1]),
        ("concatenate(1, 2)", {}, [1, 2]),
        ("concatenate(1, 2, 3)", {}, [1, 2, 3]),
        ("concatenate([1, 2], None)", {}, [1.0, 2.0]),
        ("shift(x, 2)", {"x": [1, 2, 3, 4, 5]}, [None, None, 1, 2, 3]),
        ("shift(x, -1, 0.0)", {"x": [1.5, 2.5]}, [2.5, 0.0]),
        ('shift(x, 1, "long")', {"x": ["a", "b"]}, ["long", "a"]),
        ('trim(x, "fb", 0)', {"x": [0, 0, 1, 2, 0, 0]}, [1, 2]),
        ('trim(x, "fb", 0)', {"x": [0, 0]}, []),
        ("trim(x)", {"x": [None, 1, None]}, [1]),
        ("first(x) + last(x)", {"x": [1, 2, 3]}, 4),
        ("at(x, 9)", {"x": [1, 2, 3]}, None),
        ("len(x) + count(x)", {"x": ["a", "b"]}, 4),
        ("sort(x)", {"x": [3, None, 1]}, [1, 3, None]),
        ("top(x, 2)", {"x": [1.5, 9.0, 3.0]}, [9.0, 3.0]),
        ("bottom(x, \"1\")", {"x": [1.5, 9.0, 3.0]}, [1.5]),
        ("unique(x)", {"x": ["b", "a", "b"]}, ["b", "a"]),
        ("where_np(x > 2, x, 0)", {"x": [1, 2, 3, 4]}, [0, 0, 3, 4]),
        ("all(x > 0) and any(x > 3)", {"x": [1, 2, 3, 4]}, True),
        ("slice(x, 1, -1)", {"x": [1, 2, 3, 4]}, [2, 3]),
        ('insert(x, 1, "wide")', {"x": ["a", "b"]}, ["a", "wide", "b"]),
        ("delete(x, [0, 1])", {"x": [1, 2, 3]}, [3]),
        ("append(tile(x, 2), repeat(x, 2))", {"x": [1, 2]}, [1, 2, 1, 2, 1, 1, 2, 2]),
        ("resize(flip(x), 3)", {"x": [1, 2]}, [2, 1, 2]),
        ("roll(x, 1)", {"x": [1, 2, 3]}, [3, 1, 2]),
    ],
)
def test_formulas(formula, inputs, expected):
    assert_same(solve(formula, inputs), expected)


def test_map_is_seen_by_later_reads_of_the_same_input():
    x = np.array([1, 2, 3, 4])
    assert_same(solve("x + map(x, x > 2, 0)", {"x": x}), [2, 4, 0, 0])
    assert_same(solve("concatenate(x, map(x, x > 2, 0))", {"x": x}), [1, 2, 0, 0, 1, 2, 0, 0])
    assert_same(solve("len(filter(x, x > 2)) + len(filter(map(x, x > 2, 0), x > 2))", {"x": x}), 2)
    assert_same(solve("slice(x, 0, 2) + len(map(slice(x, 0, 2), [True, False], 9))", {"x": x}), [11, 4])
    # The caller's array is never written.
    assert x.tolist() == [1, 2, 3, 4]


def test_map_through_views_reaches_the_array_they_share_cells_with():
    assert_same(solve("concatenate(map(slice(x, 1), [True, False], 9), x)", {"x": [1, 2, 3]}), [9, 3, 1, 9, 3])
    assert_same(
        solve('concatenate(map(trim(x, "fb", 0), [True, False], 7), x)', {"x": [0, 5, 6, 0]}), [7, 6, 0, 7, 6, 0]
    )
    assert_same(solve("concatenate(map(flip(x), [True, False, False], 8), x)", {"x": [1, 2, 3]}), [8, 2, 1, 1, 2, 8])


def test_apply_of_split_texts():
    if "split" not in get_functions():
        pytest.skip("the text functions are not in this build")
    assert_same(solve('apply(split(s, " "), "at", 2)', {"s": ["a b c", "x y"]}), ["c", None])
    assert_same(solve('apply(split(s, " "), "len")', {"s": ["hello world", "foo bar baz"]}), [2, 3])
    assert_same(solve('apply(split(s, " "), "at", -1)', {"s": ["hello world", "foo bar baz"]}), ["world", "baz"])


@pytest.mark.parametrize(
    "formula, inputs, error, message",
    [
        ('apply(x, "does_not_exist")', {"x": [1]}, KeyError, "Function not found: 'does_not_exist'"),
        ('apply(x, "func_at", 0)', {"x": []}, KeyError, "Function not found: 'func_at'"),
        (
            'group_by(g, v, "cumsum")',
            {"g": ["a"], "v": [1]},
            ValueError,
            "`agg='cumsum'` is not a valid permitted NumPy function name. "
            "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'",
        ),
        (
            'group_by(g, v, "sum")',
            {"g": ["a", "b"], "v": [1]},
            ValueError,
            "`groups` and `values` must have the same length",
        ),
        ('resize(x, "a")', {"x": [1]}, ValueError, "invalid literal for int() with base 10: 'a'"),
    ],
)
def test_formula_failures(formula, inputs, error, message):
    with pytest.raises(error) as caught:
        solve(formula, inputs)
    text = caught.value.args[0] if error is KeyError else str(caught.value)
    assert text == message


@pytest.mark.parametrize(
    "formula, inputs",
    [
        ("concatenate(s, n)", {"s": ["a", "bb"], "n": [1.5, 2]}),
        ("concatenate(s, m, n)", {"s": ["a", "bb"], "m": [None, 2], "n": [1.5]}),
        ("concatenate(n, m, s)", {"s": ["a", "bb"], "m": [None, True], "n": np.array([7], dtype=np.uint8)}),
        ("concatenate(s, n, s)", {"s": ["a"], "n": np.array([True, False])}),
        ("append(s, n)", {"s": ["a", "bb"], "n": np.float32(0.1)}),
        ("append(m, n)", {"m": [None, "a"], "n": [1.5]}),
    ],
)
def test_numbers_joined_to_texts_keep_numpy_s_values(formula, inputs):
    # Numbers become texts only where numpy's join makes a text array of them; beside other objects they stay numbers.
    name, names = formula.split("(")
    parts = [np.atleast_1d(inputs[n.strip(" )")]) for n in names.split(",")]
    parts = [part.astype(object) if part.dtype.kind == "O" or None in part.tolist() else part for part in parts]
    want = (np.concatenate(parts) if name == "concatenate" else np.append(*parts)).tolist()
    got = solve(formula, inputs)
    assert got == want and [type(v) for v in got] == [type(v) for v in want]
