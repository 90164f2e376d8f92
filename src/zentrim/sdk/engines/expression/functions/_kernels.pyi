# Native kernels of the function library: one submodule per function module.
# Each function checks its inputs and answers with numpy's own route where its
# kernel declines a value, so callers see one behaviour either way.

# The submodules are bound to the names of the function modules, list among
# them, so the builtin list is spelled builtins.list in this stub.
import builtins
from types import ModuleType
from typing import Any, Callable

import numpy as np

# --- list -------------------------------------------------------------------

class _ListKernels(ModuleType):
    @staticmethod
    def shift(arr: object, window: int, fill_value: object, dtype: np.dtype) -> np.ndarray | None:
        """A new array of ``arr``'s shape, moved ``window`` rows along the first axis, vacated rows filled.

        Covers C-contiguous boolean, integer, float and complex arrays whose element type is
        ``dtype`` itself; ``fill_value`` is converted by ``np.array(fill_value, dtype)``. None for
        anything else (object or text results, other layouts, a fill numpy refuses).
        """
    @staticmethod
    def trim_runs(arr: object, value: object) -> tuple[int, int] | None:
        """``(front, back)``: the position of the first cell that differs from ``value`` and the
        number of equal cells after the last differing one, both the length when none differs.

        Cells compare as numpy's ``!=`` compares them (not-a-number differs from everything).
        Covers non-empty one-dimensional contiguous float64, int64 and boolean arrays against none,
        a boolean, a float or an int the comparison can make exactly; None otherwise.
        """
    @staticmethod
    def group_rows(labels: object) -> tuple[np.ndarray, builtins.list[int]] | None:
        """Row positions of a one-dimensional text array grouped by equal texts, groups in order of
        first appearance and rows in input order within a group, with the start of each group in
        that order followed by the row count. None for any other array, and for labels made to
        collide in the grouping's hash table, which numpy's route groups in linear time.
        """
    @staticmethod
    def group_aggregate(
        labels: object, numbers: object, operation: str, cast_block: int, quiet_underflow: bool
    ) -> np.ndarray | None:
        """``np.array([getattr(np, operation)(run) for run in runs])`` over the runs of ``numbers``
        that ``group_rows(labels)`` gives, bit for bit and with numpy's element types, except that an
        integer "sum" or "prod" whose exact value leaves the 64-bit range is taken in floats.

        Covers a one-dimensional text array of labels with a non-empty contiguous float64, int64
        or boolean array of the same length, for the nine aggregations ``group_by`` permits.
        ``cast_block`` is numpy's buffer size (``np.getbufsize()``), in which numpy converts
        integers to floats for its sums. None for anything else, for a not-a-number value, where
        the float arithmetic raises a condition numpy reports (underflow counts only when not
        ``quiet_underflow``), where "min" or "max" meets zeros of both signs, and where
        ``group_rows`` gives None.
        """
    @staticmethod
    def exact_in_64_bits(run: np.ndarray, operation: str) -> bool:
        """Whether the exact "sum" or "prod" of an integer array lies in the range of the 64-bit
        accumulator numpy reduces it in (int64 for signed cells, uint64 for unsigned ones)."""
    @staticmethod
    def at_cells(arr: object, index_row: object, index_col: object) -> builtins.list[Any] | None:
        """The entry at ``index_row`` (and ``index_col`` when not none) of every element of ``arr``,
        none where a position cannot be read or a lookup fails. None when an element is an object
        array (it may hold sub-arrays of its own, which the caller walks).
        """
    @staticmethod
    def double_scalars(values: np.ndarray, missing: np.ndarray) -> np.ndarray | None:
        """The object array of numpy doubles of ``values``, none where ``missing`` is set; None for arrays
        of other types or lengths."""
    @staticmethod
    def keeps_its_cells(arr: object) -> bool | None:
        """Whether numpy's array of a one-dimensional object array's cells, as a list, is an object array of those
        same cells: every cell a none, a host text or number, numpy's scalar or a date (no sequence, no buffer),
        a none or a date among them; None for other arrays."""
    @staticmethod
    def plain_cells(arr: object) -> np.ndarray | None:
        """A one-dimensional object array's cells with numpy's text, truth and number scalars as the host's values
        (their ``item()``): the array itself where none is among them, else a copy; None for other arrays."""
    @staticmethod
    def holds_sub_arrays(arr: object) -> bool | None:
        """Whether a cell of a one-dimensional object array is a list or an array, or None for other arrays."""
    @staticmethod
    def result_cells(
        arr: object, fresh: bool = False
    ) -> tuple[np.ndarray | None, bool, bool, np.ndarray | None] | None:
        """In one pass over a one-dimensional object array: each cell's size as ``cell_sizes`` gives it, whether
        every cell is a text, whether ``keeps_its_cells`` holds, and ``plain_cells`` of the array (a new array where
        ``fresh``; the sizes and that array None where a cell is a list or an array); None for other arrays."""
    @staticmethod
    def cell_sizes(arr: object) -> tuple[np.ndarray, bool] | None:
        """Each cell's characters or cells as ``apply_each`` weighs it, and whether every cell is a text, of a
        one-dimensional object array; None for other arrays."""
    @staticmethod
    def digit_numbers(arr: object) -> np.ndarray | None:
        """The integer each cell of a one-dimensional object array (a host text of exactly that type) or text
        array spells where it is a text of 1 to 18 ASCII digits, else -1; None for another array."""
    @staticmethod
    def float_cells(arr: object) -> tuple[np.ndarray, np.ndarray] | None:
        """The host floats, nones and texts of a one-dimensional object array by kind, or None for another array.

        The first array holds the floats' values (not-a-number in every other
        cell), the second each cell's kind: 0 for a host float (exactly that
        type), 1 for none, 2 for any other cell, 3 for the empty text and 4 for
        any other text (exactly the host's type).
        """
    @staticmethod
    def apply_each(
        arr: object,
        function: object,
        args: tuple,
        max_size: int | None = None,
        hold: Callable[[int], object] | None = None,
    ) -> builtins.list[Any] | int:
        """``[function(element, *args) for element in arr]``; the first error ends the walk.

        ``hold(bytes)`` is called with the bytes of the texts and arrays made, as they are made.

        Past ``max_size`` characters or cells in all (a text counts its
        characters, an array its cells times their width), and past the size
        of the elements read so far, the walk stops and the size reached comes
        back instead of the list; so does the size of the text array that
        texts alone make, every cell as wide as the widest, past both.
        """
    @staticmethod
    def walk_refusal(made: np.ndarray, read: np.ndarray, texts_alone: bool, max_size: int) -> int | None:
        """The size at which ``apply_each`` refuses results of the int64 sizes ``made`` (texts of those lengths
        where ``texts_alone``) from elements of the sizes ``read`` past ``max_size``, or None (also for arrays
        that are no plain int64 vectors of one length)."""

