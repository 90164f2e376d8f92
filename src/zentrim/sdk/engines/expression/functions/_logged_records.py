"""The bound on the records an evaluation logs.

The kit's logger counts every record it makes, before logging decides
whether to write it, so that what an evaluation may do does not depend on
the caller's logging set-up: one call of the evaluator's extension
(``count_record``), which keeps the count and its bound. A record names one
cell: ``LOGGED_FLOOR`` records and ``LOGGED_PER_CELL`` for each cell the
evaluation was given are allowed while the size limit is set
(``logged_bound``), so that a caller's column is logged in full, through
several functions, while the records a formula multiplies out of a few cells
are refused in the limit's words before they flood the log. Outside an
evaluation only ``apply`` counts (``records_of_call``): another function
called on its own logs for the cells of its own arguments, while ``apply``
calls a function once for each cell with the same further arguments.
"""

from contextvars import Token

import numpy as np

from zentrim.core import log as _log

# The evaluator's extension, which keeps the count and holds the bound.
from .. import _native as _evaluation
from ._size_limit import _SETTING

# Defined once, as ``settings::kLoggedFloor`` and ``kLoggedPerCell`` of
# native/common/integer_setting.hpp, and read from the evaluator's extension.
LOGGED_FLOOR: int = _evaluation.LOGGED_FLOOR
LOGGED_PER_CELL: int = _evaluation.LOGGED_PER_CELL

# The records allowed for a number of cells given, the limit set: the bound's
# one formula, in the extension (``logged_bound`` of
# native/expression_native/program/logged_records.cpp).
logged_bound = _evaluation.logged_bound

# Counts one record about to be logged against the running evaluation (and
# those it is nested in), or against ``apply`` called on its own; the record
# past the bound raises ``refuse_logged``'s MemoryError. The kit's logger
# calls it for every record it makes.
count_record = _evaluation.count_logged_record


def take_back_records(records: int) -> None:
    """Take back ``records`` records counted by ``count_record`` that were never written after all (and are made
    again by what runs instead)."""
    if records:
        _evaluation.take_back_logged_records(records)


def refuse_logged(records: int, bound: int, cap: int) -> None:
    """Raise the ``MemoryError`` of an evaluation logging its ``records``-th record, past its ``bound``.

    The message's one text: the evaluator's extension calls this function, bound at import.
    """
    raise MemoryError(
        f"an evaluation logging {records} records exceeds its bound of {bound} records"
        f" for the limit of {cap} (settings.{_SETTING})"
    )


def _cells(value: object) -> int:
    """Cells of a value given: an array's cells, a list's or tuple's items, else one."""
    if isinstance(value, np.ndarray):
        return int(value.size)
    if isinstance(value, (list, tuple)):
        return len(value)
    return 1


class records_of_call:
    """While ``apply`` runs: its records counted against its ``arguments``' cells, and the logger's keeper asked.

    ``apply`` calls a function once for each cell of its array with the same
    further arguments, so that its records may multiply those cells by the
    further ones'. Within an evaluation, or within a call already counted,
    nothing more is counted: the outer count holds these records. The kit's
    logger asks its keeper (``apply``'s record policy) only while this runs.
    """

    __slots__ = ("arguments", "opened", "asking")

    def __init__(self, *arguments: object):
        self.arguments = arguments
        self.opened = False
        self.asking: Token | None = None

    def __enter__(self) -> None:
        cells = sum(_cells(value) for value in self.arguments)
        self.asking = _log.ask_keeper()
        self.opened = _evaluation.open_call_records(cells)

    def __exit__(self, *exc: object) -> None:
        if self.opened:
            _evaluation.close_call_records()
            self.opened = False
        if self.asking is not None:
            _log.stop_asking_keeper(self.asking)
            self.asking = None


_log.count_records(count_record)
