// Python scalars that numpy turns into exactly one double when they meet a
// float64 array, shared by the extensions' float64 fast paths.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim {

// True, with the double in `out`, for a Python float, a bool, or an int small
// enough to be exact; anything else takes numpy's own route.
inline bool exact_double(const pybind11::handle& value, double& out) {
    PyObject* obj = value.ptr();
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    if (PyBool_Check(obj)) {
        out = obj == Py_True ? 1.0 : 0.0;
        return true;
    }
    if (PyLong_CheckExact(obj)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (v == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
        constexpr long long exact_limit = 1LL << 53;
        if (overflow != 0 || v > exact_limit || v < -exact_limit) return false;
        out = static_cast<double>(v);
        return true;
    }
    return false;
}

}  // namespace zentrim
