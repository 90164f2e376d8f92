// Reads a column of Python floats, integers and None into doubles (or 64-bit
// integers) natively, giving what pandas' numeric coercion gives, and leaves
// every other column to pandas.
#include "functions_native/lifting/number_cells.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "functions_native/lifting/lifting.hpp"

namespace py = pybind11;

namespace zentrim::functions_native {

namespace {

// What the cells hold, gathered in one pass.
struct Kinds {
    bool none = false;
    bool floats = false;
    bool ints = false;
    // Every integer lies in int64's range.
    bool ints_fit = true;
    // Every float is a whole number within int64's range (so numpy casts it to
    // that integer, and the integer compares equal to it).
    bool floats_whole = true;
};

// 2**63, exact in doubles.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool whole_in_int64(double number) {
    return number >= -kTwoTo63 && number < kTwoTo63 && number == static_cast<double>(static_cast<std::int64_t>(number));
}

// A cell, with an empty slot (which an array made in C may hold) read as
// None, as numpy and pandas read it.
PyObject* cell_at(char* data, npy_intp stride, npy_intp i) {
    PyObject* cell = *reinterpret_cast<PyObject**>(data + i * stride);
    return cell == nullptr ? Py_None : cell;
}

// A Python float, or numpy's float64, which is one (pandas reads both as the float they hold).
bool is_double(PyObject* cell) { return PyFloat_CheckExact(cell) || Py_TYPE(cell) == &PyDoubleArrType_Type; }

// False where a cell is of another kind.
bool gather(char* data, npy_intp stride, npy_intp count, Kinds& kinds) {
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = cell_at(data, stride, i);
        if (cell == Py_None) {
            kinds.none = true;
        } else if (is_double(cell)) {
            kinds.floats = true;
            if (kinds.floats_whole) kinds.floats_whole = whole_in_int64(PyFloat_AS_DOUBLE(cell));
        } else if (PyLong_CheckExact(cell)) {
            kinds.ints = true;
            if (kinds.ints_fit) {
                int overflow = 0;
                (void)PyLong_AsLongLongAndOverflow(cell, &overflow);
                kinds.ints_fit = overflow == 0;
            }
        } else {
            return false;
        }
    }
    return true;
}

// pandas first tries a column that opens with an integer as int64 whole: it
// keeps that reading when every cell casts to int64 and compares equal to its
// cast.
py::object as_int64(char* data, npy_intp stride, npy_intp count) {
    py::object out = steal_or_throw(PyArray_SimpleNew(1, &count, NPY_INT64));
    auto* target = static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = cell_at(data, stride, i);
        if (is_double(cell)) {
            target[i] = static_cast<std::int64_t>(PyFloat_AS_DOUBLE(cell));
        } else {
            const long long number = PyLong_AsLongLong(cell);
            if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
            target[i] = number;
        }
    }
    return out;
}

// Otherwise a column with a float or a None is read in floats: None as numpy's
// not-a-number, an integer as its nearest double. An integer past the doubles'
// range is left to pandas, which raises its own error.
py::object as_doubles(char* data, npy_intp stride, npy_intp count) {
    py::object out = steal_or_throw(PyArray_SimpleNew(1, &count, NPY_DOUBLE));
    auto* target = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = cell_at(data, stride, i);
        if (cell == Py_None) {
            target[i] = std::numeric_limits<double>::quiet_NaN();
        } else if (is_double(cell)) {
            target[i] = PyFloat_AS_DOUBLE(cell);
        } else {
            const double number = PyLong_AsDouble(cell);
            if (number == -1.0 && PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
                PyErr_Clear();
                return py::object();
            }
            target[i] = number;
        }
    }
    return out;
}

}  // namespace

py::object read_number_cells(const py::handle& value) {
    if (!PyArray_CheckExact(value.ptr())) return py::object();
    auto* array = reinterpret_cast<PyArrayObject*>(value.ptr());
    if (PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1) return py::object();
    const npy_intp count = PyArray_DIM(array, 0);
    // pandas reads an empty column as int64 by a route of its own.
    if (count == 0) return py::object();
    // The input check may have read the column as it copied it.
    py::object noted = python::steal(PyObject_CallOneArg(lifting_bound().number_reading.ptr(), value.ptr()));
    if (!noted) throw py::error_already_set();
    if (!noted.is_none()) return noted;
    auto* data = static_cast<char*>(PyArray_DATA(array));
    const npy_intp stride = PyArray_STRIDE(array, 0);

    Kinds kinds;
    if (!gather(data, stride, count, kinds)) return py::object();
    const bool opens_with_int = PyLong_CheckExact(cell_at(data, stride, 0));
    if (opens_with_int && !kinds.none && kinds.ints_fit && kinds.floats_whole) return as_int64(data, stride, count);
    if (kinds.none || kinds.floats) return as_doubles(data, stride, count);
    // Integers alone, some past int64: pandas' unsigned and object readings.
    return py::object();
}

}  // namespace zentrim::functions_native
