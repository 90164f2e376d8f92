"""The kit's identifier generator behind str_random."""

import random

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
