// The parts of the expression extension, each adding its functions to the
// module: the node listing, the evaluator, the count of logged records,
// the border checks and the evaluator's array mode, and the split part
// pass's binding.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::expression_native {

void register_listing(pybind11::module_& m);
void register_evaluator(pybind11::module_& m);
void register_logged_records(pybind11::module_& m);
void register_borders(pybind11::module_& m);
void register_array_mode(pybind11::module_& m);
void register_split_parts(pybind11::module_& m);

}  // namespace zentrim::expression_native
