"""The array mode and the thread count set for the length of a ``with`` block, and put back after it."""

import contextlib

from zentrim.config import settings
from zentrim.sdk.engines.expression import _native


@contextlib.contextmanager
def array_mode(on):
    before = _native.use_array_mode()
    _native.use_array_mode(on)
    try:
        yield
    finally:
        _native.use_array_mode(before)


@contextlib.contextmanager
def thread_count(n):
    before = settings.ENGINES_EXPRESSION_THREADS
    settings.ENGINES_EXPRESSION_THREADS = n
    try:
        yield
    finally:
        settings.ENGINES_EXPRESSION_THREADS = before
