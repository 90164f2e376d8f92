/*
 * Adds the functions of `zentrim::borders` to a Python module handed in by the caller, with no
 * logic of its own.
 */
#include <pybind11/pybind11.h>

#include "expression/borders.hpp"

namespace py = pybind11;
namespace borders = zentrim::borders;

void init_validate(py::module_& m) {
    // No `py::arg` is given here or below, so Python cannot pass these parameters by keyword;
    // overloading a bound function would make its plain `&` ambiguous.
    m.def("bind_value_kinds", &borders::bind_value_kinds);
    m.def("validate_value", &borders::validate_value);
    m.def("validate_mapping", &borders::validate_mapping);
    m.def("sanitize", &borders::sanitize);
    m.def("to_internal", &borders::to_internal);
    m.def("to_external", &borders::to_external);
    m.def("check_inputs", &borders::check_inputs);
    m.def("check_result", &borders::check_result);
    m.def("input_names", &borders::input_names);
    m.def("select_inputs", &borders::select_inputs);
    m.def("prepare_inputs", &borders::prepare_inputs);
}
