"""The formula engine: ``Expression().solve("x + y", {"x": 1, "y": 2})``."""

from .base import ExpressionEngine as Expression

__all__ = ["Expression"]
