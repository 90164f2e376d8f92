// The calendar extension (module core.datetime._native): the calendar
// arithmetic of calendar.cpp over the kernels' calendar core.

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zentrim::datetime_native {

void register_calendar(py::module_& m);

}  // namespace zentrim::datetime_native

PYBIND11_MODULE(_native, m) { zentrim::datetime_native::register_calendar(m); }
