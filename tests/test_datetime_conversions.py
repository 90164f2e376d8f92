"""Reading and writing dates: Date texts, ISO texts, timestamps, zones, equality and the pretty form."""

import datetime as dt
import pickle

import pytest

from zentrim.core.datetime import Date, DateTime, date_settings
from zentrim.core.datetime.date_mixin import timedelta


def test_settings():
    assert (
        date_settings.DEFAULT_DATE_FORMAT,
        date_settings.DEFAULT_DATE_FORMAT_LEN,
        date_settings.DEFAULT_DATE_TIME_FORMAT_LEN,
    ) == ("%Y%m%d", 8, 17)
    assert dt.time(12, 30).strftime(date_settings.DEFAULT_TIME_FORMAT) == "12:30:00"


@pytest.mark.parametrize(
    "text,expected",
    [
        ("20230704", Date(2023, 7, 4)),
        ("00010101", Date(1, 1, 1)),
        ("99991231", Date(9999, 12, 31)),
    ],
)
def test_date_text_round_trip(text, expected):
    day = Date.strptime(text)
    assert type(day) is Date and day == expected
    assert day.strftime() == text == str(day)


def test_date_time_text_round_trip():
    moment = DateTime.strptime("20230704 01:02:03")
    assert type(moment) is DateTime and moment == DateTime(2023, 7, 4, 1, 2, 3)
    assert moment.strftime() == "20230704 01:02:03" == str(moment)
    assert moment.strftime("%Y/%m/%d") == "2023/07/04"
    assert isinstance(moment, dt.datetime) and not isinstance(moment, Date)


# The host's refusals of a text that is no day of the format.
UNREADABLE = "does not match format|day is out of range for month|unconverted data remains"


@pytest.mark.parametrize("text", ["20231515", "20230230", "2023-07-04", "abcdefgh"])
def test_impossible_dates_raise_on_reading(text):
    with pytest.raises(ValueError, match=UNREADABLE):
        Date.strptime(text)
    with pytest.raises(ValueError, match=UNREADABLE):
        DateTime.strptime(text + " 01:02:03")


def read_day_text(value):
    return DateTime.strptime(value, "%Y-%m-%d")


@pytest.mark.parametrize(
    "reader, value, error, message",
    [
        (DateTime.fromisoformat, None, TypeError, "^fromisoformat: argument must be str$"),
        (DateTime.fromisoformat, "Invalid", ValueError, "^Invalid isoformat string: 'Invalid'$"),
        (DateTime.fromtimestamp, None, TypeError, "^'NoneType' object cannot be interpreted as an integer$"),
        (DateTime.fromtimestamp, "Invalid", TypeError, "^'str' object cannot be interpreted as an integer$"),
        (read_day_text, None, TypeError, r"^strptime\(\) argument 1 must be str, not None$"),
        (read_day_text, "Invalid", ValueError, "^time data 'Invalid' does not match format '%Y-%m-%d'$"),
    ],
)
def test_readers_raise_for_unreadable_values(reader, value, error, message):
    with pytest.raises(error, match=message):
        reader(value)


def test_formats_with_explicit_codes():
    assert DateTime.strptime("2023/06/30", "%Y/%m/%d") == DateTime(2023, 6, 30)
    assert Date.ensure(DateTime.strptime("2023-06-30", "%Y-%m-%d")) == Date(2023, 6, 30)
    assert DateTime.strptime("01/01/2031", "%d/%m/%Y").strftime("%Y%m%d") == "20310101"
    assert Date(1, 2, 3).strftime("%d/%m/%Y %%Y") == "03/02/0001 %Y"
    with pytest.raises(ValueError, match="^time data '2023/06/30' does not match format"):
        DateTime.strptime("2023/06/30", "%Y-%m-%d")


def test_ensure():
    assert Date.ensure(DateTime(2023, 7, 4, 1, 2, 3)) == Date(2023, 7, 4)
    assert type(Date.ensure(DateTime(2023, 7, 4, 1))) is Date
    day = Date(2023, 7, 4)
    assert Date.ensure(day) is day
    with pytest.raises(TypeError):
        Date.ensure("20230704")


@pytest.mark.parametrize(
    "value,expected",
    [
        ("20230701", True),
        ("20230701 12:00:00", True),
        ("Any", False),
        ("20231515", False),
        ("2023-07-01", False),
        (20230701, False),
        (None, False),
    ],
)
def test_is_string_date(value, expected):
    assert Date.is_string_date(value) is expected


def test_is_string_date_refuses_arrays():
    np = pytest.importorskip("numpy")
    assert Date.is_string_date(np.array([20230704])) is False
    assert Date.is_string_date(np.str_("20230704")) is True


