"""The list functions' native paths against plain-Python references over many generated inputs."""

import math
import random
import subprocess
import sys

import numpy as np
import pytest

from zentrim.sdk.engines.expression.functions import list as lf
from zentrim.sdk.engines.expression.functions._kernels import list as kernels
from comparisons import same_cell

SEED = 20261216
# group_by stands the one-pass kernel in for numpy only where numpy sums as it does.
numpy_sums_as_the_kernel = pytest.mark.skipif(
    not lf._ONE_PASS_MATCHES_NUMPY, reason="numpy before 2.3 sums floats in another order"
)
TEXTS = ["", "a", "b", "ab", "ba", "é", "日本", "a\u0301", "x" * 12, " ", "None", "nan", "0"]


def random_array(rng, length):
    kind = rng.choice(["f8", "i8", "b", "f4", "i4", "u1", "c16", "U", "O"])
    if kind == "f8":
        pool = [0.0, -0.0, 1.5, -2.0, math.nan, math.inf, -math.inf, 1e308, 5e-324]
        return np.array([rng.choice(pool) for _ in range(length)], dtype="f8")
    if kind in ("i8", "i4", "u1"):
        return np.array([rng.randrange(0, 100) for _ in range(length)], dtype=kind)
    if kind == "b":
        return np.array([rng.random() < 0.5 for _ in range(length)], dtype=bool)
    if kind == "f4":
        return np.array([rng.choice([0.5, -1.25, 3.0]) for _ in range(length)], dtype="f4")
    if kind == "c16":
        return np.array([complex(rng.randrange(3), rng.randrange(3)) for _ in range(length)])
    if kind == "U":
        return np.array([rng.choice(TEXTS) for _ in range(length)], dtype=f"U{rng.randrange(1, 14)}")
    return np.array([rng.choice([None, 1, "a", 2.5]) for _ in range(length)] + [None], dtype=object)[:length]


FILLS = [
    None,
    0,
    1,
    -7,
    2.5,
    math.nan,
    True,
    False,
    "",
    "zz",
    np.float32(0.5),
    np.int8(3),
    np.int64(2**40),
    complex(1, 2),
    np.str_("abc"),
]


def shift_reference(values, window, fill):
    """The shifted cells as a plain list."""
    n = len(values)
    out = []
    for i in range(n):
        j = i - window
        out.append(values[j] if 0 <= j < n else fill)
    return out


def test_shift_against_a_reference():
    rng = random.Random(SEED)
    for _ in range(3000):
        length = rng.choice([0, 1, 2, 3, 7, 40])
        values = random_array(rng, length)
        if rng.random() < 0.2 and length >= 2:
            values = values[::2] if rng.random() < 0.5 else np.stack([values, values], axis=1)
        window = rng.choice([0, 1, -1, 2, -3, length, -length, length + 1, -(length + 5), 10**20, -(10**20)])
        fill = rng.choice(FILLS)
        expected_type = lf._fill_dtype(values, fill)
        try:
            result = lf.func_shift(values, window, fill)
        except (OverflowError, ValueError, TypeError):
            continue
        # Cell by cell, each place taking its moved cell or the fill value.
        expected = np.empty_like(values, dtype=expected_type)
        reference = shift_reference(list(range(len(values))), window, None)
        for place, source in enumerate(reference):
            moved = None if source is None else values[source]
            if isinstance(moved, np.generic) and expected.dtype == object:
                # Whole blocks moved into an object array hold host values.
                moved = moved.item()
            expected[place] = fill if source is None else moved
        assert result.dtype == expected.dtype and result.shape == values.shape
        if result.dtype == object:
            assert all(same_cell(a, b) for a, b in zip(result.ravel().tolist(), expected.ravel().tolist(), strict=True))
        else:
            assert result.tobytes() == expected.tobytes()


def test_shift_native_and_numpy_routes_agree():
    rng = random.Random(SEED + 1)
    for _ in range(2000):
        values = random_array(rng, rng.choice([0, 1, 5, 33]))
        window = rng.randrange(-40, 40)
        fill = rng.choice(FILLS)
        dtype = lf._fill_dtype(values, fill)
        try:
            native = kernels.shift(values, window, fill, dtype)
        except Exception:  # the kernel declines, it never raises for a value it cannot convert
            raise
        if native is None:
            continue
        by_numpy = np.empty_like(values, dtype=dtype)
        if window > 0:
            by_numpy[:window] = fill
            by_numpy[window:] = values[:-window]
        elif window < 0:
            by_numpy[window:] = fill
            by_numpy[:window] = values[-window:]
        else:
            by_numpy[:] = values
        assert native.dtype == by_numpy.dtype
        assert native.tobytes() == by_numpy.tobytes()


