// Bindings of the string module's kernels: the split of a text array into
// part arrays and the substring walks. Each takes numpy's fixed-width text
// arrays ("<U", C order, native byte order) as they are and answers None for
// anything else, so the caller keeps its own route.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/gil_release.hpp"
#include "common/plain_array.hpp"

// The numpy C API (its table loaded by the extension's module.cpp) makes the
// one small array per cell of split, where pybind11's array constructor would
// dominate.
#include "common/python_ref.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/string.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
namespace tx = zentrim::text;
namespace texts = zentrim::functions_kernels::string_texts;

namespace {

static_assert(sizeof(bool) == 1, "numpy's booleans are one byte");

bool plain_text_array(const py::handle& value) { return texts::plain_vector(value.ptr()); }

std::size_t cell_width(const py::array& array) { return texts::cell_width(array.ptr()); }

const char32_t* cells_of(const py::array& array) { return texts::cells_of(array.ptr()); }

std::u32string text_of(const py::handle& text) { return texts::text_of(text.ptr()); }

// Each cell of a text array split into its part array, gathered in an object array.
py::object split_cells(const py::handle& cells, const py::object& separator, const py::object& max_split,
                       const py::object& max_chars) {
    if (!plain_text_array(cells)) return py::none();
    std::u32string sep;
    const bool has_separator = !separator.is_none();
    if (has_separator) {
        if (!PyUnicode_Check(separator.ptr())) return py::none();
        sep = text_of(separator);
        if (sep.empty()) return py::none();  // the host's own error comes from the general route
    }
    if (!PyLong_CheckExact(max_split.ptr())) return py::none();
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(max_split.ptr(), &overflow);
    if (limit == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return py::none();

    auto array = python::borrow<py::array>(cells);
    const std::size_t count = static_cast<std::size_t>(array.shape(0));
    const std::size_t width = cell_width(array);
    const tx::TextView separator_view{sep.data(), sep.size()};
    std::vector<tx::TextView> parts;
    std::vector<std::size_t> first;
    const char32_t* data = cells_of(array);
    zentrim::without_gil(
        [&] { tx::split_cells(data, count, width, has_separator ? &separator_view : nullptr, limit, parts, first); });

    // Every part array is as wide as its longest part; past `max_chars` in
    // all, no array is made and the general route refuses the result.
    if (!max_chars.is_none()) {
        const unsigned long long most = max_chars.cast<unsigned long long>();
        unsigned long long chars = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t part_width = 1;
            for (std::size_t p = first[i]; p < first[i + 1]; ++p) part_width = std::max(part_width, parts[p].size);
            chars += static_cast<unsigned long long>(first[i + 1] - first[i]) * part_width;
        }
        if (chars > most) return py::none();
    }

    // An object array of `count` cells, each none until its part array is stored.
    npy_intp cells_count = static_cast<npy_intp>(count);
    PyObject* made = PyArray_Empty(1, &cells_count, PyArray_DescrFromType(NPY_OBJECT), 0);
    if (made == nullptr) throw py::error_already_set();
    py::array result = python::steal<py::array>(made);
    auto* slots = static_cast<PyObject**>(result.mutable_data());
    std::vector<py::object> dtypes;  // by width, made once per call
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = first[i];
        const std::size_t end = first[i + 1];
        npy_intp size = static_cast<npy_intp>(end - begin);
        PyObject* piece = nullptr;
        if (begin == end) {
            piece = PyArray_SimpleNew(1, &size, NPY_DOUBLE);
            if (piece == nullptr) throw py::error_already_set();
        } else {
            std::size_t part_width = 1;
            for (std::size_t p = begin; p < end; ++p) part_width = std::max(part_width, parts[p].size);
            if (dtypes.size() <= part_width) dtypes.resize(part_width + 1);
            if (!dtypes[part_width]) dtypes[part_width] = py::dtype("U" + std::to_string(part_width));
            PyObject* descr = dtypes[part_width].ptr();
            Py_INCREF(descr);  // stolen by the constructor
            piece = PyArray_NewFromDescr(&PyArray_Type, reinterpret_cast<PyArray_Descr*>(descr), 1, &size, nullptr,
                                         nullptr, 0, nullptr);
            if (piece == nullptr) throw py::error_already_set();
            auto* out = static_cast<char32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(piece)));
            std::memset(out, 0, (end - begin) * part_width * sizeof(char32_t));
            for (std::size_t p = begin; p < end; ++p) {
                std::memcpy(out + (p - begin) * part_width, parts[p].data, parts[p].size * sizeof(char32_t));
            }
        }
        Py_XSETREF(slots[i], piece);
    }
    return result;
}

