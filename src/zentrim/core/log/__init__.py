"""The kit's logger: a thin layer over the standard ``logging`` module.

Texts are logged as data (never used as a format pattern) and the library
configures no handlers: where records go is the application's choice.
"""

import logging

DEPRECATED = logging.WARNING + 5
logging.addLevelName(DEPRECATED, "DEPRECATED")


class Logger:
    def __init__(self, name: str = "zentrim"):
        self.name = name
        self._logger = logging.getLogger(name)

    def _log(self, level: int, text) -> None:
        # "%s" keeps a text holding "%" from being read as a pattern.
        self._logger.log(level, "%s", text)

    def debug(self, text) -> None:
        self._log(logging.DEBUG, text)

    def info(self, text) -> None:
        self._log(logging.INFO, text)

    def warning(self, text) -> None:
        self._log(logging.WARNING, text)

    def error(self, text) -> None:
        self._log(logging.ERROR, text)

    def deprecated(self, text) -> None:
        self._log(DEPRECATED, text)

    def __repr__(self) -> str:
        return f"Logger(name={self.name!r})"


__all__ = ["Logger", "DEPRECATED"]
