// A caller's list of texts handed to the formula as an object array of the
// caller's own text objects, where no call of the formula can tell it from
// numpy's fixed-width array of the list (the base module's verdict): that
// array holds every text as wide as the longest, about ten times the bytes
// of an object array of the same texts, and costs a copy of every character.

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/program/given_data.hpp"

namespace zentrim::expression_native::borders {

namespace {

// numpy's text array drops a text's trailing NULs, an object array keeps
// them: a list holding such a text keeps numpy's array.
bool handed_as_it_is(PyObject* item) {
    if (!PyUnicode_CheckExact(item)) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(item);
    return length == 0 || PyUnicode_READ_CHAR(item, length - 1) != 0;
}

// The bytes of numpy's text array of a list from which it is worth
// sparing: below them, making that array costs less than asking whether the
// formula may go without it.
constexpr unsigned long long kObjectsFrom = 1 << 16;

// A list or tuple opening with a text, whose numpy text array (its cells
// times its longest text, four bytes a character) would reach kObjectsFrom.
bool text_list(PyObject* value) {
    if (!PyList_CheckExact(value) && !PyTuple_CheckExact(value)) return false;
    const auto count = static_cast<unsigned long long>(PySequence_Fast_GET_SIZE(value));
    PyObject* const* items = PySequence_Fast_ITEMS(value);
    if (count == 0 || !PyUnicode_CheckExact(items[0])) return false;
    const auto reaches = [count](unsigned long long longest) {
        unsigned long long cells = 0;
        return __builtin_mul_overflow(count, longest, &cells) || cells >= kObjectsFrom / sizeof(Py_UCS4);
    };
    unsigned long long longest = 1;
    for (unsigned long long i = 0; i < count && !reaches(longest); ++i) {
        if (!PyUnicode_CheckExact(items[i])) continue;
        const auto length = static_cast<unsigned long long>(PyUnicode_GET_LENGTH(items[i]));
        longest = length > longest ? length : longest;
    }
    return reaches(longest);
}

}  // namespace

bool any_text_list(const py::dict& inputs) { return any_of(inputs, text_list); }

py::object caller_text_objects(py::handle value) {
    PyObject* sequence = value.ptr();
    if (!text_list(sequence)) return py::object();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    // Made before the cells are read: making it may run the collector, and
    // with it code that changes the caller's list. Nothing after it runs
    // Python code (exact texts are read without it).
    npy_intp dims[1] = {static_cast<npy_intp>(count)};
    py::object out = steal_or_throw(PyArray_SimpleNew(1, dims, NPY_OBJECT));
    if (PySequence_Fast_GET_SIZE(sequence) != count) return py::object();
    PyObject* const* items = PySequence_Fast_ITEMS(sequence);
    unsigned long long longest = 1;
    unsigned long long given = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!handed_as_it_is(items[i])) return py::object();
        const auto length = static_cast<unsigned long long>(PyUnicode_GET_LENGTH(items[i]));
        longest = length > longest ? length : longest;
        given += length;
    }
    // The caller's own objects: a list answer may then hold them where
    // numpy's array would have made equal new texts, which only identity
    // tells, and a text's identity is no part of its value.
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (Py_ssize_t i = 0; i < count; ++i) Py_XSETREF(slots[i], Py_NewRef(items[i]));
    // Measured as the array the list would otherwise become (its cells
    // times the longest text, or the characters of texts too uneven for
    // one text array), so that what the evaluation may make stays the same.
    const auto cells = static_cast<unsigned long long>(count);
    unsigned long long held = given;
    if (settings::fits_fixed_width(cells, longest, given)) held = cells * longest;
    expression_native::note_held_data(out.ptr(), held);
    return out;
}

}  // namespace zentrim::expression_native::borders
