// Bindings of the miscellaneous module's kernels.
#include "functions/registers.hpp"

namespace py = pybind11;

namespace zentrim::bindings {

void register_miscellaneous(py::module_ m) {
    m.doc() = "Kernels of the miscellaneous functions.";
}

}  // namespace zentrim::bindings
