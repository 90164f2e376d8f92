// A caller's list or tuple of the host's own plain values made into the
// array numpy's constructor makes of it, in one walk that reads each cell's
// kind and a second that writes it: numpy's own inference reads every cell
// through its generic discovery first, which costs many times the copy.
// Anything the walk does not know (a numpy scalar, a subclass, an int past
// 64 bits, texts beside numbers, a nested list) is left to numpy.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"

namespace zentrim::expression_native::borders {

namespace {

// The kinds of cells a list holds, and what its texts measure.
struct ListKinds {
    bool none = false;
    bool text = false;
    bool floating = false;
    bool integer = false;
    bool boolean = false;
    unsigned long long longest = 0;
    unsigned long long given = 0;
};

// Reads every cell's kind; false at the first cell the walk leaves to numpy.
// Exact types only: their tests and readings run no Python code.
bool read_kinds(PyObject* const* items, Py_ssize_t count, ListKinds& kinds) {
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        PyTypeObject* type = Py_TYPE(item);
        if (type == &PyUnicode_Type) {
            const auto length = static_cast<unsigned long long>(PyUnicode_GET_LENGTH(item));
            kinds.longest = std::max(kinds.longest, length);
            kinds.given += length;
            kinds.text = true;
        } else if (item == Py_None) {
            kinds.none = true;
        } else if (type == &PyFloat_Type) {
            kinds.floating = true;
        } else if (type == &PyBool_Type) {
            kinds.boolean = true;
        } else if (type == &PyLong_Type) {
            // numpy makes an unsigned or float array of an int past 64 bits.
            int overflow = 0;
            (void)PyLong_AsLongLongAndOverflow(item, &overflow);
            if (overflow != 0) return false;
            kinds.integer = true;
        } else {
            return false;
        }
    }
    return true;
}

template <typename T, typename Read>
py::object filled(int type, PyObject* const* items, Py_ssize_t count, Read read) {
    npy_intp dims[1] = {static_cast<npy_intp>(count)};
    py::object out = steal_or_throw(PyArray_SimpleNew(1, dims, type));
    T* cells = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (Py_ssize_t i = 0; i < count; ++i) cells[i] = read(items[i]);
    return out;
}

// A cell of a list of ints and bools (no float among them), as an int64.
std::int64_t integer_of(PyObject* item) {
    if (item == Py_True) return 1;
    if (item == Py_False) return 0;
    // Within 64 bits: read_kinds has seen it.
    return static_cast<std::int64_t>(PyLong_AsLongLong(item));
}

// A cell of a list of numbers holding a float, as numpy's float64 reads it.
double float_of(PyObject* item) {
    if (PyFloat_CheckExact(item)) return PyFloat_AS_DOUBLE(item);
    if (item == Py_True) return 1.0;
    if (item == Py_False) return 0.0;
    // An int within 64 bits, rounded to the nearest double as numpy's cast does.
    return PyLong_AsDouble(item);
}

}  // namespace

py::object plain_list_array(py::handle value, NumbersRead* numbers) {
    PyObject* sequence = value.ptr();
    if (!PyList_CheckExact(sequence) && !PyTuple_CheckExact(sequence)) return py::object();
    // Nothing below runs Python code, so the list stays as it is read.
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    PyObject* const* items = PySequence_Fast_ITEMS(sequence);
    ListKinds kinds;
    // numpy's float array of an empty list is left to numpy.
    if (count == 0 || !read_kinds(items, count, kinds)) return py::object();
    if (kinds.none) {
        // A none among plain values: numpy's object array of the very cells.
        npy_intp dims[1] = {static_cast<npy_intp>(count)};
        py::object out = steal_or_throw(PyArray_SimpleNew(1, dims, NPY_OBJECT));
        auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        // Floats and none alone are read as numbers as they are copied.
        double* read = nullptr;
        if (numbers != nullptr && !kinds.text && !kinds.integer && !kinds.boolean) {
            numbers->numbers = steal_or_throw(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
            read = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(numbers->numbers.ptr())));
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            Py_XSETREF(slots[i], Py_NewRef(items[i]));
            if (read != nullptr) {
                read[i] = items[i] == Py_None ? std::numeric_limits<double>::quiet_NaN() : PyFloat_AS_DOUBLE(items[i]);
            }
        }
        return out;
    }
    if (kinds.text) {
        // Numbers beside texts are written as numpy writes them, and texts
        // too uneven for one array go to uneven_text_list.
        if (kinds.floating || kinds.integer || kinds.boolean) return py::object();
        const auto cells = static_cast<unsigned long long>(count);
        if (!settings::fits_fixed_width(cells, std::max<unsigned long long>(kinds.longest, 1), kinds.given)) {
            return py::object();
        }
        return text_array(items, static_cast<std::size_t>(count), kinds.longest);
    }
    if (kinds.floating) return filled<double>(NPY_DOUBLE, items, count, float_of);
    if (kinds.integer) return filled<std::int64_t>(NPY_INT64, items, count, integer_of);
    return filled<npy_bool>(NPY_BOOL, items, count, [](PyObject* item) -> npy_bool { return item == Py_True; });
}

py::object plain_list_answer(py::handle value) {
    PyObject* sequence = value.ptr();
    if (!PyList_CheckExact(sequence) && !PyTuple_CheckExact(sequence)) return py::object();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    if (count == 0) return py::object();
    // Made before the cells are read: making a list may run the collector,
    // and with it a finalizer or a callback that changes the caller's list.
    // Nothing after it runs Python code.
    py::list out(count);
    if (PySequence_Fast_GET_SIZE(sequence) != count) return py::object();
    PyObject* const* items = PySequence_Fast_ITEMS(sequence);
    ListKinds kinds;
    if (!read_kinds(items, count, kinds)) return py::object();
    const bool texts = kinds.text && !kinds.none;
    if (texts && (kinds.floating || kinds.integer || kinds.boolean)) return py::object();
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        PyObject* plain = nullptr;
        if (texts) {
            // A cell of numpy's text array (or of the object array of uneven
            // texts) reads without its trailing NULs.
            plain = settings::as_fixed_width_reads(item);
        } else if (kinds.none || (kinds.floating ? PyFloat_CheckExact(item) : !kinds.integer || !PyBool_Check(item))) {
            // The cell itself: an object array's cell, or a cell of numpy's
            // array of its own kind; a float that is not finite reads as none.
            plain = PyFloat_CheckExact(item) && !std::isfinite(PyFloat_AS_DOUBLE(item)) ? Py_NewRef(Py_None)
                                                                                        : Py_NewRef(item);
        } else if (kinds.floating) {
            plain = PyFloat_FromDouble(float_of(item));
        } else {
            plain = PyLong_FromLongLong(integer_of(item));
        }
        if (plain == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(out.ptr(), i, plain);
    }
    return out;
}

}  // namespace zentrim::expression_native::borders
