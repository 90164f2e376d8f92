import pytest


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


def _sanitizer_loaded() -> bool:
    """Whether AddressSanitizer's runtime is in this process (and so in its children, preloaded)."""
    try:
        with open("/proc/self/maps") as maps:
            return "libasan" in maps.read()
    except OSError:
        return False


def pytest_collection_modifyitems(config, items):
    # The sanitizer's shadow memory does not fit under a child's address-space cap.
    if not _sanitizer_loaded():
        return
    skip = pytest.mark.skip(reason="AddressSanitizer cannot run under an address-space cap")
    for item in items:
        if "caps_address_space" in item.keywords:
            item.add_marker(skip)


def _encodable(text: str) -> str:
    """The text with lone surrogates written as escapes, so that UTF-8 can carry it."""
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return text.encode("utf-8", "backslashreplace").decode("utf-8")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Many tests feed lone surrogates, and their captured logs and failure texts hold them. pytest-xdist sends a
    # report to the controlling process as UTF-8, and a surrogate there kills the worker: escape them first.
    outcome = yield
    report = outcome.get_result()
    report.sections = [(title, _encodable(text)) for title, text in report.sections]
    if report.longrepr is not None and not isinstance(report.longrepr, tuple):
        text = str(report.longrepr)
        if _encodable(text) is not text:
            report.longrepr = _encodable(text)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "caps_address_space: runs a child under an address-space cap; skipped under AddressSanitizer"
    )
    if config.getoption("--public-api-only"):
        from zentrim.sdk.engines.expression import _native

        _native.use_private_fast_paths(False)
    if config.getoption("--no-array-mode"):
        from zentrim.sdk.engines.expression import _native

        _native.use_array_mode(False)


@pytest.fixture
def size_limit():
    """Sets the repetition limit for one test (``size_limit(value)``) and puts the configured one back."""
    from zentrim.config import settings

    before = settings.ENGINES_EXPRESSION_REPETITION_LIMIT

    def set_limit(value):
        settings.ENGINES_EXPRESSION_REPETITION_LIMIT = value

    yield set_limit
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = before


@pytest.fixture
def library(monkeypatch):
    """Adds functions to the registry for one test: ``library(name=function, ...)``."""
    from zentrim.sdk.engines.expression.functions.base import get_functions

    table = get_functions()

    def add(**functions):
        for name, function in functions.items():
            monkeypatch.setitem(table, name, function)

    return add
