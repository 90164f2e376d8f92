def pytest_addoption(parser):
    parser.addoption(
        "--public-api-only",
        action="store_true",
        default=False,
        help="run the evaluator with its private interpreter and numpy fast paths off",
    )
    parser.addoption(
        "--no-array-mode",
        action="store_true",
        default=False,
        help="run element-wise array formulas one numpy call per operator instead of as one pass",
    )


def pytest_configure(config):
    if config.getoption("--public-api-only"):
        from zentrim.sdk.engines.expression import _native

        _native.use_private_fast_paths(False)
    if config.getoption("--no-array-mode"):
        from zentrim.sdk.engines.expression import _native

        _native.use_array_mode(False)
