// The operations of the formula language on values: what each operator
// node does once its operands are known, shared by the native program and
// by the Python methods of `Eval` that call into this module.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

// The operators `arithmetic` applies.
enum class Arithmetic : int { add, subtract, multiply };

// left OP right for `+`, `-` and `*` with Python's operators; a temporary
// array operand (held only by the caller's references) receives the result.
pybind11::object arithmetic(Arithmetic op, pybind11::object& left, pybind11::object& right);
// Python's `-value`, in place for a temporary array.
pybind11::object negate(pybind11::object& value);
// Throws MemoryError when `left * right` would repeat a text or a list past
// the limit in the settings (nothing is allocated either way).
void check_repetition(PyObject* left, PyObject* right);
// Throws MemoryError when `left + right` would join a text array and a text
// (or two text arrays) into more characters than the limit allows and than
// both sides hold together.
void check_concatenation(PyObject* left, PyObject* right);

// Raises the limit's MemoryError when broadcasting `left` with `right` (an
// n x 1 array against n cells, say) would make more cells than either holds
// and more than the limit with its allowance, before numpy builds them; the
// numeric operators, comparisons and `and`/`or` call it on every route.
void check_broadcast(PyObject* left, PyObject* right);

// Raises the limit's MemoryError when the list `items` written in a formula,
// made one array, passes the limit with its allowance: the arrays among its
// items joined, the evaluation's inputs among them never refused.
void check_list_items(PyObject* items);

pybind11::object membership(PyObject* left, PyObject* right, bool negated);
pybind11::object logical(PyObject* left, PyObject* right, bool is_and);
pybind11::object negation(PyObject* value);
// The module-level operator function `op` as it now stands in the
// interpreter's namespace: the original runs here, a replacement is called.
pybind11::object call_op_function(OpFunction op, PyObject* a, PyObject* b);

pybind11::object number_from_text(PyObject* text);
pybind11::object strip_quotes(PyObject* name);
// fn(*args), with Python's own refusal of arguments that cannot be spread.
pybind11::object spread_call(PyObject* fn, PyObject* args);

}  // namespace zentrim::expression_native
