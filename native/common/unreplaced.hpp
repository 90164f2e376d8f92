// The one check behind every native shortcut: a shortcut runs only while the
// Python names it stands for still hold the objects they held when it was
// bound. A name is read where the Python code would read it (a module's
// globals, or an attribute looked up on a class), and compared by identity
// with its original; what the original was, and which names are watched,
// come from the binding.
#pragma once

#include <Python.h>

#include "common/capi_checked.hpp"

namespace zentrim::unreplaced {

// Whether the global `name` of the dict `globals` is `original` (a name
// removed counts as replaced).
inline bool global(PyObject* globals, PyObject* name, PyObject* original) {
    PyObject* current = PyDict_GetItemWithError(globals, name);
    if (current == nullptr) throw_if_error();
    return current != nullptr && current == original;
}

// Whether the attribute `name` of `owner` (a class: its own or a base's) is
// `original`; a null `original` stands for an attribute that was absent and
// must still be.
inline bool attribute(PyObject* owner, PyObject* name, PyObject* original) {
    pybind11::object current = python::attribute_or_none(owner, name);
    return current.ptr() == original;
}

}  // namespace zentrim::unreplaced
