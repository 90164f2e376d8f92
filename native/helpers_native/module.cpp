// The helpers' extension (module helpers._native): the scaling of
// mathematical.cpp, the amount assembly of formater.cpp and the texts
// pandas' hash tables may not read, of algorithms.cpp.

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zentrim::helpers_native {

void register_mathematical(py::module_& m);
void register_formater(py::module_& m);
void register_algorithms(py::module_& m);

}  // namespace zentrim::helpers_native

PYBIND11_MODULE(_native, m) {
    zentrim::helpers_native::register_mathematical(m);
    zentrim::helpers_native::register_formater(m);
    zentrim::helpers_native::register_algorithms(m);
}
