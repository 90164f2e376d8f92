// The evaluator's errors, raised with the types and texts Python code
// would give.

#include "expression_native/program/errors.hpp"

#include "common/capi_checked.hpp"
#include "common/error_notes.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

using pybind11::object;

namespace {

// Throws KeyError(message) from `cause` (a KeyError instance), with `note` if any.
[[noreturn]] void raise_key_error_from(pybind11::object cause, const char* fmt, PyObject* name, const char* note) {
    pybind11::object msg = steal_or_throw(PyUnicode_FromFormat(fmt, name));
    pybind11::object exc = steal_or_throw(PyObject_CallOneArg(PyExc_KeyError, msg.ptr()));
    PyException_SetContext(exc.ptr(), Py_NewRef(cause.ptr()));
    PyException_SetCause(exc.ptr(), cause.release().ptr());
    python::restore_error(exc.release().ptr());
    if (note != nullptr) python::add_note_to_pending(note);
    throw pybind11::error_already_set();
}

}  // namespace

pybind11::object guarded_lookup(PyObject* container, PyObject* key, const char* fmt, const char* note) {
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

void raise_missing_key(PyObject* key, const char* fmt, const char* note) {
    raise_key_error_from(steal_or_throw(PyObject_CallOneArg(PyExc_KeyError, key)), fmt, key, note);
}

void raise_repetition_limit(long long size, long long limit) {
    State& S = state();
    PyErr_Format(PyExc_MemoryError,
                 "repetition of %lld characters or items exceeds the limit of %lld "
                 "(settings.%U)",
                 size, limit, S.n_limit.ptr());
    throw pybind11::error_already_set();
}

void raise_test_error() {
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        python::add_note_to_pending("A condition over an array picks cell by cell with where_np(condition, a, b).");
    }
    throw pybind11::error_already_set();
}

}  // namespace zentrim::expression_native
