"""The README's examples run as written."""

import doctest
from pathlib import Path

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