list: _ListKernels

# --- math -------------------------------------------------------------------

class _MathKernels(ModuleType):
    @staticmethod
    def cast_doubles(value: object, default: object) -> np.ndarray | None:
        """A new float64 array with every non-finite cell of ``value`` replaced by ``default``.

        Handles a plain one-dimensional C-contiguous float64 array with a host
        float, boolean or exact integer default; None for anything else.
        """
    @staticmethod
    def scaled_round(value: object, factor: object, operation: str) -> tuple[np.ndarray, bool] | None:
        """(round(value * factor) / factor, whether a cell is NaN), ``operation`` "floor", "ceil" or "fix".

        None where numpy's three steps must run: another element type or layout,
        a factor that is no exact double, or a floating-point condition raised
        (overflow, underflow, invalid, division by zero) that numpy would report.
        """
    @staticmethod
    def window_difference(value: object, window: int) -> np.ndarray | None:
        """``value`` minus its copy shifted by ``window`` places, cells without a partner and non-finite cells 0.0.

        None for another element type or layout, or when the subtraction raised
        a floating-point condition.
        """
    @staticmethod
    def checked_reduce(numbers: object, routine: object, operation: str) -> object:
        """``routine(numbers)``, except that an integer array is reduced exactly.

        ``operation`` is "sum", "prod", "cumsum" or "cumprod". A result that
        leaves the 64-bit range is ``routine`` of the cells as floats instead of
        a wrapped-around integer.
        """

