// A caller's large text array or object column read where it lies,
// uncopied, while the formula's calls read their arguments only: what the
// formula looks like, and which arrays qualify.

#include <initializer_list>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"

namespace zentrim::expression_native::borders {

namespace {

// The size from which a text array or an object column is worth reading
// where it lies.
constexpr npy_intp kLentFrom = 1 << 16;

// The text literal a call is handed as its second argument, without its
// quotes (as the interpreter reads it), or none: the name of the function
// `apply` calls.
py::object second_text(const py::object& children) {
    if (PyList_GET_SIZE(children.ptr()) < 2) return py::none();
    py::object arguments = python::attribute(PyList_GET_ITEM(children.ptr(), 1), python::interned<"children">());
    if (!PyList_CheckExact(arguments.ptr()) || PyList_GET_SIZE(arguments.ptr()) < 2) return py::none();
    PyObject* second = PyList_GET_ITEM(arguments.ptr(), 1);
    py::object kind = python::attribute(second, python::interned<"data">());
    if (!PyUnicode_CheckExact(kind.ptr()) || PyUnicode_CompareWithASCIIString(kind.ptr(), "string") != 0) {
        return py::none();
    }
    py::object tokens = python::attribute(second, python::interned<"children">());
    if (!PyList_CheckExact(tokens.ptr()) || PyList_GET_SIZE(tokens.ptr()) != 1) return py::none();
    py::object quoted = python::attribute(PyList_GET_ITEM(tokens.ptr(), 0), python::interned<"value">());
    if (!PyUnicode_CheckExact(quoted.ptr()) || PyUnicode_GET_LENGTH(quoted.ptr()) < 2) return py::none();
    return steal_or_throw(PyUnicode_Substring(quoted.ptr(), 1, PyUnicode_GET_LENGTH(quoted.ptr()) - 1));
}

}  // namespace

// The functions a formula calls, a tuple of (name, second_text) pairs, when
// the formula is one call whose arguments are inputs, literals and such
// calls alone; an empty object for any other formula. An operator, a list,
// a condition or a bare input may answer an input itself, or a view of it.
py::object calls_alone(py::handle nodes) {
    const py::handle data_name = python::interned<"data">();
    const py::handle children_name = python::interned<"children">();
    const py::handle value_name = python::interned<"value">();
    py::list calls;
    bool first = true;
    for (py::handle node : nodes) {
        py::object kind = python::attribute(node, data_name);
        if (!PyUnicode_CheckExact(kind.ptr())) return py::object();
        const bool call = PyUnicode_CompareWithASCIIString(kind.ptr(), "function") == 0;
        if (first && !call) return py::object();
        first = false;
        if (call) {
            py::object children = python::attribute(node, children_name);
            if (!PyList_CheckExact(children.ptr()) || PyList_GET_SIZE(children.ptr()) == 0) return py::object();
            py::object name = python::attribute(PyList_GET_ITEM(children.ptr(), 0), value_name);
            if (!PyUnicode_CheckExact(name.ptr())) return py::object();
            calls.append(py::make_tuple(name, second_text(children)));
            continue;
        }
        bool known = false;
        for (const char* plain : {"arguments_list", "cpp_var", "str_var", "number", "string"}) {
            known = known || PyUnicode_CompareWithASCIIString(kind.ptr(), plain) == 0;
        }
        if (!known) return py::object();
    }
    if (first) return py::object();
    return steal_or_throw(PyList_AsTuple(calls.ptr()));
}

// Whether the engine may read the caller's array `value` where it lies, once
// the formula's calls are known to read their arguments only: a plain,
// writeable, aligned one-dimensional text array in the host's byte order, in
// one block, large enough for its copy to matter. Anything else is copied.
bool lendable(PyObject* value) {
    if (!PyArray_CheckExact(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_UNICODE && PyArray_ISNOTSWAPPED(array) &&
           PyArray_IS_C_CONTIGUOUS(array) && PyArray_ISALIGNED(array) && PyArray_ISWRITEABLE(array) &&
           PyArray_NBYTES(array) >= kLentFrom;
}

bool lendable_objects(PyObject* value) {
    if (!PyArray_CheckExact(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_OBJECT && PyArray_IS_C_CONTIGUOUS(array) &&
           PyArray_ISALIGNED(array) && PyArray_ISWRITEABLE(array) && PyArray_NBYTES(array) >= kLentFrom;
}

bool any_of(const py::dict& inputs, bool (*qualifies)(PyObject*)) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(inputs.ptr(), &position, &key, &value)) {
        if (qualifies(value)) return true;
    }
    return false;
}

bool any_lendable(const py::dict& inputs) { return any_of(inputs, lendable); }

bool any_lendable_objects(const py::dict& inputs) { return any_of(inputs, lendable_objects); }

}  // namespace zentrim::expression_native::borders
