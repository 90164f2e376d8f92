// Bindings of the date-text kernels that make results: day numbers and
// seconds of the day written as texts of a layout, or made into the date
// service's values.

#include <datetime.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "functions_kernels/date_text_cells.hpp"
#include "kernels/civil.hpp"
#include "kernels/date_text.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {

namespace {

namespace cal = zentrim::calendar;
namespace dtext = zentrim::date_text;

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
            const dtext::Layout& layout = layouts[k[i]];
            // A layout of names is as wide as the names its days are given.
            width = std::max(width, layout.width == layout.min_width ? layout.width : dtext::text_width(layout, d[i]));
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
                const std::size_t written =
                    dtext::write(layout, d[i], k[i] == static_cast<uint8_t>(Kind::Moment) ? s[i] : 0, cell);
                for (std::size_t j = written; j < step; ++j) cell[j] = 0;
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
        const std::size_t written =
            dtext::write(layout, d[i], k[i] == static_cast<uint8_t>(Kind::Moment) ? s[i] : 0, chars.data());
        // Layouts are ASCII: one byte a character.
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(written), 127);
        if (text == nullptr) throw py::error_already_set();
        Py_UCS1* bytes = PyUnicode_1BYTE_DATA(text);
        for (std::size_t j = 0; j < written; ++j) bytes[j] = static_cast<Py_UCS1>(chars[j]);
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
                       const py::object& date_type, const py::object& moment_type, const py::object& zone,
                       const py::object& microseconds) {
    check_text_cells(days, seconds, kinds);
    const int32_t* us = nullptr;
    TextSeconds micro_cells;
    if (!microseconds.is_none()) {
        micro_cells = microseconds.cast<TextSeconds>();
        if (micro_cells.ndim() != 1 || micro_cells.size() != days.size())
            raise_error(PyExc_ValueError, "microseconds must be one-dimensional and as long as days");
        us = micro_cells.data();
        for (py::ssize_t i = 0; i < days.size(); ++i) {
            if (us[i] < 0 || us[i] > 999999)
                raise_error(PyExc_ValueError, "microsecond out of range: " + std::to_string(us[i]));
        }
    }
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
            PyObject* value =
                PyDateTimeAPI->DateTime_FromDateAndTime(c.year, c.month, c.day, s[i] / 3600, s[i] / 60 % 60, s[i] % 60,
                                                        us != nullptr ? us[i] : 0, zone.ptr(), moment_class);
            if (value == nullptr) throw py::error_already_set();
            Py_XSETREF(target[i], value);
            continue;
        }
        // A key for a day alone and one for each second of it never meet.
        const int32_t micro = us != nullptr ? us[i] : 0;
        const int64_t key = moment ? (d[i] * dtext::kSecondsPerDay + s[i]) * 1000000 + micro : -d[i];
        auto known = made.find(key);
        if (known == made.end()) {
            py::object value = !moment ? date_type(c.year, c.month, c.day)
                               : micro != 0
                                   ? moment_type(c.year, c.month, c.day, s[i] / 3600, s[i] / 60 % 60, s[i] % 60, micro)
                                   : moment_type(c.year, c.month, c.day, s[i] / 3600, s[i] / 60 % 60, s[i] % 60);
            known = made.emplace(key, std::move(value)).first;
        }
        PyObject* value = known->second.ptr();
        Py_INCREF(value);
        Py_XSETREF(target[i], value);
    }
    return out;
}

}  // namespace

void register_date_values(py::module_& m) {
    m.def("write_texts", &write_texts, py::arg("days"), py::arg("seconds"), py::arg("kinds"), py::arg("day_format"),
          py::arg("moment_format"),
          "The texts of days (kind 1) and moments (kind 2): a unicode array, or an object array with None for "
          "kind 0.");
    m.def("make_values", &make_values, py::arg("days"), py::arg("seconds"), py::arg("kinds"), py::arg("date_type"),
          py::arg("moment_type"), py::arg("zone") = py::none(), py::arg("microseconds") = py::none(),
          "A new object array of date_type days and moment_type moments (made at zone with no call of "
          "moment_type when a zone is given), None for kind 0; moments at their microseconds where given.");
}

}  // namespace zentrim::functions_kernels