math: _MathKernels

# --- string -----------------------------------------------------------------

class _StringKernels(ModuleType):
    # Text arrays are taken in place when they are numpy's own array type (no
    # subclass), one-dimensional, aligned, C-ordered, of "<U" cells in native byte
    # order; a cell's text stops before its trailing NULs. Each function answers
    # None for an argument it does not take.

    @staticmethod
    def text_lengths(texts: object) -> np.ndarray | None:
        """The length of each text of a list of texts, as an int64 array; None where an item is not a text."""
    @staticmethod
    def concat_rows(
        columns: builtins.list[np.ndarray | builtins.list[str] | str],
        rows: int,
        delimiter: str,
        trim: bool,
        sanitize: bool,
        weigh: Callable[[int, int], bool] | None = None,
        hold: Callable[[int], object] | None = None,
    ) -> np.ndarray | None:
        """The rows of str_concat's array form as a "<U" array at least one character wide, or host texts.

        A column is a text array of ``rows`` cells, a list of ``rows`` host texts, a
        one-dimensional object array of ``rows`` exact texts and nones (a none is the
        empty text), or one text repeated in every row; None for any other column or
        cell. ``weigh``, when given, is called with the longest row and the sum of
        the rows (their parts, delimiters apart) before anything is built, and
        refuses them by raising; a true answer makes the rows an object array of
        host texts (too uneven for one text array). Each row joins its column texts with
        ``delimiter``; a non-empty delimiter's runs collapse into one copy (a literal
        scan), and with ``trim`` one copy leaves the start and then one the end; with
        ``sanitize`` every run of whitespace (Python's ``str.isspace``) becomes one
        blank and both ends are trimmed. ``hold(bytes)``, when given, is called with the
        bytes of the host texts made, as they are made.
        """

    @staticmethod
    def split_cells(
        cells: np.ndarray, separator: str | None, max_split: int, max_chars: int | None = None
    ) -> np.ndarray | None:
        """An object array holding, per cell, the "<U" array of ``str.split(separator, max_split)``.

        A cell without parts gets an empty float64 array. Declines an empty
        separator and a ``max_split`` beyond 64 bits, which the host's split
        refuses, and part arrays of more than ``max_chars`` characters in all.
        """

    @staticmethod
    def split_part_cells(
        cells: np.ndarray,
        separator: str | None,
        max_split: int,
        max_chars: int | None,
        position: int,
        hold: Callable[[int], None] | None = None,
    ) -> np.ndarray | None:
        """The part at ``position`` of each cell's split, as the part arrays of ``split_cells`` give it back.

        A "<U" array as wide as the longest part where every cell has one (host
        texts in an object array where too uneven for one, their bytes counted by
        ``hold``), else an object array of numpy's text scalars and nones.
        Declines (None) where ``split_cells`` declines, and an empty array.
        """

    @staticmethod
    def split_part_texts(
        cells: np.ndarray,
        separator: str | None,
        max_split: int,
        max_chars: int | None,
        position: int,
        hold: Callable[[int], None] | None = None,
    ) -> np.ndarray | None:
        """``split_part_cells`` over a one-dimensional object array of host texts, each split as the host splits
        it; None where a cell is no exact text or the part arrays would pass ``max_chars`` characters."""

    @staticmethod
    def contains_each(cells: np.ndarray, text: str, text_in_cells: bool) -> np.ndarray | None:
        """A boolean array: per cell, whether ``text`` occurs in it (or, not ``text_in_cells``, it in ``text``)."""

    @staticmethod
    def contains_cells(
        cells: np.ndarray, text: str, text_in_cells: bool
    ) -> tuple[np.ndarray, builtins.list[int]] | None:
        """Over an object array of texts and nones: the booleans (false for none) and the other cells' positions."""

    # Width bookkeeping of the character-array text functions. Each takes a numpy
    # unicode array; one that is not plain (another element type, byte order or
    # layout, a subclass) goes through numpy's own route with the same result.
    @staticmethod
    def narrow(texts: np.ndarray) -> np.ndarray:
        """``texts`` at the width of its longest text, at least 1; ``texts`` itself when it already is."""
    @staticmethod
    def fit_width(texts: np.ndarray, width: int) -> np.ndarray:
        """``texts`` with every text cut or NUL-padded to ``width`` characters (at least 1, else ValueError);
        ``texts`` itself when it already is that wide."""
    @staticmethod
    def str_len(texts: np.ndarray) -> np.ndarray | np.int64:
        """The number of characters of each text, as numpy's ``char.str_len`` gives it."""
    @staticmethod
    def rows_holding(texts: np.ndarray, bits: bytes) -> np.ndarray:
        """The flat index, in order, of each text of a unicode array holding a code point whose bit is set in
        ``bits`` (one bit per code point from 0); TypeError for any other value."""

    # The one pass of the pattern functions over a one-dimensional unicode array
    # (plain, as above) or object array of exact texts and nones.
    @staticmethod
    def search_cells(
        cells: np.ndarray,
        search_of: Callable[[], Callable[[str], Any]],
        max_size: int | None = None,
        hold: Callable[[int], object] | None = None,
    ) -> np.ndarray | None:
        """Per cell, none for none and the whole match of ``search(text)`` (none without one) for a text,
        as numpy's array of the results' list; ``search_of()`` gives the search, once, at the first text.
        None for an empty or other array, another cell, a match that is neither a text nor none, or a
        text array of the results past ``max_size`` characters. ``hold(bytes)``, when given, is called
        with the bytes of the host texts an object array of the results holds."""
    @staticmethod
    def normalize_cells(
        cells: np.ndarray,
        normalize: Callable[[str, str], Any],
        form: str,
        max_size: int | None = None,
        normal: Callable[..., str] | None = None,
        marks: bytes | None = None,
        measured_from: int | None = None,
        hold: Callable[[int], object] | None = None,
    ) -> np.ndarray | None:
        """Per cell, none for none, an ASCII text itself, and ``normalize(text, form)`` for any other text, as
        numpy's array of the results' list. None where it declines as ``search_cells`` does, or where the
        results together (a none as one character) pass ``max_size``. Given ``normal`` (the host normalisation)
        and ``marks`` (one bit per code point, set for the nonspacing marks), a text no longer than
        ``measured_from`` (none: any) is ``normal(form, text)`` with each U+00C5 made "A" and its marks dropped
        instead. ``hold(bytes)`` counts the host texts an object array of the results holds, as ``search_cells``'s."""

