"""The kit's logger: a thin layer over the standard ``logging`` module.

Texts are logged as data (never used as a format pattern) and the library
configures no handlers: where records go is the application's choice.
"""

import logging
from collections.abc import Callable
from contextvars import ContextVar, Token

DEPRECATED = logging.WARNING + 5
logging.addLevelName(DEPRECATED, "DEPRECATED")

# Called before every record, whether logging writes it or not: the formula
# engine's bound on what one evaluation logs (one native call), which raises
# past it.
_counter: Callable[[], None] | None = None


def count_records(counter: Callable[[], None] | None) -> None:
    """Have ``counter`` called before every record any ``Logger`` makes (None: no longer)."""
    global _counter
    _counter = counter


# Asked first, before a record is counted, with the record's level and text:
# whether it is a record at all and where it goes (the formula engine's
# ``apply`` makes a deprecation notice once per call, and holds back the
# records of a call it may yet drop). True: the record is made and written;
# False: it is no record, neither counted nor written; a list: the record is
# made and counted, and appended to the list as (logger, level, text) for its
# holder to write.
_keeper: Callable[[int, object], bool | list] | None = None


def keep_records(keeper: Callable[[int, object], bool | list] | None) -> None:
    """Have ``keeper`` asked first about every record any ``Logger`` would make while it is to be asked
    (``ask_keeper``); None: no longer."""
    global _keeper
    _keeper = keeper


# Whether the keeper is asked in this context: only while the formula
# engine's ``apply`` runs, the one place where it keeps anything back, so
# that every other record costs no call of it.
_ASKING: ContextVar[bool] = ContextVar("zentrim_log_keeper_asked", default=False)
_asking = _ASKING.get
# One entry for each ``ask_keeper`` not yet undone, in any context or thread:
# while it is empty, a record skips the context's own question, which costs
# more than the rest of what the kit adds to a record logging drops. A list,
# since its append and remove are each one step under the GIL.
_askers: list[Token] = []


def ask_keeper() -> Token:
    """Have the keeper asked about the records made from now on in this context, until ``stop_asking_keeper``."""
    token = _ASKING.set(True)
    _askers.append(token)
    return token


def stop_asking_keeper(token: Token) -> None:
    """Undo the ``ask_keeper`` that answered ``token``."""
    _ASKING.reset(token)
    _askers.remove(token)


def _making(level: int) -> Callable[["Logger", object], None]:
    """The method that makes a record of ``level``: counted, then handed to logging; while the keeper is asked,
    through it. Each level its own method, so that a record costs one call of ours before logging's."""

    def make(self: "Logger", text: object) -> None:
        if _askers and _asking() and _keeper is not None:
            self._kept(level, text)
            return
        counter = _counter
        if counter is not None:
            counter()
        # Asked first, as logging's own level methods ask, so that a record no
        # handler is to see costs no more calls than logging's own; "%s" keeps
        # a text holding "%" from being read as a pattern; the record names
        # the line that called this method, as logging's own methods name
        # theirs.
        logger = self._logger
        if logger.isEnabledFor(level):
            logger.log(level, "%s", text, stacklevel=2)

    return make


class Logger:
    def __init__(self, name: str = "zentrim"):
        self.name = name
        self._logger = logging.getLogger(name)

    def _kept(self, level: int, text) -> None:
        """A record made while the keeper is asked: none, held on its list (counted), or made as any other."""
        keeper = _keeper
        kept: bool | list = True if keeper is None else keeper(level, text)
        if kept is False:
            return
        counter = _counter
        if counter is not None:
            counter()
        if kept is not True:
            kept.append((self._logger, level, text))
            return
        # Called by the level's method: the record names that method's caller.
        self._logger.log(level, "%s", text, stacklevel=3)

    debug = _making(logging.DEBUG)
    info = _making(logging.INFO)
    warning = _making(logging.WARNING)
    error = _making(logging.ERROR)
    deprecated = _making(DEPRECATED)

    def __repr__(self) -> str:
        return f"Logger(name={self.name!r})"


__all__ = ["Logger", "DEPRECATED", "ask_keeper", "count_records", "keep_records", "stop_asking_keeper"]
