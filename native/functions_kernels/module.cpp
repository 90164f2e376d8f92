// The function library's kernels (module functions._kernels): one submodule
// per function module, bound by its register_<area>.cpp.
#define ZENTRIM_NUMPY_IMPORT_ARRAY
#include "common/numpy_api_table.hpp"
#include "functions_kernels/numpy_objects.hpp"
#include "functions_kernels/registers.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_kernels, m) {
    // The numpy C API table is loaded once here for every binding file that
    // calls it (the others use pybind11's array wrappers).
    if (_import_array() < 0) throw py::error_already_set();
    zentrim::functions_kernels::register_numpy_objects(m);
    // The list module's bindings come in four files: its own list logic, the
    // grouping of group_by, apply's walk and weighing, and apply's reading of
    // digit texts.
    py::module_ list = m.def_submodule("list");
    zentrim::functions_kernels::register_list(list);
    zentrim::functions_kernels::register_list_groups(list);
    zentrim::functions_kernels::register_list_apply(list);
    zentrim::functions_kernels::register_list_apply_cells(list);
    zentrim::functions_kernels::register_list_digits(list);
    zentrim::functions_kernels::register_math(m.def_submodule("math"));
    // The text module's bindings come in five files: its own text logic,
    // str_concat's row writer, the width bookkeeping of its character-array
    // family, the one pass of its pattern functions and the one part of a
    // split that at, first and last take.
    py::module_ string = m.def_submodule("string");
    zentrim::functions_kernels::register_string(string);
    zentrim::functions_kernels::register_string_concat(string);
    zentrim::functions_kernels::register_string_chars(string);
    zentrim::functions_kernels::register_string_patterns(string);
    zentrim::functions_kernels::register_string_parts(string);
    zentrim::functions_kernels::register_date(m.def_submodule("date"));
    zentrim::functions_kernels::register_date_text(m.def_submodule("date_text"));
    zentrim::functions_kernels::register_logic(m.def_submodule("logic"));
    zentrim::functions_kernels::register_miscellaneous(m.def_submodule("miscellaneous"));
}
