// The evaluator's errors that Python code would raise the same way.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"

namespace zentrim::expression_native {

// The note a missing key's KeyError may carry: none; for a name the formula
// wrote in single quotes (a `load_input` of kind `K_STR_VAR`), the bound note
// that names double quotes; for a function's name, the bound note that names
// `not` when the name is another spelling of it (`NOT (x > 1)`).
enum class KeyNote { none, single_quoted_name, function_name };

// `container[key]`; a KeyError becomes KeyError(fmt % key) caused by it, as
// `raise KeyError(message) from error` inside the handler would make it,
// with the note `note` gives.
pybind11::object guarded_lookup(PyObject* container, PyObject* key, const char* fmt, KeyNote note = KeyNote::none);
// Throws what `guarded_lookup` throws for a dict that lacks `key`.
[[noreturn]] void raise_missing_key(PyObject* key, const char* fmt, KeyNote note = KeyNote::none);

// Throws the size limit's MemoryError, before anything is allocated: the
// bound `refuse` of `_size_limit.py` raises it, in the words the functions use.
[[noreturn]] void raise_repetition_limit(long long size, long long limit);

// Throws the MemoryError of an evaluation that would have held `held` bytes,
// past its `bound` for the limit `limit`: the bound `refuse_held` of
// `_held_bytes.py` raises it.
[[noreturn]] void raise_held_limit(unsigned long long held, unsigned long long bound, unsigned long long limit);

// Throws the pending error of a conditional's truth test; a ValueError (numpy
// refusing an array's truth) carries the bound note naming the cell-by-cell
// choice.
[[noreturn]] void raise_test_error();

// Adds to the pending error of an operator over `left` and `right` (right
// null for a unary one) the bound note naming the idiom that keeps a gap,
// when it is a TypeError naming the type of None and an operand is none or
// an object array holding a none, as `_notes.note_missing_operand` does;
// leaves it pending.
void note_missing_operand(PyObject* left, PyObject* right);

}  // namespace zentrim::expression_native
