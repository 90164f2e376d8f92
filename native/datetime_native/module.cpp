#include <pybind11/pybind11.h>

namespace py = pybind11;

void init_calendar(py::module_& m);

PYBIND11_MODULE(_native, m) { init_calendar(m); }
