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

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <exception>
#include <new>
#include <string>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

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

// The one way native code raises a fresh error of its own: Python's
// exception `type` with `message`, thrown as pybind11::error_already_set
// (never pybind11's value_error and kin: build_tools/check_idioms.py).
[[noreturn]] inline void raise_error(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw pybind11::error_already_set();
}
[[noreturn]] inline void raise_error(PyObject* type, const std::string& message) { raise_error(type, message.c_str()); }
// The same with a message already made a Python text (by `str.format`, as
// the Python route words it).
[[noreturn]] inline void raise_error(PyObject* type, const pybind11::handle& message) {
    PyErr_SetObject(type, message.ptr());
    throw pybind11::error_already_set();
}
// The same with a message in PyErr_Format's format (`%S`, `%U`, `%R` take
// Python objects).
[[noreturn]] inline void raise_format(PyObject* type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PyErr_FormatV(type, format, args);
    va_end(args);
    throw pybind11::error_already_set();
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

// A text as a template argument (a name the C++ spells itself).
template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&given)[N]) { std::copy_n(given, N, text); }
};

// The one way to intern a name: a text the C++ spells itself, or a name
// received from Python (an exact str, replaced by the interned equal text
// when there is one). Interned, a name meets dict keys by identity. A name
// held in a function-local static is released from its object (`.release()`)
// and so never dropped, not even after the interpreter has finalised.
inline pybind11::object intern_name(const char* text) { return steal_or_throw(PyUnicode_InternFromString(text)); }
inline pybind11::object intern_name(pybind11::object text) {
    PyObject* raw = text.release().ptr();
    PyUnicode_InternInPlace(&raw);
    return python::steal(raw);
}

// The name `text`, interned on first use and held for the life of the
// process: released from its object, so never dropped, not even after the
// interpreter has finalised. For names read on every call.
template <Name text>
inline pybind11::handle interned() {
    static const pybind11::handle name = intern_name(text.text).release();
    return name;
}

// The attribute `name` of `owner`, as `owner.name` reads it.
inline pybind11::object attribute(pybind11::handle owner, pybind11::handle name) {
    return steal_or_throw(PyObject_GetAttr(owner.ptr(), name.ptr()));
}

// Python's plain types, whose instances report their real type as
// `__class__`.
inline bool plain_own_class(PyTypeObject* type) {
    return type == &PyFloat_Type || type == &PyLong_Type || type == &PyUnicode_Type || type == &PyBool_Type ||
           type == Py_TYPE(Py_None) || type == &PyList_Type || type == &PyTuple_Type || type == &PyDict_Type;
}

// Whether `table` is a tuple of ordinary classes only (each of metaclass
// `type`, so no `__instancecheck__` of its own).
inline bool ordinary_classes(pybind11::handle table) {
    if (!PyTuple_CheckExact(table.ptr())) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table.ptr()); ++i) {
        if (!PyType_CheckExact(PyTuple_GET_ITEM(table.ptr(), i))) return false;
    }
    return true;
}

// Whether `type` derives from a member of `table`, a tuple of classes.
inline bool derives_from_any(PyTypeObject* type, pybind11::handle table) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table.ptr()); ++i) {
        if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(table.ptr(), i)))) {
            return true;
        }
    }
    return false;
}

// `isinstance(value, types)`. When the value's type reports itself as its
// `__class__` (Python's plain types, and those `own_class` adds: a caller
// that knows numpy's types passes a test that also takes them) and `types`
// is an ordinary class or a tuple of them, Python's test is a subtype test:
// a failing one skips the `__class__` lookup that makes it slow.
template <class OwnClass = bool (*)(PyTypeObject*)>
inline bool is_instance(pybind11::handle value, pybind11::handle types, OwnClass own_class = plain_own_class) {
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (type == reinterpret_cast<PyTypeObject*>(types.ptr())) return true;
    if (own_class(type)) {
        if (PyType_CheckExact(types.ptr())) {
            return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(types.ptr())) != 0;
        }
        if (ordinary_classes(types)) return derives_from_any(type, types);
    }
    return status_or_throw(PyObject_IsInstance(value.ptr(), types.ptr())) != 0;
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
// the error set, as pybind11's dispatch would translate it. A forced unwind
// (a thread ended by pthread_exit or pthread_cancel) is no error: it goes on
// unwinding, as pybind11's dispatch lets it, since catching it aborts the
// process ("exception not rethrown").
template <class Body>
PyObject* python_boundary(Body&& body) {
    try {
        return detail::hand_over(body());
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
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
