"""A case map is each text's full map, as Python's own gives it, on every route and whatever its neighbours.

numpy's character routines write a map into the width of the array they run
on, so a map longer than its text ("ß" to "SS", "ﬁ" to "FI", "İ" to "i̇")
would be cut to the longest text beside it. Every route answers the full map:
a single text, a list (a fixed-width array inside), an object column with
and without a missing cell (the one pass over its cells, and the route
through a copy with the pass unbound), cells that are numpy numbers, the
program and Python's walk.
"""

import contextlib
import threading

import numpy as np
import pytest

from zentrim.sdk.engines.expression import Expression
from zentrim.sdk.engines.expression.functions import _case_maps, _native
from zentrim.sdk.engines.expression.functions import _text_passes
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

FUNCTIONS = get_functions()
MAPS = ["upper", "lower", "title", "capitalize", "swapcase"]

# Texts whose map is longer than they are, alone and beside shorter and longer ones.
COLUMNS = [
    ["straße"],
    ["straße", "a longer text"],
    ["İstanbul"],
    ["ﬁsh"],
    ["ß"],
    ["ß", None],
    ["ﬁsh", None, "ŉ ΐ ǰ"],
    ["ßß", "ﬁ", "", "\U0001f600ß", "ab"],
    [None, "ﬀﬃ", "x" * 40],
]


def host(name, cells):
    return [None if cell is None else getattr(str, name)(cell) for cell in cells]


@contextlib.contextmanager
def copying_route():
    _native.bind_cell_passes((), {}, (), ())
    try:
        yield
    finally:
        _native.bind_cell_passes(*_text_passes._CELL_PASSES)


def walked(formula, inputs):
    return Eval(inputs).visit(parse_expression(formula))


@pytest.mark.parametrize("name", MAPS)
@pytest.mark.parametrize("cells", COLUMNS)
def test_every_route_gives_each_text_its_full_map(name, cells):
    want = host(name, cells)
    column = np.array(cells, dtype=object)
    formula = f"{name}(s)"
    assert Expression().solve(formula, {"s": cells}) == want
    assert Expression().solve(formula, {"s": column}) == want
    for route in (evaluate_expression, walked):
        assert np.asarray(route(formula, {"s": column}), dtype=object).tolist() == want
    with copying_route():
        assert Expression().solve(formula, {"s": column}) == want
    if None not in cells:
        texts = np.array(cells)
        got = FUNCTIONS[name](texts)
        # A fixed-width result is as wide as its longest map, and never narrower than the texts it ran on.
        assert got.tolist() == want
        assert got.dtype == np.dtype(f"<U{max(map(len, want + cells))}")
        assert FUNCTIONS[name](column).dtype == got.dtype
        for cell in cells:
            assert Expression().solve(formula, {"s": cell}) == getattr(str, name)(cell)


@pytest.mark.parametrize("name", MAPS)
def test_the_copy_of_number_cells_is_as_wide_as_their_texts(name):
    # numpy writes a float cell 32 characters wide; the copy counts its text, as a plain number's.
    cells = ["ßß", np.float64(1.0), np.int64(7), 2.5]
    want = [getattr(str, name)(str(cell)) for cell in cells]
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    got = FUNCTIONS[name](column)
    assert got.tolist() == want and got.dtype == np.dtype(f"<U{max(len(t) for t in want + list(map(str, cells)))}")
    assert Expression().solve(f"{name}(s)", {"s": column}) == want


def test_a_missing_cell_gives_the_map_in_full_beside_a_lengthened_one():
    column = np.array(["ﬁ", None, "ß"], dtype=object)
    got = FUNCTIONS["upper"](column)
    assert got.dtype == object and got.tolist() == ["FI", None, "SS"]


def test_the_deprecated_maps_give_the_full_map():
    assert Expression().solve('to_upper("straße")', {}) == "STRASSE"
    assert Expression().solve('to_lower("İ")', {}) == "i̇"


