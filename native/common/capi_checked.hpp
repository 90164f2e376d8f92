// Calls into Python's C API whose failure is thrown as the pending Python error,
// shared by the extensions that call the API directly.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim {

// Takes over the new reference an API call returned; a null result means the
// call failed and left its error set.
inline pybind11::object steal_or_throw(PyObject* result) {
    if (result == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// Python's truth test, `bool(value)`.
inline bool truth(const pybind11::handle& value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw pybind11::error_already_set();
    return result != 0;
}

}  // namespace zentrim
