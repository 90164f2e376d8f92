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
#include "functions_native/text_cells/cell_results.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

// What one cell gave: a text cell with the part of it the slice takes, or the
// result object itself (none, or what the per-cell function answered).
struct Piece {
    py::object value;
    Py_ssize_t from = 0;
    Py_ssize_t count = 0;
    bool cut = false;  // `value` is the text cell, of which `count` characters from `from` are taken
};

// The characters `from`, `from + step`... (`count` of them) of the text
// `text`, written into `to`.
void copy_part(PyObject* text, Py_ssize_t from, Py_ssize_t step, Py_ssize_t count, Py_UCS4* to) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    if (kind == PyUnicode_1BYTE_KIND && step == 1) {
        std::copy_n(static_cast<const Py_UCS1*>(data) + from, count, to);
        return;
    }
    for (Py_ssize_t i = 0; i < count; ++i) to[i] = PyUnicode_READ(kind, data, from + i * step);
}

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
        py::object call_args = steal_or_throw(PyTuple_New(1 + PyTuple_GET_SIZE(args.ptr())));
        Py_INCREF(item);
        PyTuple_SET_ITEM(call_args.ptr(), 0, item);
        for (Py_ssize_t a = 0; a < PyTuple_GET_SIZE(args.ptr()); ++a) {
            PyObject* arg = PyTuple_GET_ITEM(args.ptr(), a);
            Py_INCREF(arg);
            PyTuple_SET_ITEM(call_args.ptr(), a + 1, arg);
        }
        py::object result = steal_or_throw(
            PyObject_Call(one.ptr(), call_args.ptr(), PyDict_GET_SIZE(kwargs.ptr()) ? kwargs.ptr() : nullptr));
        gathered.add(item, result.ptr());
        if (result.is_none()) {
            any_none = true;
        } else if (!PyUnicode_Check(result.ptr())) {
            any_other = true;
        } else {
            piece.count = PyUnicode_GET_LENGTH(result.ptr());
        }
        piece.value = std::move(result);
    }
    gathered.finish();

    if (any_none || any_other) {
        // The results as the walk's list holds them: numpy's constructor
        // makes an object array of texts and nones as this does.
        py::object out =
            any_other ? steal_or_throw(PyList_New(count)) : zentrim::plain_array::new_like(array, NPY_OBJECT);
        auto** slots =
            any_other ? nullptr : static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        for (npy_intp i = 0; i < count; ++i) {
            Piece& piece = pieces[static_cast<std::size_t>(i)];
            py::object result =
                piece.cut ? steal_or_throw(PyObject_GetItem(piece.value.ptr(), slice.ptr())) : std::move(piece.value);
            if (any_other) {
                PyList_SET_ITEM(out.ptr(), i, result.release().ptr());
            } else {
                Py_XSETREF(slots[i], result.release().ptr());
            }
        }
        return out;
    }
    Py_ssize_t widest = 1;
    for (const Piece& piece : pieces) widest = std::max(widest, piece.count);
    py::object out = cells::zeroed_unicode_like(array, static_cast<std::size_t>(widest));
    auto* written = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    // Every text read below is held by `pieces` and no text changes: the
    // copies need no Python.
    zentrim::without_gil([&] {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            Py_UCS4* to = written + i * static_cast<std::size_t>(widest);
            if (piece.cut) {
                copy_part(piece.value.ptr(), piece.from, step, piece.count, to);
            } else {
                copy_part(piece.value.ptr(), 0, 1, piece.count, to);
            }
        }
    });
    return out;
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
