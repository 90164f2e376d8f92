# Native kernels of the function library: one submodule per function module.
# Each function checks its inputs and answers with numpy's own route where its
# kernel declines a value, so callers see one behaviour either way.

from types import ModuleType

import numpy as np

# --- list -------------------------------------------------------------------

class _ListKernels(ModuleType): ...

list: _ListKernels

# --- math -------------------------------------------------------------------

class _MathKernels(ModuleType): ...

math: _MathKernels

# --- string -----------------------------------------------------------------

class _StringKernels(ModuleType): ...

string: _StringKernels

# --- date -------------------------------------------------------------------

class _DateKernels(ModuleType):
    """Whole arrays of date texts as day numbers (1 January of year 1 is day 1) through the calendar core.

    Holidays are handed over as an int64 array of day numbers; codes are the
    periodicities "D", "B", "W", "M", "Y" as 0 to 4 and the periods week,
    month, quarter, year as 0 to 3. Functions that may decline answer None.
    """

    @staticmethod
    def read_days(values: np.ndarray, date_type: type) -> np.ndarray | None:
        """Day numbers (int64) of a one-dimensional unicode array of eight-digit date texts, or of an object
        array of such texts (of exactly the host's or numpy's text type) and values of exactly ``date_type``;
        None when any cell is something else."""
    @staticmethod
    def years(days: np.ndarray, neighbours: bool = False) -> list[int]:
        """The distinct years of the days, ascending; with ``neighbours`` also the years before and after."""
    @staticmethod
    def shift(days: np.ndarray, periods: np.ndarray, code: int, holidays: np.ndarray, covered_first: int,
              covered_last: int) -> np.ndarray | None:
        """The days moved by their periods (one period, or one per day); None when a move leaves the calendar,
        or when a business-day move ends outside [covered_first, covered_last], the span the holidays cover."""
    @staticmethod
    def diff(a: np.ndarray, b: np.ndarray, code: int, holidays: np.ndarray) -> np.ndarray:
        """Signed counts (int64) of whole periods from a to b; either side may hold one day for all pairs."""
    @staticmethod
    def is_business_day(days: np.ndarray, holidays: np.ndarray) -> np.ndarray:
        """Whether each day is a Monday to Friday that is no holiday (a boolean array)."""
    @staticmethod
    def bounds(days: np.ndarray, period: int, latest: bool, bizdays: bool, with_calendar: bool,
               holidays: np.ndarray) -> np.ndarray:
        """The earliest (or latest) qualifying day of each day's period; 0 where no day qualifies."""
    @staticmethod
    def parts(days: np.ndarray, part: int) -> np.ndarray:
        """One part (int64) of each day: year, quarter, month, day of the month, day of the week (0 for
        Monday), day of the year, week of the year, week of the month, as codes 0 to 7."""
    @staticmethod
    def make_dates(days: np.ndarray, date_type: type) -> np.ndarray:
        """A new object array of ``date_type`` values for the day numbers, None for 0."""

date: _DateKernels

# --- logic ------------------------------------------------------------------

class _LogicKernels(ModuleType): ...

logic: _LogicKernels

# --- miscellaneous ----------------------------------------------------------

class _MiscellaneousKernels(ModuleType): ...

miscellaneous: _MiscellaneousKernels
