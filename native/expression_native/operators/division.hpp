// The division rule: numpy's division function under an error state that
// ignores division by zero, every non-finite quotient turned into 0.0.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"

namespace zentrim::expression_native {

pybind11::object fix_div_by_zero(PyObject* fn, PyObject* left, PyObject* right);

// Whether `v` is an array that only the caller holds, owning a plain
// contiguous float64 or int64 block: it may then receive the next result.
bool reusable_temporary(PyObject* v);
// Whether numpy's result of (temporary op other) has the temporary's dtype and shape.
bool same_result_layout(PyObject* tmp, PyObject* other);

// Whether the Python integer `v` fits 64 bits, its value in `out`.
bool long_fits_int64(PyObject* v, long long* out);

}  // namespace zentrim::expression_native
