#include <pybind11/pybind11.h>

namespace py = pybind11;

void init_lifting(py::module_& m);

PYBIND11_MODULE(_native, m) { init_lifting(m); }
