"""Run mypy over the package and compare its findings with the recorded baseline.

The baseline lists the findings the tree had when the type checker was
adopted; it may only shrink. A finding is kept as "path: severity: message
[code]" without its line number, so that code moving up or down a file does not
count as new; a repeated finding is listed as often as it occurs.

    python build_tools/mypy_baseline.py            # fails on a finding not in the baseline, or one gone from the tree
    python build_tools/mypy_baseline.py --update   # drops the findings that are gone; refuses while a new one stands
"""

import argparse
import collections
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BASELINE = Path(__file__).resolve().parent / "mypy_baseline.txt"
FINDING = re.compile(r"^(?P<path>[^:\s]+\.pyi?):(?P<line>\d+)(?::\d+)?: (?P<rest>(?:error|warning): .*)$")


def key(match: re.Match[str]) -> str:
    # Messages that point at another line ("defined on line 12") lose the number too.
    return f"{match['path']}: " + re.sub(r"\bline \d+", "line N", match["rest"])


def findings(output: str) -> collections.Counter[str]:
    found: collections.Counter[str] = collections.Counter()
    for line in output.splitlines():
        match = FINDING.match(line)
        if match:
            found[key(match)] += 1
    return found


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument(
        "--update", action="store_true", help="drop the findings fixed since the baseline was recorded"
    )
    update = options.parse_args().update
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--no-pretty", "--show-column-numbers"],
        cwd=ROOT,
        capture_output=True,
        text=True,
    )
    if run.returncode not in (0, 1) or (run.returncode == 1 and not findings(run.stdout)):
        # mypy itself failed (a bad configuration, a crash): that is no finding.
        sys.stdout.write(run.stdout + run.stderr)
        return 2
    today = findings(run.stdout)
    recorded = findings_of_baseline()
    new = today - recorded
    gone = recorded - today
    if new:
        # A new finding is fixed, never recorded: --update refuses it too.
        print(f"{new.total()} new mypy findings (fix them; the baseline may only shrink):")
        for line in run.stdout.splitlines():
            match = FINDING.match(line)
            if match and key(match) in new:
                print("  " + line)
        return 1
    if update:
        BASELINE.write_text("".join(f"{finding}\n" for finding in sorted(today.elements())))
        print(f"recorded {today.total()} findings in {BASELINE.relative_to(ROOT)} ({gone.total()} gone)")
        return 0
    if gone:
        # A fixed finding left in the baseline would let it come back unnoticed.
        print(f"{gone.total()} recorded findings are gone: shrink the baseline with --update")
        for finding in sorted(gone.elements()):
            print("  " + finding)
        return 1
    print(f"mypy: {today.total()} findings, as many as the baseline records")
    return 0


def findings_of_baseline() -> collections.Counter[str]:
    if not BASELINE.exists():
        return collections.Counter()
    return collections.Counter(line for line in BASELINE.read_text().splitlines() if line.strip())


if __name__ == "__main__":
    sys.exit(main())
