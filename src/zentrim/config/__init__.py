"""The kit's settings object, as far as the engines read it.

Values are plain attributes so that callers (and tests) may reassign them at
run time; readers look them up on every use unless documented otherwise.
"""

from types import SimpleNamespace

settings = SimpleNamespace(
    # Node kinds whose first token names an input of a formula.
    ENGINES_EXPRESSION_DEFAULT_DATA_TYPES=("cpp_var", "str_var"),
    # Default length of random identifiers.
    SIMPLE_UNIQUE_ID_LENGTH=12,
    # Largest text or list (in characters or items) that a formula's `*` may
    # build by repetition, and largest result whose size a formula function's
    # count, width or repeated argument chooses (characters, cells, or cells
    # times their width for a text array); a larger one raises MemoryError
    # before allocating. None lifts the limit; anything but None or a
    # non-negative integer (Python's or numpy's; not a bool) raises
    # ValueError where it is read.
    ENGINES_EXPRESSION_REPETITION_LIMIT=10_000_000,
    # Threads that share an element-wise formula over long numeric arrays
    # (read on every such formula). 1 runs everything on the caller's thread;
    # a larger number splits the cells among that many threads, with the
    # same results. Anything but a positive integer (Python's or numpy's; not
    # a bool) raises ValueError at every formula that reads an array.
    ENGINES_EXPRESSION_THREADS=1,
)

__all__ = ["settings"]
