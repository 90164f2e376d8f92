import datetime
import numbers
import sys
from decimal import Decimal

import numpy as np
import pytest
from lark import Tree

from zentrim.core.datetime import Date, DateTime, date_settings
from zentrim.sdk.engines.expression import validator as v
from comparisons import assert_same_cells
from children import run_between_guard_pages

SCALAR = "Invalid type for scalar argument "
VECTOR = "Invalid type for vectorial argument "

JULY_4 = Date(2025, 7, 4)
JULY_4_NOON = DateTime(2025, 7, 4, 12, 30)
HALF_TWELVE = datetime.time(12, 30)


def host_sanitize(value):
    """The scalar rule written with host and numpy calls, cell by cell."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None or isinstance(value, (bool, str, int)):
        return value
    if isinstance(value, Decimal):
        value = float(value)
    if isinstance(value, float):
        return value if np.isfinite(value) else None
    if isinstance(value, (Date, DateTime)):
        return value.strftime()
    if isinstance(value, datetime.time):
        return value.strftime(date_settings.DEFAULT_TIME_FORMAT)
    return None


def test_tables():
    assert v.EXTERNAL_SCALAR_TYPES == (type(None), bool, int, float, str, np.generic)
    assert v.EXTERNAL_VECTORIAL_TYPES == (list, tuple, np.ndarray)
    assert v.INTERNAL_SCALAR_TYPES == v.EXTERNAL_SCALAR_TYPES + (Date, DateTime, Tree)
    assert v.INTERNAL_VECTORIAL_TYPES == (np.ndarray,)


# ------------------------------------------------------------------ checks


@pytest.mark.parametrize(
    "value",
    [
        1,
        None,
        True,
        "text",
        float("nan"),
        float("-inf"),
        np.int32(1),
        np.float32(1.5),
        np.bool_(True),
        np.str_("x"),
        [2, 3, 4],
        (8, 9, 10),
        np.array([5, 6, 7]),
        [],
        (),
        np.array([]),
        [None, True, "a", 1.5],
        np.array([None, 1, 2.5], dtype=object),
        np.array(["a", "b"]),
        np.zeros((0, 3)),  # no rows to refuse
    ],
)
def test_external_values_pass(value):
    assert v.validate_external_values({"key": value}) is None


@pytest.mark.parametrize(
    "value, prefix",
    [
        (Decimal(1), SCALAR),
        ({"a": 1}, SCALAR),
        ({1, 2}, SCALAR),
        (b"bytes", SCALAR),
        (JULY_4, SCALAR),
        (JULY_4_NOON, SCALAR),
        (HALF_TWELVE, SCALAR),
        ([[1]], VECTOR),
        ([[]], VECTOR),
        ((1, np.array([1])), VECTOR),
        ([JULY_4], VECTOR),
        (np.array([JULY_4], dtype=object), VECTOR),
        (np.array([[1.0, 2.0]]), VECTOR),
        ([1, 2, Decimal(3)], VECTOR),
    ],
)
def test_external_values_refused(value, prefix):
    with pytest.raises(ValueError, match=f"^{prefix}key, ") as caught:
        v.validate_external_values({"key": value})
    assert str(caught.value) == f"{prefix}key, {value}, {type(value)}"


def test_refusal_messages_read_exactly():
    with pytest.raises(ValueError, match="^Invalid type for scalar argument key1, ") as caught:
        v.validate_external_values({"key1": Decimal(1)})
    assert str(caught.value) == "Invalid type for scalar argument key1, 1, <class 'decimal.Decimal'>"
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, ") as caught:
        v.validate_internal_values(np.array([[1]]))
    assert str(caught.value) == "Invalid type for vectorial argument None, [[1]], <class 'numpy.ndarray'>"
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, ") as caught:
        v.validate_internal_values(np.zeros((1, 0)))
    assert str(caught.value) == "Invalid type for vectorial argument None, [], <class 'numpy.ndarray'>"


def test_object_array_of_arrays_is_refused_as_vector():
    cells = np.empty(2, dtype=object)
    cells[0], cells[1] = np.array([1]), np.array([2, 3])
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument k, "):
        v.validate_external_values({"k": cells})


def test_first_refused_input_in_mapping_order_is_named():
    values = {"good": 1, "second": Decimal(2), "first": Decimal(1)}
    with pytest.raises(ValueError, match="^Invalid type for scalar argument second, "):
        v.validate_external_values(values)


def test_walk_stops_at_first_refused_element():
    seen = []

    class Watched:
        def __init__(self, tag):
            self.tag = tag

    class Probe(type):
        def __instancecheck__(cls, instance):
            seen.append(getattr(instance, "tag", instance))
            return not isinstance(instance, Watched) or instance.tag != "bad"

    class Anything(metaclass=Probe):
        pass

    with pytest.raises(ValueError, match="^Invalid type for vectorial argument k, "):
        v._validate_value([Watched("a"), Watched("bad"), Watched("c")], (Anything,), (list,), "k")
    assert seen == ["a", "bad"]


def test_table_members_with_their_own_instance_test_are_honoured():
    # An abstract table: each element gets its own test, even of one type.
    v._validate_value([1, 2, 3], (numbers.Integral,), (list,), "k")
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument k, "):
        v._validate_value([1, 2.5], (numbers.Integral,), (list,), "k")


def test_subclasses_pass_as_their_base():
    class Text(str):
        pass

    class Row(list):
        pass

    v.validate_external_values({"a": Text("x"), "b": Row([1, Text("y")])})


def test_zero_dimensional_array_fails_with_numpy_error():
    with pytest.raises(TypeError):
        v.validate_internal_values(np.array(5))


@pytest.mark.parametrize(
    "value",
    [JULY_4, JULY_4_NOON, Tree("true", []), np.array([JULY_4, None], dtype=object), HALF_TWELVE],
)
def test_internal_values_pass(value):
    v.validate_internal_values(value)


def test_internal_check_takes_several_values():
    v.validate_internal_values(1, 2, 3)
    v.validate_internal_values(np.array([1]), np.array([2, 3]))
    v.validate_internal_values()


@pytest.mark.parametrize(
    "value, prefix",
    [({"a": 1, "b": 2}, SCALAR), ([1, 2, "3"], SCALAR), (Decimal("2.5"), SCALAR), (np.array([[1]]), VECTOR)],
)
def test_internal_values_refused(value, prefix):
    with pytest.raises(ValueError, match=f"^{prefix}None, ") as caught:
        v.validate_internal_values(value)
    assert str(caught.value) == f"{prefix}None, {value}, {type(value)}"


def test_validate_values_wraps_without_checking():
    def f(a, b):
        """doc"""
        if a < 0:
            raise KeyError(a)
        return a + b

    wrapped = v.validate_values(f)
    assert wrapped(2, 3) == 5
    assert wrapped.__name__ != "f"
    with pytest.raises(KeyError):
        wrapped(-1, 0)


# ------------------------------------------------------------- conversions


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (10, 10),
        (10.5, 10.5),
        ("test", "test"),
        (JULY_4, "20250704"),
        (JULY_4_NOON, "20250704 12:30:00"),
        (HALF_TWELVE, "12:30:00"),
        (np.bool_(True), True),
        (np.bool_(False), False),
        (np.int32(10), 10),
        (np.float32(10.5), 10.5),
        (np.float32(0.1), 0.10000000149011612),
        (np.str_("test"), "test"),
        (Decimal("2.5"), 2.5),
        (Decimal("NaN"), None),
        ((1, 2, 3), None),
        ({"a": 1, "b": 2}, None),
        ({1, 2, 3}, None),
        (float("nan"), None),
        (float("inf"), None),
        (float("-inf"), None),
        (np.float64("nan"), None),
        (1 + 2j, None),
        (Tree("true", []), None),
        (np.longdouble(1.5), None),  # item() keeps the long double
    ],
)
def test_sanitize(value, expected):
    got = v.sanitize(value)
    assert type(got) is type(expected) and got == expected
    assert v.convert_to_external_value(value) == expected


def test_sanitize_keeps_whole_floats_and_subclasses():
    assert type(v.sanitize(2.0)) is float
    flag = v.sanitize(np.True_)
    assert flag is True

    class Money(int):
        pass

    money = Money(3)
    assert v.sanitize(money) is money


def test_signalling_decimal_raises_host_error():
    with pytest.raises(ValueError, match="^cannot convert signaling NaN to float$"):
        v.sanitize(Decimal("sNaN"))


def test_convert_to_internal_value():
    for value, expected in [([1, 2, 3], np.array([1, 2, 3])), ((4, 5, 6), np.array((4, 5, 6)))]:
        got = v.convert_to_internal_value(value)
        assert type(got) is np.ndarray and got.dtype == expected.dtype
        np.testing.assert_array_equal(got, expected)
    assert v.convert_to_internal_value([]).dtype == np.float64
    assert v.convert_to_internal_value([1, None]).dtype == object
    assert v.convert_to_internal_value(["1", 2]).dtype.kind == "U"
    for scalar in [None, True, 10, 3.14, "hello", Decimal("2.5")]:
        assert v.convert_to_internal_value(scalar) is scalar


def test_internal_array_is_a_copy():
    caller = np.array([7, 8, 9], dtype=np.int16)
    inside = v.convert_to_internal_value(caller)
    assert inside is not caller and inside.dtype == caller.dtype
    inside[0] = 0
    assert caller[0] == 7


def test_ragged_list_raises_numpy_error():
    with pytest.raises(ValueError, match="^setting an array element with a sequence."):
        v.convert_to_internal_value([[1], [1, 2]])


class Sub(np.ndarray):
    pass


def arrays_of_every_kind():
    floats = np.array([1.5, np.nan, -0.0, np.inf, -np.inf, 2.0, 1e308])
    arrays = {
        "float64": floats,
        "float32": floats[:-1].astype(np.float32),
        "float16": np.array([1.5, np.nan, 65504], dtype=np.float16),
        "longdouble": np.array([1.5, np.nan], dtype=np.longdouble),
        "big-endian float": floats.astype(">f8"),
        "reversed strided": floats[::-2],
        "bool": np.array([True, False, True]),
        "unicode": np.array(["ab", "", "c\x00d\x00", "\U0001f600é"]),
        "big-endian unicode": np.array(["ab", "c"], dtype=">U2"),
        "bytes": np.array([b"ab", b""]),
        "object": np.array(
            [1, 2.5, "test", True, Decimal("3.14"), JULY_4, JULY_4_NOON, HALF_TWELVE, None, float("nan"), [1]],
            dtype=object,
        ),
        "object of numpy floats": np.array(
            [np.float64(1.5), None, np.float64("nan"), np.float64("-inf"), np.float64(-0.0), "x", np.float32(2.5)],
            dtype=object,
        ),
        "datetime64[D]": np.array(["2025-07-04"], dtype="datetime64[D]"),
        "datetime64[ns]": np.array(["2025-07-04"], dtype="datetime64[ns]"),
        "complex": np.array([1 + 1j]),
        "structured": np.zeros(2, dtype=[("a", "i4")]),
        "subclass": np.array([1.0, np.nan]).view(Sub),
        "empty": np.array([]),
        "empty text": np.array([], dtype="U3"),
    }
    for kind in ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", ">i4"]:
        info = np.iinfo(np.dtype(kind))
        arrays[kind] = np.array([info.min, 0, 1, info.max], dtype=kind)
    return arrays


@pytest.mark.parametrize("name, array", list(arrays_of_every_kind().items()))
def test_array_result_matches_host_route(name, array):
    expected = [host_sanitize(cell) for cell in array]
    assert_same_cells(v.convert_to_external_value(array), expected)


# Code points of each kind a text can take: ASCII, Latin-1, two bytes
# (around the surrogates), four bytes.
UNIT_RANGES = [(1, 0x80), (0x80, 0x100), (0x100, 0xD800), (0xE000, 0x10000), (0x10000, 0x110000)]


def random_text_array(rng):
    width = int(rng.integers(1, 70))
    cells = []
    for _ in range(int(rng.integers(1, 8))):
        length = int(rng.integers(0, width + 1))
        low, high = UNIT_RANGES[int(rng.integers(0, len(UNIT_RANGES)))] if rng.random() < 0.6 else (1, 0x80)
        units = rng.integers(low, high, length)
        if length and rng.random() < 0.3:
            units[rng.integers(0, length)] = 0  # a NUL inside the text stays
        if length and rng.random() < 0.2:
            units[rng.integers(0, length)] = int(rng.integers(0x80, 0x110000))  # one wider character
        cells.append("".join(map(chr, units)))
    return np.array(cells, dtype=f"<U{width}")


def unaligned(array):
    """The same cells one byte off the buffer's alignment."""
    raw = b"\x00" + array.tobytes()
    return np.frombuffer(raw, dtype=array.dtype, offset=1)


