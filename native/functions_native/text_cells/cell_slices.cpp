// The slice of every cell of a caller's object column (or fixed-width text
// column, read where it lies) in one pass, as
// `str_slice` and `substring` give it cell by cell: texts are cut here, nones
// stay none, and any other cell (a missing float, a number, a row) goes to the
// per-cell function itself, so one odd cell costs one call, not the column.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/held_texts.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/cell_pieces.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
using cells::Piece;

namespace {

// slice_each over a fixed-width text array: each cell read where it lies and
// its slice written into the result, no host text made per cell. A cell that
// numpy's scalar alone can read goes to the per-cell function as that scalar,
// the element the walk hands it; should its answer be no text, the results
// come as the walk's list.
py::object slice_fixed(cells::FixedWidthCells& fixed, const py::object& cells, Py_ssize_t start, Py_ssize_t stop,
                       Py_ssize_t step, const py::object& one, const py::tuple& args, const py::dict& kwargs) {
    const npy_intp count = fixed.count();
    GatheredSize gathered(cells, args, kwargs);
    // The pieces one after another, each from its offset in `ends`.
    std::u32string arena;
    // Room for short pieces from the start; one long cell among short ones
    // must not make every cell's room as wide as it.
    arena.reserve(static_cast<std::size_t>(count) * std::min<std::size_t>(fixed.width(), 8));
    std::vector<std::size_t> ends(static_cast<std::size_t>(count));
    std::vector<py::object> others;  // a per-cell answer that is no text, by cell
    std::size_t widest = 1;
    for (npy_intp i = 0; i < count; ++i) {
        // A per-cell call, or weighing a result (which may read the limit),
        // runs code that may change the array.
        if (!fixed.unchanged()) return py::none();
        const cells::FixedWidthCells::Cell cell = fixed.read(i);
        if (cell.valid()) {
            Py_ssize_t from = start;
            Py_ssize_t to = stop;
            const Py_ssize_t taken = PySlice_AdjustIndices(cell.length, &from, &to, step);
            if (step == 1) {
                arena.append(reinterpret_cast<const char32_t*>(cell.data) + from, static_cast<std::size_t>(taken));
            } else {
                for (Py_ssize_t k = 0; k < taken; ++k)
                    arena.push_back(static_cast<char32_t>(cell.data[from + k * step]));
            }
            widest = std::max(widest, static_cast<std::size_t>(taken));
            ends[static_cast<std::size_t>(i)] = arena.size();
            gathered.add_text(0, 0, static_cast<Size>(taken));
            continue;
        }
        py::object element = fixed.scalar(i);
        py::object result = cells::per_cell(one, element.ptr(), args, kwargs);
        gathered.add(element.ptr(), result.ptr());
        if (PyUnicode_CheckExact(result.ptr())) {
            const Py_ssize_t length = PyUnicode_GET_LENGTH(result.ptr());
            const std::size_t at = arena.size();
            arena.resize(at + static_cast<std::size_t>(length));
            if (length > 0 &&
                PyUnicode_AsUCS4(result.ptr(), reinterpret_cast<Py_UCS4*>(arena.data() + at), length, 0) == nullptr) {
                throw py::error_already_set();
            }
            widest = std::max(widest, static_cast<std::size_t>(length));
        } else {
            if (others.empty()) others.resize(static_cast<std::size_t>(count));
            others[static_cast<std::size_t>(i)] = std::move(result);
        }
        ends[static_cast<std::size_t>(i)] = arena.size();
    }
    gathered.finish();
    if (!others.empty()) {
        py::list results(static_cast<std::size_t>(count));
        std::size_t begin = 0;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            if (others[i]) {
                results[i] = std::move(others[i]);
            } else {
                results[i] = steal_or_throw(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, arena.data() + begin,
                                                                      static_cast<Py_ssize_t>(ends[i] - begin)));
            }
            begin = ends[i];
        }
        return results;
    }
    if (gathered.uneven()) {
        // Too uneven for one fixed-width array: the walk's object array of
        // the host texts, each counted as it is made, without trailing NULs.
        npy_intp cells_count = count;
        py::object out = steal_or_throw(PyArray_SimpleNew(1, &cells_count, NPY_OBJECT));
        auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        HeldTexts counted(&hold_bytes);
        std::size_t begin = 0;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            PyObject* text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, arena.data() + begin,
                                                       static_cast<Py_ssize_t>(ends[i] - begin));
            if (text == nullptr) throw py::error_already_set();
            // In its slot first: a refusal of the count frees it with the array.
            Py_XSETREF(slots[i], text);
            counted.add(text);
            // Read as the cell of numpy's text array of the same results would read.
            PyObject* read = zentrim::settings::as_fixed_width_reads(text);
            if (read == nullptr) throw py::error_already_set();
            Py_SETREF(slots[i], read);
            begin = ends[i];
        }
        counted.finish();
        return out;
    }
    py::object out = cells::zeroed_texts(count, widest);
    auto* written = static_cast<char32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        std::copy(arena.begin() + static_cast<std::ptrdiff_t>(begin),
                  arena.begin() + static_cast<std::ptrdiff_t>(ends[i]), written + i * widest);
        begin = ends[i];
    }
    return out;
}

