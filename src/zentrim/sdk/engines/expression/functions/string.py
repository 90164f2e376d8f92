"""Text functions of the formula language.

Concatenation with delimiter clean-up, splitting into arrays of parts, joining,
regular-expression extraction, replacement and matching, slicing, substring
tests and index search, accent-stripping Unicode normalisation, random
identifiers, the text cast and the older text aliases, beside the functions
that apply one numpy character-array operation to a text or a text array.

Texts made from numbers are Python's own (``str`` of the value); patterns run
through ``re``; identifiers come from the kit's secure generator. A delimiter
given to ``str_concat`` is always matched literally, never read as a pattern.
"""

import re
import sys
import unicodedata
from collections.abc import Callable
from typing import Any

import numpy as np

from zentrim.config import settings
from zentrim.core.log import Logger
from zentrim.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id
from zentrim.sdk.engines.expression.functions.base import (
    cast_int,
    cast_np_array,
    cast_string,
    string_vectorize,
    vectorize,
)

from .. import _text_verdicts
from .._originals import names_read, originals
from . import base as _lifting
from . import (
    _containment_walk,
    _extract_walk,
    _held_bytes,
    _index_walk,
    _native,
    _pattern_sizes,
    _size_limit,
    _slice_walk,
    _text_routines,
    _weights,
    _width_rule,
)
from . import _text_passes  # noqa: F401  (binds the native passes that stand for the routines below)
from ._case_maps import _same_width
from ._concatenation import (
    _check_concatenated,
    _check_widened_rows,
    _clean_whitespace,
    _collapse_delimiter,
    _concat_column,
    _concat_rows,
    _rows_in_place,
)
from ._kernels import string as _kernels
from ._normal_forms import _LARGEST_EXPANSION, _MARKS, _check_normalized, _mark_bits
from ._pattern_sizes import _check_substituted
from ._split_sizes import _check_part_count, _part_array_size, _split_chars
from ._text_routines import _padded, _replaced, _searched, _tabs_expanded, _typed, _zero_filled
from ._apply_marks import NO_DATA, OF_THE_COLUMN, answers_each_cell, walked_per_cell

log = Logger(name=__name__)


# --- private helpers ---------------------------------------------------------
#
# Defined before the formula functions, so that creating those is the last
# thing the module does. The routines, tables and walks the functions use
# live in the modules imported above; what stays here reads the names a
# caller may replace, and guards the shortcuts that stand for them.

# Helpers of the pattern functions, which run once per element.
_REPLACING_OPERATIONS = ("replace", "sub", "clean")

# The framework's casts as the module bound them. While the module-level names
# still hold them, the pattern functions spare a host text its cast (it is its
# own text; a numpy text scalar is cast, which drops its trailing NULs as every
# other cast does) and a none group number its failed integer conversion, and
# split and str_concat let their kernels build the arrays that ``cast_np_array``
# would; a rebound name is called every time.
_ORIGINAL = originals(globals(), "cast_string", "cast_int", "cast_np_array", "re")

# Patterns compiled for the element-wise calls; bounded, and cleared whole when
# full, so formulas with ever new patterns cannot grow it without limit. Only
# the host's ``re`` fills and serves it: a rebound ``re`` compiles every time.
_PATTERNS: dict[str, re.Pattern] = {}
_PATTERNS_LIMIT = 256


def _compiled(pattern: str) -> re.Pattern:
    if re is not _ORIGINAL.re:
        return re.compile(pattern)
    compiled = _PATTERNS.get(pattern)
    if compiled is None:
        compiled = re.compile(pattern)
        if len(_PATTERNS) >= _PATTERNS_LIMIT:
            _PATTERNS.clear()
        _PATTERNS[pattern] = compiled
    return compiled


_ORIGINAL_COMPILED = originals(globals(), "_compiled")
# The template reads of the size check are cached only while ``re`` is the host's.
_pattern_sizes.watch(globals())


def _substring_walk(cells: np.ndarray, other: Any, sought_in_cells: bool) -> np.ndarray | None:
    """The walk of a one-dimensional text array against one text, or none to take the general route.

    The general route calls ``func_is_substring`` once per cell, which casts
    the cell again; the walk gives the same booleans as long as both names are
    still this module's functions.
    """
    if (
        func_is_substring is not _ORIGINAL_SUBSTRING.func_is_substring
        or func_cast_string is not _ORIGINAL_CAST.func_cast_string
    ):
        return None
    return _containment_walk.substring_cells(cells, other, sought_in_cells, func_is_substring)


def _plain_text_array(value: Any) -> bool:
    """A one-dimensional numpy text array, whose cells the text cast would give back unchanged."""
    return isinstance(value, np.ndarray) and value.ndim == 1 and value.dtype.kind == "U"


# --- formula functions, in the order the registry lists them ------------------


def func_cast_string(value: Any, default: Any = None) -> Any:
    """``value``, or every cell of it, as text; dates as date texts and ``default`` where it is none."""
    return string_vectorize(np.array, default, value)


_ORIGINAL_CAST = originals(globals(), "func_cast_string")


