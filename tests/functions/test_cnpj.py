"""CNPJ numbers: the kit's class, the formula functions and the native check-digit kernel."""

import random
import string

import numpy as np
import pytest

from zentrim.sdk.brutils import cnpj as cnpj_module
from zentrim.sdk.brutils.cnpj import CNPJ
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _kernels
from zentrim.sdk.engines.expression.functions import miscellaneous as misc

BARE = "11222333000181"
FORMATTED = "11.222.333/0001-81"
OTHER_BARE = "45997418000153"
OTHER_FORMATTED = "45.997.418/0001-53"
ALPHANUMERIC = "12ABC34501DE35"  # the published example of the alphanumeric form
LIST_MESSAGE = "Input value must be a a NumPy array."


def reference_check_digits(body):
    """The two modulo-11 check digits, written apart from the kit's class."""
    values = [ord(c) - 48 for c in body]
    digits = ""
    for weights in ([5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2], [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]):
        remainder = sum(v * w for v, w in zip(values, weights, strict=True)) % 11
        digit = 0 if remainder < 2 else 11 - remainder
        digits += str(digit)
        values.append(digit)
    return digits


def reference_is_valid(value, check_dv):
    if not isinstance(value, str) or len(value) != 14:
        return False
    allowed = string.digits + string.ascii_uppercase
    if any(c not in allowed for c in value[:12]) or any(c not in string.digits for c in value[12:]):
        return False
    return not check_dv or reference_check_digits(value[:12]) == value[12:]


# --- the kit's class --------------------------------------------------------


@pytest.mark.parametrize(
    "value, check_dv, expected",
    [
        (BARE, False, True),
        (BARE, True, True),
        (ALPHANUMERIC, True, True),
        ("11222333000182", False, True),
        ("11222333000182", True, False),
        ("AAAAAAAAAAAA00", False, True),
        ("AABBCCDDEEFF95", False, True),
        (FORMATTED, False, False),
        ("1122233300018A", False, False),
        ("112223330001A1", False, False),
        ("aabbccddeeff95", False, False),
        (BARE[:-1], False, False),
        (BARE + "1", False, False),
        (None, False, False),
        (11222333000181, False, False),
        (1.5, True, False),
        ("", False, False),
        ("1122233300018\u0661", False, False),
        (np.str_(BARE), True, True),
    ],
)
def test_class_validation(value, check_dv, expected):
    assert CNPJ(value).is_valid(check_dv=check_dv) is expected


@pytest.mark.parametrize(
    "value, zfill, expected",
    [
        (FORMATTED, True, BARE),
        (11222333000181, True, BARE),
        (np.int64(11222333000181), True, BARE),
        (None, True, None),
        ("12.abc.345/01de-35", True, ALPHANUMERIC),
        (" 11 222 333 0001 81 ", True, BARE),
        (191, True, "00000000000191"),
        (191, False, "191"),
        ("0001-91", False, "000191"),
        (True, True, None),
        (-5, True, None),
        (1.5, True, None),
    ],
)
def test_class_sanitising(value, zfill, expected):
    assert CNPJ(value).sanitize(zfill=zfill) == expected


def test_class_normalising_and_formatting():
    assert CNPJ(FORMATTED).normalize() == BARE
    assert CNPJ(BARE).format() == FORMATTED
    assert CNPJ("AAAABBBBCCCC99").format() == "AA.AAB.BBB/CCCC-99"
    assert CNPJ("9876543200AF00").format() == "98.765.432/00AF-00"
    assert CNPJ("191").normalize(zfill=True) == "00000000000191"
    assert CNPJ(None).normalize() is None and CNPJ(None).format() is None
    for value in ("invalid", "191", "1122233300018A", 1.5):
        assert CNPJ(value).normalize(errors="coerce") is None
        assert CNPJ(value).format(errors="coerce") is None
        with pytest.raises(ValueError, match="Invalid CNPJ"):
            CNPJ(value).format()
    with pytest.raises(ValueError, match="errors must be"):
        CNPJ(BARE).normalize(errors="ignore")


def test_generation_draws_from_the_secure_source(monkeypatch):
    drawn = []
    real_choice = cnpj_module.secrets.choice

    def choice(sequence):
        drawn.append(sequence)
        return real_choice(sequence)

    monkeypatch.setattr(cnpj_module.secrets, "choice", choice)
    number = str(CNPJ.generate_random(True))
    assert len(drawn) == 12 and CNPJ(number).is_valid(check_dv=True)
    numbers = {str(CNPJ.generate_random(False)) for _ in range(50)}
    assert len(numbers) > 1
    assert all(CNPJ(n).is_valid() for n in numbers)


# --- the formula functions ----------------------------------------------------


def test_is_valid_cnpj():
    assert misc.func_is_valid_cnpj(BARE) is True
    values = np.array([BARE, OTHER_BARE, "AAAAAAAAAAAA00", FORMATTED, None], dtype=object)
    result = misc.func_is_valid_cnpj(values)
    assert result.dtype == bool and result.tolist() == [True, True, True, False, False]
    assert misc.func_is_valid_cnpj(values, True).tolist() == [True, True, False, False, False]
    assert misc.func_is_valid_cnpj(values, check_dv=True).tolist() == [True, True, False, False, False]
    assert misc.func_is_valid_cnpj(values.astype(str)[:4], True).tolist() == [True, True, False, False]
    assert misc.func_is_valid_cnpj(np.array([11222333000181])).tolist() == [False]
    empty = misc.func_is_valid_cnpj(np.array([], dtype=str))
    assert empty.size == 0 and empty.dtype == np.float64


