# The formula engine's native core: node listing, evaluator, border checks and
# the facade's route. Keep this stub in step with native/expression_native/: a name
# the extension gains or loses is added or removed here too (the stub test
# checks both lists match). Most functions take the objects the Python side
# binds once at import, hence the loose argument types.

from collections.abc import Callable
from typing import Any, overload

# --- binding at import ------------------------------------------------------

# The node kinds the native program knows: (name, shape) in the order of its enum.
node_kinds: tuple[tuple[str, str], ...]

def bind_array_mode(geterr: Callable[[], Any], settings: object, threads_name: str) -> None:
    """What the array mode of formulas reads."""

def bind_engine(
    engine_type: type, namespace: dict[str, Any], validator: dict[str, Any], general: object, roles: dict[str, str], /
) -> None: ...
def bind_evaluator(
    namespace: dict[str, Any],
    roles: dict[str, str],
    Eval: type,
    watched: object,
    numpy: object,
    Tree: type,
    settings: object,
    limit_name: str,
    texts: dict[str, Any],
) -> None: ...
def bind_node_types(tree_type: type, token_type: type) -> None: ...
def bind_split_parts(
    split: Callable[..., Any],
    at: Callable[..., Any],
    first: Callable[..., Any],
    last: Callable[..., Any],
    split_part: Callable[[list[Any], int], Any],
) -> None:
    """Hands over the library's split, at, first and last, and split_part(split_args, position), the pass
    that stands for at(split(...), position) where it answers."""

def bind_date_texts(classes: tuple[type, type], namespace: dict[str, Any], names: object, /) -> None: ...
def bind_validator_functions(namespace: dict[str, Any], names: object, /) -> None: ...
def bind_value_kinds(
    ndarray: type,
    generic: type,
    array: object,
    decimal: type,
    date: type,
    date_time: type,
    time_of_day: type,
    time_format: str,
    notes: dict[str, str],
    /,
) -> None: ...
@overload
def use_array_mode() -> bool: ...
@overload
def use_array_mode(flag: bool) -> bool: ...
def array_mode_build(name: str = ...) -> tuple[str, tuple[str, ...]]:
    """The build of the array mode's loops in use and those runnable here."""

def array_mode_threads() -> int:
    """The thread count in the settings; anything but a positive integer raises ValueError."""

def array_mode_passes() -> int:
    """How many formula parts have run as one pass so far."""

def array_mode_tile_passes() -> int:
    """How many of those passes ran on the tile path."""

def evaluation_given_size() -> int | None:
    """Characters and cells the running evaluation was given, or None outside one."""

def evaluation_hold(bytes: int, /) -> None:
    """Count bytes of host texts a function made against the running evaluation's bound, refused past it."""

def count_logged_record() -> None:
    """Count one record about to be logged against the running evaluation (or ``apply`` called on its own);
    the bound's MemoryError for the record past it."""

def take_back_logged_records(records: int, /) -> None:
    """Take back records counted by ``count_logged_record``, never written after all."""

def open_call_records(cells: int, /) -> bool:
    """Open the count of ``apply`` called on its own outside any evaluation; whether it opened one."""

def close_call_records() -> None:
    """Close the count ``open_call_records`` opened."""

def logged_bound(cells: int, /) -> int:
    """The records allowed for ``cells`` cells given, the limit set."""

# The numbers the bounds share with Python, defined once in native/common/integer_setting.hpp.
GIVEN_TIMES: int
FIXED_WIDTH_TIMES: int
FIXED_WIDTH_FLOOR: int
LOGGED_FLOOR: int
LOGGED_PER_CELL: int

def evaluation_given_part(value: object, /) -> bool | None:
    """Whether value is (a view of) an input of the running evaluation, or None outside one."""

def walking(walker: object, /) -> bool:
    """Whether the evaluation running on this thread is walker's walk."""

def walk_given(walker: object, variables: object, visit: Callable[[Any], Any], tree: object, /) -> Any:
    """visit(tree), variables recorded as the data the walk was given."""

def forget_parsed_texts() -> None:
    """Drops the trees of recent texts remembered beside the parse cache."""

@overload
def use_private_fast_paths() -> bool: ...
@overload
def use_private_fast_paths(flag: bool) -> bool: ...

# --- listing and the facade -------------------------------------------------

def list_subtrees(tree: object) -> list[Any]: ...
def input_names(tokens: object, data_types: object, quote_types: object, /) -> frozenset[Any]: ...
def select_inputs(tokens: object, data_types: object, quote_types: object, args: object, /) -> dict[str, Any]: ...
def solve_on_base_route(engine: object, expression: str, args: object) -> Any:
    """The result of solve by an engine on the base route."""

# --- evaluation -------------------------------------------------------------

def eval_expression(expr_str: str, variables: dict[str, Any]) -> Any:
    """The value of the formula over the inputs."""

def eval_add(left: object, right: object) -> Any:
    """left + right, a text array joined past the limit refused."""

def eval_atom_not(value: object) -> Any: ...
def eval_fix_div_by_zero(div_func: Any, left: object, right: object) -> Any:
    """Division with non-finite results as 0.0."""

def eval_logical_and(left: object, right: object) -> Any: ...
def eval_logical_or(left: object, right: object) -> Any: ...
def eval_multiply(left: object, right: object) -> Any:
    """left * right, a repetition past the limit refused."""

def eval_strip_quotes(text: str) -> str:
    """The text without its first and last character."""

def eval_to_number(text: str) -> int | float:
    """The integer or float spelled by the text."""

def eval_weigh_broadcast(left: object, right: object, /) -> None:
    """Refuses a broadcast of the two past the limit, before numpy builds it."""

def eval_weigh_list(items: object, /) -> None:
    """Refuses the list written in a formula, made one array, past the limit."""

def eval_within_in(left: object, right: object) -> Any: ...
def eval_within_not_in(left: object, right: object) -> Any: ...

# --- the borders: checks and conversions ------------------------------------

def check_inputs(args: object, scalar_types: object, vectorial_types: object, /) -> dict[str, Any]: ...
def check_result(value: object, scalar_types: object, vectorial_types: object) -> Any:
    """The checked value in its plain form."""

def sanitize(value: object, /) -> Any: ...
def bind_number_readers(number_read_inputs: object, /) -> None: ...
def take_number_reading(value: object, /) -> Any: ...
def to_external(value: object, types: object, /) -> Any: ...
def to_internal(value: object, types: object, key: object, /) -> Any: ...
def uneven_text_list(value: object, /) -> Any: ...
def validate_mapping(args: object, scalar_types: object, vectorial_types: object, /) -> None: ...
def validate_value(value: object, scalar_types: object, vectorial_types: object, key: object, /) -> None: ...
def validator_functions_intact() -> bool:
    """Whether the validator's border functions are those it defined."""
