// Whether a formula may run as the native program: decided from public
// facts only (the class's attributes against those bound, the identity of
// the interpreter module's current attribute with the original). The type's
// private version tag, where enabled, only remembers a verdict.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"

namespace zentrim::expression_native {

// Whether `type` has every watched attribute as bound (false when one was
// replaced, on it or on a base).
bool type_is_pristine(PyTypeObject* type);

// The interpreter module's current attribute `name`; Python's NameError when
// it is missing, as a name lookup in its code would fail.
pybind11::object module_attribute(PyObject* name);

}  // namespace zentrim::expression_native
