// The argument-count check of the element-wise lifting.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_native {

// Checks a call of `func` with `positional` positional and `keywords` keyword
// arguments against the parameters `func` declares; raises TypeError with the
// library's count or keyword message when the call does not fit.
void check_arguments(const pybind11::handle& func, Py_ssize_t positional, Py_ssize_t keywords);

// Hands over Python's signature introspection: `inspect.signature`,
// `inspect.Parameter` and `inspect.iskeyword`.
void bind_introspection(const pybind11::handle& signature, const pybind11::handle& parameter,
                        const pybind11::handle& iskeyword);

}  // namespace zentrim::functions_native
