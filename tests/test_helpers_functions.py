import builtins

import pytest

from zentrim.sdk.engines.helpers.functions import compose, filter, map, reduce


def double(x):
    return x * 2


def increment(x):
    return x + 1


def square(x):
    return x * x


@pytest.mark.parametrize(
    "funcs, data, expected",
    [
        ((double,), 3, 6),
        ((double, increment), 3, 8),
        ((double, increment, square), 2, 10),
        ((), 42, 42),
        ((), "abc", "abc"),
    ],
)
def test_compose_applies_right_to_left(funcs, data, expected):
    assert compose(*funcs)(data) == expected


def test_composed_callable_takes_funcs_for_one_call():
    inner = compose(double)
    assert inner(3, funcs=[increment, double]) == 7
    assert inner(3) == 6  # the composed functions are fixed


def test_compose_checks_members_only_when_reached():
    order = []

    def record(x):
        order.append(x)
        return x

    inner = compose(None, record)
    with pytest.raises(TypeError):
        inner(5)
    assert order == [5]
    with pytest.raises(TypeError):
        compose(double)(1, funcs={double})
    with pytest.raises(TypeError):
        compose(double)(1, funcs=iter([double]))


@pytest.mark.parametrize(
    "function, iterable, args, expected",
    [
        (lambda a, b: a + b, [1, 2, 3, 4], (), 10.0),
        (lambda a, b: a + b, [1, 2, 3, 4], (5,), 15),
        (lambda a, b: a + b, [], (), 0.0),
        (lambda a, b: a + b, [], (100,), 100),
        (lambda a, b: a * b, [1, 2, 3, 4], (1,), 24),
        (lambda a, b: a * b, [1, 2, 3, 4], (), 0.0),
        (lambda a, b: a + b, ["a", "b", "c"], ("",), "abc"),
        (lambda a, b: a + b, [42], (), 42.0),
        (lambda a, b: (a, b), [1], (None,), (None, 1)),
    ],
)
def test_reduce_is_a_left_fold_from_the_start_value(function, iterable, args, expected):
    result = reduce(function, iterable, *args)
    assert result == expected and type(result) is type(expected)


def test_reduce_of_an_empty_iterable_gives_the_start_value_itself():
    start = object()
    assert reduce(None, [], start) is start
    assert reduce(function=None, iterable=(), initializer=None) is None
    with pytest.raises(TypeError):
        reduce(lambda a, b: a, 5)
    with pytest.raises(TypeError):
        reduce(None, [1])


@pytest.mark.parametrize(
    "function, iterable, expected",
    [
        (double, [1, 2, 3], [2, 4, 6]),
        (increment, (0, 1, 2), [1, 2, 3]),
        (lambda x: x * 1, [1, 2, 3], [1, 2, 3]),
        (str.upper, ["a", "b", "c"], ["A", "B", "C"]),
        (double, [], []),
    ],
)
def test_map_returns_a_new_list(function, iterable, expected):
    result = map(function, iterable)
    assert type(result) is list and result == expected
    assert result is not iterable


@pytest.mark.parametrize(
    "function, iterable, expected",
    [
        (lambda x: x % 2 == 0, range(1, 7), [2, 4, 6]),
        (lambda x: x % 2 == 1, range(1, 7), [1, 3, 5]),
        (lambda x: True, [1, 2, 3], [1, 2, 3]),
        (lambda x: False, [1, 2, 3], []),
        (lambda s: s.startswith("a"), ["apple", "banana", "avocado", "berry"], ["apple", "avocado"]),
        (bool, [0, 1, "", "hello", [], [1], False, True], [1, "hello", [1], True]),
        (lambda x: True, [], []),
    ],
)
def test_filter_keeps_items_in_order(function, iterable, expected):
    result = filter(function, iterable)
    assert type(result) is list and result == expected


def test_filter_keeps_the_items_not_the_results_and_none_is_no_identity():
    assert filter(lambda x: "yes", [0, ""]) == [0, ""]
    with pytest.raises(TypeError):
        filter(None, [1])
    assert filter(None, []) == [] and map(None, []) == []
    with pytest.raises(TypeError):
        map(double, 5)


def test_builtins_are_not_touched():
    assert builtins.map is not map and builtins.filter is not filter
