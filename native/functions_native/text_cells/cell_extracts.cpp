// `regex`'s extracting operation over a caller's object column (or a view of
// fixed-width texts, read where it lies) in one pass,
// as the per-cell function gives it: each text's first whole match found by
// the pattern library itself, a none none, any other cell handed to the
// per-cell function, so one odd cell costs one call, not the column.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "common/capi_checked.hpp"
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

// Per cell of the one-dimensional object array `cells`: a text t gives the
// whole match of search(t), none where there is none, the search made by
// `search_of()` at the first text (so that a pattern error comes only where
// a text meets the pattern, as the per-cell calls compile it); a none gives
// none; any other cell one(cell, *args, **kwargs). Gathered and weighed as
// the element-wise walk does, a fixed-width text array's cells read where
// they lie; None where the pass declines (anything but a plain, non-empty,
// one-dimensional object array or a non-empty one-dimensional text array, or
// cells taken away under it).
py::object extract_each(const py::object& cells, const py::object& search_of, const py::object& one,
                        const py::tuple& args, const py::dict& kwargs) {
    cells::FixedWidthCells fixed;
    const bool fixed_width = fixed.open(cells.ptr());
    PyArrayObject* array = fixed_width ? fixed.array() : zentrim::plain_array::plain(cells.ptr());
    if (!fixed_width && (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 ||
                         PyArray_SIZE(array) == 0)) {
        return py::none();
    }
    const npy_intp count = PyArray_SIZE(array);
    GatheredSize gathered(cells, args, kwargs);
    std::vector<Piece> pieces(static_cast<std::size_t>(count));
    py::object search;
    py::int_ whole(0);
    bool any_none = false;
    bool any_other = false;
    for (npy_intp i = 0; i < count; ++i) {
        // Read afresh: the pattern library and a per-cell call may run code
        // that changes the array.
        if (fixed_width ? !fixed.unchanged() : PyArray_SIZE(array) != count) return py::none();
        const cells::ColumnCell cell = cells::column_cell(fixed_width ? &fixed : nullptr, array, i);
        PyObject* item = cell.held.ptr();
        Piece& piece = pieces[static_cast<std::size_t>(i)];
        py::object result;
        if (cell.text) {
            if (!search) search = steal_or_throw(PyObject_CallNoArgs(search_of.ptr()));
            result = steal_or_throw(PyObject_CallOneArg(search.ptr(), item));
            if (!result.is_none()) result = steal_or_throw(PyObject_GetItem(result.ptr(), whole.ptr()));
        } else if (item == Py_None) {
            result = python::borrow(Py_None);
        } else {
            result = cells::per_cell(one, item, args, kwargs);
        }
        gathered.add(item, result.ptr());
        // Every text answered for a fixed-width cell is one made for it, as
        // the walk's texts are: none is a cell of the caller's.
        cells::keep_result(piece, std::move(result), fixed_width ? nullptr : item, any_none, any_other);
    }
    gathered.finish();
    // The last call, or the weighing, may have changed the array the result is shaped after.
    if (fixed_width ? !fixed.unchanged() : PyArray_SIZE(array) != count) return py::none();
    return cells::gathered_pieces(array, pieces, nullptr, 1, any_none, any_other, gathered.uneven());
}

}  // namespace

void register_cell_extracts(py::module_& m) {
    m.def("extract_each", &extract_each, py::arg("cells"), py::arg("search_of"), py::arg("one"), py::arg("args"),
          py::arg("kwargs"),
          "The whole first match of search_of()(text) (called at the first text) in each text of a one-dimensional "
          "object array, none where there is none or for a none, and one(cell, *args, **kwargs) for any other "
          "cell, weighed as the cell by cell walk weighs them: an array, or the list of results where one is "
          "neither a text nor none; None where the pass declines.");
}

}  // namespace zentrim::functions_native
