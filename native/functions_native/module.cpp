// The function framework's extension (module functions._native): the
// liftings of formula functions over arrays.

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zentrim::functions_native {

void register_lifting(py::module_& m);

}  // namespace zentrim::functions_native

PYBIND11_MODULE(_native, m) { zentrim::functions_native::register_lifting(m); }
