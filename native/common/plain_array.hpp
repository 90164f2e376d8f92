// The one test of every binding before a kernel reads an array's cells in
// place: numpy's own array type (no subclass, whose methods could stand in
// for numpy's), cells in the machine's byte order, each at an address its
// type expects, one row after another. The element type and the number of
// dimensions are the caller's to check; any other array takes numpy's route.
#pragma once

#include <pybind11/pybind11.h>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"

namespace zentrim::plain_array {

// The cells read as C values: native byte order, aligned.
inline bool native_aligned(PyArrayObject* array) { return PyArray_ISNOTSWAPPED(array) && PyArray_ISALIGNED(array); }

// ... and one C-ordered block.
inline bool readable_block(PyArrayObject* array) { return native_aligned(array) && PyArray_IS_C_CONTIGUOUS(array); }

// `value` as a plain array, or null when it is none.
inline PyArrayObject* plain(PyObject* value) {
    if (!PyArray_CheckExact(value)) return nullptr;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return readable_block(array) ? array : nullptr;
}

// A plain array of `type_num` cells (numpy's type number, compared exactly).
inline bool plain_of(PyObject* value, int type_num) {
    PyArrayObject* array = plain(value);
    return array != nullptr && PyArray_TYPE(array) == type_num;
}

// A plain one-dimensional array of `type_num` cells.
inline bool plain_vector_of(PyObject* value, int type_num) {
    return plain_of(value, type_num) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(value)) == 1;
}

// A new C-ordered array of `type_num` cells shaped like `model`.
inline pybind11::object new_like(PyArrayObject* model, int type_num) {
    return steal_or_throw(PyArray_SimpleNew(PyArray_NDIM(model), PyArray_DIMS(model), type_num));
}

}  // namespace zentrim::plain_array
