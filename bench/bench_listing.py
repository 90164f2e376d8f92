"""Node listing: the native walk against lark's recursive visitor.

Both list the subtrees of the same cached parse tree of a 20-node formula;
prints the time per listing of each and their ratio.
"""

import timeit

from zentrim.sdk.engines.expression._native import list_subtrees
from zentrim.sdk.engines.expression.interpreter import ExpressionVisitor, parse_expression

FORMULA = "X + Y + 1 + (-X) + cast_float(X, 0) + [1,2] + Z"
ROUNDS = 5


def visitor_listing(tree):
    visitor = ExpressionVisitor()
    visitor.visit_topdown(tree)
    return visitor.nodes


def best_per_call(func, tree, number):
    return min(timeit.repeat(lambda: func(tree), number=number, repeat=ROUNDS)) / number


def main():
    tree = parse_expression(FORMULA)
    native = list_subtrees(tree)
    visitor = visitor_listing(tree)
    assert len(native) == 20, len(native)
    assert all(a is b for a, b in zip(native, visitor, strict=True))

    number = 20_000
    t_native = best_per_call(list_subtrees, tree, number)
    t_visitor = best_per_call(visitor_listing, tree, number)
    print(f"formula: {FORMULA!r} ({len(native)} nodes)")
    print(f"native listing:          {t_native * 1e6:8.3f} us/call")
    print(f"ExpressionVisitor:       {t_visitor * 1e6:8.3f} us/call")
    print(f"ratio visitor / native:  {t_visitor / t_native:8.1f}x")


if __name__ == "__main__":
    main()
