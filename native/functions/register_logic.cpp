// Bindings of the logic module's kernels.
#include "functions/registers.hpp"

namespace py = pybind11;

namespace zentrim::bindings {

void register_logic(py::module_ m) {
    m.doc() = "Kernels of the logic functions.";
}

}  // namespace zentrim::bindings
