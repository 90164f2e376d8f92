import math

import numpy as np
import pytest

from zentrim.sdk.engines.helpers.transform import to_float, to_int


class NoNumber:
    pass


class Exploding:
    def __int__(self):
        raise RuntimeError("boom")

    def __float__(self):
        raise RuntimeError("boom")


class Interrupting:
    def __int__(self):
        raise KeyboardInterrupt

    def __float__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        (5, {}, 5),
        ("42", {}, 42),
        (3.9, {}, 3),
        (-3.9, {}, -3),
        (-0.0, {}, 0),
        (True, {}, 1),
        (False, {}, 0),
        (" 42 ", {}, 42),
        ("1_000", {}, 1000),
        ("-007", {}, -7),
        (1e20, {}, 10**20),
        (10**30, {}, 10**30),
        (np.float64(2.7), {}, 2),
        (np.int64(-4), {}, -4),
        ("abc", {}, None),
        (None, {}, None),
        (NoNumber(), {}, None),
        ("abc", {"default": 99}, 99),
        (None, {"default": -1}, -1),
        ({}, {"default": 456}, 456),
        ("", {}, None),
        ("", {"default": 7}, 7),
        ([], {}, None),
        ({}, {}, None),
        ([], {"default": 123}, 123),
        ("1.5", {"default": 0}, 0),
        ("1e2", {}, None),
        (math.nan, {"default": 1}, 1),
        (math.inf, {"default": 2}, 2),
        (-math.inf, {}, None),
        ("abc", {"default": 2.5}, 2.5),
        ("abc", {"default": "text"}, "text"),
        (Exploding(), {"default": 3}, 3),
        (np.array([1, 2]), {"default": 8}, 8),
        (np.array([]), {}, None),
        (np.array([7]), {}, 7),
        (np.array([[-2.9]]), {}, -2),
        (np.array(["42"]), {}, 42),
        (np.array([None]), {"default": 5}, 5),
        (np.array(3), {}, 3),
    ],
)
def test_to_int(value, kwargs, expected):
    result = to_int(value, **kwargs)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        (5, {}, 5.0),
        ("42.5", {}, 42.5),
        (3.9, {}, 3.9),
        (True, {}, 1.0),
        (False, {}, 0.0),
        ("1e2", {}, 100.0),
        ("1.5", {}, 1.5),
        (" 2_5.5 ", {}, 25.5),
        (np.float32(0.5), {}, 0.5),
        ("1e400", {}, math.inf),
        ("-inf", {}, -math.inf),
        ("Infinity", {}, math.inf),
        ("abc", {}, None),
        (None, {}, None),
        (NoNumber(), {}, None),
        ("abc", {"default": 9.9}, 9.9),
        (None, {"default": -1.5}, -1.5),
        ({}, {"default": 4.56}, 4.56),
        ("", {}, None),
        ("", {"default": 7.7}, 7.7),
        ("   ", {}, None),
        ("1,5", {}, None),
        ("0x10", {}, None),
        ([], {}, None),
        ({}, {}, None),
        ([], {"default": 1.23}, 1.23),
        (10**400, {}, None),
        (Exploding(), {"default": 0.5}, 0.5),
        (np.array([2.0]), {}, 2.0),
        (np.array([[7]]), {}, 7.0),
        (np.array(["1e2"]), {}, 100.0),
        (np.array([1.0, 2.0]), {"default": 0.0}, 0.0),
        (np.array([], dtype=float), {}, None),
    ],
)
def test_to_float(value, kwargs, expected):
    result = to_float(value, **kwargs)
    assert result == expected and type(result) is type(expected)


def test_to_float_reads_not_a_number_as_a_result():
    assert math.isnan(to_float("nan", default=1.0))
    assert math.isnan(to_float(math.nan, default=1.0))


def test_default_comes_back_as_the_very_object():
    marker = object()
    assert to_int("x", default=marker) is marker
    assert to_float("x", marker) is marker


@pytest.mark.parametrize("func", [to_int, to_float])
def test_conditions_outside_exception_and_bad_calls_pass_through(func):
    with pytest.raises(KeyboardInterrupt):
        func(Interrupting())
    with pytest.raises(TypeError):
        func()
    with pytest.raises(TypeError):
        func(1, 2, 3)
    with pytest.raises(TypeError):
        func(1, fallback=2)
    assert func(val="3", default=None) == 3
