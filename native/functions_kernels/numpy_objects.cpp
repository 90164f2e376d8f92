// numpy's objects for the kernel bindings' numpy routes, bound once.

#include "functions_kernels/numpy_objects.hpp"

#include "common/bound.hpp"
#include "common/capi_checked.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {

namespace {

Bound<NumpyObjects> bound_numpy("the function framework has not bound numpy's objects");

py::object item(const py::dict& objects, const char* role) { return python::bound_item(objects.ptr(), role); }

void bind_numpy(const py::dict& objects) {
    // The braces fill the struct by position, so the roles must stay in the order of its fields:
    // all five are plain Python objects and a swapped pair would still compile. Every lookup
    // finishes before publish is called, so one that throws leaves nothing published by this call.
    bound_numpy.publish(new NumpyObjects{item(objects, "ndarray"), item(objects, "array"), item(objects, "int64"),
                                         item(objects, "uint64"), item(objects, "str_len")});
}

}  // namespace

const NumpyObjects& numpy_objects() { return bound_numpy.get(); }

void register_numpy_objects(py::module_ m) {
    m.def("bind_numpy", &bind_numpy, py::arg("objects"),
          "Hands over numpy's objects that the kernels' numpy routes call, by role.");
}

}  // namespace zentrim::functions_kernels
