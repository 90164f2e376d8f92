"""CNPJ, the Brazilian company-registry number, in its alphanumeric form.

A bare number has fourteen characters: twelve digits or capital letters, then
two check digits. Its formatted form is NN.NNN.NNN/NNNN-NN. Each check digit is
the modulo-11 sum of the characters before it (a character counts as its code
point minus 48, so digits count as themselves and "A" as 17) under the weights
2 to 9 repeated from the right; a remainder below 2 gives the digit 0.
"""

from __future__ import annotations

import secrets
import string
from typing import Any

import numpy as np

__all__ = ["CNPJ", "check_digits"]

LENGTH = 14
BODY_LENGTH = 12
_BODY_CHARACTERS = frozenset(string.digits + string.ascii_uppercase)
_DIGITS = frozenset(string.digits)
_ALPHABET = string.digits + string.ascii_uppercase
_PUNCTUATION = ".-/"
_ERRORS = ("raise", "coerce")


def _digit(chars: str) -> str:
    total = 0
    weight = 2
    for char in reversed(chars):
        total += (ord(char) - 48) * weight
        weight = 2 if weight == 9 else weight + 1
    remainder = total % 11
    return "0" if remainder < 2 else str(11 - remainder)


def check_digits(body: str) -> str:
    """The two check digits of a twelve-character body of digits and capital letters."""
    first = _digit(body)
    return first + _digit(body + first)


def _text_of(value: Any) -> str | None:
    """A text as it is; none for everything else."""
    return str(value) if isinstance(value, str) else None


def _has_form(text: str) -> bool:
    return (
        len(text) == LENGTH
        and all(char in _BODY_CHARACTERS for char in text[:BODY_LENGTH])
        and all(char in _DIGITS for char in text[BODY_LENGTH:])
    )


class CNPJ:
    """One value read as a CNPJ number; nothing is checked until an operation is called."""

    __slots__ = ("value",)

    def __init__(self, value: Any):
        self.value = value

    def __str__(self) -> str:
        return str(self.value)

    def __repr__(self) -> str:
        return f"CNPJ({self.value!r})"

    def is_valid(self, check_dv: bool = False) -> bool:
        """Whether the value is a bare number; with ``check_dv`` its check digits must be right too.

        False, never an error, for anything that is not a text.
        """
        text = _text_of(self.value)
        if text is None or not _has_form(text):
            return False
        return not check_dv or check_digits(text[:BODY_LENGTH]) == text[BODY_LENGTH:]

    def sanitize(self, zfill: bool = True) -> str | None:
        """The value without punctuation and blanks, letters in capitals.

        An integer is written in digits; ``zfill`` pads a shorter result with
        leading zeros to fourteen places. None for none and for values that are
        neither texts nor integers. The result is not validated.
        """
        value = self.value
        if isinstance(value, (bool, np.bool_)):
            return None
        if isinstance(value, (int, np.integer)):
            if value < 0:
                return None
            text = str(int(value))
        elif isinstance(value, str):
            text = "".join(char for char in str(value) if char not in _PUNCTUATION and not char.isspace()).upper()
        else:
            return None
        return text.zfill(LENGTH) if zfill else text

    def normalize(self, zfill: bool = False, errors: str = "raise") -> str | None:
        """The bare number; a value that does not give one raises ``ValueError`` or, under "coerce", gives none.

        None gives none.
        """
        if errors not in _ERRORS:
            raise ValueError(f"errors must be 'raise' or 'coerce', not {errors!r}")
        if self.value is None:
            return None
        text = self.sanitize(zfill=zfill)
        if text is not None and _has_form(text):
            return text
        if errors == "coerce":
            return None
        raise ValueError(f"Invalid CNPJ: {self.value!r}")

    def format(self, errors: str = "raise") -> str | None:
        """The number written NN.NNN.NNN/NNNN-NN, under the rules of ``normalize``."""
        text = self.normalize(errors=errors)
        if text is None:
            return None
        return f"{text[:2]}.{text[2:5]}.{text[5:8]}/{text[8:12]}-{text[12:]}"

    @classmethod
    def generate_random(cls, valid_dv: bool = False) -> CNPJ:
        """A new number of twelve random digits and capital letters from the system's secure source.

        With ``valid_dv`` its check digits are right; otherwise they are two random digits.
        """
        body = "".join(secrets.choice(_ALPHABET) for _ in range(BODY_LENGTH))
        tail = check_digits(body) if valid_dv else "".join(secrets.choice(string.digits) for _ in range(2))
        return cls(body + tail)
