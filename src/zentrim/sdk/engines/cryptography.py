"""Random identifiers for the kit, drawn from the operating system's secure generator.

Only what the engines call is here: the default character set and the
identifier generator. Every character is drawn with ``secrets``, never with a
seeded generator, so identifiers cannot be predicted or replayed.
"""

import operator
import secrets
import string

import numpy as np

# Letters of both cases and the decimal digits.
ALPHANUMERIC = string.ascii_letters + string.digits


def generate_random_id(length: int, characters: str = ALPHANUMERIC) -> str:
    """A text of exactly ``length`` characters, each drawn at random from ``characters``.

    ``length`` must be a whole number (a host or numpy integer) of 0 or more; a
    float, a boolean or a negative number is refused rather than giving an
    identifier of another length. ``characters`` must be a non-empty text.
    """
    if isinstance(length, bool):
        raise TypeError("Identifier length must be an integer, not bool.")
    try:
        count = operator.index(length)
    except TypeError:
        raise TypeError(f"Identifier length must be an integer, not {type(length).__name__}.") from None
    if count < 0:
        raise ValueError(f"Identifier length must not be negative: {count}.")
    if not isinstance(characters, str):
        raise TypeError(f"Identifier characters must be a text, not {type(characters).__name__}.")
    if not characters:
        raise ValueError("Identifier characters must not be empty.")
    if count < _DRAWN_AT_ONCE:
        choice = secrets.choice
        return "".join([choice(characters) for _ in range(count)])
    return _drawn(count, characters)


# From this many characters on, the draws are made together: one host call
# per character would take seconds for millions of them.
_DRAWN_AT_ONCE = 4096


def _drawn(count: int, characters: str) -> str:
    """``count`` characters of ``characters``, each position equally likely, from ``secrets``' random bytes."""
    size = len(characters)
    # Draws of 32 bits at or past the largest multiple of ``size`` are drawn again, so none is favoured.
    fair = (1 << 32) // size * size
    picks = np.frombuffer(secrets.token_bytes(4 * count), dtype="<u4").copy()
    unfair = np.flatnonzero(picks >= fair)
    while unfair.size:
        picks[unfair] = np.frombuffer(secrets.token_bytes(4 * unfair.size), dtype="<u4")
        unfair = unfair[picks[unfair] >= fair]
    alphabet = np.array([ord(character) for character in characters], dtype="<u4")
    return alphabet[picks % size].tobytes().decode("utf-32-le", "surrogatepass")


__all__ = ["ALPHANUMERIC", "generate_random_id"]
