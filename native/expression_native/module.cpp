#include <pybind11/pybind11.h>

#include "expression_native/module_parts.hpp"

PYBIND11_MODULE(_native, m) {
    zentrim::bindings::init_listing(m);
    zentrim::bindings::init_eval(m);
    zentrim::bindings::init_borders(m);
    zentrim::bindings::init_array_mode(m);
}