def assert_texts_read_as_host(view):
    got = v.convert_to_external_value(view)
    want = view.tolist()
    assert got == want, view
    # Each text at the narrowest kind that holds it, as the host makes it.
    assert [sys.getsizeof(text) for text in got] == [sys.getsizeof(text) for text in want], view
    # A single character below 256 is the host's shared text.
    assert all(g is w for g, w in zip(got, want, strict=True) if len(w) == 1 and ord(w) < 0x100), view


def test_fixed_width_text_results_read_as_the_host_reads_them():
    rng = np.random.default_rng(20261217)
    for _ in range(600):
        array = random_text_array(rng)
        for view in (array, array[::-1], array[::2], unaligned(array)):
            assert_texts_read_as_host(view)


# Widths around the sixteen-byte blocks the cells are read in, and around the
# widest cell measured by one mask of its units (64).
TEXT_WIDTHS = [1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 70]


@pytest.mark.parametrize("unit", [0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x10FFFF], ids=hex)
def test_fixed_width_texts_at_the_bounds_of_each_kind(unit):
    # Texts made of the bound alone decide their kind by it alone.
    char = chr(unit)
    for width in TEXT_WIDTHS:
        cells = ["", "\0" * width]
        for length in sorted({1, width // 2, width - 1, width} - {0}):
            cells += [char * length, char + "a" * (length - 1), "a" * (length - 1) + char]
            cells.append(char + "\0" * (length - 1) + char if length > 1 else char)  # NULs inside stay
        array = np.array(cells, dtype=f"<U{width}")
        for view in (array, array[::-1], unaligned(array)):
            assert_texts_read_as_host(view)


def test_fixed_width_texts_read_nothing_past_their_cells():
    # Cells right after and right before unreadable pages: a read past the
    # first or last cell faults, in a child.
    script = """
    from zentrim.sdk.engines.expression import validator as v
    for width in map(int, sys.argv[1:]):
        for char in ("a", "\xe9", "\u0101", "\U0001f600"):
            for cells in ([char * width, "b"], ["b", char * width], [char], ["b" * (width - 1) + char]):
                data = np.array(cells, dtype=f"<U{width}").tobytes()
                for offset in (page, 2 * page - len(data)):
                    region[offset : offset + len(data)] = data
                    view = np.frombuffer(region, dtype=f"<U{width}", count=len(cells), offset=offset)
                    assert v.convert_to_external_value(view) == cells, (width, cells, offset)
    print("read")
    """
    done = run_between_guard_pages(script, args=[str(width) for width in TEXT_WIDTHS])
    assert (done.returncode, done.stdout.strip()) == (0, "read"), done.stderr[-2000:]


def test_object_array_result_reads_as_specified():
    cells = np.array([1, 2.5, "test", True, Decimal(3.14), JULY_4, JULY_4_NOON, HALF_TWELVE], dtype=object)
    assert v.convert_to_external_value(cells) == [
        1,
        2.5,
        "test",
        True,
        3.14,
        "20250704",
        "20250704 12:30:00",
        "12:30:00",
    ]


def test_float_array_matches_numpy_route():
    a = np.array([1.5, np.nan, 3.0, np.inf])
    assert v.convert_to_external_value(a) == np.where(np.isfinite(a), a, None).tolist()


def test_multi_dimensional_array_gives_one_none_per_row():
    assert v.convert_to_external_value(np.ones((3, 2))) == [None, None, None]
    assert v.convert_to_external_value(np.ones((0, 2))) == []


def test_zero_dimensional_array_conversion_fails_with_numpy_error():
    with pytest.raises(TypeError):
        v.convert_to_external_value(np.array(1.0))


def test_conversion_error_in_a_cell_propagates():
    class Broken(datetime.time):
        def strftime(self, fmt):
            raise RuntimeError("broken clock")

    with pytest.raises(RuntimeError, match="broken clock"):
        v.convert_to_external_value(np.array([1, Broken(1, 2)], dtype=object))


def test_plain_list_is_not_walked():
    assert v.convert_to_external_value([1, 2]) is None


def test_functions_are_introspectable():
    import inspect

    for name in [
        "_validate_value",
        "validate_external_values",
        "validate_internal_values",
        "validate_values",
        "convert_to_internal_value",
        "convert_to_external_value",
        "sanitize",
    ]:
        assert inspect.isfunction(getattr(v, name)), name
    assert list(inspect.signature(v._validate_value).parameters) == [
        "value",
        "scalar_types",
        "vectorial_types",
        "key",
    ]
    assert list(inspect.signature(v.validate_internal_values).parameters) == ["list_values"]
