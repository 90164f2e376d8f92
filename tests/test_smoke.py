from zentrim.sdk.engines.expression.interpreter import parse_expression


def test_package_parses_a_formula():
    assert parse_expression("a + 1").data == "add"
