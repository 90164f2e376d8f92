// Bindings of the date-text kernels: a column of texts read in a fixed layout
// into day numbers and seconds of the day (here), day numbers written as texts
// of a layout and made into the date service's values (register_date_values.cpp). The date
// functions hand every cell these do not settle to the date service, one at a
// time, in order.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/date_text_cells.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/civil.hpp"
#include "kernels/date_numbers.hpp"
#include "kernels/date_text.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {

// No layout of the kit's callers runs past a few dozen pieces; a longer
// format is written and read by the host, which weighs it.
constexpr std::size_t kMostPieces = 64;

bool text_layout_of(const py::handle& format, zentrim::date_text::Layout& out) {
    if (!PyUnicode_CheckExact(format.ptr())) return false;
    const Py_ssize_t length = PyUnicode_GetLength(format.ptr());
    if (length < 0) throw py::error_already_set();
    if (static_cast<std::size_t>(length) > 2 * kMostPieces) return false;
    std::vector<uint32_t> chars(static_cast<std::size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) chars[static_cast<std::size_t>(i)] = PyUnicode_READ_CHAR(format.ptr(), i);
    return zentrim::date_text::parse_layout(chars.data(), chars.size(), kMostPieces, out);
}

namespace {

namespace cal = zentrim::calendar;
namespace dtext = zentrim::date_text;

// What a cell of a column read in a layout is.
enum class Cell : uint8_t {
    Read = 0,   // a text of the layout: its day and second are set
    None = 1,   // None itself
    Other = 2,  // anything else: the date service's to answer
};

py::object layout_width(const py::object& format, bool reading) {
    dtext::Layout layout;
    if (!text_layout_of(format, layout) || (reading && !layout.readable)) return py::none();
    return py::int_(layout.width);
}

// A text's code points as the host's str holds them.
// A text's code points are read in place: below Python 3.12 a text made by an
// older C API may hold them elsewhere until it is made ready.
void make_ready(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
    zentrim::status_or_throw(PyUnicode_READY(text));
#else
    (void)text;
#endif
}

// read(code_points, length) of the code points `text` holds, in the width it
// holds them.
template <class Read>
auto with_code_points(PyObject* text, Read read) {
    make_ready(text);
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return read(PyUnicode_1BYTE_DATA(text), length);
        case PyUnicode_2BYTE_KIND: return read(PyUnicode_2BYTE_DATA(text), length);
        default: return read(PyUnicode_4BYTE_DATA(text), length);
    }
}

bool read_one_text(const dtext::Layout& layout, PyObject* text, int64_t& day, int32_t& second) {
    return with_code_points(
        text, [&](const auto* chars, std::size_t length) { return dtext::read(layout, chars, length, day, second); });
}

// Each cell of `values`, a one-dimensional unicode or object array, read as
// (days, seconds, what each cell is): `read_unicode(code_points, length, day,
// second)` of a unicode array's cell, without the GIL; `read_object(cell,
// day, second)` of an object array's cell, with it held, so that no other
// thread frees one while it is read. Day and second are 0 unless read. None
// for another array.
template <class ReadUnicode, class ReadObject>
py::object read_cells(const py::object& values, ReadUnicode read_unicode, ReadObject read_object) {
    PyArrayObject* array = plain_array::plain(values.ptr());
    if (array == nullptr || PyArray_NDIM(array) != 1) return py::none();
    const int type = PyArray_TYPE(array);
    if (type != NPY_OBJECT && type != NPY_UNICODE) return py::none();
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    TextDays days(static_cast<py::ssize_t>(n));
    TextSeconds seconds(static_cast<py::ssize_t>(n));
    TextKinds cells(static_cast<py::ssize_t>(n));
    int64_t* day_out = days.mutable_data();
    int32_t* second_out = seconds.mutable_data();
    uint8_t* cell_out = cells.mutable_data();
    const char* data = static_cast<const char*>(PyArray_DATA(array));
    if (type == NPY_UNICODE) {
        const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / 4;
        zentrim::without_gil([&] {
            for (std::size_t i = 0; i < n; ++i) {
                const auto* text = reinterpret_cast<const uint32_t*>(data + i * width * 4);
                std::size_t length = width;
                while (length > 0 && text[length - 1] == 0) --length;
                day_out[i] = 0;
                second_out[i] = 0;
                cell_out[i] = static_cast<uint8_t>(read_unicode(text, length, day_out[i], second_out[i]));
            }
        });
        return py::make_tuple(days, seconds, cells);
    }
    auto* const* objects = reinterpret_cast<PyObject* const*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        day_out[i] = 0;
        second_out[i] = 0;
        cell_out[i] = static_cast<uint8_t>(read_object(objects[i], day_out[i], second_out[i]));
    }
    return py::make_tuple(days, seconds, cells);
}

