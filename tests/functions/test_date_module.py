"""The date function module: its names, defaults, lifting and argument checks."""

import inspect
import logging

import numpy as np
import pytest

from zentrim.core.datetime import Date
from zentrim.sdk.engines.expression.functions import base
from zentrim.sdk.engines.expression.functions import date as dates
from date_names import PART_GETTERS

TABLE = [
    "cast_date",
    "now",
    "today",
    "time",
    *PART_GETTERS,
    "get_last_day_of_week",
    "get_last_day_of_month",
    "get_last_day_of_quarter",
    "get_last_day_of_year",
    "is_last_day_of_week",
    "is_last_day_of_month",
    "is_last_day_of_quarter",
    "is_last_day_of_year",
    "get_first_day_of_week",
    "get_first_day_of_month",
    "get_first_day_of_quarter",
    "get_first_day_of_year",
    "is_first_day_of_week",
    "is_first_day_of_month",
    "is_first_day_of_quarter",
    "is_first_day_of_year",
    "from_iso_format",
    "to_iso_format",
    "from_timestamp",
    "to_timestamp",
    "from_ordinal_days",
    "to_ordinal_days",
    "from_date_format",
    "to_date_format",
    "date_delta",
    "dates_diff",
    "previous_bizday",
    "next_bizday",
    "nth_bizday",
    "nth_normal_day",
    "bizday_after_specific_day",
    "bizday_before_specific_day",
    "bizday_after_specific_weekday",
    "bizday_before_specific_weekday",
    "is_bday",
    "days_range",
]
NOT_LIFTED = {"now", "today", "time", "date_delta", "dates_diff", "days_range"}


def test_the_registry_lists_the_53_date_functions_and_none_of_the_imports():
    table = base.get_functions()
    module_names = [name[len("func_") :] for name in vars(dates) if name.startswith("func_")]
    assert module_names == TABLE
    assert len(TABLE) == 53
    for name in TABLE:
        assert table[name] is getattr(dates, "func_" + name)
    assert table["cast_date"] is not base.cast_date
    assert table["time"] is not dates.time
    for imported in ("vectorize", "np", "Date", "DateTime", "Logger", "cast_int", "timedelta"):
        assert imported not in table


def test_module_logger_and_imported_names():
    assert dates.log.name == "zentrim.sdk.engines.expression.functions.date"
    assert dates.cast_date is base.cast_date and dates.vectorize is base.vectorize
    assert dates.DEFAULT_DATE_FORMAT == "%Y%m%d"
    assert dates.__doc__ is None


@pytest.mark.parametrize("name", TABLE)
def test_lifted_functions_refuse_host_lists(name):
    func = getattr(dates, "func_" + name)
    if name in NOT_LIFTED:
        assert func.__name__ == "func_" + name
        return
    assert func.__name__ == "wrapper"
    with pytest.raises(ValueError, match="^Input value must be a a NumPy array.$"):
        func(["20230630"], *([1] * (_required(name) - 1)))


@pytest.mark.parametrize("name", sorted(set(TABLE) - NOT_LIFTED))
def test_lifted_functions_look_like_what_vectorize_returns(name):
    func = getattr(dates, "func_" + name)
    lifted = base.vectorize(lambda value: value)
    for attribute in ("__name__", "__qualname__", "__module__", "__doc__", "__annotations__", "__defaults__"):
        assert getattr(func, attribute) == getattr(lifted, attribute), attribute
    assert inspect.signature(func) == inspect.signature(lifted)
    assert not hasattr(func, "__wrapped__")


def _required(name):
    return {
        "nth_bizday": 3,
        "nth_normal_day": 3,
        "from_date_format": 2,
        "bizday_after_specific_day": 2,
        "bizday_before_specific_day": 2,
        "bizday_after_specific_weekday": 3,
        "bizday_before_specific_weekday": 3,
    }.get(name, 1)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: dates.func_get_year("20230630", 1), "func_get_year takes 1 arguments but 2 was given."),
        (
            lambda: dates.func_get_first_day_of_week("20230630", True, "BR", 1),
            "func_get_first_day_of_week takes 3 arguments but 4 was given.",
        ),
        (
            lambda: dates.func_get_last_day_of_month(np.array(["20230630"]), True, "BR", 1),
            "func_get_last_day_of_month takes 3 arguments but 4 was given.",
        ),
        (
            lambda: dates.func_is_bday(np.array(["20230630"]), "BR", 1),
            "func_is_bday takes 2 arguments but 3 was given.",
        ),
        (lambda: dates.func_next_bizday("20241116", "BR", 1), "func_next_bizday takes 2 arguments but 3 was given."),
        (
            lambda: dates.func_bizday_after_specific_day("first"),
            "func_bizday_after_specific_day takes 3 arguments but 1 was given.",
        ),
        (lambda: dates.func_cast_date(None, None, False, 1), "func_cast_date takes 3 arguments but 4 was given."),
        (lambda: dates.func_to_iso_format("20230630", 1), "func_to_iso_format takes 1 arguments but 2 was given."),
    ],
)
def test_argument_count_errors_of_the_lifting(call, message, caplog):
    with caplog.at_level(logging.WARNING), pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not caplog.records  # refused before any cast


@pytest.mark.parametrize(
    "call",
    [
        lambda: dates.func_today(1),
        lambda: dates.func_now(None, 1),
        lambda: dates.func_time(None, 1),
        lambda: dates.func_date_delta("20230630"),
        lambda: dates.func_dates_diff("20230630", "20230630", "D", None, 1),
        lambda: dates.func_days_range(),
    ],
)
def test_unlifted_functions_fail_with_the_hosts_own_count_error(call):
    with pytest.raises(TypeError, match="positional argument"):
        call()


def test_defaults_as_the_table_gives_them():
    def defaults(name):
        func = getattr(dates, "func_" + name)
        func = inspect.getclosurevars(func).nonlocals.get("func", func)  # the function a lifting wraps
        return {
            k: v.default
            for k, v in inspect.signature(func).parameters.items()
            if v.default is not inspect.Parameter.empty
        }

    assert defaults("date_delta") == {"periodicity": "D", "calendar": None}
    assert defaults("dates_diff") == {"periodicity": "D", "calendar": None}
    assert defaults("days_range") == {"string_end_date": None, "periodicity": "D", "calendar": None}
    assert defaults("now") == {"tzinfo": None}
    assert defaults("get_last_day_of_month") == {"bdays": False, "calendar": None}
    assert dates.func_to_date_format("20230630") == "20230630"
    assert dates.func_get_first_day_of_week("20230614") == Date(2023, 6, 11)
    assert dates.func_cast_date("20230704 01:02:03", None, True) == Date(2023, 7, 4)
