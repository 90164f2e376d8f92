"""One value through a library function: the liftings' shortcuts for a scalar against the one-cell array route.

The numeric and text liftings answer one plain value without making a
one-cell array of it (and the rounding and clipping steps compute one float
as numpy does); each function over each kind of value must give what the
liftings' plain route gives: the one-cell array, pandas' coercion, numpy's
call, the repair of invalid cells. The plain route is the reference liftings
written in Python, with numpy's own rounding and clipping.
"""

import types
import warnings

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _case_maps, _one_float, _shared_math
from zentrim.sdk.engines.expression.functions import math as m
from zentrim.sdk.engines.expression.functions import string as s

from comparisons import assert_same_outcome, outcome
from test_framework_lifting import reference_float_vectorize, reference_string_vectorize

VALUES = [
    1, -7, 0, 2**70, True, False, -2.5, 0.0, -0.0, 1.2345, 2.675, -0.4, 1e300, -1e290, 5e-324, 1e-310,
    2.0**52 + 0.5, 4503599627370497.0, float("nan"), float("inf"), -float("inf"), np.float64(2.5),
    np.float64(-0.0), np.float64("nan"), np.int64(3), np.float32(0.5), np.bool_(True), "1.5", "abc", "", "a\x00",
    "Ééß", " x ", None,
]  # fmt: skip

FUNCTIONS = [
    (m.func_round, (2,)), (m.func_round, ()), (m.func_round, (0,)), (m.func_round, (22,)), (m.func_round, (23,)),
    (m.func_round, (-1,)), (m.func_floor, (1,)), (m.func_ceil, ()), (m.func_fix, (2,)), (m.func_rint, ()),
    (m.func_clip, (0, 1)), (m.func_clip, (1, 0)), (m.func_clip, (-0.0, 0.0)), (m.func_clip, (None, 1)),
    (m.func_clip, (float("nan"), 1)), (m.func_clip, (0, float("nan"))), (m.func_clip, ("-inf", "inf")),
    (m.func_abs, ()), (m.func_sign, ()), (m.func_sqrt, ()), (m.func_exp, ()), (m.func_log, ()), (m.func_square, ()),
    (m.func_power, (2,)),
    (m.func_cast_float, ()), (m.func_cast_float, (0.0,)), (m.func_cast_float, (3,)), (m.func_cast_float, ("x",)),
    (m.func_cast_float, (True,)), (m.func_cast_float, (np.float32(0.5),)),
    (m.func_vol_to_var, ()), (s.func_upper, ()), (s.func_lower, ()), (s.func_str_len, ()), (s.func_strip, ()),
    (s.func_zfill, (5,)), (s.func_endswith, ("c",)), (s.func_find, ("b",)),
]  # fmt: skip


@pytest.fixture
def plain_route(monkeypatch):
    """Runs a call through the reference liftings and numpy's own rounding and clipping."""

    def run(func, value, args):
        with monkeypatch.context() as patch:
            patch.setattr(m, "float_vectorize", reference_float_vectorize)
            patch.setattr(s, "string_vectorize", reference_string_vectorize)
            patch.setattr(_one_float, "_NUMPY", types.SimpleNamespace(round=None, clip=None))
            return outcome(func, value, *args)

    return run


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("func, args", FUNCTIONS, ids=lambda v: getattr(v, "__name__", repr(v)))
def test_one_value_as_the_one_cell_route_gives_it(func, args, plain_route):
    for value in VALUES:
        assert_same_outcome(outcome(func, value, *args), plain_route(func, value, args), (func.__name__, value))


@pytest.mark.parametrize("settings", [{"under": "raise"}, {"over": "raise"}, {"invalid": "raise"}, {"all": "warn"}])
def test_one_value_reports_what_numpy_reports(settings, plain_route):
    for value in (1e-310, 5e-324, 1e300, -1.5, float("inf"), 2.675):
        for func, args in [(m.func_round, (2,)), (m.func_round, (-2,)), (m.func_clip, (0, 1)), (m.func_sqrt, ())]:
            with np.errstate(**settings):
                assert_same_outcome(outcome(func, value, *args), plain_route(func, value, args), (func, value))