// The cells of a one-dimensional unicode or object array read in the layout
// of `format`: (days, seconds, what each cell is), or None when the array or
// the format is not one this reads.
py::object read_texts(const py::object& values, const py::object& format) {
    dtext::Layout layout;
    if (!text_layout_of(format, layout) || !layout.readable) return py::none();
    PyTypeObject* numpy_text = &PyUnicodeArrType_Type;
    return read_cells(
        values,
        [&](const uint32_t* text, std::size_t length, int64_t& day, int32_t& second) {
            return dtext::read(layout, text, length, day, second) ? Cell::Read : Cell::Other;
        },
        [&](PyObject* cell, int64_t& day, int32_t& second) {
            if (cell == Py_None) return Cell::None;
            if (cell != nullptr && (PyUnicode_CheckExact(cell) || Py_TYPE(cell) == numpy_text)) {
                if (read_one_text(layout, cell, day, second)) return Cell::Read;
            }
            return Cell::Other;
        });
}

// The kit's date texts as the date cast reads them: eight characters a day,
// seventeen a day and a time.
const dtext::Layout& cast_layout(bool moment) {
    static const dtext::Layout layouts[2] = {
        [] {
            dtext::Layout l;
            const uint32_t f[] = {'%', 'Y', '%', 'm', '%', 'd'};
            dtext::parse_layout(f, 6, kMostPieces, l);
            return l;
        }(),
        [] {
            dtext::Layout l;
            const uint32_t f[] = {'%', 'Y', '%', 'm', '%', 'd', ' ', '%', 'H', ':', '%', 'M', ':', '%', 'S'};
            dtext::parse_layout(f, 15, kMostPieces, l);
            return l;
        }(),
    };
    return layouts[moment ? 1 : 0];
}

// Kind of a cast text of `length` code points: a day, a moment, or neither.
template <class Char>
Kind cast_text(const Char* text, std::size_t length, int64_t& day, int32_t& second) {
    const bool moment = length == cast_layout(true).width;
    if (!moment && length != cast_layout(false).width) return Kind::Empty;
    if (!dtext::read(cast_layout(moment), text, length, day, second)) return Kind::Empty;
    return moment ? Kind::Moment : Kind::Day;
}

// The cells of a one-dimensional unicode or object array as the date cast
// reads its texts: (days, seconds, kinds), kind 1 a plain date text, 2 a
// date-and-time text, 0 any other cell (a date value among them: the cast
// hands it over as it is), which only the date service answers. None for
// another array.
py::object read_cast(const py::object& values) {
    PyTypeObject* numpy_text = &PyUnicodeArrType_Type;
    return read_cells(
        values,
        [](const uint32_t* text, std::size_t length, int64_t& day, int32_t& second) {
            return cast_text(text, length, day, second);
        },
        [&](PyObject* cell, int64_t& day, int32_t& second) {
            if (cell == nullptr || (!PyUnicode_CheckExact(cell) && Py_TYPE(cell) != numpy_text)) return Kind::Empty;
            return with_code_points(
                cell, [&](const auto* chars, std::size_t length) { return cast_text(chars, length, day, second); });
        });
}

