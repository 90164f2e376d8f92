"""The kit's identifier generator behind str_random."""

import random
import secrets

import numpy as np
import pytest

from zentrim.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id
from zentrim.sdk.engines.expression.functions.string import func_str_random


def test_the_default_characters_are_letters_and_digits():
    assert set(ALPHANUMERIC) == set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")


@pytest.mark.parametrize("length", [0, 1, 7, np.int64(5), 1000])
def test_identifiers_have_the_length_asked(length):
    got = generate_random_id(length=length, characters="xy")
    assert type(got) is str and len(got) == length and set(got) <= {"x", "y"}


@pytest.mark.parametrize("characters", ["xy", "ß", "a\ud800\U0001f600", "aab"])
def test_long_identifiers_are_drawn_together_alike(characters):
    # Millions of characters in well under a second, each position of the characters equally likely.
    got = generate_random_id(length=300_000, characters=characters)
    assert type(got) is str and len(got) == 300_000 and set(got) == set(characters)
    counts = [got.count(c) for c in dict.fromkeys(characters)]
    shares = [
        count / characters.count(c) / 300_000 * len(characters)
        for c, count in zip(dict.fromkeys(characters), counts, strict=True)
    ]
    assert all(0.97 < share < 1.03 for share in shares), shares


def test_every_character_can_be_drawn():
    drawn = set(generate_random_id(length=5000, characters=ALPHANUMERIC))
    assert drawn == set(ALPHANUMERIC)


def test_seeding_the_host_generator_does_not_replay_identifiers():
    random.seed(1234)
    np.random.seed(1234)
    first = func_str_random(32)
    random.seed(1234)
    np.random.seed(1234)
    assert func_str_random(32) != first


@pytest.mark.parametrize(
    "length, characters, error",
    [
        (-1, "ab", ValueError),
        (2.0, "ab", TypeError),
        (2.5, "ab", TypeError),
        ("3", "ab", TypeError),
        (True, "ab", TypeError),
        (None, "ab", TypeError),
        (np.array([3]), "ab", TypeError),
        (3, "", ValueError),
        (3, None, TypeError),
        (3, ["a", "b"], TypeError),
    ],
)
def test_bad_lengths_and_character_sets_are_errors(length, characters, error):
    with pytest.raises(error):
        generate_random_id(length=length, characters=characters)
    with pytest.raises(error):
        func_str_random(length, characters)


class ScriptedBytes:
    """``secrets.token_bytes`` answering from a script of 32-bit draws, then from the system."""

    def __init__(self, *draws):
        self.draws = list(draws)
        self.asked = []

    def __call__(self, count):
        self.asked.append(count)
        if not self.draws:
            return system_bytes(count)
        drawn = np.asarray(self.draws.pop(0), dtype="<u4")
        assert drawn.nbytes == count
        return drawn.tobytes()


system_bytes = secrets.token_bytes


@pytest.mark.parametrize("characters", ["abc", "\U0001f600é\ud800"])
def test_long_identifiers_redraw_what_would_favour_a_character(monkeypatch, characters):
    # Three characters: 2**32 - 1 draws at or past the last multiple of three and is drawn again,
    # so that no character is favoured; the draw just below it gives the last character.
    count = 4096
    fair = (1 << 32) // 3 * 3
    first = np.array([fair, fair - 1, 0, 1] * (count // 4), dtype=np.uint64)
    again = np.array([5, 4] * (count // 8), dtype=np.uint64)
    scripted = ScriptedBytes(first, again)
    monkeypatch.setattr("secrets.token_bytes", scripted)
    got = generate_random_id(count, characters)
    a, b, c = characters
    # Each redrawn position takes the next new draw in turn: 5 and 4, the last character and the second.
    assert got == (c + c + a + b + b + c + a + b) * (count // 8)
    assert scripted.asked == [4 * count, 4 * (count // 4)]


def test_short_identifiers_choose_through_secrets_and_long_ones_draw_together(monkeypatch):
    chosen = []
    monkeypatch.setattr("secrets.choice", lambda characters: chosen.append(characters) or characters[-1])
    assert generate_random_id(4095, "xy") == "y" * 4095 and len(chosen) == 4095
    scripted = ScriptedBytes(np.ones(4096, dtype=np.uint64))
    monkeypatch.setattr("secrets.token_bytes", scripted)
    assert generate_random_id(4096, "xy") == "y" * 4096 and len(chosen) == 4095
    assert generate_random_id(4096, "z") == "z" * 4096
