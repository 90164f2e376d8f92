// The fixed-width text arrays that the string bindings read in place, shared
// by register_string.cpp, register_string_chars.cpp and register_string_patterns.cpp.
#pragma once

#include <Python.h>

#include "common/plain_array.hpp"

namespace zentrim::functions_kernels::string_texts {

// numpy's own array type (no subclass) of "<U" cells in native byte order,
// aligned and C-contiguous: its cells are UCS4 code points, one row after
// another. Any other value takes the numpy route.
inline bool plain(PyObject* value) { return plain_array::plain_of(value, NPY_UNICODE); }

}  // namespace zentrim::functions_kernels::string_texts
