// Bindings of the width bookkeeping of the character-array text functions.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "functions_kernels/numpy_objects.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/string_chars.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {
namespace {

const py::object& numpy_str_len() { return numpy_objects().str_len; }

// The gate for raw access: the functions below read cells as 32-bit code points only once this
// holds, and otherwise go through numpy.
bool plain_texts(const py::handle& value) { return string_texts::plain(value.ptr()); }

// Four bytes per code point, so an itemsize of 20 is a width of 5.
std::size_t width_of(const py::array& array) { return static_cast<std::size_t>(array.itemsize()) / 4; }

// A zero-dimensional array gives an empty vector, which makes a zero-dimensional result.
std::vector<py::ssize_t> shape_of(const py::array& array) {
    return std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim());
}

py::dtype text_dtype(std::size_t width) { return py::dtype("<U" + std::to_string(width)); }

// The cells of `array` copied into a new array of `width` characters.
py::array resized(const py::array& array, std::size_t width) {
    // The new array has the same shape in C order, so the kernel can copy cell by cell over a flat
    // count.
    py::array out(text_dtype(width), shape_of(array));
    const auto* from = static_cast<const std::uint32_t*>(array.data());
    auto* to = static_cast<std::uint32_t*>(out.mutable_data());
    const auto count = static_cast<std::size_t>(array.size());
    const std::size_t from_width = width_of(array);
    zentrim::without_gil([&] { zentrim::text::copy_texts(from, count, from_width, to, width); });
    return out;
}

// Needs an array that passed plain_texts. Sizes and the data pointer are taken before the GIL is
// released.
std::size_t longest(const py::array& array) {
    const auto* cells = static_cast<const std::uint32_t*>(array.data());
    const auto count = static_cast<std::size_t>(array.size());
    const std::size_t width = width_of(array);
    return zentrim::without_gil([&] { return zentrim::text::longest_text(cells, count, width); });
}

// The width is the longest text's length but at least 1, so an array of only empty texts becomes
// one character wide.
py::object narrow(const py::object& texts) {
    if (!plain_texts(texts)) {
        py::object lengths = numpy_str_len()(texts);
        std::size_t width = 1;
        // numpy's max raises on an empty array, so the size is tested first and the width stays 1.
        if (py::int_(texts.attr(python::interned<"size">())).cast<py::ssize_t>() > 0) {
            width = std::max<std::size_t>(1, lengths.attr(python::interned<"max">())().cast<std::size_t>());
        }
        return texts.attr(python::interned<"astype">())(text_dtype(width));
    }
    auto array = python::borrow<py::array>(texts);
    const std::size_t width = std::max<std::size_t>(1, longest(array));
    // The argument itself comes back here, so a caller can't count on the result being a separate
    // copy.
    if (width == width_of(array)) return texts;
    return resized(array, width);
}

py::object fit_width(const py::object& texts, py::ssize_t width) {
    // Checked before the cast to an unsigned size, where -1 would turn into a huge width.
    if (width < 1) raise_error(PyExc_ValueError, "width must be at least 1");
    const auto target = static_cast<std::size_t>(width);
    // numpy's astype does the cutting and padding for arrays whose memory can't be read directly.
    if (!plain_texts(texts)) return texts.attr(python::interned<"astype">())(text_dtype(target));
    auto array = python::borrow<py::array>(texts);
    if (width_of(array) == target) return texts;
    return resized(array, target);
}

py::object str_len(const py::object& texts) {
    if (!plain_texts(texts)) return numpy_str_len()(texts);
    auto array = python::borrow<py::array>(texts);
    // Lengths are written in flat order into an array of the input's shape, so a 2 by 3 input
    // gives a 2 by 3 result.
    py::array_t<std::int64_t> out(shape_of(array));
    const auto* cells = static_cast<const std::uint32_t*>(array.data());
    const auto count = static_cast<std::size_t>(array.size());
    const std::size_t cell_width = width_of(array);
    std::int64_t* lengths = out.mutable_data();
    zentrim::without_gil([&] { zentrim::text::text_lengths(cells, count, cell_width, lengths); });
    // numpy answers a zero-dimensional array with a scalar.
    if (array.ndim() == 0) return out[py::tuple()];
    return out;
}

