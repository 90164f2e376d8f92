// The text copy of a float64 column (float_texts.hpp). The route it stands
// for makes a host float of every cell, then the host's text of each, only to
// copy those into a fixed-width array; the kernel writes the same texts
// straight into it.
#include "functions_native/lifting/float_texts.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "kernels/float_texts.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {

py::object float_texts(const py::object& data) {
    if (!PyArray_CheckExact(data.ptr())) return py::object();
    auto* array = reinterpret_cast<PyArrayObject*>(data.ptr());
    if (PyArray_TYPE(array) != NPY_DOUBLE || PyArray_NDIM(array) != 1 || PyArray_SIZE(array) == 0 ||
        !PyArray_ISALIGNED(array) || !PyArray_ISNOTSWAPPED(array)) {
        return py::object();
    }
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const auto* cells = static_cast<const char*>(PyArray_DATA(array));
    const std::ptrdiff_t stride = PyArray_STRIDE(array, 0);
    std::size_t width = 0;
    zentrim::without_gil([&] { width = zentrim::text::longest_float_text(cells, stride, count); });
    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    npy_intp dims[1] = {PyArray_DIM(array, 0)};
    // PyArray_Zeros takes over the reference to descr, also when it fails.
    py::object out = steal_or_throw(PyArray_Zeros(1, dims, descr, 0));
    auto* written = static_cast<std::uint32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    // The caller's array is held, and its cells read as they are now.
    if (PyArray_DATA(array) != cells || static_cast<std::size_t>(PyArray_SIZE(array)) != count) return py::object();
    zentrim::without_gil([&] { zentrim::text::write_float_texts(cells, stride, count, written, width); });
    return out;
}

}  // namespace zentrim::functions_native
