// The Python functions of the engine's borders (input and result checks,
// input listing, the base route of `solve`).

#include <pybind11/pybind11.h>

#include "expression/borders.hpp"
#include "expression/fastcall.hpp"
#include "expression/module_parts.hpp"

namespace py = pybind11;
namespace borders = zentrim::borders;
namespace fastcall = zentrim::fastcall;

namespace {

using fastcall::guarded;

// The answer is not always a result: for an engine off the base route it is the general object
// given to bind_engine, and None before any engine is bound. The caller has to tell these apart by
// identity.
PyObject* solve_on_base_route(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<3>("solve_on_base_route", nargs,
                      [&] { return borders::solve_on_base_route(args[0], args[1], args[2]); });
}

// No argument name is passed on, so a refused result reads "Invalid type for scalar argument None,
// ...".
PyObject* check_result(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<3>("check_result", nargs, [&] { return borders::check_result(args[0], args[1], args[2]); });
}

PyObject* validator_functions_intact(PyObject*, PyObject*) {
    return zentrim::python_boundary([] { return py::bool_(borders::validator_functions_intact()); });
}

// Must outlive the module: each function object keeps a pointer to its entry, not a copy. The
// table has no null terminator, since init_borders walks it by its size.
PyMethodDef fast_functions[] = {
    {"solve_on_base_route", fastcall::slot(solve_on_base_route), METH_FASTCALL,
     "solve_on_base_route(engine, expression, args): the result of solve by an engine on the base route."},
    {"check_result", fastcall::slot(check_result), METH_FASTCALL,
     "check_result(value, scalar_types, vectorial_types): the checked value in its plain form."},
    {"validator_functions_intact", validator_functions_intact, METH_NOARGS,
     "validator_functions_intact(): whether the validator's border functions are those it defined."},
};

}  // namespace

namespace zentrim::bindings {

// Until Python calls bind_value_kinds, conversions that need a value kind raise ImportError.
void init_borders(py::module_& m) {
    m.def("bind_value_kinds", &borders::bind_value_kinds);
    m.def("bind_validator_functions", &borders::bind_validator_functions);
    m.def("validate_value", &borders::validate_value);
    m.def("validate_mapping", &borders::validate_mapping);
    m.def("sanitize", &borders::sanitize);
    m.def("to_internal", &borders::to_internal);
    m.def("to_external", &borders::to_external);
    m.def("check_inputs", &borders::check_inputs);
    m.def("input_names", &borders::input_names);
    m.def("select_inputs", &borders::select_inputs);
    m.def("bind_engine", &borders::bind_engine);
    py::object module_name = m.attr("__name__");
    for (PyMethodDef& def : fast_functions) {
        // The null self is what the functions receive as their unused first parameter; the module
        // name becomes their __module__.
        PyObject* function = PyCFunction_NewEx(&def, nullptr, module_name.ptr());
        if (function == nullptr) throw py::error_already_set();
        // add_object takes its own reference and the temporary releases the new one. It fails on a
        // name the module already has, so a function belongs either in the table or in a def
        // above, not both.
        m.add_object(def.ml_name, py::reinterpret_steal<py::object>(function));
    }
}

}  // namespace zentrim::bindings
