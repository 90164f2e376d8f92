// The fixed-width text arrays that the string bindings read in place, and the
// host texts they read beside them, shared by register_string.cpp,
// register_string_concat.cpp, register_string_chars.cpp and
// register_string_patterns.cpp.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "common/plain_array.hpp"

namespace zentrim::functions_kernels::string_texts {

static_assert(sizeof(char32_t) == sizeof(Py_UCS4), "numpy's text cells are UCS4");

// numpy's own array type (no subclass) of "<U" cells in native byte order,
// aligned and C-contiguous: its cells are UCS4 code points, one row after
// another. Any other value takes the numpy route.
inline bool plain(PyObject* value) { return plain_array::plain_of(value, NPY_UNICODE); }

// A plain one-dimensional text array, whose cells the kernels can read in place.
inline bool plain_vector(PyObject* value) { return plain_array::plain_vector_of(value, NPY_UNICODE); }

// Code points per cell, and the first cell, of a plain text array.
inline std::size_t cell_width(PyObject* array) {
    return static_cast<std::size_t>(PyArray_ITEMSIZE(reinterpret_cast<PyArrayObject*>(array))) / sizeof(char32_t);
}
inline const char32_t* cells_of(PyObject* array) {
    return static_cast<const char32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
}

// The code points of a host text, appended to `buffer`; returns how many.
inline std::size_t append_text(std::u32string& buffer, PyObject* text) {
    const Py_ssize_t size = PyUnicode_GetLength(text);
    if (size < 0) throw pybind11::error_already_set();
    const std::size_t at = buffer.size();
    buffer.resize(at + static_cast<std::size_t>(size));
    if (size > 0 && PyUnicode_AsUCS4(text, reinterpret_cast<Py_UCS4*>(buffer.data() + at), size, 0) == nullptr) {
        throw pybind11::error_already_set();
    }
    return static_cast<std::size_t>(size);
}

inline std::u32string text_of(PyObject* text) {
    std::u32string buffer;
    append_text(buffer, text);
    return buffer;
}

}  // namespace zentrim::functions_kernels::string_texts
