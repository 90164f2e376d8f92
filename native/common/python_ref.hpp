// Owning references for the extensions that call Python's C API directly.
// Errors follow the one idiom of the whole native tree (common/capi_checked.hpp):
// a failed call throws pybind11::error_already_set, and a `Ref` releases its
// reference on every way out, an exception unwinding included.
#pragma once

#include <Python.h>

namespace zentrim::python {

// One strong reference, released on every way out.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            PyObject* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }
    static Ref borrow(PyObject* p) { return Ref(Py_XNewRef(p)); }
    PyObject* get() const { return p_; }
    PyObject* release() {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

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