// Per cell of a text array: whether `text` occurs in it, or it in `text`.
py::object contains_each(const py::handle& cells, const py::str& text, bool text_in_cells) {
    if (!plain_text_array(cells)) return py::none();
    auto array = python::borrow<py::array>(cells);
    const std::size_t count = static_cast<std::size_t>(array.shape(0));
    const std::u32string needle = text_of(text);
    py::array_t<bool> result(static_cast<py::ssize_t>(count));
    bool* out = result.mutable_data();
    // The width goes through the array's dtype, a reference count: read it while the GIL is held.
    const char32_t* data = cells_of(array);
    const std::size_t width = cell_width(array);
    zentrim::without_gil(
        [&] { tx::contains_each(data, count, width, tx::TextView{needle.data(), needle.size()}, text_in_cells, out); });
    return result;
}

// Per cell of an object array of host texts and nones: whether `text` occurs
// in the text (or the text in `text`), false for none, and the positions of
// the other cells, which the caller hands one by one to its own route. The
// cells are objects, so the walk keeps the GIL; `text` is exactly the host's
// text type, whose containment test runs no Python code.
py::object contains_cells(const py::handle& cells, const py::handle& text, bool text_in_cells) {
    if (!zentrim::plain_array::plain_vector_of(cells.ptr(), NPY_OBJECT) || !PyUnicode_CheckExact(text.ptr())) {
        return py::none();
    }
    auto* array = reinterpret_cast<PyArrayObject*>(cells.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    py::object found = zentrim::plain_array::new_like(array, NPY_BOOL);
    auto* out = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(found.ptr())));
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    py::list declined;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = items[i];
        out[i] = NPY_FALSE;
        if (cell != nullptr && PyUnicode_CheckExact(cell)) {
            const int held =
                text_in_cells ? PyUnicode_Contains(cell, text.ptr()) : PyUnicode_Contains(text.ptr(), cell);
            if (held < 0) throw py::error_already_set();
            out[i] = held ? NPY_TRUE : NPY_FALSE;
        } else if (cell != Py_None) {
            declined.append(py::int_(i));
        }
    }
    return py::make_tuple(found, declined);
}

}  // namespace

namespace zentrim::functions_kernels {

void register_string(py::module_ m) {
    m.doc() = "Kernels of the string functions.";
    m.def("split_cells", &split_cells, py::arg("cells"), py::arg("separator"), py::arg("max_split"),
          py::arg("max_chars") = py::none(),
          "Each cell of a text array split into a part array, in an object array; None where it declines, "
          "also when the part arrays would hold more than max_chars characters in all.");
    m.def("contains_each", &contains_each, py::arg("cells"), py::arg("text"), py::arg("text_in_cells"),
          "Per cell of a text array, whether text occurs in it (or it in text); None where it declines.");
    m.def("contains_cells", &contains_cells, py::arg("cells"), py::arg("text"), py::arg("text_in_cells"),
          "Per cell of an object array of texts and nones, whether text occurs in it (or it in text), false "
          "for none, and the positions of the other cells; None for another array or a text not of str itself.");
}

}  // namespace zentrim::functions_kernels
