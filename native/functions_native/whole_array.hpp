// Whole-array routes of lifted functions: a function lifted element by
// element may be bound with a route that takes the whole array at once and
// stands for the element-wise calls where it can.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_native {

// Binds route(array, args, kwargs) to `func` (matched by identity), replacing
// a route bound to it before.
void bind_array_route(const pybind11::object& func, const pybind11::object& route);

// The route bound to `func` (a reference of its own, which a rebinding while
// it runs leaves alive), or an empty object.
pybind11::object array_route_of(const pybind11::object& func);

}  // namespace zentrim::functions_native
