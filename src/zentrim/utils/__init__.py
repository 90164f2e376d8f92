"""Small checks shared across the kit."""

from typing import Any

__all__ = ["is_valid_isin", "isin_check_digit"]

_LETTERS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
_ALPHANUMERIC = frozenset("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")
_DIGITS = frozenset("0123456789")


def isin_check_digit(body: str) -> str:
    """The ISO 6166 check digit of an eleven-character body of digits and capital letters.

    Letters become two digits (A = 10 ... Z = 35); counted from the right, every
    other digit of that string, starting with the last, is doubled; the check
    digit brings the sum of all resulting digits up to a multiple of ten.
    """
    digits = "".join(str(int(char, 36)) for char in body)
    total = 0
    for position, char in enumerate(reversed(digits)):
        digit = ord(char) - 48
        if position % 2 == 0:
            digit *= 2
            digit = digit - 9 if digit > 9 else digit
        total += digit
    return str((10 - total % 10) % 10)


def is_valid_isin(value: Any, check_digit: bool = True) -> bool:
    """Whether ``value`` is an ISIN: two capital letters, nine digits or capital letters and a digit.

    With ``check_digit`` the last digit must be the code's ISO 6166 check digit.
    False, never an error, for none, numbers and any other text.
    """
    if not isinstance(value, str) or len(value) != 12:
        return False
    if not (
        value[0] in _LETTERS
        and value[1] in _LETTERS
        and all(char in _ALPHANUMERIC for char in value[2:11])
        and value[11] in _DIGITS
    ):
        return False
    return not check_digit or isin_check_digit(value[:11]) == value[11]