def test_iso_texts():
    assert Date.strptime("20230630").isoformat() == "2023-06-30"
    assert DateTime.strptime("20230630 12:30:45").isoformat() == "2023-06-30T12:30:45+00:00"
    assert Date.fromisoformat("00010101") == Date(1, 1, 1)
    assert DateTime.fromisoformat("2023-06-30T12:30:45") == DateTime(2023, 6, 30, 12, 30, 45)
    assert DateTime.fromisoformat("20230630").isoformat() == "2023-06-30T00:00:00+00:00"
    offset = DateTime.fromisoformat("2023-06-30T12:30:45+03:00")
    assert offset.utcoffset() == dt.timedelta(hours=3)
    with pytest.raises(ValueError, match="^Invalid isoformat string: 'Invalid'$"):
        DateTime.fromisoformat("Invalid")
    with pytest.raises(TypeError):
        DateTime.fromisoformat(None)


def test_date_equals_the_midnight_date_time():
    day = Date(2023, 6, 30)
    assert day == DateTime(2023, 6, 30) and DateTime(2023, 6, 30) == day
    assert day != DateTime(2023, 6, 30, 0, 0, 1) and DateTime(2023, 6, 30, 12) != day
    assert day == dt.date(2023, 6, 30) and hash(day) == hash(dt.date(2023, 6, 30))
    assert DateTime.fromisoformat("2023-06-30T00:00:00") == Date.ensure(DateTime.fromisoformat("2023-06-30"))


@pytest.mark.parametrize(
    "value,timestamp",
    [
        (DateTime.date_to_date_time(Date(2023, 6, 30), "FIRST_MINUTE"), 1688083200.0),
        (DateTime.strptime("20230630 00:00:15"), 1688083215.0),
        (DateTime(2023, 6, 30, tzinfo=None), 1688083200.0),
    ],
)
def test_timestamps_are_utc(value, timestamp):
    assert value.timestamp() == timestamp
    back = DateTime.fromtimestamp(timestamp)
    assert type(back) is DateTime and back == value.replace(tzinfo=back.tzinfo)


def test_from_timestamp():
    assert DateTime.fromtimestamp(1677776015) == DateTime(2023, 3, 2, 16, 53, 35)
    assert Date.ensure(DateTime.fromtimestamp(1677776000)) == Date(2023, 3, 2)
    with pytest.raises(TypeError):
        DateTime.fromtimestamp("Invalid")


@pytest.mark.parametrize(
    "text,number", [("00010101", 1), ("00011231", 365), ("20230701", 738702), ("20210102", 737792)]
)
def test_ordinal_days(text, number):
    start = DateTime.fromisoformat("00010101")
    assert (Date.strptime(text) - Date.fromisoformat("00010101")).days + 1 == number
    assert Date.ensure(start + timedelta(days=number - 1)).strftime() == text


@pytest.mark.parametrize("number", [0, -1, 3652060])
def test_ordinal_days_outside_the_calendar_raise(number):
    with pytest.raises(OverflowError):
        DateTime.fromisoformat("00010101") + timedelta(days=number - 1)


def test_now_and_today():
    assert type(Date.today()) is Date and Date.today().strftime()
    moment = DateTime.now()
    assert type(moment) is DateTime and moment.utcoffset() == dt.timedelta(0)
    zoned = DateTime.now(tzinfo="America/New_York")
    assert isinstance(zoned, dt.datetime) and zoned.tzinfo.key == "America/New_York"
    assert isinstance(DateTime.now(tzinfo="America/New_York").time(), dt.time)
    assert abs((zoned - moment).total_seconds()) < 60


@pytest.mark.parametrize("zone,error", [("Nowhere/Land", KeyError), ("../etc/passwd", ValueError)])
def test_unknown_zones_raise(zone, error):
    with pytest.raises(error):
        DateTime.now(tzinfo=zone)


@pytest.mark.parametrize(
    "text,expected",
    [
        ("2024-01-11", "Jan. 11, 2024"),
        ("2025-12-31", "Dec. 31, 2025"),
        ("2024-06-05", "June 5, 2024"),
        ("2024-09-30", "Sept. 30, 2024"),
    ],
)
def test_pretty_text(text, expected):
    noon = DateTime.fromisoformat(text).force_time("MIDDAY")
    assert noon.hour == 12 and noon.minute == 0
    assert noon.strftime_pretty(just_date=True) == expected
    assert noon.strftime_pretty() == expected + " 12:00:00"


def test_named_times():
    assert DateTime(2023, 6, 30, 15).force_time("FIRST_MINUTE") == DateTime(2023, 6, 30)
    assert DateTime(2023, 6, 30).force_time(dt.time(8, 30)).hour == 8
    with pytest.raises(ValueError, match="^Unknown time of day: 'TEATIME'"):
        DateTime(2023, 6, 30).force_time("TEATIME")


def test_pickling_keeps_class_and_zone():
    for value in (
        Date(2023, 6, 30),
        DateTime(2023, 6, 30, 12, 30),
        DateTime(2023, 6, 30, tzinfo=None),
        DateTime.now("America/New_York"),
    ):
        back = pickle.loads(pickle.dumps(value))
        assert type(back) is type(value) and back == value
        assert getattr(back, "tzinfo", None) == getattr(value, "tzinfo", None)
