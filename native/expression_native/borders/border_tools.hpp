// Helpers shared by the border checks and the choice of inputs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "common/private_fast.hpp"
#include "expression_native/program/unpacking.hpp"

namespace zentrim::expression_native::borders {

namespace py = pybind11;

constexpr const char* kVectorRefusal = "Invalid type for vectorial argument {}, {}, {}";
constexpr const char* kScalarRefusal = "Invalid type for scalar argument {}, {}, {}";

[[noreturn]] void throw_python_error();
// An interned text kept for the life of the process.
py::handle interned(const char* text);
py::object get_attr(py::handle owner, py::handle name);
// Python's instance test, `isinstance(value, types)`.
bool is_instance(py::handle value, py::handle types);
// Raises the validator's ValueError for `value` under `key`.
[[noreturn]] void refuse(const char* pattern, py::handle value, py::handle key);
// numpy's own array constructor applied to `value`: always a new array.
py::object new_array(py::handle value);

// Whether `table` is a tuple of ordinary classes only. An instance test
// against such a table is a subtype test for every value whose `__class__`
// is its real type.
inline bool ordinary_classes(py::handle table) {
    if (!PyTuple_CheckExact(table.ptr())) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table.ptr()); ++i) {
        if (!PyType_CheckExact(PyTuple_GET_ITEM(table.ptr(), i))) return false;
    }
    return true;
}

// Whether `type` derives from a member of `table`, a tuple of classes.
inline bool derives_from_any(PyTypeObject* type, py::handle table) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table.ptr()); ++i) {
        if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(table.ptr(), i)))) {
            return true;
        }
    }
    return false;
}

// A tag of the dict's contents that changes whenever an entry is added,
// removed or rebound; 0 when unknown, and then no contents are ever taken
// as unchanged.
inline std::uint64_t dict_version(py::handle dict) { return private_fast::dict_tag(dict.ptr()); }

// Calls `visit(key, value)` for every entry of a mapping, as iterating `items()` would.
template <typename Visit>
void for_each_entry(py::handle mapping, Visit visit) {
    if (PyDict_CheckExact(mapping.ptr())) {
        const Py_ssize_t size = PyDict_GET_SIZE(mapping.ptr());
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(mapping.ptr(), &position, &key, &value)) {
            // Held while `visit` may run Python code that changes the dict.
            py::object held_key = py::reinterpret_borrow<py::object>(key);
            py::object held_value = py::reinterpret_borrow<py::object>(value);
            visit(held_key, held_value);
            if (PyDict_GET_SIZE(mapping.ptr()) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                throw_python_error();
            }
        }
        return;
    }
    for (py::handle entry : mapping.attr("items")()) {
        // Unpacked as `for key, value in mapping.items()` would.
        pybind11::object pair[2];
        unpacking::unpack_exactly(entry.ptr(), pair, 2);
        py::object key = py::reinterpret_steal<py::object>(pair[0].release());
        py::object value = py::reinterpret_steal<py::object>(pair[1].release());
        visit(key, value);
    }
}

}  // namespace zentrim::expression_native::borders
