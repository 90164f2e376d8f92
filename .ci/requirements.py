"""Print requirements read from pyproject.toml, one a line.

python .ci/requirements.py floors   # each dependency at its floor: numpy==2.0.0, ...
python .ci/requirements.py dev      # the pinned development tools
"""

import re
import sys
import tomllib
from pathlib import Path

project = tomllib.loads((Path(__file__).resolve().parent.parent / "pyproject.toml").read_text())["project"]
if sys.argv[1:] == ["floors"]:
    for requirement in project["dependencies"]:
        floor = re.fullmatch(r"([A-Za-z0-9_.-]+)\s*>=\s*([^,\s]+).*", requirement)
        if floor is None:
            sys.exit(f"no floor in {requirement!r}")
        print(f"{floor[1]}=={floor[2]}")
elif sys.argv[1:] == ["dev"]:
    print("\n".join(project["optional-dependencies"]["dev"]))
else:
    sys.exit(__doc__)
