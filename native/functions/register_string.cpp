// Bindings of the string module's kernels.
#include "functions/registers.hpp"

namespace py = pybind11;

namespace zentrim::bindings {

void register_string(py::module_ m) {
    m.doc() = "Kernels of the string functions.";
}

}  // namespace zentrim::bindings
