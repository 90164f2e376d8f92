/*
 * Builds the `_native` extension module by running three registration functions on it.
 */
#include <pybind11/pybind11.h>

namespace py = pybind11;

void init_listing(py::module_& m);
void init_eval(py::module_& m);
void init_validate(py::module_& m);

PYBIND11_MODULE(_native, m) {
    init_listing(m);
    init_eval(m);
    init_validate(m);
}