@pytest.mark.parametrize("name", ["upper", "cast_string", "strip"])
def test_a_text_with_trailing_nuls_beside_number_cells_keeps_its_width(name):
    # A copy of texts alone is as wide as each text with its trailing NULs; a number cell beside it changes nothing.
    texts = np.array(["ab\x00\x00\x00\x00", "1.0"], dtype=object)
    column = texts.copy()
    column[1] = np.float64(1.0)
    got = FUNCTIONS[name](column)
    assert got.dtype == FUNCTIONS[name](texts).dtype == np.dtype("<U6")
    assert got.tolist() == FUNCTIONS[name](texts).tolist()


# Where the random texts below draw their characters: Latin-1 and Latin Extended,
# the combining marks (the Greek ypogegrammeni among them), Greek, Cyrillic,
# Armenian (its ligature "և"), Georgian in both cases, Cherokee in both blocks,
# Latin Extended Additional and Greek Extended, the Latin and Armenian
# ligatures ("ﬁ", "ﬀ"), and Deseret beyond the first plane ("𐐀").
RANGES = [
    (0x00A0, 0x0250),
    (0x0300, 0x0370),
    (0x0370, 0x0400),
    (0x0400, 0x0530),
    (0x0530, 0x0590),
    (0x10A0, 0x1100),
    (0x13A0, 0x1400),
    (0x1C90, 0x1CC0),
    (0x1E00, 0x2000),
    (0xAB70, 0xABC0),
    (0xFB00, 0xFB18),
    (0x10400, 0x10450),
]
POOL = [chr(code) for start, end in RANGES for code in range(start, end)]
FILLERS = POOL + list("abcXYZ 1'.-")
GREEK_CAPITALS = [chr(code) for code in range(0x391, 0x3AA) if code != 0x3A2]


# The fillers no map lengthens, beside which a text's map is longer only for the character it is made for.
UNCHANGED_LENGTH = [c for c in FILLERS if all(len(f(c)) == 1 for f in (str.upper, str.lower, str.title))]


def tight_texts(rng, length=6):
    """Every character of POOL first in a text of ``length`` characters (where the title map reaches it)
    among fillers no map lengthens, and anywhere among any fillers in another: an array of them is as wide as
    each, so numpy cuts every map longer than its text."""
    texts = []
    for character in POOL:
        for at, fillers in ((0, UNCHANGED_LENGTH), (rng.integers(0, length), FILLERS)):
            cells = [fillers[i] for i in rng.integers(0, len(fillers), length)]
            cells[at] = character
            texts.append("".join(cells))
    return texts