def test_sanitize_and_normalize_cnpj():
    assert misc.func_sanitize_cnpj(FORMATTED) == BARE
    assert misc.func_sanitize_cnpj(11222333000181) == BARE
    assert misc.func_sanitize_cnpj(None) is None
    mixed = np.array([FORMATTED, 11222333000181])
    assert mixed.dtype.kind == "U"
    result = misc.func_sanitize_cnpj(mixed)
    assert result.dtype.kind == "U" and result.tolist() == [BARE, BARE]
    assert misc.func_normalize_cnpj(FORMATTED) == BARE
    assert misc.func_normalize_cnpj("invalid", False, "coerce") is None
    coerced = misc.func_normalize_cnpj(np.array([FORMATTED, "invalid"]), errors="coerce")
    assert coerced.dtype == object and coerced.tolist() == [BARE, None]
    with pytest.raises(ValueError, match="Invalid CNPJ"):
        misc.func_normalize_cnpj(np.array([FORMATTED, "invalid"]))


def test_format_cnpj():
    assert misc.func_format_cnpj(BARE) == FORMATTED
    result = misc.func_format_cnpj(np.array([BARE, "AAAABBBBCCCC99", "invalid"]), "coerce")
    assert result.dtype == object and result.tolist() == [FORMATTED, "AA.AAB.BBB/CCCC-99", None]
    with pytest.raises(TypeError, match="^func_format_cnpj takes 2 arguments but 3 was given.$"):
        misc.func_format_cnpj(BARE, "coerce", 1)
    with pytest.raises(TypeError, match="^func_normalize_cnpj takes 3 arguments but 4 was given.$"):
        misc.func_normalize_cnpj(BARE, False, "coerce", 1)
    with pytest.raises(ValueError, match=LIST_MESSAGE):
        misc.func_format_cnpj([BARE])


def test_generate_cnpj():
    number = misc.func_generate_cnpj(True)
    assert isinstance(number, str) and len(number) == 14
    assert misc.func_is_valid_cnpj(number, True) is True
    with pytest.raises(TypeError):
        misc.func_generate_cnpj(True, 1)


def test_a_replaced_class_is_used_over_arrays(monkeypatch):
    class Everything(CNPJ):
        def is_valid(self, check_dv=False):
            return True

    monkeypatch.setattr(misc, "CNPJ", Everything)
    assert misc.func_is_valid_cnpj(np.array(["x", "y"])).tolist() == [True, True]


def test_cnpj_through_formulas():
    engine = Expression()
    assert engine.solve("is_valid_cnpj(cnpj)", {"cnpj": ["AABBCCDDEEFF95", BARE, "1122233300018A"]}) == [
        True,
        True,
        False,
    ]
    assert engine.solve("sanitize_cnpj(cnpj)", {"cnpj": [FORMATTED, OTHER_FORMATTED]}) == [BARE, OTHER_BARE]
    assert engine.solve("normalize_cnpj(cnpj)", {"cnpj": [FORMATTED, OTHER_FORMATTED]}) == [BARE, OTHER_BARE]
    assert engine.solve("format_cnpj(cnpj)", {"cnpj": [BARE, "9876543200AF00"]}) == [FORMATTED, "98.765.432/00AF-00"]
    number = engine.solve("generate_cnpj()", {})
    assert len(number) == 14 and number.isalnum() and number.isascii()
    assert engine.solve("is_valid_cnpj(generate_cnpj(True), True)", {}) is True


# --- the native kernel against a plain reference -----------------------------


def _numbers(rng, count):
    alphabet = string.digits + string.ascii_uppercase
    numbers = []
    for _ in range(count):
        body_alphabet = string.digits if rng.random() < 0.3 else alphabet
        body = "".join(rng.choice(body_alphabet) for _ in range(12))
        number = body + reference_check_digits(body)
        roll = rng.random()
        if roll < 0.35:  # one character changed
            i = rng.randrange(14)
            number = number[:i] + rng.choice(alphabet + "a./-é\u0661 ") + number[i + 1 :]
        elif roll < 0.45:
            number = number[: rng.randrange(16)] + rng.choice(["", "0", "00"])
        numbers.append(number)
    return numbers


@pytest.mark.parametrize("seed", range(4))
def test_kernel_against_a_plain_reference(seed):
    rng = random.Random(seed)
    numbers = _numbers(rng, 3000)
    for check_dv in (False, True):
        expected = [reference_is_valid(n, check_dv) for n in numbers]
        assert [CNPJ(n).is_valid(check_dv=check_dv) for n in numbers] == expected
        assert _kernels.miscellaneous.cnpj_valid(np.array(numbers), check_dv).tolist() == expected
        mixed = np.array(numbers + [None, 11222333000181], dtype=object)
        assert _kernels.miscellaneous.cnpj_valid(mixed, check_dv).tolist() == expected + [False, False]
        assert misc.func_is_valid_cnpj(np.array(numbers)[::3], check_dv).tolist() == expected[::3]


def test_one_changed_digit_is_always_caught():
    rng = random.Random(7)
    for _ in range(500):
        body = "".join(rng.choice(string.digits + string.ascii_uppercase) for _ in range(12))
        number = body + reference_check_digits(body)
        i = rng.randrange(12, 14)
        changed = number[:i] + str((int(number[i]) + rng.randrange(1, 10)) % 10) + number[i + 1 :]
        assert _kernels.miscellaneous.cnpj_valid(np.array([number, changed]), True).tolist() == [True, False]
