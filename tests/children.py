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
    """Runs ``script`` (dedented) with ``args``; its completed process, output captured as text."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *args],
        capture_output=True,
        text=True,
        env=checkout_environment(**(env or {})),
        timeout=timeout,
    )
