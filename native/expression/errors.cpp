/*
 * Looks up keys in Python containers and raises the evaluator's errors as C++ exceptions that
 * carry a Python one. A failed lookup ends in a KeyError with a formatted message whose cause is a
 * plain KeyError on the key: for an exact dict that cause is built here, other containers supply
 * the one they raised. Errors of another type pass through unchanged.
 */
#include "expression/errors.hpp"

#include "common/capi_checked.hpp"
#include "expression/evaluator_state.hpp"

namespace zentrim::evaluator {

using python::Ref;

namespace {

// Throws KeyError(message) from `cause` (a KeyError instance).
[[noreturn]] void raise_key_error_from(Ref cause, const char* fmt, PyObject* name) {
    Ref msg = own_or_throw(PyUnicode_FromFormat(fmt, name));
    Ref exc = own_or_throw(PyObject_CallOneArg(PyExc_KeyError, msg.get()));
    PyException_SetContext(exc.get(), Py_NewRef(cause.get()));
    PyException_SetCause(exc.get(), cause.release());
    python::restore_error(exc.release());
    throw pybind11::error_already_set();
}

}  // namespace

Ref guarded_lookup(PyObject* container, PyObject* key, const char* fmt) {
    // Only an exact dict takes the direct path, since a dict subclass may define `__missing__`,
    // which PyObject_GetItem honours.
    if (PyDict_CheckExact(container)) {
        PyObject* v = PyDict_GetItemWithError(container, key);
        if (v != nullptr) return Ref::borrow(v);
        throw_if_error();
        raise_missing_key(key, fmt);
    }
    try {
        return own_or_throw(PyObject_GetItem(container, key));
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        raise_key_error_from(python::exception_object(e), fmt, key);
    }
}

void raise_missing_key(PyObject* key, const char* fmt) {
    raise_key_error_from(own_or_throw(PyObject_CallOneArg(PyExc_KeyError, key)), fmt, key);
}

void raise_repetition_limit(long long size, long long limit) {
    PyErr_Format(PyExc_MemoryError,
                 "repetition of %lld characters or items exceeds the limit of %lld "
                 "(settings.%U)",
                 size, limit, S.n_limit);
    throw pybind11::error_already_set();
}

}  // namespace zentrim::evaluator
