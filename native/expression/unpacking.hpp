// Unpacking as Python's assignment `a, b = value` does it, for values that
// Python code may hand the engine in any container.
#pragma once

#include <Python.h>

namespace zentrim::unpacking {

inline void set_count_error(Py_ssize_t expected, Py_ssize_t got, bool sized) {
    if (got < expected) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", expected, got);
        return;
    }
#if PY_VERSION_HEX >= 0x030E0000
    if (sized) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)", expected, got);
        return;
    }
#else
    (void)sized;
#endif
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
}

// Puts `count` new references into `items`, or sets Python's error and
// returns false with none taken. Lists and tuples are read by size; anything
// else is drawn from its iterator, at most one item past `count`, so an
// endless iterable fails as it does in Python.
inline bool unpack_exactly(PyObject* value, PyObject** items, Py_ssize_t count) {
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
        if (size != count) {
            set_count_error(count, size, true);
            return false;
        }
        for (Py_ssize_t i = 0; i < count; ++i) items[i] = Py_NewRef(PySequence_Fast_GET_ITEM(value, i));
        return true;
    }
    PyObject* iterator = PyObject_GetIter(value);
    if (iterator == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value)->tp_iter == nullptr &&
            !PySequence_Check(value)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
        }
        return false;
    }
    Py_ssize_t drawn = 0;
    bool ok = true;
    for (; drawn < count; ++drawn) {
        items[drawn] = PyIter_Next(iterator);
        if (items[drawn] == nullptr) {
            if (!PyErr_Occurred()) set_count_error(count, drawn, false);
            ok = false;
            break;
        }
    }
    if (ok) {
        PyObject* extra = PyIter_Next(iterator);
        if (extra != nullptr) {
            Py_DECREF(extra);
            set_count_error(count, count + 1, false);
            ok = false;
        } else if (PyErr_Occurred()) {
            ok = false;
        }
    }
    Py_DECREF(iterator);
    if (!ok) {
        for (Py_ssize_t i = 0; i < drawn; ++i) Py_CLEAR(items[i]);
    }
    return ok;
}

}  // namespace zentrim::unpacking
