// Result lists made straight from the cells of flat numpy arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zentrim::expression_native::borders {

namespace py = pybind11;

// Cell `i` of a one-dimensional object array, read afresh each time.
py::object object_cell(const py::array& array, Py_ssize_t i);
// A list of `count` Nones.
py::list nones(Py_ssize_t count);
// The result list of a one-dimensional array of native byte order into
// `result`; false when the element type has no loop of its own.
bool convert_flat(const py::array& array, py::object& result);

}  // namespace zentrim::expression_native::borders
