#include <pybind11/pybind11.h>

namespace py = pybind11;

void init_mathematical(py::module_& m);
void init_formater(py::module_& m);

PYBIND11_MODULE(_native, m) {
    init_mathematical(m);
    init_formater(m);
}
