#include "arity.hpp"

#include <pybind11/gil_safe_call_once.h>

namespace py = pybind11;

namespace zentrim::functions {

namespace {

struct Introspection {
    py::object signature;
    py::object var_positional;
    py::object var_keyword;
    py::object empty;
};

Introspection& introspection() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Introspection> storage;
    return storage
        .call_once_and_store_result([] {
            py::module_ inspect = py::module_::import("inspect");
            py::object parameter = inspect.attr("Parameter");
            return Introspection{inspect.attr("signature"), parameter.attr("VAR_POSITIONAL"),
                                 parameter.attr("VAR_KEYWORD"), parameter.attr("empty")};
        })
        .get_stored();
}

[[noreturn]] void raise_type_error(const py::object& message) {
    PyErr_SetObject(PyExc_TypeError, message.ptr());
    throw py::error_already_set();
}

}  // namespace

void check_arguments(const py::handle& func, Py_ssize_t positional, Py_ssize_t keywords) {
    const Introspection& names = introspection();

    // Declared parameters are read on every call: a function may be replaced
    // or re-signed between calls, and the check must see it as it stands.
    py::object parameters = names.signature(func).attr("parameters");
    const Py_ssize_t total_received_params = positional + keywords;
    Py_ssize_t total_declared_params = py::len(parameters);
    Py_ssize_t total_optional = 0;
    bool has_args = false;
    bool has_kwargs = false;

    for (py::handle parameter : parameters.attr("values")()) {
        py::object kind = parameter.attr("kind");
        if (kind.is(names.var_positional)) {
            total_declared_params -= 1;
            has_args = true;
        }
        if (kind.is(names.var_keyword)) {
            total_declared_params -= 1;
            has_kwargs = true;
        }
        // An identity test: a default such as an array has no single truth
        // value to compare with.
        py::object default_value = parameter.attr("default");
        if (!default_value.is(names.empty)) {
            total_declared_params -= 1;
            total_optional += 1;
        }
    }

    // Read before the verdict, so that a callable without code fails the
    // same way whether or not its call fits.
    py::object func_name = func.attr("__code__").attr("co_name");

    Py_ssize_t given = total_received_params;
    bool is_valid = false;
    if (!has_args && !has_kwargs) {
        // Without defaults the two bounds meet: an exact count.
        is_valid = total_declared_params <= total_received_params &&
                   total_received_params <= total_declared_params + total_optional;
    } else if (has_args && !has_kwargs) {
        if (keywords != 0) raise_type_error(py::str("{} got an unexpected keyword argument.").format(func_name));
        is_valid = total_received_params >= total_declared_params;
    } else if (has_kwargs && !has_args) {
        is_valid = total_received_params >= total_declared_params && positional == 0;
        given = positional;
    } else {
        is_valid = total_received_params >= total_declared_params;
    }
    if (is_valid) return;

    const Py_ssize_t named = total_declared_params + total_optional;
    raise_type_error(py::str("{} takes {} arguments but {} was given.").format(func_name, named, given));
}

}  // namespace zentrim::functions
