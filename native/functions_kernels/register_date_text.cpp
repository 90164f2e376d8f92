// Bindings of the date-text kernels: a column of texts read in a fixed layout
// into day numbers and seconds of the day, day numbers written as texts of a
// layout, and day numbers made into the date service's values. The date
// functions hand every cell these do not settle to the date service, one at a
// time, in order.
#include <datetime.h>
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/civil.hpp"
#include "kernels/date_text.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {

namespace {

namespace cal = zentrim::calendar;
namespace dtext = zentrim::date_text;

// No layout of the kit's callers runs past a few dozen pieces; a longer
// format is written and read by the host, which weighs it.
constexpr std::size_t kMostPieces = 64;

// What a cell of a column read in a layout is.
enum class Cell : uint8_t {
    Read = 0,   // a text of the layout: its day and second are set
    None = 1,   // None itself
    Other = 2,  // anything else: the date service's to answer
};

// What a cell of a result is made of.
enum class Kind : uint8_t {
    Empty = 0,   // None, or a cell the caller fills
    Day = 1,     // the day alone
    Moment = 2,  // the day and the second of the day
};

bool text_layout_of(const py::handle& format, dtext::Layout& out) {
    if (!PyUnicode_CheckExact(format.ptr())) return false;
    const Py_ssize_t length = PyUnicode_GetLength(format.ptr());
    if (length < 0) throw py::error_already_set();
    if (static_cast<std::size_t>(length) > 2 * kMostPieces) return false;
    std::vector<uint32_t> chars(static_cast<std::size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) chars[static_cast<std::size_t>(i)] = PyUnicode_READ_CHAR(format.ptr(), i);
    return dtext::parse_layout(chars.data(), chars.size(), kMostPieces, out);
}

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

using TextDays = py::array_t<int64_t, py::array::c_style>;
using TextSeconds = py::array_t<int32_t, py::array::c_style>;
using TextKinds = py::array_t<uint8_t, py::array::c_style>;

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

void check_text_cells(const TextDays& days, const TextSeconds& seconds, const TextKinds& kinds) {
    if (days.ndim() != 1 || seconds.ndim() != 1 || kinds.ndim() != 1 || days.size() != seconds.size() ||
        days.size() != kinds.size()) {
        raise_error(PyExc_ValueError, "days, seconds and kinds must be one-dimensional and of one length");
    }
    const int64_t* d = days.data();
    const int32_t* s = seconds.data();
    const uint8_t* k = kinds.data();
    for (py::ssize_t i = 0; i < days.size(); ++i) {
        if (k[i] > static_cast<uint8_t>(Kind::Moment))
            raise_error(PyExc_ValueError, "unknown kind: " + std::to_string(k[i]));
        if (k[i] == static_cast<uint8_t>(Kind::Empty)) continue;
        if (!cal::valid_ordinal(d[i]))
            raise_error(PyExc_ValueError, "day number out of range: " + std::to_string(d[i]));
        if (s[i] < 0 || s[i] >= dtext::kSecondsPerDay)
            raise_error(PyExc_ValueError, "second of the day out of range: " + std::to_string(s[i]));
    }
}

// A new one-dimensional object array of `n` Nones.
py::object none_column(std::size_t n) {
    const npy_intp dims[1] = {static_cast<npy_intp>(n)};
    py::object out = steal_or_throw(PyArray_SimpleNew(1, const_cast<npy_intp*>(dims), NPY_OBJECT));
    auto** target = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (std::size_t i = 0; i < n; ++i) {
        Py_INCREF(Py_None);
        target[i] = Py_None;
    }
    return out;
}

// The texts of the cells: a day in the layout of `day_format`, a moment in
// that of `moment_format`. A unicode array as wide as the widest text when no
// cell is empty, else an object array with None in the empty cells. None when
// a format is no layout.
py::object write_texts(const TextDays& days, const TextSeconds& seconds, const TextKinds& kinds,
                       const py::object& day_format, const py::object& moment_format) {
    check_text_cells(days, seconds, kinds);
    dtext::Layout layouts[3];
    if (!text_layout_of(day_format, layouts[1]) || !text_layout_of(moment_format, layouts[2])) return py::none();
    const auto n = static_cast<std::size_t>(days.size());
    const int64_t* d = days.data();
    const int32_t* s = seconds.data();
    const uint8_t* k = kinds.data();
    bool empty = false;
    std::size_t width = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (k[i] == 0) {
            empty = true;
        } else {
            width = std::max(width, layouts[k[i]].width);
        }
    }
    if (!empty) {
        // As numpy makes it of the texts: one code point wide at the least.
        const npy_intp dims[1] = {static_cast<npy_intp>(n)};
        py::object out =
            steal_or_throw(PyArray_New(&PyArray_Type, 1, const_cast<npy_intp*>(dims), NPY_UNICODE, nullptr, nullptr,
                                       static_cast<int>(std::max<std::size_t>(width, 1) * 4), 0, nullptr));
        auto* target = static_cast<uint32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        const std::size_t step = std::max<std::size_t>(width, 1);
        zentrim::without_gil([&] {
            for (std::size_t i = 0; i < n; ++i) {
                uint32_t* cell = target + i * step;
                const dtext::Layout& layout = layouts[k[i]];
                // A day alone is written at its midnight, as a date's time fields read.
                dtext::write(layout, d[i], k[i] == static_cast<uint8_t>(Kind::Moment) ? s[i] : 0, cell);
                for (std::size_t j = layout.width; j < step; ++j) cell[j] = 0;
            }
        });
        return out;
    }
    py::object out = none_column(n);
    auto** target = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    std::vector<uint32_t> chars(std::max(layouts[1].width, layouts[2].width));
    for (std::size_t i = 0; i < n; ++i) {
        if (k[i] == 0) continue;
        const dtext::Layout& layout = layouts[k[i]];
        dtext::write(layout, d[i], k[i] == static_cast<uint8_t>(Kind::Moment) ? s[i] : 0, chars.data());
        // Layouts are ASCII: one byte a character.
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(layout.width), 127);
        if (text == nullptr) throw py::error_already_set();
        Py_UCS1* bytes = PyUnicode_1BYTE_DATA(text);
        for (std::size_t j = 0; j < layout.width; ++j) bytes[j] = static_cast<Py_UCS1>(chars[j]);
        Py_XSETREF(target[i], text);
    }
    return out;
}

