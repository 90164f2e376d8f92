// The evaluator's errors that Python code would raise the same way.
#pragma once

#include <Python.h>

namespace zentrim::evaluator {

// `container[key]`; a KeyError becomes KeyError(fmt % key) caused by it, as
// `raise KeyError(message) from error` inside the handler would make it.
PyObject* guarded_lookup(PyObject* container, PyObject* key, const char* fmt);

// MemoryError naming the repetition limit, raised before anything is allocated.
PyObject* raise_repetition_limit(long long size, long long limit);

}  // namespace zentrim::evaluator
