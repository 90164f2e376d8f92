"""Formats and lengths of the kit's date texts."""

DEFAULT_DATE_FORMAT = "%Y%m%d"
DEFAULT_DATE_TIME_FORMAT = "%Y%m%d %H:%M:%S"
DEFAULT_TIME_FORMAT = "%H:%M:%S"
DEFAULT_DATE_FORMAT_LEN = 8
DEFAULT_DATE_TIME_FORMAT_LEN = 17
