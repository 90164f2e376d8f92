"""The names of the date functions that read one part of a date, shared by the date tests."""

PART_GETTERS = [
    "get_year",
    "get_quarter",
    "get_month",
    "get_month_name",
    "get_week_of_year",
    "get_week_of_month",
    "get_day",
    "get_day_name",
    "get_day_of_week",
    "get_day_of_year",
    "get_hour",
    "get_minute",
    "get_second",
]