def trim_reference(values, value):
    """Leading and trailing run lengths of cells equal to `value`, numpy's `==` deciding."""
    cells = list(values)
    differs = [bool(cell != value) for cell in cells]
    if not any(differs):
        return len(cells), len(cells)
    front = differs.index(True)
    back = differs[::-1].index(True)
    return front, back


def test_trim_against_a_reference():
    rng = random.Random(SEED + 2)
    pools = {
        "f8": [0.0, -0.0, 1.0, math.nan, math.inf, 2.0**53, 2.0**53 + 2],
        "i8": [0, 1, -1, 2**53, 2**53 + 1, 2**63 - 1, -(2**63)],
        "b": [True, False],
    }
    probes = [
        None,
        0,
        1,
        -1,
        0.0,
        -0.0,
        1.0,
        math.nan,
        math.inf,
        True,
        False,
        2**53,
        2**53 + 1,
        2**63 - 1,
        2**64,
        2.0**53,
        2.0**53 + 2,
        np.float64(1.0),
        "x",
    ]
    for _ in range(5000):
        kind = rng.choice(list(pools))
        length = rng.choice([1, 2, 3, 6, 20])
        # Mostly runs at both ends, so that the scans have something to find.
        edge = rng.choice(pools[kind])
        cells = (
            [edge] * rng.randrange(0, 4)
            + [rng.choice(pools[kind]) for _ in range(length)]
            + [edge] * rng.randrange(0, 4)
        )
        values = np.array(cells, dtype=kind)
        value = rng.choice(probes + [edge, edge])
        front, back = trim_reference(values, value)
        runs = kernels.trim_runs(values, value)
        if runs is not None:
            assert runs == (front, back), (values, value)
        mode = rng.choice(["f", "b", "fb", "x"])
        result = lf.func_trim(values, mode, value)
        n = len(values)
        start = front if mode != "b" else 0
        stop = n - back if mode != "f" else n
        assert result.tobytes() == values[start : max(stop, start) if front < n else 0].tobytes()
        assert result.dtype == values.dtype


def test_trim_declines_what_it_does_not_cover():
    assert kernels.trim_runs(np.array([1.0, 2.0], dtype="f4"), 1.0) is None
    assert kernels.trim_runs(np.array([1, 2]), 2**64) is None
    assert kernels.trim_runs(np.array([1.0, 2.0]), 2**60) is None
    assert kernels.trim_runs(np.array([1.0, 2.0, 3.0])[::2], 1.0) is None
    assert kernels.trim_runs(np.array([True]), 1) is None
    assert kernels.trim_runs(np.array([], dtype=float), 1.0) is None
    assert kernels.trim_runs([1.0, 2.0], 1.0) is None


def outside_64_bits(run, agg):
    """Whether the exact integer sum or product of ``run`` leaves numpy's 64-bit accumulator."""
    cells = [int(cell) for cell in run.tolist()]
    if agg == "sum":
        exact = sum(cells)
    elif 0 in cells:
        exact = 0
    else:
        exact = 1
        for cell in cells:
            exact *= cell
            if abs(exact) > 2**64:  # every factor is at least 1 in size: it stays outside
                break
    low, high = (0, 2**64 - 1) if run.dtype.kind == "u" else (-(2**63), 2**63 - 1)
    return not low <= exact <= high


def group_reference(labels, values, aggregate, agg):
    """numpy's aggregate group by group; an integer sum or product that would wrap is taken in floats."""
    runs = {}
    for label, value in zip(labels, values, strict=True):
        runs.setdefault(label, []).append(value)
    results = []
    for run in runs.values():
        run = np.array(run)
        if agg in ("sum", "prod") and run.dtype.kind in "iu" and outside_64_bits(run, agg):
            run = run.astype(float)
        results.append(aggregate(run))
    return np.array(results)


