// Bindings of the miscellaneous module's kernels.
#include <pybind11/numpy.h>

#include <cstdint>

#include "common/gil_release.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/miscellaneous.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {

namespace {

using CellsKernel = void (*)(const std::uint32_t*, std::size_t, std::size_t, bool, bool*);
using TextKernel = bool (*)(const std::uint32_t*, std::size_t, bool);

// A check over a non-empty one-dimensional array of texts: numpy's own text
// cells in one pass without the GIL, an object array cell by cell (a cell that
// is no text is answered false). None for anything else: the caller walks it.
template <std::size_t Length>
py::object check_texts(const py::object& value, bool flag, CellsKernel cells_kernel, TextKernel text_kernel) {
    if (!py::isinstance<py::array>(value)) return py::none();
    auto array = python::borrow<py::array>(value);
    // The dimension count is tested first, so shape(0) is only read where it exists. An empty
    // array gets None, not an empty answer.
    if (array.ndim() != 1 || array.shape(0) == 0) return py::none();
    const auto count = static_cast<std::size_t>(array.shape(0));
    const char kind = array.dtype().kind();

    // A text array that fails the block test also fails the 'O' test below and ends at None, so
    // its memory is never read as code points.
    if (kind == 'U' && zentrim::plain_array::readable_block(reinterpret_cast<PyArrayObject*>(array.ptr()))) {
        py::array_t<bool> result(array.shape(0));
        bool* out = result.mutable_data();
        const auto* cells = static_cast<const std::uint32_t*>(array.data());
        // numpy stores four bytes per code point: cells of 48 bytes give a width of 12.
        const auto width = static_cast<std::size_t>(array.itemsize()) / 4;
        zentrim::without_gil([&] { cells_kernel(cells, count, width, flag, out); });
        return result;
    }
    if (kind == 'O') {
        py::array_t<bool> result(array.shape(0));
        bool* out = result.mutable_data();
        std::uint32_t text[Length];
        for (std::size_t i = 0; i < count; ++i) {
            // PySequence_GetItem returns a new reference, which the steal takes over; it also
            // honours the array's stride.
            py::object cell = python::steal(PySequence_GetItem(array.ptr(), static_cast<py::ssize_t>(i)));
            if (!cell) throw py::error_already_set();
            // The new result array is not zeroed, so false is stored before the checks that may
            // skip to the next cell.
            out[i] = false;
            if (!PyUnicode_Check(cell.ptr())) continue;
            const Py_ssize_t length = PyUnicode_GetLength(cell.ptr());
            if (length < 0) throw py::error_already_set();
            // This keeps the copy below inside text[Length], and a text of another length stays
            // false without a kernel call.
            if (static_cast<std::size_t>(length) != Length) continue;
            for (std::size_t k = 0; k < Length; ++k) {
                const Py_UCS4 c = PyUnicode_ReadChar(cell.ptr(), static_cast<Py_ssize_t>(k));
                // The value -1 alone is not proof of failure, so the pending Python error decides.
                if (c == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) throw py::error_already_set();
                text[k] = c;
            }
            out[i] = text_kernel(text, Length, flag);
        }
        return result;
    }
    return py::none();
}

// The 12 binds object cells only; for numpy's own text cells the cells kernel gets the array's
// width and judges length itself.
py::object isin_valid(const py::object& value, bool check_digit) {
    return check_texts<12>(value, check_digit, zentrim::misc::isin_valid_cells, zentrim::misc::isin_valid);
}

// Same split as isin_valid, with 14 as the length an object cell must have.
py::object cnpj_valid(const py::object& value, bool check_dv) {
    return check_texts<14>(value, check_dv, zentrim::misc::cnpj_valid_cells, zentrim::misc::cnpj_valid);
}

}  // namespace

void register_miscellaneous(py::module_ m) {
    m.doc() = "Kernels of the miscellaneous functions.";
    m.def("isin_valid", &isin_valid, py::arg("value"), py::arg("check_digit"),
          "Whether each text of a one-dimensional array is a valid ISIN, or None when declined.");
    m.def("cnpj_valid", &cnpj_valid, py::arg("value"), py::arg("check_dv"),
          "Whether each text of a one-dimensional array is a bare CNPJ number, or None when declined.");
}

}  // namespace zentrim::functions_kernels
