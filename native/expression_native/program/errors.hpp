// The evaluator's errors that Python code would raise the same way.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"

namespace zentrim::expression_native {

// The note of a missing input whose name the formula wrote in single quotes
// (a `load_input` of kind `K_STR_VAR`), in the words of the Python route (`_notes.py`).
inline constexpr const char* kSingleQuotedNameNote =
    "Formulas write a text in double quotes, \"abc\"; single quotes name an input.";

// `container[key]`; a KeyError becomes KeyError(fmt % key) caused by it, as
// `raise KeyError(message) from error` inside the handler would make it, and
// carries `note` when one is given.
pybind11::object guarded_lookup(PyObject* container, PyObject* key, const char* fmt, const char* note = nullptr);
// Throws what `guarded_lookup` throws for a dict that lacks `key`.
[[noreturn]] void raise_missing_key(PyObject* key, const char* fmt, const char* note = nullptr);

// Throws MemoryError naming the repetition limit, before anything is allocated.
[[noreturn]] void raise_repetition_limit(long long size, long long limit);

// Throws the pending error of a conditional's truth test; a ValueError (numpy
// refusing an array's truth) carries a note naming the cell-by-cell choice,
// in the words of the Python route (`_notes.py`).
[[noreturn]] void raise_test_error();

}  // namespace zentrim::expression_native
