// The text lifting's copy of a float64 column, written without a host float
// or text per cell.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_native {

// The text array that the text lifting's object copy of `data` gives with
// astype("str") (every cell the host's text of its float, as wide as the
// longest), weighed as that copy is; an empty object where `data` is no
// plain, non-empty, one-dimensional float64 array.
pybind11::object float_texts(const pybind11::object& data);

}  // namespace zentrim::functions_native
