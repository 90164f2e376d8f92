#include "expression/errors.hpp"

#include "common/python_ref.hpp"
#include "expression/evaluator_state.hpp"

namespace zentrim::evaluator {

using python::Ref;

namespace {

// Raises KeyError(message) from `cause` (a KeyError instance, stolen).
PyObject* raise_key_error_from(PyObject* cause, const char* fmt, PyObject* name) {
    Ref c(cause);
    Ref msg(PyUnicode_FromFormat(fmt, name));
    if (!msg) return nullptr;
    Ref exc(PyObject_CallOneArg(PyExc_KeyError, msg.get()));
    if (!exc) return nullptr;
    PyException_SetContext(exc.get(), Py_NewRef(c.get()));
    PyException_SetCause(exc.get(), c.release());
    python::restore_error(exc.release());
    return nullptr;
}

}  // namespace

PyObject* guarded_lookup(PyObject* container, PyObject* key, const char* fmt) {
    if (PyDict_CheckExact(container)) {
        PyObject* v = PyDict_GetItemWithError(container, key);
        if (v != nullptr) return Py_NewRef(v);
        if (PyErr_Occurred()) return nullptr;
        PyObject* cause = PyObject_CallOneArg(PyExc_KeyError, key);
        if (cause == nullptr) return nullptr;
        return raise_key_error_from(cause, fmt, key);
    }
    PyObject* v = PyObject_GetItem(container, key);
    if (v != nullptr) return v;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
    return raise_key_error_from(python::take_error(), fmt, key);
}

PyObject* raise_repetition_limit(long long size, long long limit) {
    PyErr_Format(PyExc_MemoryError,
                 "repetition of %lld characters or items exceeds the limit of %lld "
                 "(settings.%U)",
                 size, limit, S.n_limit);
    return nullptr;
}

}  // namespace zentrim::evaluator
