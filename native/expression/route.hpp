// Whether a formula may run as the native program: decided from public
// facts only (the class's attributes against those bound, the identity of
// the interpreter module's current attribute with the original). The type's
// private version tag, where enabled, only remembers a verdict.
#pragma once

#include <Python.h>

namespace zentrim::evaluator {

// 1 when `type` has every watched attribute as bound, 0 when one was
// replaced (on it or on a base), -1 with the error set.
int type_is_pristine(PyTypeObject* type);

// The interpreter module's current attribute `name` (new reference), or
// null with Python's NameError, as a name lookup in its code would fail.
PyObject* module_attribute(PyObject* name);

}  // namespace zentrim::evaluator
