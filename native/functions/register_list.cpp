// Bindings of the list module's kernels.
#include "functions/registers.hpp"

namespace py = pybind11;

namespace zentrim::bindings {

void register_list(py::module_ m) {
    m.doc() = "Kernels of the list functions.";
}

}  // namespace zentrim::bindings
