"""The kit's date and time service.

``Date`` (a day) and ``DateTime`` (a day and a time of day, UTC unless told
otherwise), their settings in :mod:`.date_settings`, the shared operations in
:mod:`.date_mixin` and the holiday calendars in :mod:`.calendar`. The calendar
arithmetic (business days, period bounds, week numbers, month shifts) runs in
the native extension over day numbers.
"""

from . import calendar, date_mixin, date_settings
from ._types import Date, DateTime, DayRange

__all__ = ["Date", "DateTime", "DayRange", "calendar", "date_mixin", "date_settings"]
