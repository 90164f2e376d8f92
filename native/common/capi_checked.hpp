// The error idiom of every extension of this tree: a call into Python's C API
// that fails (a null result, or -1, with the Python error set) throws that
// error as pybind11::error_already_set; C++ standard exceptions are left to
// the binding to translate; ownership is held by RAII (`pybind11::object`,
// the one owning reference), so nothing leaks while an exception unwinds. No function
// returns null-or-value: a caller never tests for null. Code that means to
// inspect or replace an error catches error_already_set at exactly that
// point and uses matches()/restore(). Functions registered with Python
// directly (METH_FASTCALL, outside pybind11's dispatch) translate at their
// boundary with `python_boundary`.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <new>

#include "common/python_ref.hpp"

namespace zentrim {

// Takes over the new reference an API call returned; a null result means the
// call failed and left its error set.
inline pybind11::object steal_or_throw(PyObject* result) {
    if (result == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// An API status or size (negative on failure, with the error set); the
// failure thrown, any other value handed back.
template <class Status>
inline Status status_or_throw(Status status) {
    if (status < 0) throw pybind11::error_already_set();
    return status;
}

// Throws the pending error when the API left one set (for calls whose
// failure value is also a valid result, such as PyLong_AsLongLong's -1).
inline void throw_if_error() {
    if (PyErr_Occurred()) throw pybind11::error_already_set();
}

namespace python {

// The exception object of a caught error, its traceback attached, as Python
// code catching it would see it (before Python 3.12 the traceback is held
// apart from the object).
inline pybind11::object exception_object(const pybind11::error_already_set& e) {
#if PY_VERSION_HEX < 0x030C0000
    if (e.trace()) PyException_SetTraceback(e.value().ptr(), e.trace().ptr());
#endif
    return python::borrow(e.value().ptr());
}

// An interned text, kept by its owner (for most, the life of the process).
inline pybind11::object intern_name(const char* text) { return steal_or_throw(PyUnicode_InternFromString(text)); }

// Whether `obj` is an instance of `type` (lark's node class, handed over by
// the Python side).
inline bool is_node(PyObject* obj, PyObject* type) {
    if (Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(type)) return true;
    return status_or_throw(PyObject_IsInstance(obj, type)) != 0;
}

// `isinstance(value, types)`.
inline bool is_instance(PyObject* value, PyObject* types) {
    return status_or_throw(PyObject_IsInstance(value, types)) != 0;
}
inline bool is_instance(pybind11::handle value, pybind11::handle types) {
    return is_instance(value.ptr(), types.ptr());
}

// The attribute `name` of `obj`, or an empty `pybind11::object` when it has none (Python's
// AttributeError); any other failure is thrown.
inline pybind11::object attribute_or_none(PyObject* obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj, name);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw pybind11::error_already_set();
        PyErr_Clear();
    }
    return python::steal(value);
}
inline pybind11::object attribute_or_none(PyObject* obj, const char* name) {
    pybind11::object key = steal_or_throw(PyUnicode_FromString(name));
    return attribute_or_none(obj, key.ptr());
}

// The entry `key` of a table that the Python side handed over at binding;
// KeyError naming the key when it holds none.
inline pybind11::object bound_item(PyObject* table, const char* key) {
    PyObject* value = PyDict_GetItemString(table, key);
    if (value == nullptr) {
        PyErr_Format(PyExc_KeyError, "the binding names no '%s'", key);
        throw pybind11::error_already_set();
    }
    return python::borrow(value);
}

}  // namespace python

// Python's truth test, `bool(value)`.
inline bool truth(PyObject* value) { return status_or_throw(PyObject_IsTrue(value)) != 0; }
inline bool truth(const pybind11::handle& value) { return truth(value.ptr()); }

namespace detail {
inline PyObject* hand_over(pybind11::object&& o) { return o.release().ptr(); }
}  // namespace detail

// Runs `body` (returning a `pybind11::object`) for a function called by
// Python directly: the result handed over as a new reference, or null with
// the error set, as pybind11's dispatch would translate it.
template <class Body>
PyObject* python_boundary(Body&& body) noexcept {
    try {
        return detail::hand_over(body());
    } catch (pybind11::error_already_set& e) {
        e.restore();
    } catch (pybind11::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
    return nullptr;
}

}  // namespace zentrim