@walked_per_cell(OF_THE_COLUMN)
def func_drop_nas(arr: np.ndarray) -> np.ndarray:
    """The elements of ``arr`` that are texts, in their order."""
    if type(arr) is np.ndarray and arr.dtype.kind == "U" and arr.ndim == 1 and arr.size:
        return _all_texts(arr)
    texts = [element for element in arr if isinstance(element, str)]
    return _width_rule.text_array(texts)


def _all_texts(arr: np.ndarray) -> np.ndarray:
    """``drop_nas`` of a one-dimensional text array, every cell a text: what ``text_array`` makes of its texts.

    Without the list of numpy's text scalars, some hundred bytes a cell that
    nothing weighs: a copy as wide as the longest text where the width rule
    lets one array hold them, else the host texts.
    """
    lengths = np.char.str_len(arr)
    width = max(int(lengths.max()), 1)
    if _width_rule.fits_fixed_width(arr.size, width, int(lengths.sum())):
        return arr.astype(f"<U{width}")
    return _width_rule.text_array(arr.tolist())


def func_capitalize(value: Any) -> str | np.ndarray | None:
    """The first character of each text in title case, all others in lower case."""
    return string_vectorize(_same_width, None, value, np.char.capitalize)


def func_center(source_string: Any, width: int, fillchar: str = " ") -> str | np.ndarray | None:
    """Each text centred in ``width`` characters of ``fillchar``; a longer text is cut to ``width``."""
    width = int(width)
    return string_vectorize(_padded, None, source_string, np.char.center, width, fillchar)


def func_expand_tabs(source_string: Any, tab_size: int = 4) -> str | np.ndarray | None:
    """Each tab replaced by blanks up to the next multiple of ``tab_size`` columns."""
    tab_size = int(tab_size)
    if not -_WIDEST_NUMPY_TAB <= tab_size < _WIDEST_NUMPY_TAB and not _no_cells(source_string):
        # numpy's routine takes a 64-bit tab size: past it, one error whatever the texts (none of which
        # is expanded), where numpy would refuse to cast it or the limit refuse what it never makes.
        raise OverflowError(f"tab size {tab_size} is out of range: expand_tabs takes one from -2**63 to 2**63 - 1")
    if type(source_string) is np.ndarray and source_string.dtype.kind in "OU" and _tabs_unreplaced(tab_size):
        # A caller's column of texts and nones, or of fixed-width texts, in one pass, as the lifting and
        # numpy's routine give it.
        expanded = _native.expand_each(source_string, tab_size, _size_limit.check_cells)
        if expanded is not None:
            return expanded
    return string_vectorize(_tabs_expanded, None, source_string, tab_size)


def _no_cells(value: Any) -> bool:
    """Whether ``value`` is an empty list, tuple or array, which ``expand_tabs`` answers without a tab size."""
    return (isinstance(value, np.ndarray) and value.size == 0) or (isinstance(value, (list, tuple)) and not value)


def _tabs_unreplaced(tab_size: int) -> bool:
    """Whether every name the route of ``expand_tabs`` reads is its module's own, and the tab size a machine int."""
    return abs(tab_size) < _WIDEST_TAB and all(
        getattr(owner, name) is original for owner, name, original in _ORIGINAL_TABS
    )


# The names the route of expand_tabs reads, as this module and the module of
# its routine hold them, and numpy's routines it calls, as numpy holds them;
# and the widest tab the pass takes.
_ORIGINAL_TABS = tuple(
    (owner, name, getattr(owner, name))
    for owner, name in (
        *((sys.modules[__name__], name) for name in ("string_vectorize", "_tabs_expanded", "_size_limit", "np")),
        *((_text_routines, name) for name in ("_check_width", "_narrowed", "_size_limit", "np", "_kernels")),
        (np.char, "expandtabs"),
        (np.char, "count"),
        (np.char, "str_len"),
        (_kernels, "narrow"),
        (_size_limit, "check_cells"),
        (_size_limit, "size_of"),
        (_size_limit, "width"),
        # The route of a column too uneven for one copy: its runs of like length, each a copy, and the
        # texts given held at once.
        *(
            (_lifting, name)
            for name in ("_runs_of_like_length", "_native", "_kernels", "_held_bytes", "_width_rule", "np")
        ),
        (_native, "uneven_runs"),
        (_native, "text_bytes"),
        (_held_bytes, "_native"),
        (_held_bytes, "hold_texts"),
        (_held_bytes, "hold"),
        (_width_rule, "fits_fixed_width"),
    )
)
_WIDEST_TAB = 2**31
_WIDEST_NUMPY_TAB = 2**63


# Cells of a long array turned into host texts at once by join.
_JOINED_RUN = 65536