# Bounds of clip where the one-float route declines or must answer as numpy does: ties of zeros, not-a-number,
# infinities and crossed bounds.
CLIP_BOUNDS = [(0.0, 1.0), (1.0, 0.0), (-0.0, 0.0), (0.0, -0.0), (float("nan"), 1.0), (0.0, float("nan")),
               (-float("inf"), -1.0), (2.0, float("inf")), (0.5, 0.5)]  # fmt: skip


@pytest.mark.parametrize("settings", [{}, {"under": "raise"}, {"over": "raise"}, {"invalid": "raise"}, {"all": "warn"}])
def test_one_numpy_float_reports_what_numpy_reports(settings, plain_route):
    calls = [(m.func_round, (2,)), (m.func_round, (-2,)), (m.func_round, (0,)), (m.func_sqrt, ())]
    calls += [(m.func_clip, bounds) for bounds in CLIP_BOUNDS]
    for number in (1e-310, 5e-324, 1e300, -1.5, 0.0, -0.0, float("inf"), float("nan"), 2.675, 0.25):
        for value in (number, np.float64(number)):
            for func, args in calls:
                with np.errstate(**settings), warnings.catch_warnings():
                    warnings.simplefilter("error" if settings else "ignore")
                    want = plain_route(func, value, args)
                    assert_same_outcome(outcome(func, value, *args), want, (func, value, args))


def test_rounding_one_float_as_numpy_rounds_it():
    rng = np.random.default_rng(5)
    numbers = np.concatenate([rng.normal(0, 1e3, 3000), rng.integers(-(10**6), 10**6, 500) / 8, [0.125, 2.5, -3.5]])
    for number in numbers:
        for decimals in (0, 1, 2, 3, 7, 15, 22):
            want = np.round(np.asarray([number]), decimals)[0]
            for given in (float(number), np.float64(number)):
                got = _shared_math.checked_round(given, decimals)
                assert type(got) is np.float64 and got.tobytes() == want.tobytes(), (given, decimals)


_EDGES = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, float("inf"), -float("inf"), 5e-324, -1e308]
_RANDOM = np.random.default_rng(17)


@pytest.mark.parametrize(
    "values, bounds",
    [
        (_EDGES, _EDGES),
        # Random values against bounds of either zero and of numbers, crossed or not.
        (
            np.concatenate(
                [_RANDOM.normal(0, 2, 400), _RANDOM.normal(0, 1e-300, 50), [0.0, -0.0, 5e-324, -5e-324]]
            ).tolist(),
            [0.0, -0.0, 1.0, -1.0, 5e-324, float(_RANDOM.normal())],
        ),
    ],
    ids=["edges", "zero bounds"],
)
def test_clipping_one_float_as_numpy_clips_it(values, bounds):
    for value in values:
        for low in bounds:
            for high in bounds:
                got = _one_float.clipped(np.float64(value), low, high)
                want = np.clip(np.asarray([value]), low, high)[0]
                assert type(got) is np.float64 and got.tobytes() == want.tobytes(), (value, low, high)


CASE_CHANGES = [s.func_upper, s.func_lower, s.func_swapcase, s.func_title, s.func_capitalize]


@pytest.mark.parametrize("func", CASE_CHANGES, ids=lambda f: f.__name__)
def test_case_change_of_one_random_text_as_over_a_one_cell_column(func):
    # Mostly ASCII (the texts the host maps directly), with trailing NULs, an
    # empty text and characters whose maps lengthen or read their context.
    rng = np.random.default_rng(23)
    alphabet = list("aZ bY'9-_.\t") + ["\x00", "ß", "Σ", "İ", "ŉ", "é", "ﬁ"]
    texts = ["", "\x00", "ab\x00", "a\x00b", "ﬁx", "ΑΣ"]
    for _ in range(300):
        picks = rng.integers(0, len(alphabet) if rng.random() < 0.3 else 10, rng.integers(0, 9))
        texts.append("".join(alphabet[p] for p in picks) + "\x00" * int(rng.random() < 0.2))
    for text in texts:
        got, want = func(text), func(np.array([text]))[0]
        assert type(got) is type(want) is np.str_ and got == want, (func.__name__, text, got, want)


