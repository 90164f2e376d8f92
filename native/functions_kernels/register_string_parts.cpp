// Binding of the one part of each cell's split that `at`, `first` and `last`
// take from split's part arrays, picked without making the part arrays.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/python_ref.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/split_parts.hpp"
#include "kernels/string.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
namespace tx = zentrim::text;
namespace texts = zentrim::functions_kernels::string_texts;
using zentrim::steal_or_throw;

namespace {

// The part at `position` of each cell of the text array `cells` split as
// split_cells splits it, as the part arrays give it back: a text array as
// wide as the longest part picked where every cell has one, else an object
// array of numpy's text scalars and nones. None where split_cells declines
// (the part arrays holding more than `max_chars` characters among those
// cases) or the array is empty.
py::object split_part_cells(const py::handle& cells, const py::object& separator, const py::object& max_split,
                            const py::object& max_chars, std::int64_t position) {
    if (!texts::plain_vector(cells.ptr())) return py::none();
    std::u32string sep;
    const bool has_separator = !separator.is_none();
    if (has_separator) {
        if (!PyUnicode_Check(separator.ptr())) return py::none();
        sep = texts::text_of(separator.ptr());
        if (sep.empty()) return py::none();
    }
    if (!PyLong_CheckExact(max_split.ptr())) return py::none();
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(max_split.ptr(), &overflow);
    if (limit == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return py::none();
    const auto count = static_cast<std::size_t>(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(cells.ptr())));
    if (count == 0) return py::none();
    const bool bounded = !max_chars.is_none();
    const unsigned long long most = bounded ? max_chars.cast<unsigned long long>() : 0;

    const std::size_t width = texts::cell_width(cells.ptr());
    const char32_t* data = texts::cells_of(cells.ptr());
    const tx::TextView separator_view{sep.data(), sep.size()};
    std::vector<tx::TextView> parts;
    std::vector<std::size_t> first;
    std::vector<tx::TextView> picked;
    std::vector<std::uint8_t> found;
    const bool within = zentrim::without_gil([&] {
        tx::split_cells(data, count, width, has_separator ? &separator_view : nullptr, limit, parts, first);
        if (bounded && tx::part_array_chars(parts, first, count) > most) return false;
        tx::pick_parts(parts, first, count, position, picked, found);
        return true;
    });
    if (!within) return py::none();

    const bool all_found = std::all_of(found.begin(), found.end(), [](std::uint8_t f) { return f != 0; });
    npy_intp size = static_cast<npy_intp>(count);
    if (all_found) {
        std::size_t widest = 1;
        for (const tx::TextView& part : picked) widest = std::max(widest, part.size);
        py::object dtype = py::dtype("U" + std::to_string(widest));
        PyObject* descr = dtype.ptr();
        Py_INCREF(descr);  // stolen by the constructor
        py::object out = steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, reinterpret_cast<PyArray_Descr*>(descr), 1,
                                                             &size, nullptr, nullptr, 0, nullptr));
        auto* to = static_cast<char32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        zentrim::without_gil([&] {
            std::memset(to, 0, count * widest * sizeof(char32_t));
            for (std::size_t i = 0; i < count; ++i) {
                std::memcpy(to + i * widest, picked[i].data, picked[i].size * sizeof(char32_t));
            }
        });
        return out;
    }
    // numpy's constructor keeps the text scalars the part arrays gave, beside the nones.
    py::object out = steal_or_throw(PyArray_SimpleNew(1, &size, NPY_OBJECT));
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    auto* scalar_type = reinterpret_cast<PyObject*>(&PyUnicodeArrType_Type);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* cell = Py_None;
        if (found[i] != 0) {
            py::object text = steal_or_throw(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, picked[i].data,
                                                                       static_cast<Py_ssize_t>(picked[i].size)));
            cell = steal_or_throw(PyObject_CallOneArg(scalar_type, text.ptr())).release().ptr();
        } else {
            Py_INCREF(cell);
        }
        Py_XSETREF(slots[i], cell);
    }
    return out;
}

}  // namespace

namespace zentrim::functions_kernels {

void register_string_parts(py::module_ m) {
    m.def("split_part_cells", &split_part_cells, py::arg("cells"), py::arg("separator"), py::arg("max_split"),
          py::arg("max_chars"), py::arg("position"),
          "The part at position of each cell of a text array as split_cells' part arrays give it back; None where "
          "split_cells declines or the array is empty.");
}

}  // namespace zentrim::functions_kernels
