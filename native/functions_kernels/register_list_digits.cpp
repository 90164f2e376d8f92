// Binding of the reading of digit texts for apply, beside the other list
// bindings and in the same submodule: the integer each cell of a column
// spells, where it is a text of plain digits, so that one call of a math
// function over those integers may answer those cells.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/digit_texts.hpp"

namespace py = pybind11;

namespace {

// The integer each cell of a one-dimensional object array (a host text of
// exactly that type) or text array (numpy's, read without its trailing
// NULs, as its cell is) spells, -1 where it is no text of 1 to 18 ASCII
// digits; None for another array.
py::object digit_numbers(const py::handle& arr) {
    const bool objects = zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT);
    if (!objects && !zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_UNICODE)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    py::object out = zentrim::plain_array::new_like(array, NPY_INT64);
    auto* numbers = static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    if (objects) {
        // The cells are objects: the walk keeps the GIL.
        auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
        for (npy_intp i = 0; i < count; ++i) {
            PyObject* cell = cells[i];
            numbers[i] = -1;
            // A text of any character past ASCII holds no ASCII digits alone.
            if (cell == nullptr || !PyUnicode_CheckExact(cell) || !PyUnicode_IS_COMPACT_ASCII(cell)) continue;
            numbers[i] = zentrim::digit_texts::number_of(static_cast<const unsigned char*>(PyUnicode_DATA(cell)),
                                                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(cell)));
        }
        return out;
    }
    const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / sizeof(std::uint32_t);
    const auto* units = static_cast<const std::uint32_t*>(PyArray_DATA(array));
    zentrim::without_gil([&] {
        for (npy_intp i = 0; i < count; ++i) {
            const std::uint32_t* text = units + static_cast<std::size_t>(i) * width;
            std::size_t length = width;
            while (length > 0 && text[length - 1] == 0) --length;
            numbers[i] = zentrim::digit_texts::number_of(text, length);
        }
    });
    return out;
}

}  // namespace

namespace zentrim::functions_kernels {

void register_list_digits(py::module_ m) {
    m.def("digit_numbers", &digit_numbers, py::arg("arr"),
          "The integer each cell of a one-dimensional object or text array spells where it is a text of 1 to 18 "
          "ASCII digits, else -1; None for another array.");
}

}  // namespace zentrim::functions_kernels