string: _StringKernels

# --- date -------------------------------------------------------------------

class _DateKernels(ModuleType):
    """Whole arrays of date texts as day numbers (1 January of year 1 is day 1) through the calendar core.

    Holidays are handed over as an int64 array of day numbers; codes are the
    periodicities "D", "B", "W", "M", "Y" as 0 to 4 and the periods week,
    month, quarter, year as 0 to 3. Functions that may decline answer None.
    """

    @staticmethod
    def read_cells(values: np.ndarray, date_type: type) -> tuple[np.ndarray, np.ndarray, np.ndarray] | None:
        """``(days, seconds, declined)`` of a one-dimensional unicode or object array: the day number of each
        cell that is an eight-digit date text, a "YYYYMMDD HH:MM:SS" text (of exactly the host's or numpy's
        text type) or a value of exactly ``date_type``; its second of the day (-1 for a plain date); and the
        ascending positions (int64) of the cells not read, whose days repeat the first day read. None for
        another array, or when no cell is read."""
    @staticmethod
    def read_days(values: np.ndarray, date_type: type) -> np.ndarray | None:
        """Day numbers (int64) of a one-dimensional unicode array of eight-digit date texts, or of an object
        array of such texts (of exactly the host's or numpy's text type) and values of exactly ``date_type``;
        None when any cell is something else."""
    @staticmethod
    def years(days: np.ndarray, neighbours: bool = False) -> builtins.list[int]:
        """The distinct years of the days, ascending; with ``neighbours`` also the years before and after."""
    @staticmethod
    def shift(
        days: np.ndarray, periods: np.ndarray, code: int, holidays: np.ndarray, covered_first: int, covered_last: int
    ) -> np.ndarray | None:
        """The days moved by their periods (one period, or one per day); None when a move leaves the calendar,
        or when a business-day move ends outside [covered_first, covered_last], the span the holidays cover."""
    @staticmethod
    def diff(a: np.ndarray, b: np.ndarray, code: int, holidays: np.ndarray) -> np.ndarray:
        """Signed counts (int64) of whole periods from a to b; either side may hold one day for all pairs."""
    @staticmethod
    def is_business_day(days: np.ndarray, holidays: np.ndarray) -> np.ndarray:
        """Whether each day is a Monday to Friday that is no holiday (a boolean array)."""
    @staticmethod
    def bounds(
        days: np.ndarray, period: int, latest: bool, bizdays: bool, with_calendar: bool, holidays: np.ndarray
    ) -> np.ndarray:
        """The earliest (or latest) qualifying day of each day's period; 0 where no day qualifies."""
    @staticmethod
    def parts(days: np.ndarray, part: int) -> np.ndarray:
        """One part (int64) of each day: year, quarter, month, day of the month, day of the week (0 for
        Monday), day of the year, week of the year, week of the month, as codes 0 to 7."""
    @staticmethod
    def make_dates(days: np.ndarray, date_type: type) -> np.ndarray:
        """A new object array of ``date_type`` values for the day numbers, None for 0."""