// The cells as values of the date service: a day as date_type(year, month,
// day), a moment as moment_type(year, month, day, hour, minute, second), an
// empty cell None, in a new object array. Cells of one day share the one value
// made for it: the values are immutable. With a `zone`, the moments are made
// as the host's date-and-time constructor makes them for a class of its own at
// that zone, no call of moment_type: the caller vouches that moment_type
// makes them so.
py::object make_values(const TextDays& days, const TextSeconds& seconds, const TextKinds& kinds,
                       const py::object& date_type, const py::object& moment_type, const py::object& zone) {
    check_text_cells(days, seconds, kinds);
    if (!PyType_Check(date_type.ptr()) || !PyType_Check(moment_type.ptr()))
        raise_error(PyExc_TypeError, "date_type and moment_type must be classes");
    const bool direct = !zone.is_none();
    if (direct) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw py::error_already_set();
        if (!PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(moment_type.ptr()), PyDateTimeAPI->DateTimeType) ||
            !PyTZInfo_Check(zone.ptr())) {
            raise_error(PyExc_TypeError, "with a zone, moment_type must be a date-and-time class and zone a tzinfo");
        }
    }
    const auto n = static_cast<std::size_t>(days.size());
    const int64_t* d = days.data();
    const int32_t* s = seconds.data();
    const uint8_t* k = kinds.data();
    py::object out = none_column(n);
    auto** target = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    auto* moment_class = reinterpret_cast<PyTypeObject*>(moment_type.ptr());
    std::unordered_map<int64_t, py::object> made;
    for (std::size_t i = 0; i < n; ++i) {
        if (k[i] == 0) continue;
        const bool moment = k[i] == static_cast<uint8_t>(Kind::Moment);
        const cal::Civil c = moment || made.find(-d[i]) == made.end() ? cal::civil_from_ordinal(d[i]) : cal::Civil{};
        if (moment && direct) {
            PyObject* value = PyDateTimeAPI->DateTime_FromDateAndTime(
                c.year, c.month, c.day, s[i] / 3600, s[i] / 60 % 60, s[i] % 60, 0, zone.ptr(), moment_class);
            if (value == nullptr) throw py::error_already_set();
            Py_XSETREF(target[i], value);
            continue;
        }
        // A key for a day alone and one for each second of it never meet.
        const int64_t key = moment ? d[i] * dtext::kSecondsPerDay + s[i] : -d[i];
        auto known = made.find(key);
        if (known == made.end()) {
            py::object value = moment ? moment_type(c.year, c.month, c.day, s[i] / 3600, s[i] / 60 % 60, s[i] % 60)
                                      : date_type(c.year, c.month, c.day);
            known = made.emplace(key, std::move(value)).first;
        }
        PyObject* value = known->second.ptr();
        Py_INCREF(value);
        Py_XSETREF(target[i], value);
    }
    return out;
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
    m.def("write_texts", &write_texts, py::arg("days"), py::arg("seconds"), py::arg("kinds"), py::arg("day_format"),
          py::arg("moment_format"),
          "The texts of days (kind 1) and moments (kind 2): a unicode array, or an object array with None for "
          "kind 0.");
    m.def("make_values", &make_values, py::arg("days"), py::arg("seconds"), py::arg("kinds"), py::arg("date_type"),
          py::arg("moment_type"), py::arg("zone") = py::none(),
          "A new object array of date_type days and moment_type moments (made at zone with no call of "
          "moment_type when a zone is given), None for kind 0.");
}

}  // namespace zentrim::functions_kernels
