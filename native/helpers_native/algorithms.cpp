// Whether pandas may read the texts of an array soundly in its hash tables.
// pandas' table of texts reads each text as UTF-8 and, for one that holds a
// lone surrogate (which no UTF-8 encoder takes), keeps a pointer into a
// text it has already freed; `np_unique` of algorithms.py asks here first
// and finds such arrays' distinct cells itself.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "kernels/text_units.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::helpers_native {
namespace {

bool text_holds_surrogate(PyObject* text) {
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_2BYTE_KIND: return text_units::holds_surrogate(PyUnicode_2BYTE_DATA(text), length);
        case PyUnicode_4BYTE_KIND: return text_units::holds_surrogate(PyUnicode_4BYTE_DATA(text), length);
        default: return false;  // one byte a unit: no surrogate
    }
}

// Whether `values` is a one-dimensional numpy array that pandas' table of
// texts takes (fixed-width texts, or objects that are all host texts of any
// subclass) with a text holding a lone surrogate. Other arrays go to its
// table of objects, which hashes a text without encoding it.
bool unsound_texts(const py::handle& values) {
    if (!PyArray_Check(values.ptr())) return false;
    auto* given = reinterpret_cast<PyArrayObject*>(values.ptr());
    const int type = PyArray_TYPE(given);
    if ((type != NPY_OBJECT && type != NPY_UNICODE) || PyArray_NDIM(given) != 1) return false;
    // A view is read from a contiguous copy in native order (of pointers, for objects).
    PyArray_Descr* descr = PyArray_DescrNewByteorder(PyArray_DESCR(given), NPY_NATIVE);
    if (descr == nullptr) throw py::error_already_set();
    py::object held =
        steal_or_throw(PyArray_FromAny(values.ptr(), descr, 0, 0, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr));
    auto* array = reinterpret_cast<PyArrayObject*>(held.ptr());
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    if (type == NPY_UNICODE) {
        const auto units = count * static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / sizeof(std::uint32_t);
        const auto* data = static_cast<const std::uint32_t*>(PyArray_DATA(array));
        return zentrim::without_gil([&] { return text_units::holds_surrogate(data, units); });
    }
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    bool surrogate = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (items[i] == nullptr || !PyUnicode_Check(items[i])) return false;
        surrogate = surrogate || text_holds_surrogate(items[i]);
    }
    return surrogate;
}

}  // namespace

void register_algorithms(py::module_& m) {
    m.def("unsound_texts", &unsound_texts, py::arg("values"),
          "Whether values is a one-dimensional array of fixed-width texts, or of objects all texts, with a text "
          "holding a lone surrogate.");
}

}  // namespace zentrim::helpers_native