date: _DateKernels

class _DateTextKernels(ModuleType):
    """Date texts of layouts: formats of the fields %Y, %m, %d, %H, %M, %S, %a, %A, %b, %B, %j, %y, %I, %p,
    %U, %W, %w, %e, of "%%" and of printable ASCII characters, written as the C library's "C" locale writes
    them (English names, "AM" and "PM"); every number of a text in its full width (the year four digits, the
    day of the year three, the weekday's number one, the others two). Days are day numbers (1 January of year
    1 is day 1), seconds the second of the day."""

    @staticmethod
    def layout_width(format: object, reading: bool) -> int | None:
        """Characters of the longest text of ``format``'s layout; None when ``format`` is no layout, or, with
        ``reading``, one not read here (a year, a month and a day each once, an hour and each other field at
        most once, none of %j, %U, %W, %w, %e)."""
    @staticmethod
    def read_texts(values: object, format: object) -> tuple[np.ndarray, np.ndarray, np.ndarray] | None:
        """``(days, seconds, cells)`` of a one-dimensional unicode or object array read in ``format``'s
        layout: cells (uint8) 0 for a text of the layout in full naming a real day and time, 1 for None, 2 for
        any other cell. None for another array or format."""
    @staticmethod
    def read_cast(values: object) -> tuple[np.ndarray, np.ndarray, np.ndarray] | None:
        """``(days, seconds, kinds)`` of a one-dimensional unicode or object array as the date cast reads its
        texts: kinds (uint8) 1 for an eight-digit date text, 2 for a "YYYYMMDD HH:MM:SS" text, 0 for any
        other cell. None for another array."""
    @staticmethod
    def read_whole_numbers(values: object, low: int, high: int) -> tuple[np.ndarray, np.ndarray] | None:
        """``(numbers, taken)`` of a one-dimensional object array: the cells that are the host's integers (no
        boolean) or floats with no fraction, from ``low`` to ``high``, as int64 (0 elsewhere), and a boolean
        array of which cells they are. None for another array."""
    @staticmethod
    def read_float_days(values: object) -> tuple[np.ndarray, np.ndarray] | None:
        """``(days, kinds)`` of a one-dimensional float64 or object array read as ordinal day numbers, each
        float as the host's day 1 moved by a span of the float less one days: kinds (uint8) 1 read, 0 a float
        the host refuses (none), 2 a cell that is no float of the host's. None for another array."""
    @staticmethod
    def read_float_timestamps(values: object) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray] | None:
        """``(days, seconds, microseconds, kinds)`` of a one-dimensional float64 or object array read as the
        host reads POSIX timestamps at UTC, kinds as ``read_float_days`` gives them."""
    @staticmethod
    def write_texts(
        days: np.ndarray, seconds: np.ndarray, kinds: np.ndarray, day_format: str, moment_format: str
    ) -> np.ndarray | None:
        """The texts of days (kind 1, in ``day_format``) and moments (kind 2, in ``moment_format``): a unicode
        array as wide as the widest text, or an object array with None for kind 0. None when a format is no
        layout."""
    @staticmethod
    def make_values(
        days: np.ndarray,
        seconds: np.ndarray,
        kinds: np.ndarray,
        date_type: type,
        moment_type: type,
        zone: object = None,
        microseconds: np.ndarray | None = None,
    ) -> np.ndarray:
        """A new object array of ``date_type(year, month, day)`` for kind 1, ``moment_type(year, month, day,
        hour, minute, second)`` for kind 2, None for kind 0; cells of one day or moment share one value. With
        a ``zone`` (a tzinfo; ``moment_type`` a date-and-time class), moments are made as the host's
        constructor makes them for ``moment_type`` at ``zone``, without calling ``moment_type``; moments at
        their ``microseconds`` where given."""

