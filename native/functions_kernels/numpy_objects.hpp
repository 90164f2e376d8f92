// numpy's objects that the kernel bindings call on their numpy routes,
// handed over once by the function framework when it is imported.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_kernels {

struct NumpyObjects {
    pybind11::object ndarray;
    pybind11::object array;
    pybind11::object int64;
    pybind11::object uint64;
    pybind11::object str_len;  // numpy.char.str_len
};

// The objects; RuntimeError before the framework has bound them.
const NumpyObjects& numpy_objects();

// Adds `bind_numpy(objects)` to the extension's top module.
void register_numpy_objects(pybind11::module_ m);

}  // namespace zentrim::functions_kernels
