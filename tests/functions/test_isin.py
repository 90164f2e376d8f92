"""ISIN validation: the kit's check, the formula function and its native kernel."""

import random
import string

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _kernels
from zentrim.sdk.engines.expression.functions import miscellaneous as misc
from zentrim.utils import is_valid_isin

APPLE = "US0378331005"
BAE = "GB0002634946"
PETROBRAS = "BRPETRACNPR6"
WRONG_DIGIT = "US0378331006"


def reference_is_valid(code, check_digit=True):
    """A plain reading of ISO 6166, written apart from the kit's check."""
    if type(code) is not str or len(code) != 12:
        return False
    upper = string.ascii_uppercase
    if code[0] not in upper or code[1] not in upper or code[11] not in string.digits:
        return False
    if any(c not in upper + string.digits for c in code[2:11]):
        return False
    if not check_digit:
        return True
    expanded = [int(d) for c in code[:11] for d in str(int(c, 36))]
    total = 0
    for i, d in enumerate(reversed(expanded)):
        total += sum(divmod(d * 2, 10)) if i % 2 == 0 else d
    return (10 - total % 10) % 10 == int(code[11])


@pytest.mark.parametrize(
    "value, check_digit, expected",
    [
        (APPLE, True, True),
        (BAE, True, True),
        (PETROBRAS, True, True),
        (WRONG_DIGIT, True, False),
        (WRONG_DIGIT, False, True),
        ("", True, False),
        ("INVALID", True, False),
        ("1234567890AB", True, False),
        (APPLE[:-1], True, False),
        (APPLE + "0", True, False),
        (APPLE[:-1], False, False),
        (None, True, False),
        (12345, True, False),
        (378331005, False, False),
        (1.5, True, False),
        (["US0378331005"], True, False),
        (b"US0378331005", True, False),
        ("us0378331005", True, False),
        (" US0378331005", True, False),
        ("US037833100X", False, False),
        ("U10378331005", False, False),
        ("US03783310\u0665" + "5", False, False),  # a digit of another script is no ISIN digit
        (np.str_(APPLE), True, True),
    ],
)
def test_kit_check(value, check_digit, expected):
    assert is_valid_isin(value, check_digit=check_digit) is expected
    if not isinstance(value, list):
        assert misc.func_is_valid_isin(value, check_digit) is expected


def test_array_answers():
    codes = np.array([APPLE, BAE, "INVALID", WRONG_DIGIT, None], dtype=object)
    for value in (codes, codes[:4].astype(str)):
        result = misc.func_is_valid_isin(value)
        assert result.dtype == bool
        assert result.tolist() == [True, True, False, False, False][: len(value)]
    assert misc.func_is_valid_isin(codes, False).tolist() == [True, True, False, True, False]
    assert misc.func_is_valid_isin(codes, check_digit=False).tolist() == [True, True, False, True, False]
    assert misc.func_is_valid_isin(np.array([1, 2])).tolist() == [False, False]
    assert misc.func_is_valid_isin(np.array([[APPLE, BAE]])).tolist() == [False]
    empty = misc.func_is_valid_isin(np.array([], dtype=str))
    assert empty.size == 0 and empty.dtype == np.float64
    assert codes.tolist() == [APPLE, BAE, "INVALID", WRONG_DIGIT, None]


def test_argument_errors():
    with pytest.raises(ValueError, match="Input value must be a a NumPy array."):
        misc.func_is_valid_isin([APPLE])
    with pytest.raises(TypeError, match="^func_is_valid_isin takes 2 arguments but 3 was given.$"):
        misc.func_is_valid_isin(np.array([APPLE]), True, 1)
    with pytest.raises(TypeError, match="func_is_valid_isin"):
        misc.func_is_valid_isin(APPLE, True, 1)


def test_a_replaced_check_is_used_over_arrays(monkeypatch):
    # The check is looked up when the function runs: the kernel stands in only for the kit's own.
    monkeypatch.setattr(misc, "is_valid_isin", lambda value, check_digit=True: value == "X")
    assert misc.func_is_valid_isin(np.array(["X", APPLE])).tolist() == [True, False]


def _codes(rng, count):
    alphabet = string.ascii_uppercase + string.digits
    codes = []
    for _ in range(count):
        body = "".join(rng.choice(string.ascii_uppercase) for _ in range(2))
        body += "".join(rng.choice(alphabet) for _ in range(9))
        code = body + str(next(d for d in range(10) if reference_is_valid(body + str(d))))
        roll = rng.random()
        if roll < 0.3:  # one character changed
            i = rng.randrange(12)
            code = code[:i] + rng.choice(alphabet + "a-é\u0663 ") + code[i + 1 :]
        elif roll < 0.4:
            code = code[: rng.randrange(14)] + "".join(rng.choice(alphabet) for _ in range(rng.randrange(3)))
        codes.append(code)
    return codes


@pytest.mark.parametrize("seed", range(4))
def test_kernel_against_a_plain_reference(seed):
    rng = random.Random(seed)
    codes = _codes(rng, 3000)
    for check_digit in (True, False):
        expected = [reference_is_valid(c, check_digit) for c in codes]
        assert [is_valid_isin(c, check_digit) for c in codes] == expected
        assert _kernels.miscellaneous.isin_valid(np.array(codes), check_digit).tolist() == expected
        mixed = np.array(codes + [None, 5, 1.5], dtype=object)
        assert _kernels.miscellaneous.isin_valid(mixed, check_digit).tolist() == expected + [False] * 3
    assert misc.func_is_valid_isin(np.array(codes)[::2]).tolist() == [reference_is_valid(c) for c in codes[::2]]


def test_kernel_declines_what_it_does_not_cover():
    for value in (np.array([]), np.array([[APPLE]]), np.array([1, 2]), [APPLE], APPLE):
        assert _kernels.miscellaneous.isin_valid(value, True) is None


def test_through_formulas():
    engine = Expression()
    assert engine.solve("is_valid_isin(isin)", {"isin": APPLE}) is True
    assert engine.solve("is_valid_isin(isin)", {"isin": "INVALID"}) is False
    assert engine.solve("is_valid_isin(isin)", {"isin": [APPLE, BAE, "INVALID", WRONG_DIGIT]}) == [
        True,
        True,
        False,
        False,
    ]
    assert engine.solve("is_valid_isin(isin, False)", {"isin": WRONG_DIGIT}) is True
