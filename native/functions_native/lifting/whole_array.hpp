// Whole-array implementations of lifted functions: a function lifted element
// by element may be bound with one that takes the whole array at once and
// stands for the element-wise calls where it can.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_native {

// Binds whole_array(array, args, kwargs), the whole-array implementation, to
// `func` (matched by identity), replacing one bound to it before.
void bind_whole_array(const pybind11::object& func, const pybind11::object& whole_array);

// The whole-array implementation bound to `func` (a reference of its own,
// which a rebinding while it runs leaves alive), or an empty object.
pybind11::object whole_array_of(const pybind11::object& func);

}  // namespace zentrim::functions_native
