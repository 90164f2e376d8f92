// The text arrays that the text lifting builds straight from plain numpy
// arrays, where the object route would give the same cells.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions {

// The text array of a plain unicode array (the exact array type, at least one
// dimension, native byte order, aligned, C-contiguous): its cells copied at
// the width of the longest text, at least 1, which is what the object route
// gives cell for cell, since such an array holds neither none nor dates. An
// empty object for any other value.
pybind11::object plain_unicode_texts(const pybind11::object& data);

// The text array and none mask of a plain object array (the exact array type,
// at least one dimension, aligned, C-contiguous) whose cells are all exact
// texts or none: each text copied as it is and "None" for none, at the width
// of the longest, at least 1, as the object route writes them. An empty object,
// with nothing read past the first other cell, for any other value; `mask` and
// `any_none` are set only when the text array is returned.
pybind11::object plain_object_texts(const pybind11::object& data, pybind11::object& mask, bool& any_none);

}  // namespace zentrim::functions