class _Text(str):
    pass


ASCII = "".join(map(chr, range(128)))
# Every ASCII character, on its own and after a letter, a digit and an apostrophe (where title case starts a word
# or not), and a text of the host's subclass.
ASCII_TEXTS = [ASCII, ASCII[::-1], "they're 3rd o'neil x2y", "1st 2ND a_b-c.d", "", _Text("ab'c 9d")]
ASCII_TEXTS += [prefix + c + "b" for c in ASCII for prefix in ("", "a", "9", "'")]


@pytest.mark.parametrize("func", CASE_CHANGES, ids=lambda f: f.__name__)
def test_case_change_of_one_ascii_text_as_over_a_one_cell_column(func):
    for text in ASCII_TEXTS:
        got, want = func(text), func(np.array([text]))[0]
        assert type(got) is type(want) is np.str_ and got == want, (func.__name__, text, got, want)
        solved = Expression().solve(f"{func.__name__[5:]}(t)", {"t": text})
        assert type(solved) is str and solved == want, (func.__name__, text, solved)


@pytest.mark.parametrize("routine", list(_case_maps._FULL_MAPS), ids=lambda r: r.__name__)
def test_case_change_of_one_ascii_text_keeps_the_width_it_ran_on(routine):
    for text in ASCII_TEXTS:
        one, column = np.array(text, dtype="<U200"), np.array([text], dtype="<U200")
        got, want = _case_maps._same_width(one, routine), _case_maps._same_width(column, routine)
        assert got.shape == () and got.dtype == want.dtype and got.item() == want[0], (routine.__name__, text)


@pytest.mark.parametrize("name, func, args", [("round", m.func_round, (2,)), ("clip", m.func_clip, (0, 1))])
@pytest.mark.parametrize("value", [1.2345, np.float64(0.5)])
def test_a_replaced_numpy_routine_is_called_for_one_value(monkeypatch, name, func, args, value):
    calls = []
    original = getattr(np, name)

    def spy(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    monkeypatch.setattr(np, name, spy)
    func(value, *args)
    assert len(calls) == 1


@pytest.mark.parametrize(
    "formula, values, answer",
    [
        ("upper(s)", {"s": "abc"}, "ABC"),
        ("str_len(s)", {"s": "abc"}, 3),
        ("round(x, 2)", {"x": 2.675}, 2.68),
        ("clip(x, 0, 1)", {"x": -0.0}, -0.0),
        ("abs(x)", {"x": None}, None),
        ("round(x)", {"x": 5}, 5),
    ],
)
def test_through_solve(formula, values, answer):
    got = Expression().solve(formula, values)
    assert got == answer and type(got) is type(answer)


def test_rounding_one_float_across_magnitudes_and_precisions(monkeypatch):
    # Every precision a caller may ask, near and past the ends of the range
    # the host's operations stand for, against the same step with numpy rounding.
    rng = np.random.default_rng(11)
    magnitudes = 10.0 ** rng.uniform(-320, 308, 1500) * rng.choice([-1.0, 1.0], 1500)
    halves = rng.integers(-(10**7), 10**7, 1500) / 2.0 ** rng.integers(1, 9, 1500)
    edges = [1e284, 9.99e284, 1e285, -1e285, 1.5e289, 1e300, 2.0**52 + 0.5, 5e-324, -0.0, 0.0]
    numbers = [float(n) for n in np.concatenate([magnitudes, halves, edges])]
    for decimals in range(-4, 27):
        got = [outcome(_shared_math.checked_round, number, decimals) for number in numbers]
        with monkeypatch.context() as patch:
            patch.setattr(_one_float, "_NUMPY", types.SimpleNamespace(round=None, clip=None))
            want = [outcome(_shared_math.checked_round, number, decimals) for number in numbers]
        for number, g, w in zip(numbers, got, want, strict=True):
            assert_same_outcome(g, w, (number, decimals))
