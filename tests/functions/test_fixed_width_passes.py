"""Fixed-width text columns through the search, slice, pattern, CNPJ and split passes, against the walk.

A "<U" column (what ``np.array`` of texts gives) is read by each pass where it
lies: contiguous or a view (reversed, strided, a field of a record array whose
cells sit at odd addresses), either byte order. Each cell reads as numpy's
text scalar of it does, up to its trailing NULs, and a cell the pass does not
answer reaches the per-cell function as that scalar. Values, element types,
widths, warnings and errors must be those of the element-wise walk, which
hands every cell to the per-cell function.
"""

import contextlib
import random

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression import _native as evaluator
from zentrim.sdk.engines.expression.functions import _native
from zentrim.sdk.engines.expression.functions import list as list_module
from zentrim.sdk.engines.expression.functions import miscellaneous as misc
from zentrim.sdk.engines.expression.functions import string as text_module
from zentrim.sdk.engines.expression.functions.base import get_functions

from comparisons import assert_same_outcome, outcome

FUNCTIONS = get_functions()
ALPHABET = "AaBb Cc19,.-/\t\x00çéßΣ\u3000\U0001f600\U0010fffd"
# Past ASCII (Latin-1 and beyond) the class answers each cell itself.
CNPJ_TEXTS = [
    "12.345.678/0001-95",
    "12345678000195",
    "AAAAAAAAAAAA00",
    "+1234",
    "",
    "1",
    "ÀB.CDE",
    "12\x00",
    "straße",
    "\xa011222333000181",
    "١٢٣",
]


def random_text(rng):
    text = "".join(rng.choice(ALPHABET) for _ in range(rng.choice([0, 1, 2, 3, 7, 15, 40])))
    if rng.random() < 0.15:
        text += "\x00" * rng.randint(1, 3)
    return text


def unaligned(texts, width):
    """The texts as the "<U" field of a packed record array: every cell at an address no UCS4 read expects."""
    records = np.zeros(len(texts), dtype=np.dtype([("flag", "u1"), ("text", f"<U{width}")], align=False))
    records["text"] = texts
    return records["text"]