@walked_per_cell(OF_THE_COLUMN)
def func_join(arr: np.ndarray, delimiter: str = " ") -> str:
    """The texts of the elements of ``arr`` joined with ``delimiter``; none counts as the empty text."""
    texts = func_cast_string(arr, "")
    delimiter = func_cast_string(delimiter, "")
    if isinstance(texts, np.ndarray) and texts.ndim == 1 and isinstance(delimiter, str) and len(texts) > _JOINED_RUN:
        # The cells as host texts a run at a time, each run joined at C speed:
        # the same text, without a host text per cell held at once.
        cap = _size_limit.limit()
        if cap is not None and (len(texts) - 1) * len(delimiter) > cap:
            _size_limit.check_cells(len(texts) - 1, len(delimiter), len(texts) + int(np.char.str_len(texts).sum()))
        runs = range(0, len(texts), _JOINED_RUN)
        return delimiter.join([delimiter.join(texts[start : start + _JOINED_RUN].tolist()) for start in runs])
    if isinstance(texts, np.ndarray) and texts.ndim == 1:
        # The cells as host texts: joined at C speed, to the same text.
        texts = texts.tolist()
    if isinstance(delimiter, str) and isinstance(texts, (list, str)) and len(texts) > 1:
        # The delimiter is written once between every two texts; the texts are
        # measured only when the delimiters alone could pass the limit.
        cap = _size_limit.limit()
        if cap is not None and (len(texts) - 1) * len(delimiter) > cap:
            _size_limit.check_cells(len(texts) - 1, len(delimiter), len(texts) + sum(map(len, texts)))
    return delimiter.join(texts)


def func_ljust(source_string: Any, width: int, fillchar: str = " ") -> str | np.ndarray | None:
    """Each text followed by ``fillchar`` up to ``width`` characters; a longer text is cut to ``width``."""
    width = int(width)
    fillchar = str(fillchar)
    return string_vectorize(_padded, None, source_string, np.char.ljust, width, fillchar)


def func_lower(source_string: Any) -> str | np.ndarray | None:
    """Every character of each text in lower case."""
    return string_vectorize(_same_width, None, source_string, np.char.lower)


def func_lstrip(source_string: Any) -> str | np.ndarray | None:
    """Each text without its leading whitespace."""
    return string_vectorize(_same_width, None, source_string, np.char.lstrip)


def func_match(source_string: Any, regex_pattern: str) -> bool:
    """Whether ``regex_pattern`` matches at the start of the text of ``source_string``."""
    rebound = cast_string is not _ORIGINAL.cast_string
    if rebound or type(source_string) is not str:
        source_string = cast_string(source_string)
    if rebound or type(regex_pattern) is not str:
        regex_pattern = cast_string(regex_pattern)
    if source_string is None or regex_pattern is None:
        return False
    compiled = (re is _ORIGINAL.re and _PATTERNS.get(regex_pattern)) or _compiled(regex_pattern)
    return compiled.match(source_string) is not None


_match_of_one = func_match


def func_regex(source_string: Any, regex_pattern: str, operation: str = "extract", value: Any = None) -> str | None:
    """Extract the first match of ``regex_pattern`` (or its group ``value``), or replace every match.

    The operations "replace", "sub" and "clean" replace every match by the
    template ``value`` (none or the empty text remove the matches); every other
    operation extracts.
    """
    rebound = cast_string is not _ORIGINAL.cast_string
    if rebound or type(source_string) is not str:
        source_string = cast_string(source_string)
    if rebound or type(regex_pattern) is not str:
        regex_pattern = cast_string(regex_pattern)
    if rebound or type(operation) is not str:
        operation = cast_string(operation)
    if not operation:
        operation = "extract"
    if source_string is None or regex_pattern is None:
        return None
    compiled = (re is _ORIGINAL.re and _PATTERNS.get(regex_pattern)) or _compiled(regex_pattern)
    if operation in _REPLACING_OPERATIONS:
        replacement = cast_string(value) or ""
        # Every argument is what the call was given, as a date format's are.
        given = len(source_string) + len(regex_pattern) + len(operation) + len(replacement)
        _check_substituted(compiled, replacement, source_string, given)
        return compiled.sub(replacement, source_string)
    found = compiled.search(source_string)
    if found is None:
        return None
    if value is None and cast_int is _ORIGINAL.cast_int:
        return found.group(0)
    return found.group(cast_int(value, 0))


_regex_of_one = func_regex


