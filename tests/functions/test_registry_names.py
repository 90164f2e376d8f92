"""The registry of formula functions holds the whole library: each name, once, in registration order."""

import importlib
import inspect

import pytest

from zentrim.sdk.engines.expression.functions.base import get_functions, get_names

# The formula names of each function module, in the order the registry enters them.
LIBRARY = {
    "date": [
        "bizday_after_specific_day", "bizday_after_specific_weekday", "bizday_before_specific_day",
        "bizday_before_specific_weekday", "cast_date", "date_delta", "dates_diff", "days_range",
        "from_date_format", "from_iso_format", "from_ordinal_days", "from_timestamp", "get_day", "get_day_name",
        "get_day_of_week", "get_day_of_year", "get_first_day_of_month", "get_first_day_of_quarter",
        "get_first_day_of_week", "get_first_day_of_year", "get_hour", "get_last_day_of_month",
        "get_last_day_of_quarter", "get_last_day_of_week", "get_last_day_of_year", "get_minute", "get_month",
        "get_month_name", "get_quarter", "get_second", "get_week_of_month", "get_week_of_year", "get_year",
        "is_bday", "is_first_day_of_month", "is_first_day_of_quarter", "is_first_day_of_week",
        "is_first_day_of_year", "is_last_day_of_month", "is_last_day_of_quarter", "is_last_day_of_week",
        "is_last_day_of_year", "next_bizday", "now", "nth_bizday", "nth_normal_day", "previous_bizday", "time",
        "to_date_format", "to_iso_format", "to_ordinal_days", "to_timestamp", "today",
    ],
    "list": [
        "all", "any", "append", "apply", "at", "bottom", "concatenate", "count", "delete", "filter", "first",
        "flip", "group_by", "insert", "last", "len", "map", "repeat", "resize", "roll", "shift", "slice",
        "sort", "tile", "top", "trim", "unique", "where_np",
    ],
    "logic": [
        "contains", "exists", "is_empty", "is_in",
    ],
    "math": [
        "abs", "absmax", "annualize", "average", "cast_float", "cbrt", "ceil", "clip", "correlate", "cumprod",
        "cumsum", "diff", "drop_nan", "exp", "fix", "floor", "log", "log10", "log2", "ma", "max", "mean",
        "median", "min", "percentile", "power", "prod", "quantile", "return", "rint", "round", "round_down",
        "round_up", "scale", "shift_", "sign", "sqrt", "square", "std", "sum", "to_float_fixed", "var",
        "var_to_vol", "vol_to_cvar", "vol_to_var",
    ],
    "miscellaneous": [
        "conditional", "conditional_display", "count_where", "display", "drop_none", "first_day", "format_cnpj",
        "generate_cnpj", "global", "is_valid_cnpj", "is_valid_isin", "multiple_text", "normalize_cnpj",
        "port_attribute", "sanitize_cnpj", "single_number", "single_text", "single_value", "sum_where",
        "to_format", "where",
    ],
    "string": [
        "capitalize", "cast_string", "center", "drop_nas", "endswith", "expand_tabs", "find", "has_substring",
        "index", "is_alnum", "is_alpha", "is_decimal", "is_digit", "is_lower", "is_numeric", "is_space",
        "is_substring", "is_title", "is_upper", "join", "ljust", "lower", "lstrip", "match", "regex", "replace",
        "rfind", "rindex", "rjust", "rstrip", "split", "startswith", "str_concat", "str_len", "str_normalize",
        "str_random", "str_slice", "strip", "substring", "swapcase", "title", "to_lower", "to_upper", "upper",
        "zfill",
    ],
}


def module_keys(name):
    """The keys a function module gives the registry, read off the module as the registry reads it."""
    module = importlib.import_module(f"zentrim.sdk.engines.expression.functions.{name}")
    return [
        member.replace("func_", "")
        for member, _ in inspect.getmembers(module, inspect.isfunction)
        if member.startswith("func_")
    ]


@pytest.mark.parametrize("name", list(LIBRARY))
def test_each_module_registers_exactly_its_names(name):
    assert module_keys(name) == LIBRARY[name]


def test_the_registry_holds_the_whole_library_in_order():
    expected = [key for keys in LIBRARY.values() for key in keys]
    assert len(expected) == 196 == len(set(expected))
    names = get_names()
    assert names == expected, (
        f"missing: {sorted(set(expected) - set(names))}, extra: {sorted(set(names) - set(expected))}"
    )
    functions = get_functions()
    assert list(functions) == names and all(callable(f) for f in functions.values())
    assert functions["shift"] is functions["shift_"]