// The cells of a one-dimensional object array that are whole numbers from
// `low` to `high`: the host's integers (never its booleans) and floats with no
// fraction. (numbers, taken): int64 values, 0 where not taken. None for
// another array.
py::object read_whole_numbers(const py::object& values, int64_t low, int64_t high) {
    PyArrayObject* array = plain_array::plain(values.ptr());
    if (array == nullptr || PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_OBJECT) return py::none();
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    TextDays numbers(static_cast<py::ssize_t>(n));
    py::array_t<bool, py::array::c_style> taken(static_cast<py::ssize_t>(n));
    int64_t* number_out = numbers.mutable_data();
    bool* taken_out = taken.mutable_data();
    auto* const* objects = reinterpret_cast<PyObject* const*>(PyArray_DATA(array));
    const auto low_double = static_cast<double>(low);
    const auto high_double = static_cast<double>(high);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* cell = objects[i];
        number_out[i] = 0;
        taken_out[i] = false;
        if (cell == nullptr) continue;
        if (PyLong_CheckExact(cell)) {
            int overflow = 0;
            const long long value = PyLong_AsLongLongAndOverflow(cell, &overflow);
            if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow == 0 && value >= low && value <= high) {
                number_out[i] = static_cast<int64_t>(value);
                taken_out[i] = true;
            }
        } else if (PyFloat_CheckExact(cell)) {
            const double value = PyFloat_AS_DOUBLE(cell);
            // Both bounds are exact doubles: a value between them converts exactly.
            if (value >= low_double && value <= high_double && std::floor(value) == value) {
                number_out[i] = static_cast<int64_t>(value);
                taken_out[i] = true;
            }
        }
    }
    return py::make_tuple(numbers, taken);
}

// Where a number of a float column lands: its day (and second, and
// microsecond) is read (1), the host's constructor raises and the per-cell
// call answers None without a word (0), or the cell is not a float of the
// host's and goes to the per-cell call (2).
enum class Number : uint8_t { None = 0, Read = 1, Other = 2 };

constexpr int64_t kEpochDay = 719163;  // 1 January 1970

// A plain one-dimensional float64 or object array, or null.
PyArrayObject* float_column(const py::object& values) {
    PyArrayObject* array = plain_array::plain(values.ptr());
    if (array == nullptr || PyArray_NDIM(array) != 1) return nullptr;
    const int type = PyArray_TYPE(array);
    return type == NPY_DOUBLE || type == NPY_OBJECT ? array : nullptr;
}

// Each cell of a float_column as `read(value, i)` reads a float: its Number
// kind, into `kinds`.
template <class Read>
void read_floats(PyArrayObject* array, uint8_t* kinds, Read read) {
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    if (PyArray_TYPE(array) == NPY_DOUBLE) {
        const auto* numbers = static_cast<const double*>(PyArray_DATA(array));
        zentrim::without_gil([&] {
            for (std::size_t i = 0; i < n; ++i)
                kinds[i] = static_cast<uint8_t>(read(numbers[i], i) ? Number::Read : Number::None);
        });
        return;
    }
    auto* const* objects = static_cast<PyObject* const*>(PyArray_DATA(array));
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* cell = objects[i];
        // Only the host's own floats: a subclass may subtract or convert otherwise.
        if (cell == nullptr || !PyFloat_CheckExact(cell)) {
            kinds[i] = static_cast<uint8_t>(Number::Other);
            continue;
        }
        kinds[i] = static_cast<uint8_t>(read(PyFloat_AS_DOUBLE(cell), i) ? Number::Read : Number::None);
    }
}

