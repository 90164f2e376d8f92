// Result lists made straight from the cells of flat numpy arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>

#include "common/numpy_api_table.hpp"

namespace zentrim::expression_native::borders {

namespace py = pybind11;

// Cell `i` of an object array along its first axis, borrowed (none for an
// empty cell), or null past that axis's end. The buffer and the axis are
// looked up afresh at every call: Python code run for the cell before may
// have resized the array.
inline PyObject* object_cell_at(PyArrayObject* array, npy_intp i) {
    if (PyArray_NDIM(array) < 1 || i >= PyArray_DIM(array, 0)) return nullptr;
    PyObject* cell = nullptr;
    std::memcpy(&cell, PyArray_BYTES(array) + i * PyArray_STRIDE(array, 0), sizeof(cell));
    return cell != nullptr ? cell : Py_None;
}

// The result list of a one-dimensional object array into `result` when
// every cell is its own plain value (a text, none, int or bool, and with
// `floats` the host's own float, none where not finite); false, the array
// as it was, otherwise. With `take` the cells move into the list.
bool plain_cells(PyArrayObject* array, bool take, bool floats, py::object& result);
// A list of `count` Nones.
py::list nones(Py_ssize_t count);
// The result list of a one-dimensional array of native byte order into
// `result`; false when the element type has no loop of its own. With
// `take`, an object array that is the result's alone may give its cells
// up to the list (it is left holding none where it did).
bool convert_flat(const py::array& array, py::object& result, bool take = false);

}  // namespace zentrim::expression_native::borders
