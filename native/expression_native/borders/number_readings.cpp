// The numbers of an object column (or a list) of host floats and none, read
// by the input check's walk as it copies the column (by the list's walk as it
// makes the list's array), handed to the first number reader of the copy: at a million cells a second walk over the cells, long out of the
// cache, costs more than the function itself.

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/borders/flat_lists.hpp"

namespace zentrim::expression_native::borders {

namespace {

// A reading and the copy it was read from. Plain pointers: a thread's end
// frees the list without touching Python.
struct NumberReading {
    PyObject* copy;
    PyObject* numbers;
};

thread_local std::vector<NumberReading> t_readings;

void drop(const NumberReading& reading) {
    Py_DECREF(reading.copy);
    Py_DECREF(reading.numbers);
}

// Whether every cell of `copy` still reads as `numbers` reads it: a host
// float of the same bits, or none where the reading holds the very
// not-a-number a none is read as. Its values are compared, not its objects:
// code that rewrote the copy (and the caller's column alike) with other
// cells, even at the addresses of the old ones, is seen by what they hold.
bool same_values(PyArrayObject* copy, PyArrayObject* numbers) {
    const npy_intp count = PyArray_DIM(numbers, 0);
    if (PyArray_NDIM(copy) != 1 || PyArray_DIM(copy, 0) != count || PyArray_TYPE(copy) != NPY_OBJECT) return false;
    const auto* read = static_cast<const double*>(PyArray_DATA(numbers));
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = object_cell_at(copy, i);
        double held = 0.0;
        if (cell == Py_None) {
            held = none;
        } else if (cell != nullptr && PyFloat_CheckExact(cell)) {
            held = PyFloat_AS_DOUBLE(cell);
        } else {
            return false;
        }
        if (std::memcmp(&held, read + i, sizeof(double)) != 0) return false;
    }
    return true;
}

}  // namespace

NumberCells::NumberCells(PyObject* first, Py_ssize_t count) {
    if (first == nullptr || count <= 0 || !(PyFloat_CheckExact(first) || first == Py_None)) return;
    // Made only for a column that opens with a float or none: a text column
    // pays nothing.
    npy_intp length = count;
    read_.numbers = steal_or_throw(PyArray_SimpleNew(1, &length, NPY_DOUBLE));
    numbers_ = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(read_.numbers.ptr())));
    count_ = count;
}

void NumberCells::drop_reading() {
    read_ = NumbersRead{};
    numbers_ = nullptr;
}

void note_number_reading(PyObject* copy, NumbersRead read) {
    t_readings.push_back({Py_NewRef(copy), read.numbers.release().ptr()});
}

void forget_number_readings() {
    // Taken out first: dropping an array may run code that notes again.
    std::vector<NumberReading> noted;
    noted.swap(t_readings);
    for (const NumberReading& reading : noted) drop(reading);
}

py::object take_number_reading(py::handle value) {
    for (auto it = t_readings.begin(); it != t_readings.end(); ++it) {
        if (it->copy != value.ptr()) continue;
        const NumberReading reading = *it;
        // Taken once: the reader's caller owns its numbers and may write them.
        t_readings.erase(it);
        py::object numbers = python::steal(reading.numbers);
        py::object copy = python::steal(reading.copy);
        const bool same =
            same_values(reinterpret_cast<PyArrayObject*>(copy.ptr()), reinterpret_cast<PyArrayObject*>(numbers.ptr()));
        return same ? std::move(numbers) : py::none();
    }
    return py::none();
}

}  // namespace zentrim::expression_native::borders