// The slice `slice` (its step not zero) of each cell of the one-dimensional
// object array `cells`: an exact text is cut as the host cuts it, a none
// stays none, and every other cell gives `one(cell, *args, **kwargs)`, the
// per-cell function the walk would call, in the walk's order, the results
// weighed as the walk weighs them. Texts alone give a text array as wide as
// the longest; texts and nones an object array; anything else among the
// results the list of them, for numpy's constructor to gather as the walk
// does; a fixed-width text array goes to slice_fixed. None where the pass
// declines: anything but a plain, non-empty, one-dimensional object array or
// a non-empty one-dimensional text array, or cells taken away under it.
py::object slice_each(const py::object& cells, const py::object& slice, const py::object& one, const py::tuple& args,
                      const py::dict& kwargs) {
    if (!PySlice_Check(slice.ptr())) return py::none();
    Py_ssize_t start = 0;
    Py_ssize_t stop = 0;
    Py_ssize_t step = 0;
    if (PySlice_Unpack(slice.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
    if (step == 0) return py::none();
    cells::FixedWidthCells fixed;
    if (fixed.open(cells.ptr())) return slice_fixed(fixed, cells, start, stop, step, one, args, kwargs);
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 || PyArray_SIZE(array) == 0) {
        return py::none();
    }
    const npy_intp count = PyArray_SIZE(array);
    GatheredSize gathered(cells, args, kwargs);
    std::vector<Piece> pieces(static_cast<std::size_t>(count));
    bool any_none = false;
    bool any_other = false;
    for (npy_intp i = 0; i < count; ++i) {
        // Read afresh: a per-cell call, or weighing a result (which may read
        // the limit), may run code that changes the array.
        if (PyArray_SIZE(array) != count) return py::none();
        PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
        if (item == nullptr) item = Py_None;
        Piece& piece = pieces[static_cast<std::size_t>(i)];
        piece.value = python::borrow(item);
        if (PyUnicode_CheckExact(item)) {
            Py_ssize_t from = start;
            Py_ssize_t to = stop;
            piece.count = PySlice_AdjustIndices(PyUnicode_GET_LENGTH(item), &from, &to, step);
            piece.from = from;
            piece.cut = true;
            gathered.add_text(given_size(item), held_size(item), static_cast<Size>(piece.count));
            continue;
        }
        if (item == Py_None) {
            any_none = true;
            gathered.add(item, Py_None);
            continue;
        }
        py::object result = cells::per_cell(one, item, args, kwargs);
        gathered.add(item, result.ptr());
        cells::keep_result(piece, std::move(result), item, any_none, any_other);
    }
    gathered.finish();
    // The last call, or the weighing, may have changed the array the result is shaped after.
    if (PyArray_SIZE(array) != count) return py::none();
    return cells::gathered_pieces(array, pieces, slice.ptr(), step, any_none, any_other, gathered.uneven());
}

}  // namespace

void register_cell_slices(py::module_& m) {
    m.def("slice_each", &slice_each, py::arg("cells"), py::arg("slice"), py::arg("one"), py::arg("args"),
          py::arg("kwargs"),
          "The slice of each text of a one-dimensional object array, none for a none and one(cell, *args, "
          "**kwargs) for any other cell, weighed as the cell by cell walk weighs them: an array, or the list of "
          "results where one is neither a text nor none; None where the pass declines.");
}

}  // namespace zentrim::functions_native