@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning")
@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")
def test_group_by_against_a_reference():
    rng = random.Random(SEED + 3)
    for _ in range(1500):
        length = rng.choice([1, 2, 5, 30, 200])
        alphabet = rng.sample(TEXTS, rng.randrange(1, len(TEXTS)))
        labels = np.array([rng.choice(alphabet) for _ in range(length)], dtype=f"U{rng.randrange(1, 14)}")
        if rng.random() < 0.5:
            values = np.array([rng.choice([1.5, -2.0, 0.0, 3.25, 1e300]) for _ in range(length)])
        else:
            values = np.array([rng.randrange(-50, 50) for _ in range(length)])
        agg = rng.choice(lf._PERMITTED_AGGREGATIONS)
        result = lf.func_group_by(labels, values, agg)
        expected = group_reference(labels.tolist(), values, getattr(np, agg), agg)
        assert result.dtype == expected.dtype
        assert result.tobytes() == expected.tobytes(), (labels, values, agg)


FLOAT_CELLS = [0.0, -0.0, 1.0, -1.5, 0.1, 1e16, 1e308, -1e308, 5e-324, -5e-324, 2.2250738585072014e-308, 1e-300]
INT_CELLS = [0, 1, -1, 7, 2**31, 2**53 + 1, 2**62, -(2**62), 2**63 - 1, 2**63 - 2, -(2**63), -(2**63) + 1]


def random_cells(rng, nrng, kind, length):
    """Cells of one element type: picks from the edge cases above, or spread over the whole range."""
    spread = rng.random() < 0.5
    if kind == "f":
        if spread:
            cells = nrng.normal(size=length) * 10.0 ** nrng.integers(-300, 300, length)
        else:
            cells = np.array([rng.choice(FLOAT_CELLS) for _ in range(length)])
        if rng.random() < 0.1:
            cells[rng.randrange(length)] = rng.choice([math.inf, -math.inf, math.nan])
        return cells
    if kind == "i":
        if spread:
            return nrng.integers(-(2**63), 2**63 - 1, length, endpoint=True, dtype=np.int64)
        return np.array([rng.choice(INT_CELLS) for _ in range(length)], dtype=np.int64)
    return nrng.random(length) < rng.random()


def random_labels(rng, nrng, length):
    """Labels as a text array: short numbers (packed keys) or texts of any width and code units."""
    distinct = rng.choice([1, 2, 3, 40, length])
    if rng.random() < 0.7:
        return nrng.integers(0, distinct, length).astype(str)
    alphabet = TEXTS + [f"label {i} 日本" * (i % 3) for i in range(distinct)]
    return np.array([rng.choice(alphabet) for _ in range(length)])


def zeros_of_both_signs(values):
    zeros = values[values == 0]
    return np.signbit(zeros).any() and not np.signbit(zeros).all()


@numpy_sums_as_the_kernel
def test_group_aggregate_matches_numpy_group_by_group():
    """Bit for bit numpy's result per group, or declined exactly where numpy would report a condition."""
    rng = random.Random(SEED + 6)
    nrng = np.random.default_rng(SEED + 6)
    answered = 0
    for _ in range(2000):
        length = rng.choice([1, 2, 7, 8, 9, 16, 127, 128, 129, 300, 1000] + [10_000] * (rng.random() < 0.05))
        labels = random_labels(rng, nrng, length)
        kind = rng.choice("fib")
        values = random_cells(rng, nrng, kind, length)
        agg = rng.choice(lf._PERMITTED_AGGREGATIONS)
        block = rng.choice([16, 64, 8192])
        quiet = rng.random() < 0.5
        answer = kernels.group_aggregate(labels, values, agg, block, quiet)
        default_block = np.getbufsize()
        np.setbufsize(block)
        try:
            with np.errstate(all="raise", under="ignore" if quiet else "raise"):
                expected = group_reference(labels.tolist(), values, getattr(np, agg), agg)
        except FloatingPointError:
            expected = None
        finally:
            np.setbufsize(default_block)
        case = (labels, values, agg, block, quiet)
        if answer is None:
            assert (
                expected is None
                or (kind == "f" and np.isnan(values).any())
                or (agg in ("min", "max") and kind == "f" and zeros_of_both_signs(values))
            ), case
            continue
        answered += 1
        assert expected is not None, case
        assert answer.dtype == expected.dtype, case
        assert answer.tobytes() == expected.tobytes(), case
    assert answered > 1500


