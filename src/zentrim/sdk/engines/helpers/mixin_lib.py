"""Object mixins: dictionary export, attribute and mapping access, printable representation.

They work on the host's object model alone and keep no state of their own.
An export or a representation of an object that reaches itself ends with
``ValueError`` ("Circular reference detected") instead of running without end.
"""

import threading
from typing import Any

# Identities of the containers an export or a representation of the current
# thread is inside of: only those on the way down, so an object held in two
# places is still written twice. One record per mixin, since neither calls
# the other and a class may derive from both.
_exporting = threading.local()
_representing = threading.local()


class _Entered:
    """Marks ``obj`` as entered on ``record`` for the length of a ``with`` block."""

    __slots__ = ("_ids", "_key")

    def __init__(self, record, obj):
        ids = getattr(record, "ids", None)
        if ids is None:
            ids = record.ids = set()
        key = id(obj)
        if key in ids:
            raise ValueError("Circular reference detected")
        ids.add(key)
        self._ids = ids
        self._key = key

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self._ids.discard(self._key)
        return False


class ToDictMixin:
    def to_dict(self) -> dict:
        return self._traverse_dict(self.__dict__)

    def _traverse_dict(self, attributes: dict) -> dict:
        with _Entered(_exporting, attributes):
            output = {}
            for key, value in attributes.items():
                output[key] = self._traverse(key, value)
            return output

    def _traverse(self, key: str, value: Any) -> Any:
        if isinstance(value, ToDictMixin):
            return value.to_dict()
        if isinstance(value, dict):
            return self._traverse_dict(value)
        if isinstance(value, (list, set)):
            with _Entered(_exporting, value):
                return [self._traverse(key, element) for element in value]
        if hasattr(value, "__dict__"):
            return self._traverse_dict(value.__dict__)
        return value


class AttribMixin:
    def __init__(self, **kwargs) -> None:
        for key, item in kwargs.items():
            self[key] = item

    def __setitem__(self, key, item):
        """Checks the integrity of data keys; runs whenever items are set, on keyword construction as on
        item assignment."""
        if key.startswith("_"):
            raise KeyError("Keys can't start with '_'")
        if not hasattr(self, key) or getattr(self, key) != item:
            self.__setattr__(key, item)


class MappingMixin:
    # Item access reads attributes, so a walk by index would never end:
    # iteration and the membership test are refused outright.
    __iter__ = None

    def __getitem__(self, key: str) -> Any:
        return self.__dict__.get(key)

    def __setitem__(self, key: str, value: Any) -> Any:
        self.__dict__[key] = value


class ReprMixin:
    def __repr__(self):
        with _Entered(_representing, self):
            text = self.__class__.__name__ + "("
            entries = []
            for name, value in self.__dict__.items():
                if name.startswith("_"):
                    continue
                entries.append(f"{name}={value}")
            return text + ", ".join(entries) + ")"


__all__ = ["AttribMixin", "MappingMixin", "ReprMixin", "ToDictMixin"]
