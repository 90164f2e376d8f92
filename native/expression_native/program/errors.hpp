// The evaluator's errors that Python code would raise the same way.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"

namespace zentrim::expression_native {

// `container[key]`; a KeyError becomes KeyError(fmt % key) caused by it, as
// `raise KeyError(message) from error` inside the handler would make it.
pybind11::object guarded_lookup(PyObject* container, PyObject* key, const char* fmt);
// Throws what `guarded_lookup` throws for a dict that lacks `key`.
[[noreturn]] void raise_missing_key(PyObject* key, const char* fmt);

// Throws MemoryError naming the repetition limit, before anything is allocated.
[[noreturn]] void raise_repetition_limit(long long size, long long limit);

}  // namespace zentrim::expression_native
