// The expression extension (module expression._native): the node listing,
// the evaluator, the count of logged records, the border checks, the array
// mode and the binding of the split part pass, each registering its
// functions.

#include <pybind11/pybind11.h>

#include "expression_native/module_parts.hpp"

PYBIND11_MODULE(_native, m) {
    zentrim::expression_native::register_listing(m);
    zentrim::expression_native::register_evaluator(m);
    zentrim::expression_native::register_logged_records(m);
    zentrim::expression_native::register_borders(m);
    zentrim::expression_native::register_array_mode(m);
    zentrim::expression_native::register_split_parts(m);
}
