// The numbers of an object column (or a list) of host floats and none, read
// by the input check's walk as it copies the column (by the list's walk as it
// makes the list's array), handed to the first number reader of the copy: at a million cells a second walk over the cells, long out of the
// cache, costs more than the function itself.

#include <cstring>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/borders/flat_lists.hpp"

namespace zentrim::expression_native::borders {

namespace {

// A reading, each object held so that an address stays its object's while
// noted. Plain pointers: a thread's end frees the list without touching Python.
struct NumberReading {
    PyObject* copy;
    PyObject* cells;  // the cells read, held: none of them can be freed and another made at its address
    PyObject* numbers;
};

thread_local std::vector<NumberReading> t_readings;

void drop(const NumberReading& reading) {
    Py_DECREF(reading.copy);
    Py_DECREF(reading.cells);
    Py_DECREF(reading.numbers);
}

// Whether every cell of `copy` is still the very object read into `cells`.
// Compared with what was read, not with the caller's column: code that
// rewrites both alike would pass that.
bool same_cells(PyArrayObject* copy, PyArrayObject* cells) {
    const npy_intp count = PyArray_DIM(cells, 0);
    if (PyArray_NDIM(copy) != 1 || PyArray_DIM(copy, 0) != count || PyArray_TYPE(copy) != NPY_OBJECT) return false;
    if (PyArray_IS_C_CONTIGUOUS(copy)) {
        return std::memcmp(PyArray_DATA(copy), PyArray_DATA(cells), static_cast<std::size_t>(count) * sizeof(void*)) ==
               0;
    }
    for (npy_intp i = 0; i < count; ++i) {
        if (object_cell_at(copy, i) != object_cell_at(cells, i)) return false;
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
    // numpy starts an object array's cells empty, so that dropping one read halfway is sound.
    read_.cells = steal_or_throw(PyArray_SimpleNew(1, &length, NPY_OBJECT));
    numbers_ = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(read_.numbers.ptr())));
    cells_ = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(read_.cells.ptr())));
    count_ = count;
}

void NumberCells::drop_reading() {
    read_ = NumbersRead{};
    numbers_ = nullptr;
    cells_ = nullptr;
}

void note_number_reading(PyObject* copy, NumbersRead read) {
    t_readings.push_back({Py_NewRef(copy), read.cells.release().ptr(), read.numbers.release().ptr()});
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
        py::object cells = python::steal(reading.cells);
        py::object copy = python::steal(reading.copy);
        const bool same =
            same_cells(reinterpret_cast<PyArrayObject*>(copy.ptr()), reinterpret_cast<PyArrayObject*>(cells.ptr()));
        return same ? std::move(numbers) : py::none();
    }
    return py::none();
}

}  // namespace zentrim::expression_native::borders