// (days, kinds) of a one-dimensional float64 or object array's floats read
// as day numbers: midnight of day 1 moved by the float less one, in days.
// None for another array.
py::object read_float_days(const py::object& values) {
    PyArrayObject* array = float_column(values);
    if (array == nullptr) return py::none();
    const auto n = static_cast<py::ssize_t>(PyArray_DIM(array, 0));
    TextDays days(n);
    TextKinds kinds(n);
    int64_t* day_out = days.mutable_data();
    std::fill(day_out, day_out + n, 1);
    read_floats(array, kinds.mutable_data(), [&](double value, std::size_t i) {
        int64_t day = 1;
        const bool read = zentrim::date_numbers::day_after(value - 1.0, day);
        day_out[i] = read ? day : 1;
        return read;
    });
    return py::make_tuple(days, kinds);
}

// (days, seconds, microseconds, kinds) of a one-dimensional float64 or
// object array's floats read as POSIX timestamps at UTC. None for another
// array.
py::object read_float_timestamps(const py::object& values) {
    PyArrayObject* array = float_column(values);
    if (array == nullptr) return py::none();
    const auto n = static_cast<py::ssize_t>(PyArray_DIM(array, 0));
    TextDays days(n);
    TextSeconds seconds(n);
    TextSeconds microseconds(n);
    TextKinds kinds(n);
    int64_t* day_out = days.mutable_data();
    int32_t* second_out = seconds.mutable_data();
    int32_t* micro_out = microseconds.mutable_data();
    std::fill(day_out, day_out + n, 1);
    std::fill(second_out, second_out + n, 0);
    std::fill(micro_out, micro_out + n, 0);
    read_floats(array, kinds.mutable_data(), [&](double value, std::size_t i) {
        int64_t whole = 0;
        int32_t micro = 0;
        const bool read = zentrim::date_numbers::timestamp_parts(value, whole, micro);
        const int64_t second_of_day =
            read ? (whole % dtext::kSecondsPerDay + dtext::kSecondsPerDay) % dtext::kSecondsPerDay : 0;
        day_out[i] = read ? (whole - second_of_day) / dtext::kSecondsPerDay + kEpochDay : 1;
        second_out[i] = static_cast<int32_t>(second_of_day);
        micro_out[i] = read ? micro : 0;
        return read;
    });
    return py::make_tuple(days, seconds, microseconds, kinds);
}

}  // namespace

void register_date_text(py::module_ m) {
    m.doc() = "Date texts of the layouts callers ask for most, read and written in one pass.";
    m.def("layout_width", &layout_width, py::arg("format"), py::arg("reading"),
          "Characters of every text of format's layout, or None when format is no layout (with reading, no "
          "layout read here).");
    m.def("read_texts", &read_texts, py::arg("values"), py::arg("format"),
          "(days, seconds, cells) of a one-dimensional unicode or object array read in format's layout; cells "
          "0 read, 1 None, 2 anything else. None for another array or format.");
    m.def("read_cast", &read_cast, py::arg("values"),
          "(days, seconds, kinds) of a one-dimensional unicode or object array as the date cast reads its texts: "
          "kind 1 a day, 2 a day and a time, 0 a cell for the date service. None for another array.");
    m.def("read_whole_numbers", &read_whole_numbers, py::arg("values"), py::arg("low"), py::arg("high"),
          "(numbers, taken) of a one-dimensional object array: the host's integers and whole floats from low to "
          "high as int64, and which cells they are. None for another array.");
    m.def("read_float_days", &read_float_days, py::arg("values"),
          "(days, kinds) of a one-dimensional float64 or object array read as ordinal day numbers: kind 1 read, "
          "0 none (the host refuses it), 2 a cell that is no float of the host's. None for another array.");
    m.def("read_float_timestamps", &read_float_timestamps, py::arg("values"),
          "(days, seconds, microseconds, kinds) of a one-dimensional float64 or object array read as POSIX "
          "timestamps at UTC, kinds as read_float_days gives them. None for another array.");
    register_date_values(m);
}

}  // namespace zentrim::functions_kernels
