// Bindings of the math module's kernels.
#include "functions/registers.hpp"

namespace py = pybind11;

namespace zentrim::bindings {

void register_math(py::module_ m) {
    m.doc() = "Kernels of the math functions.";
}

}  // namespace zentrim::bindings