// The flat index of each cell of the plain text array `texts` that holds a
// code point of the set `bits` (one bit per code point from 0), in order.
py::array_t<std::int64_t> texts_holding(const py::object& texts, const py::bytes& bits) {
    if (!plain_texts(texts)) {
        // Another unicode array (a subclass, byte-swapped, strided) is read
        // through numpy's plain copy of it.
        if (!PyArray_Check(texts.ptr()) || PyArray_TYPE(reinterpret_cast<PyArrayObject*>(texts.ptr())) != NPY_UNICODE) {
            zentrim::raise_error(PyExc_TypeError, "rows_holding reads a unicode array");
        }
        // The original's width is carried into the copy's dtype, so no text is cut.
        const std::size_t width = width_of(python::borrow<py::array>(texts));
        // The arguments undo what makes an array not plain: "=U" gives native byte order, order
        // "C" a contiguous block, and subok=false the base array class. The shape is kept, so flat
        // indexes into the copy also hold for the original, counted in C order.
        py::object copy = numpy_objects().array(texts, py::arg("dtype") = py::dtype("=U" + std::to_string(width)),
                                                py::arg("order") = "C", py::arg("subok") = false);
        // Testing the copy first keeps the recursion to one level; without it, a copy that still
        // isn't plain would recurse without end.
        if (!plain_texts(copy)) zentrim::raise_error(PyExc_TypeError, "no plain copy of the unicode array");
        return texts_holding(copy, bits);
    }
    char* table = nullptr;
    Py_ssize_t table_size = 0;
    // The table pointer looks into the bytes object without copying; `bits` keeps that memory
    // alive through the kernel call.
    if (PyBytes_AsStringAndSize(bits.ptr(), &table, &table_size) != 0) throw py::error_already_set();
    auto array = python::borrow<py::array>(texts);
    const auto* cells = static_cast<const std::uint32_t*>(array.data());
    const auto count = static_cast<std::size_t>(array.size());
    const std::size_t width = width_of(array);
    const auto* set = reinterpret_cast<const std::uint8_t*>(table);
    // Tells the kernel how many code points the table covers: 3 bytes cover code points 0 to 23.
    const std::size_t codes = static_cast<std::size_t>(table_size) * 8;
    // The number of hits is unknown before the walk, and a numpy array can't be made without the
    // GIL, so hits gather in a vector and are copied afterwards.
    std::vector<std::int64_t> rows;
    zentrim::without_gil([&] { zentrim::text::rows_holding(cells, count, width, set, codes, rows); });
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
    std::copy(rows.begin(), rows.end(), out.mutable_data());
    return out;
}

}  // namespace

void register_string_chars(py::module_ m) {
    m.def("narrow", &narrow, py::arg("texts"),
          "A unicode array at the width of its longest text (at least 1); the array itself when it already is.");
    m.def("fit_width", &fit_width, py::arg("texts"), py::arg("width"),
          "A unicode array whose texts are cut or NUL-padded to `width` characters; the array itself when it "
          "already is that wide.");
    m.def("str_len", &str_len, py::arg("texts"),
          "The number of characters of each text of a unicode array, as a 64-bit integer array of its shape.");
    // Python sees texts_holding as rows_holding, the name its error message uses. For an array of
    // more than one dimension the indexes count cells, not rows.
    m.def("rows_holding", &texts_holding, py::arg("texts"), py::arg("bits"),
          "The flat index of each text of a unicode array that holds a code point whose bit is set in `bits` "
          "(one bit per code point from 0), as a 64-bit integer array.");
}

}  // namespace zentrim::functions_kernels
