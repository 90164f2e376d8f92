"""to_date_format's size check: the text weighed as the whole format writes it, Python's strftime the reference."""

import random
import re

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _size_limit
from zentrim.sdk.engines.expression.functions import date as date_module
from zentrim.sdk.engines.expression.functions.base import cast_date, get_functions


def outcome(call):
    """The answer, or the error; a refusal by the limit named without the size it had counted when it stopped."""
    try:
        return "answer", call()
    except MemoryError as error:
        return MemoryError, re.sub(r"repetition of \d+ characters", "repetition of some characters", str(error))
    except Exception as error:  # noqa: BLE001 - both sides must fail alike
        return type(error), str(error)


def given_of(input_date, output_format):
    return len(output_format) + (len(input_date) if isinstance(input_date, str) else 32)


def expected_of(input_date, output_format, filled=0):
    """What the writer gives, or the limit's refusal of the text it writes; where it gives the empty text
    for a text that fills its buffer, of the ``filled`` characters it wrote into the buffer first."""

    def write():
        written = cast_date(input_date).strftime(output_format)
        _size_limit.check_cells(1, len(written) or filled, given_of(input_date, output_format))
        return written

    return outcome(write)


def assert_written_as_strftime_writes(size_limit, input_date, output_format, caps, filled=0):
    to_date_format = get_functions()["to_date_format"]
    for cap in caps:
        size_limit(cap)
        expected = expected_of(input_date, output_format, filled)
        got = outcome(lambda: to_date_format(input_date, output_format))  # noqa: B023
        assert got == expected, (input_date, output_format, cap)


def around(size):
    return sorted({max(size + step, 0) for step in (-1, 0, 1)} | {0, 10**9})


@pytest.mark.parametrize(
    "output_format, written, filled",
    [
        # The C library gives the empty text for a text that fills the last buffer, 256 times the format
        # (at least 1024, doubled): six characters get 2048. It writes into the buffer what fits first:
        # each directive whole, and characters one at a time, leaving room for the closing NUL.
        ("%3000Y", 0, 0),
        ("%2047Y", 2047, 0),
        ("%2048Y", 0, 0),
        ("%c%3000Y", 0, 24),
        ("%2046Yxx", 0, 2047),
        ("%2046Y" + "éé", 0, 2047),  # counted in characters, not bytes
        ("%2500Y%2500d", 0, 2500),
        # A directive the buffer of its own call cannot hold, in a format whose buffer holds it.
        ("%3000Y" + "x" * 20, 3020, 0),
        ("x" * 20 + "%3000Y" + "%Y" * 3, 3032, 0),
        ("%1500Y%1500d" + "x" * 4, 3004, 0),
        ("%_5000d" + "x" * 4090, 9090, 0),  # a piece of more than one directive, its own buffer too small
        # Python writes %f before the C library reads the width it makes: "%5000000Y".
        ("%5%fY", 0, 0),
        ("%5%fY" + "x" * 20000, 5020000, 0),
        ("%Y" * 10 + "%Z", 40, 0),  # "%Z" of a date without a zone writes nothing, and is not in the format
        ("%9000000z", 0, 0),  # no offset: no width either
        ("a\0%3000Y" + "x" * 20, 1, 0),  # Python reads a format up to a NUL character
        ("%" + "1" * 5000 + "Y", 0, 0),  # a width past the largest int is the largest int
        ("%" + "0" * 5000 + "5Y", 5, 0),  # zeros are flags
        ("%+3000Y", 7, 0),  # no flag: a directive "%+", then characters
        ("%E3000Y", 7, 0),
        # Past the limit after a first piece, past the buffer after the whole.
        ("%c" * 4096 + "%9000000Y", 0, 98304),
    ],
)
def test_a_format_is_weighed_as_strftime_writes_it(size_limit, output_format, written, filled):
    assert len(Date(2024, 1, 1).strftime(output_format)) == written
    caps = sorted({*around(written), *around(filled), 2000, 50_000})
    assert_written_as_strftime_writes(size_limit, "20240101", output_format, caps, filled)


def test_a_format_strftime_writes_empty_is_answered_at_a_limit_it_passes(size_limit):
    to_date_format = get_functions()["to_date_format"]
    size_limit(2000)
    assert to_date_format("20240101", "%3000Y") == ""
    assert to_date_format("20240101", "%2000000000d") == ""
    assert to_date_format(DateTime(2024, 1, 1), "%9000000z") == ""


