// The parts of the expression extension, each adding its functions to the
// module: the node listing, the evaluator, the border checks and the
// evaluator's array mode.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::bindings {

void init_listing(pybind11::module_& m);
void init_eval(pybind11::module_& m);
void init_borders(pybind11::module_& m);
void init_array_mode(pybind11::module_& m);

}  // namespace zentrim::bindings