def loose_texts(rng, count=600):
    """Texts of 0 to 10 characters, and Greek words with a capital sigma at their end or inside them."""
    texts = ["".join(FILLERS[i] for i in rng.integers(0, len(FILLERS), rng.integers(0, 11))) for _ in range(count)]
    for _ in range(count // 3):
        word = "".join(GREEK_CAPITALS[i] for i in rng.integers(0, len(GREEK_CAPITALS), rng.integers(0, 5)))
        ends = ["", " ", ".", "'", "\u0301", "ΑΣ", "ß", " Σ"]
        texts.append(word + "Σ" + ends[rng.integers(0, len(ends))] + word.lower())
    return texts


def with_missing(rng, texts):
    column = np.array(texts, dtype=object)
    column[rng.random(len(texts)) < 0.05] = None
    return column


@pytest.mark.parametrize("name", MAPS)
def test_random_texts_of_many_scripts_get_python_s_own_map_on_every_route(name):
    rng = np.random.default_rng(sum(map(ord, name)))
    formula = f"{name}(s)"
    for texts in (tight_texts(rng), loose_texts(rng)):
        want = host(name, texts)
        width = np.dtype(f"<U{max(map(len, want + texts))}")
        array = np.array(texts)
        got = FUNCTIONS[name](array)
        assert got.tolist() == want and got.dtype == width
        # Two dimensions, the other byte order and a strided view: the same maps.
        square = array[: len(array) // 2 * 2].reshape(-1, 2)
        assert FUNCTIONS[name](square).tolist() == np.array(want[: square.size]).reshape(-1, 2).tolist()
        assert FUNCTIONS[name](array.astype(array.dtype.newbyteorder())).tolist() == want
        assert FUNCTIONS[name](array[::3]).tolist() == want[::3]
        assert Expression().solve(formula, {"s": array}) == want
        assert np.asarray(evaluate_expression(formula, {"s": array}), dtype=object).tolist() == want
        column = with_missing(rng, texts)
        want = host(name, column)
        assert Expression().solve(formula, {"s": column}) == want
        assert np.asarray(evaluate_expression(formula, {"s": column}), dtype=object).tolist() == want
        with copying_route():
            assert Expression().solve(formula, {"s": column}) == want


def lowered_alone(texts):
    """numpy's lower as a release might give it: each character lowered alone, no final sigma."""
    return np.array(["".join(c.lower() for c in text) for text in texts.tolist()], dtype=texts.dtype)


def test_a_routine_that_reads_no_final_sigma_has_the_host_map_the_sigma_texts(monkeypatch):
    monkeypatch.setattr(_case_maps, "_FULL_MAPS", {lowered_alone: str.lower})
    texts = ["ΟΔΟΣ", "ΑΣ. Β", "ΑΣΑ", "Σ", "ΑΣ'", "abc", "ΑΒ"]
    got = _case_maps._same_width(np.array(texts), lowered_alone)
    assert got.tolist() == [text.lower() for text in texts] == ["οδος", "ας. β", "ασα", "σ", "ας'", "abc", "αβ"]


def test_a_map_other_than_the_host_s_own_maps_every_text_again(monkeypatch):
    monkeypatch.setattr(_case_maps, "_FULL_MAPS", {np.char.upper: lambda text: text.upper() + "!"})
    assert FUNCTIONS["upper"](np.array(["ab", "ß", "c"])).tolist() == ["AB!", "SS!", "C!"]


@pytest.mark.parametrize("operation, full", _case_maps._FULL_MAPS.items())
def test_only_the_characters_a_map_lengthens_send_a_text_to_the_host(operation, full):
    # Over the ranges above, at the start of a text or after a letter; numpy reads the final sigma as the host.
    table = _case_maps._LENGTHENING[operation, full]
    marked = {c for c in POOL if ord(c) < len(table) * 8 and table[ord(c) >> 3] >> (ord(c) & 7) & 1}
    assert marked == {c for c in POOL if len(full(c)) > 1 or len(full("A" + c)) > 2}


def test_threads_meeting_an_unbuilt_table_derive_the_characters_once(monkeypatch):
    # The first calls of a program's threads may all find the tables unbuilt: the derivation over every code
    # point runs once, the others wait for it, and each thread gets its full maps.
    derived = []

    def counted():
        derived.append(threading.get_ident())
        return lengthened_codes()

    lengthened_codes = _case_maps._lengthened_codes
    monkeypatch.setattr(_case_maps, "_lengthened_codes", counted)
    monkeypatch.setattr(_case_maps, "_CHARACTER_CODES", [])
    monkeypatch.setattr(_case_maps, "_LENGTHENING", _case_maps._Lengthening())
    texts = np.array(["straße", "ﬁx", "ab"])
    start = threading.Barrier(6)
    got = {}

    def run(i):
        name = MAPS[i % len(MAPS)]
        start.wait()
        got[i] = (FUNCTIONS[name](texts).tolist(), host(name, texts.tolist()))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(derived) == 1 and len(_case_maps._CHARACTER_CODES) == len(set(_case_maps._CHARACTER_CODES))
    assert len(got) == 6 and all(mapped == want for mapped, want in got.values())


def test_the_first_case_map_of_a_process_answers_under_the_smallest_bound(monkeypatch, size_limit):
    # The characters a map lengthens are derived at its first use, which may be inside an evaluation under the
    # smallest bound: the derivation over every code point must not hold arrays that bound counts.
    monkeypatch.setattr(_case_maps, "_CHARACTER_CODES", [])
    monkeypatch.setattr(_case_maps, "_LENGTHENING", _case_maps._Lengthening())
    size_limit(0)
    assert evaluate_expression("upper(x)", {"x": np.array(["straße", "ab"])}).tolist() == ["STRASSE", "AB"]