def _regex_over_array(cells: np.ndarray, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``func_regex`` over the cells of a one-dimensional array in one native pass; none to call it per cell.

    The pass hands each text cell to the compiled pattern's search as a host
    text where the element-wise calls hand numpy's text scalar: what the
    per-cell function makes of either is the same, so the pass stands for it
    only while the names it reads are the module's own and only where the
    arguments reach nothing else: a text pattern, a text operation that
    extracts, and the whole match. The replacing operations go through their
    own pass over an object or text column (``_substituted_over_array``). The pattern
    comes from the same cache, once, at the first text.
    """
    if (
        kwargs
        or cast_string is not _ORIGINAL.cast_string
        or cast_int is not _ORIGINAL.cast_int
        or re is not _ORIGINAL.re
        or _compiled is not _ORIGINAL_COMPILED._compiled
    ):
        return None
    regex_pattern, operation, value = args + _regex_of_one.__defaults__[len(args) - 1 :]
    if type(regex_pattern) is not str or type(operation) is not str:
        return None
    if operation in _REPLACING_OPERATIONS:
        return _substituted_over_array(cells, regex_pattern, operation, value, args)
    if value is not None:
        return None
    return _extract_walk.extracted_cells(cells, lambda: _compiled(regex_pattern).search, _regex_of_one, args)


_ORIGINAL_SUBSTITUTED = originals(globals(), "_check_substituted", "_size_limit")
# The size check reads the limit through its own module.
_ORIGINAL_SIZES = originals(vars(_pattern_sizes), "_size_limit")


def _substituted_over_array(
    cells: np.ndarray, regex_pattern: str, operation: str, value: Any, args: tuple
) -> np.ndarray | None:
    """The replacing operations of ``func_regex`` over an object or text column in one native pass; none to go per cell.

    Each text is handed to the compiled pattern's ``sub`` as the per-cell
    function hands it, the size check asked first wherever the text's length
    alone does not clear the limit (as the check itself first decides), and
    any cell that is neither a text nor none goes to the per-cell function.
    """
    if (
        _check_substituted is not _ORIGINAL_SUBSTITUTED._check_substituted
        or _size_limit is not _ORIGINAL_SUBSTITUTED._size_limit
        or _pattern_sizes._size_limit is not _ORIGINAL_SIZES._size_limit
    ):
        return None
    replacement = cast_string(value) or ""
    cap = _size_limit.limit()
    # The call's other arguments, which the check counts as given beside each text.
    fixed = len(regex_pattern) + len(operation) + len(replacement)

    def check(compiled: re.Pattern, text: str) -> None:
        _check_substituted(compiled, replacement, text, len(text) + fixed)

    return _native.substitute_each(
        cells,
        lambda: _compiled(regex_pattern),
        replacement,
        None if cap is None or not replacement else cap,
        check,
        _regex_of_one,
        args,
        {},
    )


_native.bind_whole_array(_regex_of_one, _regex_over_array)
func_regex = vectorize(func_regex)


def _matched_over_array(cells: np.ndarray, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``func_match`` over an object array of texts and nones, or a text array, in one native pass; none to go per cell.

    Each text cell is its own text and a none cell does not match, as the
    per-cell function gives them, while the names it reads are the module's
    own and the pattern is an exact text; the pattern comes from the same
    cache, once, at the first text. Any other cell goes to the per-cell
    function.
    """
    if (
        kwargs
        or cast_string is not _ORIGINAL.cast_string
        or re is not _ORIGINAL.re
        or _compiled is not _ORIGINAL_COMPILED._compiled
        or len(args) != 1
        or type(args[0]) is not str
    ):
        return None
    regex_pattern = args[0]
    matched = _native.match_cells(
        cells, lambda: (_PATTERNS.get(regex_pattern) or _compiled(regex_pattern)).match, _match_of_one, args, {}
    )
    return np.array(matched) if isinstance(matched, list) else matched


_native.bind_whole_array(_match_of_one, _matched_over_array)
func_match = vectorize(func_match)


def func_replace(source_string: Any, old_value: str, new_value: str) -> str | np.ndarray | None:
    """Every occurrence of ``old_value`` in each text replaced by ``new_value``."""
    old_value = cast_string(old_value)
    new_value = cast_string(new_value)
    return string_vectorize(_replaced, None, source_string, old_value, new_value)


def func_rjust(source_string: Any, width: int, fillchar: str = " ") -> str | np.ndarray | None:
    """``fillchar`` before each text up to ``width`` characters; a longer text is cut to ``width``."""
    width = int(width)
    fillchar = str(fillchar)
    return string_vectorize(_padded, None, source_string, np.char.rjust, width, fillchar)


def func_rstrip(source_string: Any) -> str | np.ndarray | None:
    """Each text without its trailing whitespace."""
    return string_vectorize(_same_width, None, source_string, np.char.rstrip)


@walked_per_cell("each cell's answer is an array of its parts, which the walk weighs as each is made")
def func_split(source_string: Any, separator: str | None = None, max_split: int = -1) -> np.ndarray:
    """The parts of the text of ``source_string`` cut at ``separator`` (whitespace runs when none).

    At most ``max_split`` cuts are made when it is 0 or more. An array gives an
    object array holding one part array per element.
    """
    given = source_string
    if not _plain_text_array(source_string) or func_cast_string is not _ORIGINAL_CAST.func_cast_string:
        # A text array already holds the texts the cast would write.
        source_string = func_cast_string(source_string, "")
    separator = cast_string(separator)
    max_split = cast_int(max_split, -1)
    if isinstance(source_string, np.ndarray):
        _check_part_count(source_string, separator, max_split)
        # Each cell's parts are an array of their own, which numpy's hook sees only the buffer of.
        _weights.hold_part_arrays(len(source_string) if source_string.ndim else 1, given)
        if cast_np_array is _ORIGINAL.cast_np_array:
            split = _kernels.split_cells(
                np.ascontiguousarray(source_string), separator, max_split, _split_chars(source_string)
            )
            if split is not None:
                return split
        result = np.empty(len(source_string), dtype="object")
        made = 0
        given = _size_limit.size_of(source_string)
        for position, text in enumerate(source_string):
            parts = text.split(separator, max_split)
            made += _part_array_size(parts)
            _size_limit.check_cells(1, made, given)
            result[position] = cast_np_array(parts)
        return result
    parts = source_string.split(separator, max_split)
    _size_limit.check_cells(1, _part_array_size(parts), len(source_string))
    return cast_np_array(parts)


_ORIGINAL_SPLIT = originals(globals(), "func_split", "_kernels")


def _split_part(split_args: list, position: int) -> np.ndarray | None:
    """``at(split(*split_args), position)`` over a column without the part arrays; none to make both calls.

    ``first`` and ``last`` are the positions 0 and -1. The evaluator hands the
    pair here only while the function table holds the original ``split`` and
    ``at``, ``first`` or ``last``; the column is cast, its separator and count
    read and its parts counted against the limit as ``split`` does, and each
    cell's part comes back as its part array would give it, while the names
    both functions read are their modules' own.
    """
    from . import list as lists

    if (
        not 1 <= len(split_args) <= 3
        or not isinstance(split_args[0], np.ndarray)
        or split_args[0].ndim != 1
        or split_args[0].size == 0
        or func_cast_string is not _ORIGINAL_CAST.func_cast_string
        or cast_string is not _ORIGINAL.cast_string
        or cast_int is not _ORIGINAL.cast_int
        or cast_np_array is not _ORIGINAL.cast_np_array
        or _kernels is not _ORIGINAL_SPLIT._kernels
        or not lists._at_reads_its_own_names()
    ):
        return None
    source_string = split_args[0]
    if not _plain_text_array(source_string):
        source_string = func_cast_string(source_string, "")
    separator = cast_string(split_args[1] if len(split_args) > 1 else None)
    max_split = cast_int(split_args[2] if len(split_args) > 2 else -1, -1)
    _check_part_count(source_string, separator, max_split)
    if source_string.dtype == object:
        # The cast's host texts of a column too uneven for one text array:
        # each split and picked on its own, no row as wide as the widest.
        return _kernels.split_part_texts(
            source_string, separator, max_split, _split_chars(source_string), position, _held_bytes.hold
        )
    return _kernels.split_part_cells(
        np.ascontiguousarray(source_string),
        separator,
        max_split,
        _split_chars(source_string),
        position,
        _held_bytes.hold,
    )


# The evaluator compiles at(split(...), n), first(split(...)) and
# last(split(...)) into one step, which hands the pair to the pass while the
# function table holds these very functions.
def _bind_split_parts() -> None:
    from .. import _native as evaluator
    from . import list as lists

    evaluator.bind_split_parts(func_split, lists.func_at, lists.func_first, lists.func_last, _split_part)


_bind_split_parts()


def func_strip(source_string: Any) -> str | np.ndarray | None:
    """Each text without its leading and trailing whitespace."""
    return string_vectorize(_same_width, None, source_string, np.char.strip)


def func_swapcase(source_string: Any) -> str | np.ndarray | None:
    """Upper-case characters of each text lowered and lower-case ones raised."""
    return string_vectorize(_same_width, None, source_string, np.char.swapcase)


def func_title(source_string: Any) -> str | np.ndarray | None:
    """Each run of cased characters starting in title case, the rest of the run in lower case."""
    return string_vectorize(_same_width, None, source_string, np.char.title)


def func_upper(source_string: Any) -> str | np.ndarray | None:
    """Every character of each text in upper case."""
    return string_vectorize(_same_width, None, source_string, np.char.upper)


def func_zfill(source_string: Any, width: int) -> str | np.ndarray | None:
    """Zeros before each text (after a leading sign) up to ``width``; a longer text is cut to ``width``."""
    width = int(width)
    return string_vectorize(_zero_filled, None, source_string, width)


def func_endswith(source_string: Any, search_string: str) -> bool | np.ndarray | None:
    """Whether each text ends with ``search_string`` (none searches for the empty text)."""
    search_string = cast_string(search_string, "")
    return string_vectorize(_typed, None, source_string, np.char.endswith, np.bool_, search_string)


def func_find(
    source_string: Any, target_string: str, start: int | None = 0, end: int | None = None
) -> int | np.ndarray | None:
    """The lowest position of ``target_string`` within ``start:end`` of each text, or -1."""
    target_string = cast_string(target_string, "")
    return string_vectorize(_searched, None, source_string, np.char.find, target_string, start, end)


def func_index(source_string: Any, target_string: str, start: int | None = 0, end: int | None = None) -> int | None:
    """Lowest position of ``target_string`` in the text between ``start`` and ``end``; a miss raises."""
    source_string = cast_string(source_string)
    target_string = cast_string(target_string)
    if source_string is None or target_string is None:
        return None
    return source_string.index(target_string, start, end)


_index_of_one = func_index


def func_is_alpha(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of letters only."""
    return string_vectorize(_typed, None, source_string, np.char.isalpha, np.bool_)


def func_is_alnum(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of letters and numeric characters only."""
    return string_vectorize(_typed, None, source_string, np.char.isalnum, np.bool_)


def func_is_decimal(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of decimal digits only."""
    return string_vectorize(_typed, None, source_string, np.char.isdecimal, np.bool_)


def func_is_digit(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of digits only."""
    return string_vectorize(_typed, None, source_string, np.char.isdigit, np.bool_)


def func_is_lower(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text has a lower-case character and no upper-case or title-case one."""
    return string_vectorize(_typed, None, source_string, np.char.islower, np.bool_)


def func_is_numeric(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of numeric characters only."""
    return string_vectorize(_typed, None, source_string, np.char.isnumeric, np.bool_)


def func_is_space(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is not empty and made of whitespace only."""
    return string_vectorize(_typed, None, source_string, np.char.isspace, np.bool_)


def func_is_title(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text is in title case: every run of cased characters starts with its only capital."""
    return string_vectorize(_typed, None, source_string, np.char.istitle, np.bool_)


def func_is_upper(source_string: Any) -> bool | np.ndarray | None:
    """Whether each text has an upper-case character and no lower-case or title-case one."""
    return string_vectorize(_typed, None, source_string, np.char.isupper, np.bool_)


def func_rfind(
    source_string: Any, target_string: str, start: int | None = 0, end: int | None = None
) -> int | np.ndarray | None:
    """The highest position of ``target_string`` within ``start:end`` of each text, or -1."""
    target_string = str(target_string)
    return string_vectorize(_searched, None, source_string, np.char.rfind, target_string, start, end)


def func_rindex(source_string: Any, target_string: str, start: int | None = 0, end: int | None = None) -> int | None:
    """Highest position of ``target_string`` in the text between ``start`` and ``end``; a miss raises."""
    source_string = cast_string(source_string)
    target_string = cast_string(target_string)
    if source_string is None or target_string is None:
        return None
    return source_string.rindex(target_string, start, end)


_rindex_of_one = func_rindex


def _found_over_array(cells: np.ndarray, args: tuple, kwargs: dict, of_one: Any, direction: int) -> np.ndarray | None:
    """``index`` or ``rindex`` over an object array of texts and nones, or a text array, in one native pass.

    Each text cell is its own text and a none cell's answer is none, as the
    per-cell function gives them, while ``cast_string`` is the module's own;
    the pass takes an exact text sought and bounds that are exact integers or
    none, and steps aside for anything else. Any other cell, and a text that
    does not hold the text sought (its call raises), goes to the per-cell
    function, in the walk's order.
    """
    if kwargs or cast_string is not _ORIGINAL.cast_string:
        return None
    return _index_walk.found_cells(cells, args, of_one, direction, _FOUND_DEFAULTS)


# The start and end ``index`` and ``rindex`` take where a call gives none.
_FOUND_DEFAULTS = (0, None)


_native.bind_whole_array(
    _index_of_one, lambda cells, args, kwargs: _found_over_array(cells, args, kwargs, _index_of_one, 1)
)
_native.bind_whole_array(
    _rindex_of_one, lambda cells, args, kwargs: _found_over_array(cells, args, kwargs, _rindex_of_one, -1)
)
func_index = vectorize(func_index)
func_rindex = vectorize(func_rindex)


def func_startswith(source_string: Any, search_string: str) -> bool | np.ndarray | None:
    """Whether each text begins with ``search_string`` (none searches for the text "None")."""
    search_string = str(search_string)
    return string_vectorize(_typed, None, source_string, np.char.startswith, np.bool_, search_string)


def func_str_len(source_string: Any) -> int | np.ndarray | None:
    """The number of characters of each text."""
    return string_vectorize(_typed, None, source_string, _kernels.str_len, np.int64)


def func_str_slice(
    source_string: Any, start_index: int | None = None, end_index: int | None = None, step: int | None = None
) -> str | None:
    """The slice of the text of ``source_string``; bounds and step that are no integers stay open."""
    source_string = cast_string(source_string)
    if source_string is None:
        return None
    return source_string[cast_int(start_index) : cast_int(end_index) : cast_int(step)]


_slice_of_one = func_str_slice


def _sliced_over_array(cells: np.ndarray, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``str_slice`` over a one-dimensional object or text array in one native pass; none to go per cell.

    Each text cell is its own text and a none cell's answer is none, as the
    per-cell function gives them, while ``cast_string`` and ``cast_int`` are
    the module's own; any other cell is handed to the per-cell function.
    """
    if kwargs or cast_string is not _ORIGINAL.cast_string or cast_int is not _ORIGINAL.cast_int:
        return None
    # The bounds and step not given are none, as their defaults are.
    return _slice_walk.sliced_cells(cells, (*args, None, None, None)[:3], _slice_of_one, args, cast_int)


_native.bind_whole_array(_slice_of_one, _sliced_over_array)
func_str_slice = vectorize(func_str_slice)
_ORIGINAL_SLICE = originals(globals(), "func_str_slice")


@answers_each_cell
def func_is_substring(source_string: Any, target_string: Any) -> bool | np.ndarray:
    """Whether the text of ``source_string`` occurs in that of ``target_string``; one side may be an array."""
    # A call per cell, reading the other text again each time, which the walk stands for: weighed as given.
    if isinstance(target_string, np.ndarray) and not isinstance(source_string, np.ndarray):
        _weights.weigh_walk(target_string, (source_string,), {})
    elif isinstance(source_string, np.ndarray) and not isinstance(target_string, np.ndarray):
        _weights.weigh_walk(source_string, (target_string,), {})
    # A text array already holds the texts the cast would write.
    if not _plain_text_array(source_string) or func_cast_string is not _ORIGINAL_CAST.func_cast_string:
        source_string = func_cast_string(source_string)
    if not _plain_text_array(target_string) or func_cast_string is not _ORIGINAL_CAST.func_cast_string:
        target_string = func_cast_string(target_string)
    source_is_array = isinstance(source_string, np.ndarray)
    target_is_array = isinstance(target_string, np.ndarray)
    if source_is_array and target_is_array:
        raise TypeError("Both source and target cannot be arrays.")
    if target_is_array:
        walked = _substring_walk(target_string, source_string, sought_in_cells=True)
        if walked is not None:
            return walked
        return np.array([func_is_substring(source_string, element) for element in target_string])
    if source_is_array:
        walked = _substring_walk(source_string, target_string, sought_in_cells=False)
        if walked is not None:
            return walked
        return np.array([func_is_substring(element, target_string) for element in source_string])
    if source_string is None or target_string is None:
        return False
    return source_string in target_string


_ORIGINAL_SUBSTRING = originals(globals(), "func_is_substring")


@answers_each_cell
def func_has_substring(source_string: Any, target_string: Any) -> bool | np.ndarray:
    """Whether the text of ``target_string`` occurs in that of ``source_string``; one side may be an array."""
    return func_is_substring(target_string, source_string)


# The form str_normalize brings a text into unless told otherwise.
_DEFAULT_NORMAL_FORM = "NFKD"


def func_str_normalize(source_string: Any, form: str = _DEFAULT_NORMAL_FORM) -> str | None:
    """The text brought into the Unicode form ``form`` without its nonspacing marks; none for an unknown form."""
    source_string = cast_string(source_string)
    if source_string is None:
        return None
    try:
        _check_normalized(source_string, form, unicodedata)
        normalized = unicodedata.normalize(form, source_string)
    except ValueError:
        return None
    normalized = normalized.replace("\u00c5", "A")
    category = unicodedata.category
    if unicodedata is _ORIGINAL_NORMALIZE.unicodedata and category is _ORIGINAL_CATEGORY:
        # One call per text, none for an ASCII one (no mark is ASCII): each
        # character's category is asked once, then remembered.
        return normalized if normalized.isascii() else normalized.translate(_MARKS)
    return "".join([character for character in normalized if category(character) != "Mn"])


_normalize_of_one = func_str_normalize
_ORIGINAL_NORMALIZE = originals(globals(), "unicodedata", "_check_normalized")
_ORIGINAL_CATEGORY = unicodedata.category
# What the per-cell function reads, however deep (``unicodedata.normalize``
# and ``unicodedata.category`` among them): the pass below skips it for ASCII
# texts, so it runs only while every one of these is unreplaced.
_NORMALIZE_READS = names_read(_normalize_of_one)
# The forms the normalisation knows; any other gives none for every text.
_NORMAL_FORMS = frozenset(("NFC", "NFD", "NFKC", "NFKD"))


def _normalize_over_array(cells: np.ndarray, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``func_str_normalize`` over the cells of a one-dimensional array in one native pass; none to call it
    per cell.

    An ASCII text is its own normal form in every form the normalisation knows
    and holds no mark: the pass gives it back as it is and hands every other
    text to the per-cell function itself, as a host text where the element-wise
    calls hand numpy's text scalar (which the function casts to the same host
    text). It stands for those calls only while the names the function reads
    are the module's own, for a form it knows, and where the results stay
    within what the size limit and its allowance let through (past that, the
    element-wise route measures them).
    """
    if kwargs or len(args) > 1:
        return None
    if any(getattr(owner, name, None) is not original for owner, name, original in _NORMALIZE_READS):
        return None
    form = args[0] if args else _DEFAULT_NORMAL_FORM
    if type(form) is not str or form not in _NORMAL_FORMS:
        return None
    cap = _size_limit.limit()
    given = _size_limit.size_of(cells) + sum(map(_size_limit.size_of, args))
    most = None if cap is None else _size_limit.allowed(cap, given)
    # A text short enough for ``_check_normalized`` to leave unmeasured is
    # normalised and stripped of its marks in the pass itself.
    measured_from = None if cap is None else cap // _LARGEST_EXPANSION
    return _kernels.normalize_cells(
        cells,
        _normalize_of_one,
        form,
        _size_limit.native_bound(most),
        unicodedata.normalize,
        _mark_bits(),
        measured_from,
        _held_bytes.hold,
    )


_native.bind_whole_array(_normalize_of_one, _normalize_over_array)
func_str_normalize = vectorize(func_str_normalize)


@walked_per_cell(NO_DATA)
def func_str_random(length: int = settings.SIMPLE_UNIQUE_ID_LENGTH, characters: str = ALPHANUMERIC) -> str:
    """A random identifier of ``length`` characters drawn from ``characters``."""
    if isinstance(characters, str) and characters and not isinstance(length, bool):
        try:
            count = length.__index__()
        except (AttributeError, TypeError):
            # The generator refuses it in its own words.
            count = 0
        _size_limit.check(count)
    return generate_random_id(length=length, characters=characters)


@answers_each_cell
def func_str_concat(*args: Any, delimiter: str = "", sanitize_whitespace: bool = False) -> str | np.ndarray:
    """The texts of ``args`` put together, row by row when some are arrays (of one length).

    None contributes the empty text. A non-empty ``delimiter`` goes between the
    values and its runs collapse into one copy; rows of the array form also
    lose one copy at either end. ``sanitize_whitespace`` then turns every run
    of whitespace into one blank and trims the ends.
    """
    lengths = {len(arg) for arg in args if isinstance(arg, np.ndarray)}
    if len(lengths) > 1:
        raise ValueError("All array arguments must have the same length for concatenation.")
    if not lengths:
        text = delimiter.join([cast_string(arg, "") for arg in args])
        if delimiter:
            text = _collapse_delimiter(text, delimiter)
        if sanitize_whitespace:
            text = _clean_whitespace(text)
        return text
    (rows,) = lengths
    if rows == 0:
        return cast_np_array([])
    _check_concatenated(args, rows, delimiter, cast_string)
    # The columns are read where they are only while the casts are the framework's own.
    if isinstance(delimiter, str) and cast_string is _ORIGINAL.cast_string and cast_np_array is _ORIGINAL.cast_np_array:
        built = _rows_in_place(args, rows, delimiter, sanitize_whitespace, cast_string)
        if built is not None:
            return built
    written = [0]
    columns = [_concat_column(arg, written, cast_string) for arg in args]
    host = _check_widened_rows(columns, rows, delimiter, args)
    if isinstance(delimiter, str) and cast_np_array is _ORIGINAL.cast_np_array:
        built = _kernels.concat_rows(
            columns, rows, delimiter, True, bool(sanitize_whitespace), lambda *_: host, _held_bytes.hold
        )
        if built is not None:
            return built
    texts = _concat_rows(columns, rows, delimiter, sanitize_whitespace)
    if host:
        # Too uneven for one text array: host texts, which the cast gives back as they are.
        _held_bytes.hold_texts(texts)
        hosted = np.empty(rows, dtype=object)
        hosted[:] = texts
        return cast_np_array(hosted)
    return cast_np_array(texts)


def _check_written(value: Any) -> None:
    """Refuse, past the size limit, the one text of an object array whose cells may share one long text."""
    if isinstance(value, np.ndarray) and value.dtype == object:
        written = sum(len(cell) if isinstance(cell, str) else 32 for cell in value.reshape(-1).tolist())
        _size_limit.check_cells(written, 1, _size_limit.size_of(value))


@answers_each_cell
def func_to_lower(value: Any) -> str:
    """Older form of ``lower``: the text of any value, none included, in lower case."""
    log.deprecated("Expression Engine 'to_lower' is deprecated use 'lower' instead.")
    _check_written(value)
    return str(value).lower()


@answers_each_cell
def func_to_upper(value: Any) -> str:
    """Older form of ``upper``: the text of any value, none included, in upper case."""
    log.deprecated("Expression Engine 'to_upper' is deprecated use 'upper' instead.")
    _check_written(value)
    return str(value).upper()


def _noting_once(message: str) -> Callable[[Callable], Callable]:
    """``vectorize`` for a deprecated function: ``message`` logged once per call, not once per cell.

    The argument count is checked, and a plain list refused, before anything
    is logged, as the lifting does before the first cell.
    """

    def lifting(func: Callable) -> Callable:
        lifted = vectorize(func)

        def wrapper(value: Any, *args: Any, **kwargs: Any) -> Any:
            _native.check_arguments((func, value, *args), kwargs)
            if not isinstance(value, list):
                log.deprecated(message)
            return lifted(value, *args, **kwargs)

        # The host's error for a missing value names the wrapper as the lifting's own.
        wrapper.__qualname__ = lifted.__qualname__
        return wrapper

    return lifting


def func_substring(source_string: Any, start_index: int, end_index: int) -> str | None:
    """Older form of ``str_slice`` with two bounds."""
    return func_str_slice(source_string, start_index, end_index)


_substring_of_one = func_substring


def _substring_over_array(cells: np.ndarray, args: tuple, kwargs: dict) -> np.ndarray | None:
    """``substring`` over a one-dimensional object or text array in the pass of ``str_slice``.

    A text or none cell handed to the lifted ``str_slice`` reaches its body
    as it is: the pass cuts it while ``func_str_slice`` and the casts are the
    module's own, and hands any other cell (a row among them) to the per-cell
    function.
    """
    if (
        kwargs
        or func_str_slice is not _ORIGINAL_SLICE.func_str_slice
        or cast_string is not _ORIGINAL.cast_string
        or cast_int is not _ORIGINAL.cast_int
    ):
        return None
    return _slice_walk.sliced_cells(cells, (*args, None), _substring_of_one, args, cast_int)


_native.bind_whole_array(_substring_of_one, _substring_over_array)
func_substring = _noting_once("Expression Engine 'substring' is deprecated. Use 'str_slice' function instead.")(
    func_substring
)

# The text functions that read their arguments only and answer a new value,
# never an argument or a view of one, each with every module-level name it
# reads as it runs, recorded here at import: while all of them stand, a
# formula of these alone may read a caller's large text array where it lies.
_READING_ONLY = {
    name: (globals()[f"func_{name}"], tuple(names_read(globals()[f"func_{name}"])))
    # Every routine of the table reads its texts and answers a new array (a
    # padding, a replacement and the cast write only into the array they made).
    for name in sorted({row.function for row in _text_passes.TEXT_CELL_OPERATIONS})
}

# Last: what apply reads is recorded only once every line above has run (the last module to finish records).
_WHOLE = True
_text_verdicts.record_apply()
