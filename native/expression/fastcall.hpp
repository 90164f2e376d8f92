// Module functions called on every solve go through Python's vectorcall
// protocol directly (METH_FASTCALL), skipping pybind11's dispatch.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::fastcall {

// Sets Python's TypeError and returns false unless `given` is `expected`.
inline bool expect_arguments(const char* name, Py_ssize_t expected, Py_ssize_t given) {
    if (given == expected) return true;
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, expected, given);
    return false;
}

// The method-table slot of a METH_FASTCALL function.
inline PyCFunction slot(PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace zentrim::fastcall
