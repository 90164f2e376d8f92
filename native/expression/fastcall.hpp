// Module functions called on every solve go through Python's vectorcall
// protocol directly (METH_FASTCALL), skipping pybind11's dispatch; their
// bodies throw like any other binding, translated at this boundary.
#pragma once

#include <pybind11/pybind11.h>

#include "common/capi_checked.hpp"

namespace zentrim::fastcall {

// Throws Python's TypeError unless `given` is `expected`.
inline void expect_arguments(const char* name, Py_ssize_t expected, Py_ssize_t given) {
    if (given == expected) return;
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, expected, given);
    throw pybind11::error_already_set();
}

// The body of a fast function taking `Count` arguments, behind the boundary.
template <Py_ssize_t Count, typename Body>
PyObject* guarded(const char* name, Py_ssize_t nargs, Body&& body) noexcept {
    return python_boundary([&] {
        expect_arguments(name, Count, nargs);
        return body();
    });
}

// The method-table slot of a METH_FASTCALL function.
inline PyCFunction slot(PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace zentrim::fastcall
