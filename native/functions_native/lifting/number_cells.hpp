// A column of Python numbers read as numpy numbers, exactly as pandas'
// coercion reads it.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_native {

// The one-dimensional object array `value` read as pandas' to_numeric(errors="coerce")
// reads it, where every cell is a Python float (or numpy's float64), a Python integer or None: an
// int64 array or a float64 one. An empty object (nothing set) where any cell is
// of another kind, or where pandas' reading of these cells is not one of those
// two (the caller then hands the column to pandas).
pybind11::object read_number_cells(const pybind11::handle& value);

}  // namespace zentrim::functions_native
