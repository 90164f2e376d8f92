// One binding file per function module; module.cpp gives each its submodule.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_kernels {

// Each function takes the module by value, which copies only a counted handle to the same Python
// object, so what a definition adds with def lands in the caller's module.
void register_list(pybind11::module_ m);
void register_list_groups(pybind11::module_ m);
void register_list_apply(pybind11::module_ m);
void register_list_apply_cells(pybind11::module_ m);
void register_list_digits(pybind11::module_ m);
void register_math(pybind11::module_ m);
void register_string(pybind11::module_ m);
void register_string_concat(pybind11::module_ m);
void register_string_chars(pybind11::module_ m);
// Adds search_cells and normalize_cells, which answer None for input they decline, an empty array
// included, so a caller needs the element-wise route to fall back on.
void register_string_patterns(pybind11::module_ m);
void register_string_parts(pybind11::module_ m);
void register_date(pybind11::module_ m);
void register_date_text(pybind11::module_ m);
void register_logic(pybind11::module_ m);
void register_miscellaneous(pybind11::module_ m);

}  // namespace zentrim::functions_kernels
