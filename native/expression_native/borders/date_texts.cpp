// The kit's date texts at the result border: "YYYYMMDD" for a Date and
// "YYYYMMDD HH:MM:SS" for a DateTime, as their `strftime()` writes them, read
// from the cells' fields.

#include "expression_native/borders/date_texts.hpp"

#include <datetime.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/unreplaced.hpp"
#include "kernels/date.hpp"

namespace zentrim::expression_native::borders {

namespace {

struct DateClass {
    py::object type;
    py::object strftime;  // as looked up on the class
    py::object defaults;  // its __defaults__
};

struct DateConversion {
    DateClass day;
    DateClass moment;
    py::object globals;
    std::vector<std::pair<py::object, py::object>> names;  // name, object as bound
};

zentrim::Bound<DateConversion> bound_conversion("the date texts are not bound");

DateClass date_class(py::handle type) {
    py::object strftime = python::attribute(type, python::interned<"strftime">());
    return {python::borrow(type), strftime, python::attribute(strftime, python::interned<"__defaults__">())};
}

bool class_stands(const DateClass& c) {
    py::object strftime = python::attribute_or_none(c.type.ptr(), python::interned<"strftime">().ptr());
    if (strftime.ptr() != c.strftime.ptr()) return false;
    py::object defaults = python::attribute_or_none(strftime.ptr(), python::interned<"__defaults__">().ptr());
    return truth(steal_or_throw(PyObject_RichCompare(defaults.ptr(), c.defaults.ptr(), Py_EQ)));
}

bool conversion_stands() {
    const DateConversion* c = bound_conversion.find();
    if (c == nullptr || !class_stands(c->day) || !class_stands(c->moment)) return false;
    for (const auto& [name, original] : c->names) {
        if (!unreplaced::global(c->globals.ptr(), name.ptr(), original.ptr())) return false;
    }
    return true;
}

}  // namespace

void bind_date_texts(py::handle classes, py::handle globals, py::handle names) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    auto* fresh = new DateConversion{
        date_class(classes[py::int_(0)]), date_class(classes[py::int_(1)]), python::borrow(globals), {}};
    for (py::handle name : names) {
        py::object key = python::intern_name(python::borrow(name));
        PyObject* original = PyDict_GetItemWithError(globals.ptr(), key.ptr());
        if (original == nullptr) {
            throw_if_error();
            raise_error(PyExc_KeyError, key);
        }
        fresh->names.emplace_back(key, python::borrow(original));
    }
    bound_conversion.publish(fresh);
}

PyObject* DateTexts::remembered(std::uint64_t key, const Fields& fields, bool with_time) {
    if (texts_.empty()) {
        keys_.assign(kSlots, 0);
        texts_.resize(kSlots);
    }
    const std::size_t slot = (key * 0x9E3779B97F4A7C15ULL) >> 52;  // the top 12 bits: kSlots slots
    if (keys_[slot] != key || !texts_[slot]) {
        char chars[dates::kDateTextLength + dates::kTimeTextLength];
        std::size_t length = dates::kDateTextLength;
        if (!dates::write_date_text(fields.year, fields.month, fields.day, chars)) return nullptr;
        if (with_time) {
            if (!dates::write_time_text(fields.hour, fields.minute, fields.second, chars + length)) return nullptr;
            length += dates::kTimeTextLength;
        }
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
        if (text == nullptr) throw py::error_already_set();
        std::copy_n(chars, length, PyUnicode_1BYTE_DATA(text));
        texts_[slot] = python::steal(text);
        keys_[slot] = key;
    }
    return Py_NewRef(texts_[slot].ptr());
}

PyObject* DateTexts::text_of(PyObject* cell) {
    const DateConversion* c = bound_conversion.find();
    if (c == nullptr) return nullptr;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(cell));
    const bool day = type == c->day.type.ptr();
    if (!day && type != c->moment.type.ptr()) return nullptr;
    if (!known_) {
        standing_ = conversion_stands();
        known_ = true;
    }
    if (!standing_ || !PyDate_Check(cell)) return nullptr;
    Fields fields{PyDateTime_GET_YEAR(cell), PyDateTime_GET_MONTH(cell), PyDateTime_GET_DAY(cell), 0, 0, 0};
    // The fields packed whole, each in its own bits (the day in 6, the month
    // in 6, the year above them, the time's three fields in 6 each below the
    // day's), the lowest bit telling a day from a day and time: never 0, the
    // key of an empty slot.
    const auto bits = [](int field, int shift) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(field) & 0x3FFFFU) << shift;
    };
    std::uint64_t key = (bits(fields.year, 12) | bits(fields.month, 6) | bits(fields.day, 0)) << 1;
    if (day) return remembered(key | 1, fields, false);
    if (!PyDateTime_Check(cell)) return nullptr;
    fields.hour = PyDateTime_DATE_GET_HOUR(cell);
    fields.minute = PyDateTime_DATE_GET_MINUTE(cell);
    fields.second = PyDateTime_DATE_GET_SECOND(cell);
    key = key << 18 | (bits(fields.hour, 12) | bits(fields.minute, 6) | bits(fields.second, 0)) << 1;
    return remembered(key, fields, true);
}

}  // namespace zentrim::expression_native::borders
