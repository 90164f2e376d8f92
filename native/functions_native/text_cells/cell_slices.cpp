// The slice of every cell of a caller's object column in one pass, as
// `str_slice` and `substring` give it cell by cell: texts are cut here, nones
// stay none, and any other cell (a missing float, a number, a row) goes to the
// per-cell function itself, so one odd cell costs one call, not the column.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/cell_pieces.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
using cells::Piece;

namespace {

// The slice `slice` (its step not zero) of each cell of the one-dimensional
// object array `cells`: an exact text is cut as the host cuts it, a none
// stays none, and every other cell gives `one(cell, *args, **kwargs)`, the
// per-cell function the walk would call, in the walk's order, the results
// weighed as the walk weighs them. Texts alone give a text array as wide as
// the longest; texts and nones an object array; anything else among the
// results the list of them, for numpy's constructor to gather as the walk
// does. None where the pass declines: anything but a plain, non-empty,
// one-dimensional object array, or cells taken away under it.
py::object slice_each(const py::object& cells, const py::object& slice, const py::object& one, const py::tuple& args,
                      const py::dict& kwargs) {
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 || PyArray_SIZE(array) == 0 ||
        !PySlice_Check(slice.ptr())) {
        return py::none();
    }
    Py_ssize_t start = 0;
    Py_ssize_t stop = 0;
    Py_ssize_t step = 0;
    if (PySlice_Unpack(slice.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
    if (step == 0) return py::none();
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