@numpy_sums_as_the_kernel
def test_group_aggregate_sums_integer_blocks_as_numpy_converts_them():
    # numpy converts integers to floats one buffer at a time and sums each buffer pairwise: the
    # blocks show in the last bits of a mean of large integers.
    values = np.random.default_rng(SEED).integers(-(2**62), 2**62, 20_000)
    labels = np.array(["a"] * 20_000)
    means = {}
    for block in (16, 8192):
        default_block = np.getbufsize()
        np.setbufsize(block)
        try:
            expected = np.mean(values)
        finally:
            np.setbufsize(default_block)
        means[block] = kernels.group_aggregate(labels, values, "mean", block, True)
        assert means[block].tobytes() == np.array([expected]).tobytes()
    assert means[16] != means[8192]


@pytest.mark.parametrize(
    "labels, values, agg",
    [
        (np.array(["a", None], dtype=object), np.array([1.0, 2.0]), "sum"),
        (np.array([["a", "b"]]), np.array([[1.0, 2.0]]), "sum"),
        (np.array(["a", "b"]), np.array([1.0, 2.0], dtype="f4"), "sum"),
        (np.array(["a", "b"]), np.array([1, 2], dtype=np.int32), "sum"),
        (np.array(["a", "b"]), np.array([1, 2], dtype=np.uint64), "sum"),
        (np.array(["a", "b"]), np.array([1.0, 2.0], dtype=">f8"), "sum"),
        (np.array(["a", "b"]), np.array([1.0, 9.0, 2.0])[::2], "sum"),
        (np.array(["a", "b"]), np.array([1.0, 2.0, 3.0]), "sum"),
        (np.array([], dtype=str), np.array([]), "sum"),
        (np.array(["a", "b"]), np.array([1.0, 2.0]), "cumsum"),
        (np.array(["a", "b"]), [1.0, 2.0], "sum"),
        (np.array(["a", "a"]), np.array([1e308, 1e308]), "sum"),
        (np.array(["a", "a"]), np.array([math.inf, -math.inf]), "mean"),
        (np.array(["a", "b"]), np.array([math.nan, 1.0]), "max"),
        (np.array(["a", "a"]), np.array([0.0, -0.0]), "min"),
        (np.array(["a"] * 20), np.array([2**62] * 20), "prod"),
    ],
)
def test_group_aggregate_declines_what_it_does_not_cover(labels, values, agg):
    assert kernels.group_aggregate(labels, values, agg, 8192, True) is None


def test_group_aggregate_answers_integer_overflow_in_floats_for_every_group():
    labels = np.array(["a", "b", "a", "c"])
    answer = kernels.group_aggregate(labels, np.array([2**62, 5, 2**62, 2**53 + 1]), "sum", 8192, True)
    assert answer.dtype == np.float64
    assert answer.tolist() == [2.0**63, 5.0, float(2**53 + 1)]
    answer = kernels.group_aggregate(labels, np.array([2**62, 5, 2**62, 2**53 + 1]), "min", 8192, True)
    assert answer.dtype == np.int64 and answer.tolist() == [2**62, 5, 2**53 + 1]


@pytest.mark.parametrize(
    "run, agg, fits",
    [
        (np.array([2**62, 2**62, -(2**62)]), "sum", True),
        (np.array([2**63 - 1, 1]), "sum", False),
        (np.array([-(2**63), -1]), "sum", False),
        (np.array([-(2**62), 2]), "prod", True),
        (np.array([2**32, 2**31]), "prod", False),
        (np.array([2**62, 4, 0]), "prod", True),
        (np.array([2**31 - 1] * 3, dtype=np.int32), "prod", False),
        (np.array([2**31 - 1] * 3, dtype=np.int32), "sum", True),
        (np.array([2**63, 2**63 - 1], dtype=np.uint64), "sum", True),
        (np.array([2**63, 2**63], dtype=np.uint64), "sum", False),
        (np.array([2**63, 2], dtype=np.uint64), "prod", False),
        (np.array([200, 200], dtype=np.uint8), "prod", True),
    ],
)
def test_exact_in_64_bits(run, agg, fits):
    assert kernels.exact_in_64_bits(run, agg) is fits


def test_group_rows_orders_rows_by_group_of_first_appearance():
    rng = random.Random(SEED + 4)
    for _ in range(1500):
        length = rng.choice([0, 1, 3, 50, 3000])
        distinct = rng.choice([1, 2, 7, 2000])
        labels = np.array([f"k{rng.randrange(distinct)}" for _ in range(length)], dtype=str)
        order, bounds = kernels.group_rows(labels)
        firsts = {}
        for row, label in enumerate(labels.tolist()):
            firsts.setdefault(label, []).append(row)
        expected_order = [row for rows in firsts.values() for row in rows]
        assert order.tolist() == expected_order
        sizes = [len(rows) for rows in firsts.values()]
        assert bounds == [sum(sizes[:i]) for i in range(len(sizes) + 1)]


