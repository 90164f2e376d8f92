// The fixed-width text arrays that the string bindings read in place, shared
// by register_string.cpp and register_string_chars.cpp.
#pragma once

#include <Python.h>

#include "common/numpy_api_table.hpp"

namespace zentrim::bindings::string_texts {

// numpy's own array type (no subclass) of "<U" cells in native byte order,
// aligned and C-contiguous: its cells are UCS4 code points, one row after
// another. Any other value takes the numpy route.
inline bool plain(PyObject* value) {
    if (!PyArray_CheckExact(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return PyArray_TYPE(array) == NPY_UNICODE && PyArray_ISNOTSWAPPED(array) && PyArray_ISALIGNED(array) &&
           PyArray_IS_C_CONTIGUOUS(array);
}

}  // namespace zentrim::bindings::string_texts
