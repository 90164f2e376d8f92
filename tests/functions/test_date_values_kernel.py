"""The date-text kernels' values of the date service (`make_values`), against the host's own dates and
moments: every field of a moment in its place, with and without a zone and microseconds, cells of one day
one value, and the checks of what it is handed. The column routes always hand it a zone, so the moments made
by a call of the class are reached here only."""

import datetime
import random

import numpy as np
import pytest

from zentrim.core.datetime import Date, DateTime
from zentrim.sdk.engines.expression.functions import _kernels

make_values = _kernels.date_text.make_values
EMPTY, DAY, MOMENT = 0, 1, 2


def reference(day, second, kind, micro, moment_type, date_type, zone):
    if kind == EMPTY:
        return None
    on = datetime.date.fromordinal(day)
    if kind == DAY:
        return date_type(on.year, on.month, on.day)
    hour, rest = divmod(second, 3600)
    fields = (on.year, on.month, on.day, hour, rest // 60, rest % 60, micro)
    return moment_type(*fields, tzinfo=zone) if zone is not None else moment_type(*fields)


def cells(rng, count):
    days = np.array([rng.choice([1, 730000, 739000, 3652059, rng.randint(1, 3652059)]) for _ in range(count)])
    seconds = np.array([rng.randrange(86400) for _ in range(count)], dtype=np.int32)
    kinds = np.array([rng.choice([EMPTY, DAY, MOMENT, MOMENT]) for _ in range(count)], dtype=np.uint8)
    micros = np.array([rng.choice([0, 1, rng.randrange(10**6)]) for _ in range(count)], dtype=np.int32)
    # Repeated cells, which share one value.
    return np.tile(days, 2), np.tile(seconds, 2), np.tile(kinds, 2), np.tile(micros, 2)


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize(
    "date_type, moment_type, zone",
    [
        (datetime.date, datetime.datetime, None),
        (Date, DateTime, None),
        (Date, DateTime, datetime.timezone.utc),
        (datetime.date, datetime.datetime, datetime.timezone(datetime.timedelta(hours=-3))),
    ],
)
@pytest.mark.parametrize("with_micros", [False, True])
def test_values_are_the_host_s_dates_and_moments(seed, date_type, moment_type, zone, with_micros):
    rng = random.Random(seed)
    days, seconds, kinds, micros = cells(rng, rng.choice([1, 5, 40]))
    if not with_micros:
        micros[:] = 0
    got = make_values(days, seconds, kinds, date_type, moment_type, zone, micros if with_micros else None)
    assert got.dtype == object and got.shape == days.shape
    want = [
        reference(int(d), int(s), int(k), int(u), moment_type, date_type, zone)
        for d, s, k, u in zip(days, seconds, kinds, micros, strict=True)
    ]
    assert got.tolist() == want
    assert [type(value) for value in got.tolist()] == [type(value) for value in want]
    if zone is not None:
        assert all(value.tzinfo is zone for value, k in zip(got.tolist(), kinds, strict=True) if k == MOMENT)


def test_a_moment_s_fields_each_in_its_place():
    # Hour, minute and second all different, with and without microseconds, and with a zone.
    seconds = np.array([3 * 3600 + 25 * 60 + 47], dtype=np.int32)
    days, kinds = np.array([739000]), np.array([MOMENT], dtype=np.uint8)
    for micros in (None, np.array([0], dtype=np.int32), np.array([123456], dtype=np.int32)):
        for zone in (None, datetime.timezone.utc):
            (value,) = make_values(days, seconds, kinds, datetime.date, datetime.datetime, zone, micros)
            micro = 0 if micros is None else int(micros[0])
            assert (value.hour, value.minute, value.second, value.microsecond) == (3, 25, 47, micro)


@pytest.mark.parametrize(
    "micros, error, message",
    [
        (np.array([1_000_000], dtype=np.int32), ValueError, "microsecond out of range: 1000000"),
        (np.array([-1], dtype=np.int32), ValueError, "microsecond out of range: -1"),
        (np.array([0, 0], dtype=np.int32), ValueError, "microseconds must be one-dimensional and as long as days"),
    ],
)
def test_microseconds_out_of_range_or_length_are_refused(micros, error, message):
    days, seconds, kinds = np.array([739000]), np.array([0], dtype=np.int32), np.array([MOMENT], dtype=np.uint8)
    with pytest.raises(error, match=message):
        make_values(days, seconds, kinds, datetime.date, datetime.datetime, None, micros)
