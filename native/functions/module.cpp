// The function library's kernels (module functions._kernels): one submodule
// per function module, each bound by its own register_<area>.cpp.
#include "functions/registers.hpp"

namespace zb = zentrim::bindings;

PYBIND11_MODULE(_kernels, m) {
    zb::register_list(m.def_submodule("list"));
    zb::register_math(m.def_submodule("math"));
    zb::register_string(m.def_submodule("string"));
    zb::register_date(m.def_submodule("date"));
    zb::register_logic(m.def_submodule("logic"));
    zb::register_miscellaneous(m.def_submodule("miscellaneous"));
    zb::register_string_chars(m.def_submodule("string_chars"));
}