@pytest.mark.parametrize(
    "suffix, last",
    [("", None), ("", "twelve chars"), ("-labelled", None), ("-labelled", "日本"), ("-日本", None)],
)
def test_group_rows_over_many_groups(suffix, last):
    # Enough groups to grow the table many times over. Numbers alone pack into one word, with the
    # Latin-1 suffix into two, and the other suffix keeps them whole texts; a last label of another
    # kind makes the grouping start over with the wider keys.
    rng = np.random.default_rng(SEED)
    labels = np.char.add(rng.integers(0, 150_000, 300_000).astype(str), suffix)
    if last is not None:
        labels = np.append(labels, last)
    order, bounds = kernels.group_rows(labels)
    firsts = {}
    for row, label in enumerate(labels.tolist()):
        firsts.setdefault(label, []).append(row)
    assert len(firsts) > 100_000
    assert order.tolist() == [row for rows in firsts.values() for row in rows]
    assert np.diff(bounds).tolist() == [len(rows) for rows in firsts.values()]
    if lf._ONE_PASS_MATCHES_NUMPY:
        values = rng.normal(size=len(labels))
        expected = np.array([np.sum(values[rows]) for rows in firsts.values()])
        assert kernels.group_aggregate(labels, values, "sum", 8192, True).tobytes() == expected.tobytes()


# Labels made to share the low bits of the grouping's hash, then grouped in a child process.
# The hashes are the kernel's own, inverted or searched: one-word keys (texts of at most eight
# Latin-1 characters) and texts of CJK characters hashed whole.
COLLIDING_LABELS = r"""
import sys
import numpy as np
from zentrim.sdk.engines.expression.functions import list as lf

M = 2**64 - 1
U = np.uint64
count, kind = int(sys.argv[1]), sys.argv[2]


def packed_label(h):
    h ^= h >> 32
    h = h * pow(0xD6E8FEB86659FD93, -1, 2**64) & M
    h ^= h >> 32
    low = (h ^ (0x632BE59BD9B4E019 * 0xC2B2AE3D27D4EB4F & M)) * pow(0x9E3779B97F4A7C15, -1, 2**64) & M
    return "".join(map(chr, low.to_bytes(8, "little"))).rstrip("\0")


def whole_text_hashes(units):
    with np.errstate(over="ignore"):
        h = np.full(len(units), U(0x9E3779B97F4A7C15 ^ 16))
        for word in units.view(U).T:
            h = (((h << U(5)) | (h >> U(59))) ^ word) * U(0xBF58476D1CE4E5B9)
        h ^= h >> U(31)
        h *= U(0x94D049BB133111EB)
        h ^= h >> U(29)
    return h


if kind == "packed":
    labels = [packed_label(i << 32) for i in range(1, count + 1)]
else:
    units = np.random.default_rng(0).integers(0x4E00, 0xA000, (count << 5, 4), dtype=np.uint32)
    close = units[(whole_text_hashes(units) & U((1 << 20) - 1)) < U(count // 4)]
    labels = list(dict.fromkeys("".join(map(chr, row)) for row in close))[:count]
assert len(set(labels)) == count
values = np.arange(4 * count, dtype=float)
for agg in ("sum", "size"):
    result = lf.func_group_by(np.array(labels * 4), values, agg)
    expected = 4 * np.arange(count) + 6 * count if agg == "sum" else np.full(count, 4)
    assert result.tolist() == expected.tolist()
"""


@pytest.mark.parametrize("kind", ["packed", "whole"])
def test_group_by_over_labels_made_to_collide_takes_no_quadratic_time(kind):
    # Each row would walk past every earlier group: minutes for these 300 thousand labels,
    # where ordinary labels take a second.
    subprocess.run([sys.executable, "-c", COLLIDING_LABELS, "300000", kind], check=True, timeout=60)


