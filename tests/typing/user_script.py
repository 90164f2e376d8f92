"""What a user writes: checked by mypy in CI (not run by the tests), so that a
type checker accepts the package as a user calls it."""

from zentrim.sdk.engines.expression import Expression

engine = Expression()
result = engine.solve("price * qty + 1", {"price": 2.5, "qty": [1, 2, 3]})
names: frozenset[str] = engine.get_tokens("a + 'b c'")
ok: bool = engine.is_valid_expression("a +")
nodes = engine.tokenize("a + 1")
print(result, sorted(names), ok, len(nodes), nodes[0].data)
