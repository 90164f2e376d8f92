// The one owning reference of the native tree is pybind11::object; these
// make it from the raw results of Python's C API. Errors follow the one
// idiom of the whole tree (common/capi_checked.hpp): a failed call throws
// pybind11::error_already_set, and the object releases its reference on
// every way out, an exception unwinding included.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::python {

// Owns the new reference `p` (null stays empty). `Object` names the
// pybind11 wrapper when the caller knows the type (`pybind11::array`...);
// no type is checked.
template <class Object = pybind11::object>
inline Object steal(pybind11::handle p) {
    return pybind11::reinterpret_steal<Object>(p);
}

// A new reference to `p` (null stays empty), as `steal` types it.
template <class Object = pybind11::object>
inline Object borrow(pybind11::handle p) {
    return pybind11::reinterpret_borrow<Object>(p);
}

// The pending error as one exception object (null when none), and back:
// only for the few places that set an error aside while they clean up.
#if PY_VERSION_HEX >= 0x030C0000
inline PyObject* take_error() { return PyErr_GetRaisedException(); }
inline void restore_error(PyObject* exc) { PyErr_SetRaisedException(exc); }
#else
inline PyObject* take_error() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    if (t == nullptr) return nullptr;
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb != nullptr) {
        PyException_SetTraceback(v, tb);
        Py_DECREF(tb);
    }
    Py_DECREF(t);
    return v;
}
inline void restore_error(PyObject* exc) {
    if (exc == nullptr) return;
    PyObject* t = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
    PyObject* tb = PyException_GetTraceback(exc);
    PyErr_Restore(t, exc, tb);
}
#endif

}  // namespace zentrim::python
