// The evaluator's errors, raised with the types and texts Python code
// would give; the texts that are the engine's own (the size limit's
// message, the notes) are the Python side's, handed over by
// `bind_evaluator`.

#include "expression_native/program/errors.hpp"

#include <algorithm>

#include "common/capi_checked.hpp"
#include "common/error_notes.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

using pybind11::object;

namespace {

// Whether `name` is `not` in any mix of cases.
bool spells_not(PyObject* name) {
    if (!PyUnicode_Check(name) || PyUnicode_GET_LENGTH(name) != 3) return false;
    static constexpr char kNot[] = "not";
    for (Py_ssize_t i = 0; i < 3; ++i) {
        if (Py_UNICODE_TOLOWER(PyUnicode_READ_CHAR(name, i)) != static_cast<Py_UCS4>(kNot[i])) return false;
    }
    return true;
}

pybind11::handle note_of(KeyNote note, PyObject* name) {
    switch (note) {
        case KeyNote::none: return {};
        case KeyNote::single_quoted_name: return state().note_single_quoted_name;
        case KeyNote::function_name: return spells_not(name) ? pybind11::handle(state().note_not) : pybind11::handle();
    }
    return {};
}

// Throws KeyError(message) from `cause` (a KeyError instance), with the note
// `note` gives for `name`.
[[noreturn]] void raise_key_error_from(pybind11::object cause, const char* fmt, PyObject* name, KeyNote key_note) {
    pybind11::object msg = steal_or_throw(PyUnicode_FromFormat(fmt, name));
    pybind11::object exc = steal_or_throw(PyObject_CallOneArg(PyExc_KeyError, msg.ptr()));
    PyException_SetContext(exc.ptr(), Py_NewRef(cause.ptr()));
    PyException_SetCause(exc.ptr(), cause.release().ptr());
    // Read before the error is set: an unbound evaluator raises its own.
    pybind11::handle note = note_of(key_note, name);
    python::restore_error(exc.release().ptr());
    if (note) python::add_note_to_pending(note);
    throw pybind11::error_already_set();
}

}  // namespace

pybind11::object guarded_lookup(PyObject* container, PyObject* key, const char* fmt, KeyNote note) {
    if (PyDict_CheckExact(container)) {
        PyObject* v = PyDict_GetItemWithError(container, key);
        if (v != nullptr) return python::borrow(v);
        throw_if_error();
        raise_missing_key(key, fmt, note);
    }
    try {
        return steal_or_throw(PyObject_GetItem(container, key));
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        raise_key_error_from(python::exception_object(e), fmt, key, note);
    }
}

void raise_missing_key(PyObject* key, const char* fmt, KeyNote note) {
    raise_key_error_from(steal_or_throw(PyObject_CallOneArg(PyExc_KeyError, key)), fmt, key, note);
}

void raise_repetition_limit(long long size, long long limit) {
    State& S = state();
    S.refuse(size, limit);
    raise_error(PyExc_SystemError, "the size limit's refusal returned");
}

void raise_held_limit(unsigned long long held, unsigned long long bound, unsigned long long limit) {
    State& S = state();
    S.refuse_held(held, bound, limit);
    raise_error(PyExc_SystemError, "the evaluation bound's refusal returned");
}

namespace {

// Whether `value` is none, or an object array with a none among its cells,
// found by identity (numpy's `None in value` compares each cell, which a
// cell holding an array refuses). A copy that fails tells nothing.
bool holds_missing(PyObject* value) {
    if (value == Py_None) return true;
    if (!PyArray_Check(value) || PyArray_TYPE(reinterpret_cast<PyArrayObject*>(value)) != NPY_OBJECT) return false;
    PyObject* cells = PyArray_FROM_OTF(value, NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED);
    if (cells == nullptr) {
        PyErr_Clear();
        return false;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(cells);
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    const bool found = std::find(items, items + PyArray_SIZE(array), Py_None) != items + PyArray_SIZE(array);
    Py_DECREF(cells);
    return found;
}

// Whether the message of `error` names the type of None, as the host's
// operators name the type of each operand they refuse.
bool names_none_type(PyObject* error) {
    // Any failure here tells nothing, and leaves the error being noted as it was.
    PyObject* text = PyObject_Str(error);
    PyObject* name = PyUnicode_FromString(Py_TYPE(Py_None)->tp_name);
    const Py_ssize_t found = text != nullptr && name != nullptr ? PyUnicode_Find(text, name, 0, PY_SSIZE_T_MAX, 1) : -2;
    Py_XDECREF(text);
    Py_XDECREF(name);
    if (found == -2) PyErr_Clear();
    return found >= 0;
}

}  // namespace

void note_missing_operand(PyObject* left, PyObject* right) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    pybind11::object error = python::steal(python::take_error());
    // A none beside the cell that failed ("x" - 1), or written into a text first ("%s" % None), is not the cause.
    const bool missing =
        names_none_type(error.ptr()) && (holds_missing(left) || (right != nullptr && holds_missing(right)));
    python::restore_error(error.release().ptr());
    if (missing) python::add_note_to_pending(state().note_missing_operand);
}

void raise_test_error() {
    if (PyErr_ExceptionMatches(PyExc_ValueError)) python::add_note_to_pending(state().note_where);
    throw pybind11::error_already_set();
}

}  // namespace zentrim::expression_native
