// The evaluator's errors, raised with the types and texts Python code
// would give; the texts that are the engine's own (the size limit's
// message, the notes) are the Python side's, handed over by
// `bind_evaluator`.

#include "expression_native/program/errors.hpp"

#include "common/capi_checked.hpp"
#include "common/error_notes.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

using pybind11::object;

namespace {

// Throws KeyError(message) from `cause` (a KeyError instance), with the
// single-quoted name's note when `single_quoted`.
[[noreturn]] void raise_key_error_from(pybind11::object cause, const char* fmt, PyObject* name, bool single_quoted) {
    pybind11::object msg = steal_or_throw(PyUnicode_FromFormat(fmt, name));
    pybind11::object exc = steal_or_throw(PyObject_CallOneArg(PyExc_KeyError, msg.ptr()));
    PyException_SetContext(exc.ptr(), Py_NewRef(cause.ptr()));
    PyException_SetCause(exc.ptr(), cause.release().ptr());
    // Read before the error is set: an unbound evaluator raises its own.
    pybind11::handle note = single_quoted ? pybind11::handle(state().note_single_quoted_name) : pybind11::handle();
    python::restore_error(exc.release().ptr());
    if (note) python::add_note_to_pending(note);
    throw pybind11::error_already_set();
}

}  // namespace

pybind11::object guarded_lookup(PyObject* container, PyObject* key, const char* fmt, bool single_quoted) {
    if (PyDict_CheckExact(container)) {
        PyObject* v = PyDict_GetItemWithError(container, key);
        if (v != nullptr) return python::borrow(v);
        throw_if_error();
        raise_missing_key(key, fmt, single_quoted);
    }
    try {
        return steal_or_throw(PyObject_GetItem(container, key));
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        raise_key_error_from(python::exception_object(e), fmt, key, single_quoted);
    }
}

void raise_missing_key(PyObject* key, const char* fmt, bool single_quoted) {
    raise_key_error_from(steal_or_throw(PyObject_CallOneArg(PyExc_KeyError, key)), fmt, key, single_quoted);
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

void raise_test_error() {
    if (PyErr_ExceptionMatches(PyExc_ValueError)) python::add_note_to_pending(state().note_where);
    throw pybind11::error_already_set();
}

}  // namespace zentrim::expression_native
