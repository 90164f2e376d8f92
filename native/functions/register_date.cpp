// Bindings of the date module's kernels.
#include "functions/registers.hpp"

namespace py = pybind11;

namespace zentrim::bindings {

void register_date(py::module_ m) {
    m.doc() = "Kernels of the date functions.";
}

}  // namespace zentrim::bindings
