"""The records one call of ``apply`` makes: each deprecation notice once, and a one call's records held back.

``apply`` calls its function once per cell, and the function would note its
deprecation at each; within one call of ``apply`` a notice is a record once
(``once_per_apply``). Where one call over the column answers for the cells,
what it logs is held back (``HeldRecords``) until it answers, and taken back
uncounted when the walk runs instead (which makes the records again).

The kit's logger asks ``keep_or_hold`` about every record before it counts it
and answers by what the keeper returns (``WRITE``, ``NOT_A_RECORD``, or a list
to append the record to for its holder to write).
"""

import contextvars
import logging
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any, Optional

from zentrim.core import log as _log
from zentrim.core.log import DEPRECATED

from . import _logged_records

# What the kit's logger does with a record, by its keeper's answer. A list
# answered instead: the record is made and counted, and appended to that list
# as (logger, level, text), for its holder to write.
WRITE = True  # the record is made, counted and written
NOT_A_RECORD = False  # no record at all: neither counted nor written


class ApplyCall:
    """The records of one call of ``apply`` running on this thread (or task)."""

    __slots__ = ("notices", "held", "held_notices", "counted")

    def __init__(self) -> None:
        # The deprecation notices written (or to be written) in this call.
        self.notices: set[str] = set()
        # The records held back while a call over the column runs, each as
        # (logger, level, text); None while none are held.
        self.held: Optional[list[tuple[logging.Logger, int, Any]]] = None
        # The notices among them, and how many records were counted for them.
        self.held_notices: set[str] = set()
        self.counted = 0


_RUNNING: contextvars.ContextVar[Optional[ApplyCall]] = contextvars.ContextVar("zentrim_apply_call", default=None)


def running_call() -> Optional[ApplyCall]:
    """The call of ``apply`` running on this thread (or task), if any."""
    return _RUNNING.get()


def keep_or_hold(level: int, text: Any) -> "bool | list":
    """The keeper the kit's logger asks first about every record: ``WRITE``, ``NOT_A_RECORD``, or the list a one
    call's records are held in.

    Within a call of ``apply`` a deprecation notice is a record once (the
    rest are none, and count nothing); a record held back is counted here, as
    it is made, so that the walk can take it back if it runs instead.
    """
    call = _RUNNING.get()
    if call is None:
        return WRITE
    held = call.held
    if level == DEPRECATED:
        notice = str(text)
        if notice in call.notices or (held is not None and notice in call.held_notices):
            return NOT_A_RECORD
        if held is None:
            call.notices.add(notice)
        else:
            call.held_notices.add(notice)
    if held is None:
        return WRITE
    call.counted += 1
    return held


_log.keep_records(keep_or_hold)


@contextmanager
def once_per_apply() -> Iterator[ApplyCall]:
    """While it runs, each deprecation notice is a record once."""
    call = ApplyCall()
    token = _RUNNING.set(call)
    try:
        yield call
    finally:
        _RUNNING.reset(token)


class HeldRecords:
    """The records a call over the column makes, held back: written when it ends, unless dropped."""

    def __init__(self, call: ApplyCall) -> None:
        self.call = call
        self.dropped = False

    def __enter__(self) -> "HeldRecords":
        self.call.held = []
        self.call.held_notices = set()
        self.call.counted = 0
        return self

    def any_held(self) -> bool:
        """Whether the call over the column logged anything so far."""
        return bool(self.call.held)

    def drop(self) -> None:
        """The walk runs instead, and makes the records itself."""
        self.dropped = True

    def __exit__(self, *exc: object) -> None:
        call = self.call
        held, call.held = call.held or [], None
        if self.dropped:
            # Never records: the walk makes and counts them again.
            _logged_records.take_back_records(call.counted)
            return
        call.notices |= call.held_notices
        # An error passes through after what was written before it, as in the walk.
        for logger, level, text in held:
            # "%s" keeps a text holding "%" from being read as a pattern, as the kit's logger writes it.
            logger.log(level, "%s", text)