date_text: _DateTextKernels

# --- logic ------------------------------------------------------------------

class _LogicKernels(ModuleType):
    @staticmethod
    def is_in_text(source: object, target: str, per_cell: Callable[[Any, str], Any]) -> np.ndarray | None:
        """Whether each cell of a non-empty one-dimensional object or fixed-width text array ``source`` is in
        the text ``target``.

        An exact text (every cell of a fixed-width array) by the host's
        substring test, any other cell by ``per_cell(cell, target)`` in order;
        None for any other ``source`` or ``target``, where a cell is an array,
        a list or a tuple, and where a fixed-width cell holds a unit past the
        host's code points.
        """
    @staticmethod
    def is_in_walk(source: object, target: object) -> np.ndarray | None:
        """Membership of each cell of a non-empty one-dimensional array ``source`` in the array ``target``.

        The container's cells form one set for the whole walk; texts, 64-bit
        integers and doubles of like kind are compared without the GIL, other
        element types through the host's set. None when either is not such an
        array, ``target`` is not one-dimensional or a cell of ``source`` is
        itself an array: the cell-by-cell route answers then.
        """

logic: _LogicKernels

# --- miscellaneous ----------------------------------------------------------

class _MiscellaneousKernels(ModuleType):
    @staticmethod
    def isin_valid(value: object, check_digit: bool) -> np.ndarray | None:
        """Whether each cell of a non-empty one-dimensional text or object array is a valid ISIN.

        A cell that is not a text is answered false. None for any other value.
        """
    @staticmethod
    def cnpj_valid(value: object, check_dv: bool) -> np.ndarray | None:
        """Whether each cell of a non-empty one-dimensional text or object array is a bare CNPJ number.

        With ``check_dv`` its two check digits must be right too; a cell that is
        not a text is answered false. None for any other value.
        """

miscellaneous: _MiscellaneousKernels

def bind_numpy(objects: dict[str, object]) -> None:
    """Hands over numpy's objects that the kernels' numpy routes call, by role
    (``ndarray``, ``array``, ``int64``, ``uint64``, ``str_len``)."""
