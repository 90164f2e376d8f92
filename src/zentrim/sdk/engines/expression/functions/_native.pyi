# The lifting of formula functions over arrays. Keep this stub in step with
# native/functions_native/: a name the extension gains or loses is added
# or removed here too (the stub test checks both lists match).

from collections.abc import Callable
from typing import Any

def bind_whole_array(func: Callable[..., Any], whole_array: Callable[..., Any]) -> None:
    """Hands over whole_array(array, args, kwargs), tried before func runs element by element over an array."""

def bind_text_readers(width_bound: tuple[Any, ...], width_blind: tuple[Any, ...], operations: object) -> None:
    """Hands over the text routines (with their operations) that only read the text array they get."""

def find_cells(
    cells: Any,
    sought: str,
    start: int,
    end: int,
    direction: int,
    one: Callable[..., Any],
    args: tuple[Any, ...],
    kwargs: dict[str, Any],
) -> Any:
    """The lowest (direction 1) or highest (-1) position of sought within start:end of each text of a
    one-dimensional object array, none for a none and one(cell, *args, **kwargs) for any other cell and any text
    that does not hold it, weighed as the cell by cell walk weighs them: an array, or the list of results where one
    is neither an int nor none; None where the pass declines."""

def cnpj_cells(
    cells: Any,
    operation: int,
    zfill: bool,
    coerce: bool,
    per_cell: Callable[..., Any],
    args: tuple[Any, ...],
    kwargs: dict[str, Any],
) -> Any:
    """sanitize (0), normalize (1) or format (2) of the CNPJ number of each cell of a one-dimensional object
    array, per_cell(cell, *args, **kwargs) answering the cells the pass does not; None for any other value."""

def slice_each(cells: Any, slice: slice, one: Callable[..., Any], args: tuple[Any, ...], kwargs: dict[str, Any]) -> Any:
    """The slice of each text of a one-dimensional object array, none for a none and one(cell, *args, **kwargs) for
    any other cell, weighed as the cell by cell walk weighs them: an array, or the list of results where one is
    neither a text nor none; None where the pass declines."""

def substitute_each(
    cells: Any,
    make_compiled: Callable[[], Any],
    replacement: str,
    cap: int | None,
    check: Callable[[Any, str], None],
    one: Callable[..., Any],
    args: tuple[Any, ...],
    kwargs: dict[str, Any],
) -> Any:
    """make_compiled().sub(replacement, text) of each text of a one-dimensional object array, check(compiled, text)
    first where the lengths alone do not clear cap, none for a none and one(cell, *args, **kwargs) for any other
    cell, weighed as the cell by cell walk weighs them; None where the pass declines."""

def match_cells(
    cells: Any, make_matcher: Callable[[], Any], one: Callable[..., Any], args: tuple[Any, ...], kwargs: dict[str, Any]
) -> Any:
    """Whether make_matcher() (called at the first text) matches each text of a one-dimensional object array, false
    for a none and one(cell, *args, **kwargs) for any other cell, weighed as the cell by cell walk weighs them: an
    array, or the list of results where one is no bool; None where the pass declines."""

def extract_each(
    cells: Any, search_of: Callable[[], Any], one: Callable[..., Any], args: tuple[Any, ...], kwargs: dict[str, Any]
) -> Any:
    """The whole first match of search_of()(text) (called at the first text) in each text of a one-dimensional
    object array, none where there is none or for a none, and one(cell, *args, **kwargs) for any other cell,
    weighed as the cell by cell walk weighs them: an array, or the list of results where one is neither a text nor
    none; None where the pass declines."""

def expand_each(cells: Any, tab_size: int, check: Callable[[int, int, int], None]) -> Any:
    """Each text of a one-dimensional object array of texts and nones with its tabs expanded, none for a none,
    weighed as the text lifting weighs its copy and check(cells, widest, held) asks of the widest expansion; None
    where the pass declines."""

def bind_cell_passes(
    passes: tuple[tuple[Any, tuple[Any, ...], str, Any], ...],
    globals: dict[str, Any],
    watched: tuple[str, ...],
    attributes: tuple[tuple[Any, str], ...],
) -> None:
    """Hands over the text routines the one pass over object cells stands for, and the names it watches."""

def text_cell_table() -> tuple[tuple[str, str, str, str, str, str, str, bool], ...]:
    """The text-cell operations, one row each: (name, function, routine, numpy, arguments, gives, form, method)."""

def bind_lifting(objects: dict[str, Any]) -> None: ...
def format_amounts(
    value: object,
    args: tuple[Any, ...],
    kwargs: dict[str, Any],
    places: int,
    curr: str,
    sep: str,
    dp: str,
    precision: int,
    abbreviations: tuple[tuple[str, ...], float] | None,
    flags: object,
    signals: tuple[type, type, type],
    percent: bool = False,
) -> Any:
    """The amount texts of a one-dimensional float64, int64 or object array as the lifted formatter gathers them,
    or None where the cell-by-cell route must run."""

def check_arguments(args: tuple[Any, ...], kwargs: dict[str, Any]) -> None: ...
def lift(func: Callable[..., Any], value: object, args: tuple[Any, ...], kwargs: dict[str, Any]) -> Any: ...
def float_lift(
    func: Callable[..., Any], coerce_inf: object, default: object, args: tuple[Any, ...], kwargs: dict[str, Any]
) -> Any: ...
def read_number_cells(value: object) -> Any:
    """A one-dimensional object array of Python floats, integers and None read as pandas' numeric coercion reads
    it (an int64 or float64 array); None where pandas must read it."""

def size_limit(settings: object, name: str) -> int | None:
    """settings.<name> as the size limit: an int, or None when lifted; anything else raises ValueError."""

CALL_CELLS: int
CALL_FLOOR: int

def weigh_calls(walked: object, cells: int, args: tuple[Any, ...], kwargs: dict[str, Any], per_call: bool) -> None:
    """Refuses in the limit's words the calls of a function over walked and the texts they read again."""

def text_bytes(texts: object) -> int:
    """The bytes the host texts among texts (a list, a tuple or an array of objects) hold, as the bound counts them."""

def uneven_runs(cells: Any) -> tuple[list[tuple[Any, Any]], Any] | None:
    """The runs of like length of a one-dimensional object array's cells, each its positions and the text array
    of its cells where all are texts or nones, and the none cells; None for any other value."""

def string_lift(func: Callable[..., Any], default: object, args: tuple[Any, ...], kwargs: dict[str, Any]) -> Any: ...