@numpy_sums_as_the_kernel
def test_group_aggregate_reads_boolean_bytes_as_numpy_does():
    # A view of other bytes as booleans holds cells other than 0 and 1; numpy reads any of them as true.
    values = np.array([2, 1, 0, 255, 3, 0], dtype=np.uint8).view(bool)
    labels = np.array(["a", "a", "b", "b", "c", "c"])
    for agg in lf._PERMITTED_AGGREGATIONS:
        expected = np.array([getattr(np, agg)(values[i : i + 2]) for i in range(0, 6, 2)])
        for answer in (kernels.group_aggregate(labels, values, agg, 8192, True), lf.func_group_by(labels, values, agg)):
            assert answer.dtype == expected.dtype, agg
            assert answer.tobytes() == expected.tobytes(), agg


def test_group_rows_declines_object_labels():
    assert kernels.group_rows(np.array(["a", None], dtype=object)) is None
    assert kernels.group_rows(np.array([["a"]])) is None


def at_reference(arr, row, col):
    """The entry of every cell, each cell answering as `at` does for one value."""
    out = []
    for cell in arr:
        if (
            isinstance(cell, np.ndarray)
            and cell.dtype == object
            and (cell.size == 0 or isinstance(cell[0], (np.ndarray, list)))
        ):
            out.append(np.array(at_reference(cell, row, col)))
            continue
        try:
            entry = cell[int(row)]
            if col is not None:
                entry = entry[int(col)]
            out.append(entry)
        except Exception:
            out.append(None)
    return out


def test_at_over_sub_arrays_against_a_reference():
    rng = random.Random(SEED + 5)
    makers = [
        lambda: np.array([rng.choice(TEXTS) for _ in range(rng.randrange(0, 4))]),
        lambda: np.array([rng.randrange(9) for _ in range(rng.randrange(0, 4))]),
        lambda: [rng.randrange(9) for _ in range(rng.randrange(0, 4))],
        lambda: np.array([[1, 2], [3, 4]])[: rng.randrange(0, 3)],
        lambda: np.array([None, rng.randrange(9)], dtype=object),
        lambda: rng.choice(["text", None, 7, 2.5]),
    ]
    positions = [0, 1, -1, 2, -3, 5, "1", " -1 ", 1.9, True, None, "x", math.nan, 2**70]
    for _ in range(3000):
        count = rng.randrange(1, 6)
        cells = [rng.choice(makers[:3])()] + [rng.choice(makers)() for _ in range(count - 1)]
        target = np.empty(count, dtype=object)
        for i, cell in enumerate(cells):
            target[i] = cell
        row = rng.choice(positions)
        col = rng.choice([None, None, 0, -1, 1, "x"])
        entries = kernels.at_cells(target, row, col)
        reference = at_reference(target, row, col)
        nested = any(isinstance(cell, np.ndarray) and cell.dtype == object for cell in cells)
        if entries is None:
            # Object array cells are left to the Python function's own walk.
            assert nested
            entries = [lf.func_at(cell, row, col) for cell in target]
        assert len(entries) == len(reference)
        for got, want in zip(entries, reference, strict=True):
            if isinstance(want, np.ndarray):
                assert isinstance(got, np.ndarray) and np.array_equal(got.astype(object), want.astype(object))
            else:
                assert type(got) is type(want) and (got == want or got is want), (got, want)


def test_apply_against_a_python_loop():
    rng = random.Random(SEED + 6)
    table = lf.get_functions()
    cases = [
        ("len", ()),
        ("at", (0,)),
        ("at", (-1,)),
        ("first", ()),
        ("last", ()),
        ("flip", ()),
        ("shift", (1, 0)),
    ]
    for _ in range(1000):
        rows = rng.randrange(0, 5)
        target = (
            np.arange(rows * 3).reshape(rows, 3)
            if rng.random() < 0.5
            else np.array([rng.choice(TEXTS) for _ in range(rows)])
        )
        name, extra = rng.choice(cases)
        try:
            expected = np.array([table[name](element, *extra) for element in target])
        except Exception as error:
            with pytest.raises(type(error)):
                lf.func_apply(target, name, *extra)
            continue
        result = lf.func_apply(target, name, *extra)
        assert result.dtype == expected.dtype and result.tolist() == expected.tolist()


def test_apply_stops_at_the_first_failing_element():
    calls = []

    def failing(element):
        calls.append(element)
        if element == 2:
            raise ZeroDivisionError("boom")
        return element

    with pytest.raises(ZeroDivisionError, match="boom"):
        kernels.apply_each(np.array([1, 2, 3]), failing, ())
    assert calls == [1, 2]
    with pytest.raises(TypeError):
        kernels.apply_each(5, failing, ())
    assert kernels.apply_each([], failing, ()) == []
