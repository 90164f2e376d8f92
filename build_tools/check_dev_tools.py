"""Fail unless ruff, clang-format and mypy are the versions the `dev` extra pins.

The pre-commit hooks run the tools found on the PATH; a different version
formats or reports differently from CI, so the hooks stop here first.

    python build_tools/check_dev_tools.py
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOOLS = ("ruff", "clang-format", "mypy")


def pinned() -> dict[str, str]:
    """The pins printed by `.ci/requirements.py dev`, by tool name."""
    listed = subprocess.run(
        [sys.executable, str(ROOT / ".ci" / "requirements.py"), "dev"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    pins = {}
    for line in listed.splitlines():
        name, _, version = line.strip().partition("==")
        if version:
            pins[name.lower()] = version
    return pins


def installed(tool: str) -> str | None:
    """The version `tool --version` prints, or None when it does not run."""
    try:
        printed = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    found = re.search(r"\d+(?:\.\d+)+", printed)
    return found[0] if found else None


def main() -> int:
    pins = pinned()
    faults = []
    for tool in TOOLS:
        wanted = pins.get(tool)
        if wanted is None:
            faults.append(f"{tool}: no pin in the dev extra")
            continue
        have = installed(tool)
        if have != wanted:
            faults.append(f"{tool}: {have or 'not found'}, pinned {wanted}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("install the pins: pip install $(python .ci/requirements.py dev)", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
