// Unpacking as Python's assignment `a, b = value` does it, for values that
// Python code may hand the engine in any container.
#pragma once

#include <Python.h>

#include "common/capi_checked.hpp"

namespace zentrim::expression_native::unpacking {

[[noreturn]] inline void throw_count_error(Py_ssize_t expected, Py_ssize_t got, bool sized) {
    if (got < expected) {
        raise_format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", expected, got);
    }
#if PY_VERSION_HEX >= 0x030E0000
    if (sized) {
        raise_format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)", expected, got);
    }
#else
    (void)sized;
#endif
    raise_format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
}

// Puts `count` new references into `items`, or throws Python's error (the
// items taken so far are released by their owners). Lists and tuples are
// read by size; anything else is drawn from its iterator, at most one item
// past `count`, so an endless iterable fails as it does in Python.
inline void unpack_exactly(PyObject* value, pybind11::object* items, Py_ssize_t count) {
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
        if (size != count) throw_count_error(count, size, true);
        for (Py_ssize_t i = 0; i < count; ++i) items[i] = python::borrow(PySequence_Fast_GET_ITEM(value, i));
        return;
    }
    pybind11::object iterator;
    try {
        iterator = steal_or_throw(PyObject_GetIter(value));
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) || Py_TYPE(value)->tp_iter != nullptr || PySequence_Check(value)) throw;
        raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    // PyIter_Next's null is the end of the items unless it left an error.
    for (Py_ssize_t drawn = 0; drawn < count; ++drawn) {
        items[drawn] = python::steal(PyIter_Next(iterator.ptr()));
        if (!items[drawn]) {
            throw_if_error();
            throw_count_error(count, drawn, false);
        }
    }
    pybind11::object extra = python::steal(PyIter_Next(iterator.ptr()));
    if (extra) throw_count_error(count, count + 1, false);
    throw_if_error();
}

}  // namespace zentrim::expression_native::unpacking
