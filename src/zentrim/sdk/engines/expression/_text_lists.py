"""Whether a formula may read a caller's list of texts as an object array of the caller's own texts.

numpy's array of a list of texts is a fixed-width text array, every cell as
wide as the longest text: about ten times the bytes of the object array of
the same texts, and a copy of every character. Where every function a
formula calls answers alike over both forms (the same values, the same
element types, the same warnings and errors), the border hands the list
over as the object array instead. The functions known to do so are marked
beside them, with every name each reads as it runs, recorded at their
module's import: the text module's reading routines (its `_READING_ONLY`,
derived from its table of text-cell operations, whose passes read a cell of
either form alike) and the logic module's `_TEXTS_ALIKE`. Any other function,
or a caller's replacement of a marked one or of a name it reads, keeps
numpy's array.
"""

import sys

_FUNCTIONS = __name__.rsplit(".", 1)[0] + ".functions"
# The marks, by module and name.
_MARKS = ((f"{_FUNCTIONS}.string", "_READING_ONLY"), (f"{_FUNCTIONS}.logic", "_TEXTS_ALIKE"))
_MISSING = object()


def texts_alike(table: dict, calls: tuple) -> bool:
    """Whether every name in ``calls`` finds in ``table`` the library's own function of that name among the marked
    ones, with every name it reads unreplaced (a caller's replacement of either is not)."""
    marked = []
    for module, name in _MARKS:
        marks = getattr(sys.modules.get(module), name, None)
        if type(marks) is not dict:
            return False
        marked.append(marks)
    for name in calls:
        mark = next((marks[name] for marks in marked if name in marks), None)
        if mark is None or table.get(name) is not mark[0]:
            return False
        if any(getattr(owner, attribute, _MISSING) is not value for owner, attribute, value in mark[1]):
            return False
    return True