@pytest.mark.parametrize(
    "output_format, written",
    [
        ("%9000000Y" * 3 + "x" * 110_000, 27_110_000),
        ("%9000000Y" + "x" * 5000 + "%9000000Y" + "x" * 70000, 18_075_000),
    ],
)
def test_wide_directives_in_a_long_format_are_refused_at_the_default_limit(size_limit, output_format, written):
    size_limit(10_000_000)
    to_date_format = get_functions()["to_date_format"]
    # The whole format's buffer holds the text: it would be written.
    assert written < date_module._buffer_for(len(output_format))
    limit_error = "exceeds the limit of 10000000"
    with pytest.raises(MemoryError, match=limit_error):
        to_date_format("20240101", output_format)
    with pytest.raises(MemoryError, match=limit_error):
        to_date_format(np.array(["20240101"] * 3), output_format)
    with pytest.raises(MemoryError, match=limit_error):
        Expression().solve("to_date_format(x, f)", {"x": "20240101", "f": output_format})
    with pytest.raises(MemoryError, match=limit_error):
        Expression().solve("to_date_format(x, f)", {"x": ["20240101", "20240102"], "f": output_format})


DAYS = [
    Date(1, 1, 1),
    Date(5, 6, 7),
    Date(999, 12, 31),
    Date(1900, 2, 28),
    Date(2000, 2, 29),
    Date(2100, 3, 1),
    Date(9999, 12, 31),
    DateTime(2024, 5, 6, 7, 8, 9, 123456),
    DateTime(1, 1, 1, 0, 0, 0),
    "20240101",
    "20240101 10:11:12",
]
TOKENS = [
    "%Y", "%d", "%c", "%%", "x", "é", "%3000Y", "%_1500d", "%-2100m", "%0999d", "%5z", "%9000z", "%Z", "%z",
    "%f", "%:z", "%q", "%5", "%E5Y", "%5%f", "%200a", "x" * 50, "%2500Y", "%+5Y", "%#1200Z", "%^1100b",
]  # fmt: skip


@pytest.mark.parametrize("seed", range(4))
def test_formats_are_weighed_as_strftime_writes_them(size_limit, seed):
    rng = random.Random(seed)
    for _ in range(150):
        day = rng.choice(DAYS)
        output_format = "".join(rng.choice(TOKENS) for _ in range(rng.randint(1, 8)))
        written = len(cast_date(day).strftime(output_format))
        if written:
            assert_written_as_strftime_writes(size_limit, day, output_format, around(written))
            continue
        # The empty text: what was written into the buffer first is pinned above; at no limit the answer.
        assert_written_as_strftime_writes(size_limit, day, output_format, [10**9])
        size_limit(0)
        got = outcome(lambda: get_functions()["to_date_format"](day, output_format))  # noqa: B023
        assert got in (("answer", ""), expected_of(day, output_format, 10**9))


@pytest.mark.parametrize(
    "output_format, cap, refused",
    [
        ("%3000Y" + "x" * 20, 3019, True),
        ("%3000Y" + "x" * 20, 10**9, False),
        ("%3000Y", 100, False),  # the empty text in every cell
        ("%5%fY" + "x" * 300, 100, False),
        ("%5%fY" + "x" * 20000, 5_000_000, True),
        ("%c" * 300, 7199, True),
        ("%c" * 300, 10**9, False),
    ],
)
def test_arrays_and_solve_weigh_each_cell_as_the_scalar(size_limit, output_format, cap, refused):
    days = ["20240101", "20240229", "99991231"]
    size_limit(cap)
    to_date_format = get_functions()["to_date_format"]
    calls = [
        lambda: to_date_format(np.array(days), output_format).tolist(),
        lambda: Expression().solve("to_date_format(x, f)", {"x": days, "f": output_format}),
    ]
    for call in calls:
        if refused:
            with pytest.raises(MemoryError, match=f"exceeds the limit of {cap} "):
                call()
        else:
            assert call() == [Date.strptime(day).strftime(output_format) for day in days]


def test_a_format_python_cannot_encode_raises_its_error_before_any_refusal(size_limit):
    size_limit(100)
    output_format = "%3000Y\ud800" + "x" * 20
    expected = outcome(lambda: Date(2024, 1, 1).strftime(output_format))
    assert expected[0] is UnicodeEncodeError
    assert outcome(lambda: get_functions()["to_date_format"]("20240101", output_format)) == expected


@pytest.mark.parametrize(
    "cap, formula, inputs, result",
    [
        (40, 'to_date_format("20240101", f)', {"f": "%Y" * 10 + "%Z"}, "2024" * 10),
        (0, 'to_date_format(date_delta("20240101", 1), "%Y-%m-%d")', {}, "2024-01-02"),
        (0, 'to_date_format(date_delta(x, 1), "%Y-%m-%d")', {"x": ["20240101"] * 3}, ["2024-01-02"] * 3),
    ],
)
def test_short_texts_are_answered_at_small_limits(size_limit, cap, formula, inputs, result):
    size_limit(cap)
    assert Expression().solve(formula, inputs) == result
