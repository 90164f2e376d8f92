"""The README's examples run as written."""

import doctest
import logging
import re
from pathlib import Path

import numpy as np

from zentrim.sdk.engines.expression import Expression

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_examples():
    result = doctest.testfile(
        str(README),
        module_relative=False,
        optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE,
        verbose=False,
        report=True,
    )
    assert result.attempted > 20
    assert result.failed == 0


def test_expected_errors_read_alike_on_every_python_311_release():
    # doctest before Python 3.11.7 compares only the last line of an error's
    # text, its last note's when it carries notes; later releases compare the
    # whole text. An expected error of one line with no ellipsis at its end
    # passes on both only for an error without notes: an example shows a note
    # by catching the error and printing its ``__notes__``.
    examples = doctest.DocTestParser().get_examples(README.read_text(encoding="utf-8"))
    expected = [example.exc_msg for example in examples if example.exc_msg is not None]
    assert expected
    assert [msg for msg in expected if msg.count("\n") != 1 or msg.rstrip().endswith("...")] == []


def test_the_date_idiom_gives_none_and_the_logger_named_silences_the_date_warnings(caplog):
    named = re.findall(r'logging\.getLogger\("([^"]+)"\)\.setLevel\(logging\.ERROR\)', README.read_text("utf-8"))
    assert len(named) == 1
    d = np.array(["2025-05-30", "NaT", "0001-01-01", "9999-12-31"], dtype="datetime64[D]")
    texts = np.where(np.isnat(d), None, np.strings.replace(np.datetime_as_string(d, unit="D"), "-", ""))
    assert texts.tolist() == ["20250530", None, "00010101", "99991231"]
    engine = Expression()
    with caplog.at_level(logging.WARNING):
        assert engine.solve("get_day(d)", {"d": texts}) == [30, None, 1, 31]
        # The two that give none for a missing cell unlogged.
        assert engine.solve('dates_diff(d, "20250602")', {"d": texts}) == [3, None, 739403, -2912655]
        assert engine.solve("date_delta(d, 1)", {"d": texts[:2]}) == ["20250531", None]
    assert [(r.name, r.levelno) for r in caplog.records] == [(named[0], logging.WARNING)]
    caplog.clear()
    logger = logging.getLogger(named[0])
    logger.setLevel(logging.ERROR)
    try:
        with caplog.at_level(logging.WARNING):
            assert engine.solve("get_day(d)", {"d": texts}) == [30, None, 1, 31]
            assert engine.solve("get_day(d)", {"d": np.array(["NaT", "x"])}) == [None, None]
    finally:
        logger.setLevel(logging.NOTSET)
    assert caplog.records == []
