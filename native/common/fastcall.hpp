// The one way an extension registers a function that runs too often for
// pybind11's dispatch (the expression extension's, several on every solve;
// the helpers' amount text, once per amount): a table of METH_FASTCALL
// functions per part, added to the module by `add_functions`. Python's
// vectorcall protocol reaches them directly; their bodies throw like any
// other binding, translated at this boundary. A function of a fixed number
// of arguments is a C++ function of handles with its entry from `entry`;
// only one of optional arguments is written against `python_boundary` by
// hand (with `expect_arguments` for its count).
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "common/capi_checked.hpp"

namespace zentrim::fastcall {

// Throws Python's TypeError unless `given` is `expected`.
inline void expect_arguments(const char* name, Py_ssize_t expected, Py_ssize_t given) {
    if (given == expected) return;
    raise_format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name, expected, given);
}

// The method-table slot of a METH_FASTCALL function.
inline PyCFunction slot(PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// A function's name as a template argument.
using python::Name;

namespace detail {

template <typename Result, typename... Parameters>
constexpr std::size_t arity(Result (*)(Parameters...)) {
    return sizeof...(Parameters);
}

template <Name name, auto function, std::size_t... I>
PyObject* forward(PyObject* const* args, Py_ssize_t nargs, std::index_sequence<I...>) {
    return python_boundary([&] {
        expect_arguments(name.text, sizeof...(I), nargs);
        using Result = decltype(function(args[I]...));
        if constexpr (std::is_void_v<Result>) {
            function(args[I]...);
            return python::borrow(Py_None);
        } else if constexpr (std::is_same_v<Result, bool>) {
            return python::borrow(function(args[I]...) ? Py_True : Py_False);
        } else {
            return pybind11::object(function(args[I]...));
        }
    });
}

template <Name name, auto function>
PyObject* forwarding(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return forward<name, function>(args, nargs, std::make_index_sequence<arity(function)>());
}

}  // namespace detail

// The table entry of a function that hands its arguments, as handles, to
// the C++ function `function` and its result back (None for void).
template <Name name, auto function>
constexpr PyMethodDef entry(const char* doc) {
    return {name.text, slot(&detail::forwarding<name, function>), METH_FASTCALL, doc};
}

// Adds the functions of `table` (ended by an empty entry, alive as long as
// the module) to the module `m`.
inline void add_functions(pybind11::module_& m, PyMethodDef* table) {
    status_or_throw(PyModule_AddFunctions(m.ptr(), table));
}

}  // namespace zentrim::fastcall