def forms(texts):
    """The "<U" arrays a caller may pass holding ``texts``, by name."""
    plain = np.array(texts, dtype=str)
    width = max(plain.dtype.itemsize // 4, 1)
    doubled = np.empty(2 * len(texts), dtype=plain.dtype)
    doubled[::2] = texts
    return {
        "plain": plain,
        "wider": np.array(texts, dtype=f"<U{width + 5}"),
        "reversed": np.array(texts[::-1], dtype=str)[::-1],
        "strided": doubled[::2],
        "big-endian": plain.astype(f">U{width}"),
        "unaligned": unaligned(texts, width),
    }


# (lifted function, the per-cell function the walk calls, the whole-array form bound to it, arguments)
SEARCHES = [
    ("index", (" ",)),
    ("index", ("",)),
    ("index", ("", 2, -1)),
    ("index", ("a", -3, 10**30)),
    ("index", ("\x00",)),
    ("rindex", (" ",)),
    ("rindex", ("", -(10**30), 5)),
    ("rindex", ("ß", 0, None)),
    ("match", ("A.*",)),
    ("match", ("",)),
    ("match", (r"\s",)),
    ("match", ("[a-zß]+\x00",)),
    ("match", ("(",)),  # the library refuses the pattern at the first text
    ("str_slice", ()),
    ("str_slice", (-3,)),
    ("str_slice", (1, 3)),
    ("str_slice", (None, None, -1)),
    ("str_slice", (-2, 1, -2)),
    ("str_slice", (2.7, "9", 3)),
    ("str_slice", (10**30, -(10**30), -1)),
    ("str_slice", (0, 5, 0)),  # the host's error for a zero step
    ("substring", (1, 3)),
    ("substring", (-4, None)),
    ("regex", ("[0-9]", "replace", "#")),
    ("regex", (r"\s+", "sub", "_")),
    ("regex", (r"(\w)(\d)", "clean", r"\2\1")),
    ("regex", ("x*", "replace", "-")),
    ("regex", ("[ßΣ]", "sub")),
    ("regex", ("(a)", "replace", r"\9")),  # the library refuses the template
    ("regex", ("[A-Z][a-z]*",)),
    ("regex", ("\x00",)),
    ("regex", ("",)),
    ("regex", ("(",)),
]

WHOLE_ARRAY = {
    "index": (
        lambda: text_module._index_of_one,
        lambda cells, args, kwargs: text_module._found_over_array(cells, args, kwargs, text_module._index_of_one, 1),
    ),
    "rindex": (
        lambda: text_module._rindex_of_one,
        lambda cells, args, kwargs: text_module._found_over_array(cells, args, kwargs, text_module._rindex_of_one, -1),
    ),
    "match": (
        lambda: text_module._match_of_one,
        lambda cells, args, kwargs: text_module._matched_over_array(cells, args, kwargs),
    ),
    "str_slice": (
        lambda: text_module._slice_of_one,
        lambda cells, args, kwargs: text_module._sliced_over_array(cells, args, kwargs),
    ),
    "substring": (
        lambda: text_module._substring_of_one,
        lambda cells, args, kwargs: text_module._substring_over_array(cells, args, kwargs),
    ),
    "regex": (
        lambda: text_module._regex_of_one,
        lambda cells, args, kwargs: text_module._regex_over_array(cells, args, kwargs),
    ),
}


@contextlib.contextmanager
def per_cell(name):
    """The span of the block with the lifting of ``name`` calling its per-cell function on every cell."""
    of_one, over_array = WHOLE_ARRAY[name]
    _native.bind_whole_array(of_one(), lambda cells, args, kwargs: None)
    try:
        yield
    finally:
        _native.bind_whole_array(of_one(), over_array)


def both(name, column, args):
    got = outcome(FUNCTIONS[name], column, *args)
    with per_cell(name):
        want = outcome(FUNCTIONS[name], column, *args)
    return got, want


# The native pass each function's call over a fixed-width column reaches (regex's: extract_each,
# substitute_each, or the pattern search's kernel).
PASSES = {
    "index": "find_cells",
    "rindex": "find_cells",
    "match": "match_cells",
    "str_slice": "slice_each",
    "substring": "slice_each",
}


@pytest.mark.parametrize("seed", range(8))
def test_random_fixed_width_columns_give_the_walk_s_answers(seed, monkeypatch):
    rng = random.Random(seed)
    texts = [random_text(rng) for _ in range(rng.choice([1, 2, 5, 40]))]
    answered = []

    handed = []

    def recording(name):
        original = getattr(_native, name)

        def recorded(*call):
            # Every pass takes the per-cell function third from last.
            one = call[-3]

            def counted(*args, **kwargs):
                handed.append(args[0])
                return one(*args, **kwargs)

            # A pass that raises stood for the walk up to the cell that raised.
            answered.append(True)
            answer = original(*call[:-3], counted, *call[-2:])
            answered[-1] = answer is not None
            return answer

        return recorded

    for name in {*PASSES.values(), "substitute_each", "extract_each"}:
        monkeypatch.setattr(_native, name, recording(name))
    # The pattern search's kernel reads one aligned block of native cells in place; it takes no per-cell function.
    search_cells = text_module._kernels.search_cells

    def searched(*call):
        answered.append(True)
        answer = search_cells(*call)
        answered[-1] = answer is not None
        return answer

    monkeypatch.setattr(text_module._kernels, "search_cells", searched)
    for form, column in forms(texts).items():
        before = column.copy()
        for name, args in SEARCHES:
            answered.clear()
            handed.clear()
            got, want = both(name, column, args)
            assert_same_outcome(got, want, (name, args, form, texts))
            # The pass stood for the walk unless the call itself sends it cell by cell (a zero step).
            if args != (0, 5, 0):
                assert answered[:1] == [True], (name, args, form)
            # Only a text that lacks the text sought goes to the per-cell function, whose call raises.
            assert len(handed) <= (got.error is not None and name in ("index", "rindex")), (name, args, form)
            assert all(type(cell) is np.str_ for cell in handed)
        assert column.tobytes() == before.tobytes() and column.dtype == before.dtype


BOUNDS = [None, -(10**30), -5, -3, -2, -1, 0, 1, 2, 3, 5, 10**30]


@pytest.mark.parametrize("name", ["index", "rindex"])
@pytest.mark.parametrize("sought", ["", "a", "ab", "b\x00"])
def test_every_bound_pair_of_a_search_gives_the_walk_s_answer(name, sought, monkeypatch):
    handed = []
    find_cells = _native.find_cells

    def counted(*call):
        one = call[-3]

        def asked(*args, **kwargs):
            handed.append(args[0])
            return one(*args, **kwargs)

        return find_cells(*call[:-3], asked, *call[-2:])

    monkeypatch.setattr(_native, "find_cells", counted)
    # Each text alone, so that a miss in one does not hide the answers of the others.
    for text in ["", "a", "ab", "ba", "abab", "b\x00a", "aab\x00\x00", "b\x00b\x00"]:
        for form, column in forms([text]).items():
            for start in BOUNDS[1:]:
                for end in BOUNDS:
                    handed.clear()
                    got, want = both(name, column, (sought, start, end))
                    assert_same_outcome(got, want, (name, sought, text, form, start, end))
                    # The pass finds every text the walk finds: only a miss goes to the per-cell function.
                    assert len(handed) == (want.error is not None), (name, sought, text, form, start, end)


def test_an_index_the_text_lacks_raises_as_the_walk_at_that_cell():
    column = np.array(["a b", "ab", "c d"])[::-1]
    got, want = both("index", column, (" ",))
    assert want.error == (ValueError, "substring not found")
    assert_same_outcome(got, want)


@pytest.mark.parametrize(
    "column",
    [
        np.array([], dtype="<U4"),
        np.array(["only"]),
        np.array([""]),
        np.array(["\x00\x00"], dtype="<U2"),
        np.array(["a\x00b\x00"]),
        np.array([["ab c", "d e"], ["f g", "hi j"]]),  # rows go to the per-cell function whole
        np.array(["ab c", "d e", "f g", "hi j"]).reshape(2, 2).T[0],  # a column of a 2-D array
        np.zeros(3, dtype="<U0"),
        np.str_("ab c\x00"),
        np.array("ab c"),  # no axis to walk: numpy's own error
    ],
    ids=repr,
)
def test_edge_columns_give_the_walk_s_answers(column):
    for name, args in SEARCHES:
        got, want = both(name, column, args)
        assert_same_outcome(got, want, (name, args, column))


def test_a_code_point_past_the_host_s_range_reaches_the_per_cell_function_as_numpy_reads_it():
    # numpy reads such a cell into its scalar as it stands; the pass leaves it to the walk's element.
    column = np.frombuffer(np.array([0x41, 0x110000, 0x20, 0x42, 0x20, 0x43], dtype="<u4").tobytes(), dtype="<U3")
    for name, args in SEARCHES:
        got, want = both(name, column, args)
        assert_same_outcome(got, want, (name, args))


@pytest.mark.parametrize("name", sorted(misc._CNPJ_PASSES, key=lambda f: f.__name__), ids=lambda f: f.__name__)
def test_cnpj_passes_over_every_fixed_width_form_give_the_walk_s_answers(name):
    rng = random.Random(7)
    lifted = getattr(misc, name.__name__)
    options = {"func_sanitize_cnpj": [(), (False,)], "func_normalize_cnpj": [(), (False, "coerce")]}
    for _ in range(30):
        texts = [rng.choice(CNPJ_TEXTS) for _ in range(rng.randint(1, 6))]
        for form, column in forms(texts).items():
            for args in options.get(name.__name__, [(), ("coerce",)]):
                want = outcome(lambda column=column, args=args: np.array([name(cell, *args) for cell in column]))
                got = outcome(lifted, column, *args)
                assert_same_outcome(got, want, (name, form, texts, args))


def test_the_cnpj_pass_answers_a_view(monkeypatch):
    answered = []
    original = _native.cnpj_cells

    def recorded(*call):
        answered.append(original(*call))
        return answered[-1]

    monkeypatch.setattr(misc._native, "cnpj_cells", recorded)
    column = np.array(["12345678000195", "12.345.678/0001-95", "x"])[::-1]
    assert misc.func_sanitize_cnpj(column).tolist() == ["0000000000000X", "12345678000195", "12345678000195"]
    assert answered and answered[0] is not None


@contextlib.contextmanager
def split_pass_unbound():
    def bind(split_part):
        evaluator.bind_split_parts(
            text_module.func_split, list_module.func_at, list_module.func_first, list_module.func_last, split_part
        )

    bind(lambda split_args, position: None)
    try:
        yield
    finally:
        bind(text_module._split_part)


@pytest.mark.parametrize("seed", range(3))
def test_split_and_its_parts_over_every_fixed_width_form_are_the_contiguous_column_s(seed):
    rng = random.Random(seed)
    texts = [random_text(rng).replace("\t", ",") for _ in range(rng.choice([1, 3, 20]))]
    reference = np.array(texts, dtype=str)
    for formula in ['split(s, ",")', "split(s)", 'first(split(s, ","))', 'last(split(s))', 'at(split(s, ", "), 1)']:
        want = outcome(Expression().solve, formula, {"s": reference})
        with split_pass_unbound():
            assert_same_outcome(outcome(Expression().solve, formula, {"s": reference}), want, formula)
        for form, column in forms(texts).items():
            assert_same_outcome(outcome(Expression().solve, formula, {"s": column}), want, (formula, form, texts))


@pytest.mark.parametrize("args", [("a+",), ("b",), ("z", "replace", "y")])
def test_the_host_texts_a_pass_makes_of_fixed_width_cells_count_as_the_walk_s(size_limit, monkeypatch, args):
    # Every text the walk answers is one made from numpy's scalar, also a whole match.
    from zentrim.sdk.engines.expression.functions import _held_bytes

    handed = []
    monkeypatch.setattr(_held_bytes, "_held", handed.append)
    size_limit(None)
    column = np.array(["baa", "z", "b\x00", "", "ab" * 40] * 20)[::-1]
    got = outcome(FUNCTIONS["regex"], column, *args)
    from_pass = sum(handed)
    handed.clear()
    with per_cell("regex"):
        want = outcome(FUNCTIONS["regex"], column, *args)
    assert_same_outcome(got, want, args)
    assert from_pass == sum(handed)
    assert (from_pass > 0) == (want.value.dtype == object)


@pytest.mark.parametrize("limit", [50, 400, 3000, None])
def test_results_past_the_limit_are_refused_as_the_walk_refuses(size_limit, limit):
    size_limit(limit)
    texts = ["Acme Corp 12", "b", "", "ß a1\x00", "x" * 30] * 8
    for form, column in forms(texts).items():
        for name, args in SEARCHES:
            got, want = both(name, column, args)
            assert_same_outcome(got, want, (name, args, form, limit))


# Each pass called over ["AB", "C", <last>] with a per-cell function (reached by the last cell
# alone) that resizes the caller's array: (pass, its call with `cells` and `one`, the last cell).
LAST_CELL_CALLS = [
    ("slice_each", "_native.slice_each(cells, slice(0, 2, 1), one, (), {})", 0x110000),
    ("find_cells", "_native.find_cells(cells, '', 0, 2**62, 1, lambda *a: (one(*a), 5)[1], (), {})", 0x110000),
    (
        "match_cells",
        "_native.match_cells(cells, lambda: re.compile('A').match, lambda *a: (one(*a), True)[1], (), {})",
        0x110000,
    ),
    ("extract_each", "_native.extract_each(cells, lambda: re.compile('A').search, one, (), {})", 0x110000),
    (
        "substitute_each",
        "_native.substitute_each(cells, lambda: re.compile('A'), 'z', None, None, one, (), {})",
        0x110000,
    ),
    ("cnpj_cells", "_native.cnpj_cells(cells, 0, True, False, one, (), {})", 0xE9),
]

LAST_CELL_CHILD = """
import re
import numpy as np
from zentrim.sdk.engines.expression.functions import _native
units = np.array([0x41, 0x42, 0, 0x43, 0, 0, {last}, 0x20, 0], dtype="<u4")
cells = np.frombuffer(units.tobytes(), dtype="<U3").copy()
if {objects}:
    cells = np.array(["AB", "C", 5 if {last} > 0x10FFFF else chr({last})], dtype=object)
def one(cell, *args, **kwargs):
    cells.resize({size}, refcheck=False)
    return "x"
result = {call}
print("declined" if result is None else len(result))
"""


@pytest.mark.parametrize("objects", [False, True], ids=["fixed-width", "object"])
@pytest.mark.parametrize("size", [1, 6, 200])
@pytest.mark.parametrize(("name", "call", "last"), LAST_CELL_CALLS, ids=[case[0] for case in LAST_CELL_CALLS])
def test_an_array_resized_by_the_last_cell_s_call_is_not_read_for_the_result(name, call, last, size, objects):
    # The results come for the three cells read, or the pass declines; never
    # shaped by the array as it became (a child: a stale write may crash). An
    # object column's last cell is one the pass hands to the per-cell function.
    import os
    import subprocess
    import sys

    code = LAST_CELL_CHILD.format(last=last, size=size, call=call, objects=objects)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, (name, size, done.stderr[-2000:])
    answers = {"declined", "3"}
    if objects and name == "cnpj_cells" and size > 3:
        answers.add(str(size))  # it reads an object column's cells on while they last, as the walk does
    assert done.stdout.strip() in answers, (name, size, done.stdout)


def _moved(cells, keep):
    """The array's cells moved elsewhere, its shape kept, and rewritten."""
    cells.resize(1_000_000, refcheck=False)
    keep.append(np.empty(3, dtype="<U3"))  # takes the room the cells left, so that they do not return to it
    cells.resize(3, refcheck=False)
    cells[:] = ["XYZ", "XYZ", "XYZ"]


def _restrided(cells, keep):
    """The array's strides changed in place: every cell reads as the first."""
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        cells.strides = (0,)


def _retyped(cells, keep):
    """The array's byte order changed in place, its width kept."""
    cells.dtype = cells.dtype.newbyteorder()


@pytest.mark.parametrize("meddle", [_moved, _restrided, _retyped])
def test_a_fixed_width_array_changed_in_place_mid_pass_is_read_afresh_or_declined(meddle):
    # The middle cell lies past the host's range, so the pass hands it to the
    # per-cell function, which changes the array; the cell after it must be
    # read from the array as it now is, or the pass must decline.
    keep = []
    for name, run in [
        ("slice", lambda cells, one: _native.slice_each(cells, slice(0, 3, 1), one, (), {})),
        ("find", lambda cells, one: _native.find_cells(cells, "", 0, 2**62, 1, lambda *a: (one(*a), 5)[1], (), {})),
    ]:
        units = np.array([0x61, 0x62, 0x63, 0x110000, 0x20, 0, 0x64, 0x65, 0], dtype="<u4")
        cells = np.frombuffer(units.tobytes(), dtype="<U3").copy()

        def one(cell, *args, cells=cells):
            meddle(cells, keep)
            return "x"

        result = run(cells, one)
        if result is None:
            continue
        now = str(cells[2])
        assert len(result) == 3, (name, meddle.__name__, result)
        assert result[2] == (now if name == "slice" else 0), (name, meddle.__name__, result, now)


def _units(cells, width):
    """A "<U{width}" column of the cells, each a list of code points (any, past the host's range too)."""
    units = np.zeros((len(cells), width), dtype="<u4")
    for row, cell in enumerate(cells):
        units[row, : len(cell)] = cell
    return np.frombuffer(units.tobytes(), dtype=f"<U{width}")


@pytest.mark.parametrize(
    "column",
    [
        _units([[0x110000], [0x41]], 2),  # one code point past the host's range alone: numpy's scalar refuses it
        _units([[0x41], [0x110000]], 1),
        _units([[0x10FFFF], [0x110000, 0x20]], 2),  # the last code point, and the first past it
        _units([[0x7F], [0x80, 0x31], [0x31] * 14], 14),  # the last ASCII code point and the first past it
    ],
)
def test_cells_at_the_bounds_of_the_code_points_give_the_walk_s_answers(column):
    for name, args in SEARCHES:
        got, want = both(name, column, args)
        assert_same_outcome(got, want, (name, args, column.view("<u4")))


@pytest.mark.parametrize("name", sorted(misc._CNPJ_PASSES, key=lambda f: f.__name__), ids=lambda f: f.__name__)
def test_cnpj_cells_at_the_bound_of_ascii_give_the_walk_s_answers(name):
    lifted = getattr(misc, name.__name__)
    texts = ["12345678000195\x7f", "12345678000195\x80", "\x8012345678000195", "1234567800019\x80", "\x7f"]
    for form, column in forms(texts).items():
        for args in [(), ("coerce",), (False,)]:
            want = outcome(lambda column=column, args=args: np.array([name(cell, *args) for cell in column]))
            got = outcome(lifted, column, *args)
            assert_same_outcome(got, want, (name, form, args))


@pytest.mark.parametrize("limit", [30, 200, 3000, None])
@pytest.mark.parametrize("name", sorted(misc._CNPJ_PASSES, key=lambda f: f.__name__), ids=lambda f: f.__name__)
def test_cnpj_passes_over_fixed_width_columns_are_weighed_as_the_walk_weighs_them(size_limit, name, limit):
    size_limit(limit)
    lifted = getattr(misc, name.__name__)
    texts = CNPJ_TEXTS * 6 + ["1" * 300]
    for form, column in forms(texts).items():
        for args in [(), (False,)] if name.__name__ == "func_sanitize_cnpj" else [("coerce",)]:
            got = outcome(lifted, column, *args)
            _native.bind_whole_array(name, lambda cells, args, kwargs: None)
            try:
                want = outcome(lifted, column, *args)
            finally:
                _native.bind_whole_array(name, misc._cnpj_over_array(name))
            assert_same_outcome(got, want, (name, form, args, limit))


@pytest.mark.parametrize("form", ["plain", "reversed", "big-endian", "unaligned"])
def test_one_long_cell_among_short_ones_gives_the_walk_s_answers(form):
    # Results too uneven for one fixed-width array come as the walk's object array of host texts.
    column = forms(["ab c"] * 600 + ["b c" * 2000] + ["", "x\x00"])[form]
    for name, args in SEARCHES:
        got, want = both(name, column, args)
        assert_same_outcome(got, want, (name, args, form))
