"""A fresh interpreter on this checkout, for what must not run in the test process.

A crash, a fault or an exhausted address space then ends only the child.
"""

import os
import subprocess
import sys
import textwrap

import zentrim


def checkout_environment(**extra: str) -> dict[str, str]:
    """This process's environment with the package's checkout first on the path."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(zentrim.__file__)))
    env = dict(os.environ, **extra)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [root, os.environ.get("PYTHONPATH")]))
    return env


def run_child(script, env=None, timeout=120, args=()):
    """Runs ``script`` (dedented) with ``args``; its completed process, output captured as text.

    The interpreter is started by a shell that forks it rather than by this
    process: a peak resident size read in the child (``ru_maxrss``) carries
    over that of the process that exec'd it, and the suite's own can be far
    larger than what a child holds. A child ended by a signal exits with 128
    and the signal's number.
    """
    return subprocess.run(
        ["/bin/sh", "-c", '"$@"; exit $?', "sh", sys.executable, "-c", textwrap.dedent(script), *args],
        capture_output=True,
        text=True,
        env=checkout_environment(**(env or {})),
        timeout=timeout,
    )


# A child's opening lines: `region`, three pages of `page` bytes whose first and last are unreadable. Cells written
# flush against either guard make any read past the first or the last of them fault.
_GUARDED_PAGES = """
import ctypes, mmap, sys
import numpy as np

page = mmap.PAGESIZE
region = mmap.mmap(-1, 3 * page)
base = ctypes.addressof(ctypes.c_char.from_buffer(region))
libc = ctypes.CDLL(None, use_errno=True)
libc.mprotect.argtypes = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
assert libc.mprotect(base, page, 0) == 0 and libc.mprotect(base + 2 * page, page, 0) == 0
"""


def run_between_guard_pages(script, args=()):
    """Runs ``script`` (dedented) after the lines that make ``region`` and ``page``; as ``run_child``."""
    return run_child(_GUARDED_PAGES + textwrap.dedent(script), args=args)
