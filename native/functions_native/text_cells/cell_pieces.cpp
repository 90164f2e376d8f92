// The results of a pass that hands odd cells to the per-cell function (cell_pieces.hpp).
#include "functions_native/text_cells/cell_pieces.hpp"

#include <algorithm>
#include <cstddef>

#include "common/capi_checked.hpp"
#include "common/held_texts.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/cell_results.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {
namespace {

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

}  // namespace

py::object per_cell(const py::object& one, PyObject* cell, const py::tuple& args, const py::dict& kwargs) {
    const Py_ssize_t extra = PyTuple_GET_SIZE(args.ptr());
    py::object call_args = steal_or_throw(PyTuple_New(1 + extra));
    Py_INCREF(cell);
    PyTuple_SET_ITEM(call_args.ptr(), 0, cell);
    for (Py_ssize_t a = 0; a < extra; ++a) {
        PyObject* arg = PyTuple_GET_ITEM(args.ptr(), a);
        Py_INCREF(arg);
        PyTuple_SET_ITEM(call_args.ptr(), a + 1, arg);
    }
    return steal_or_throw(
        PyObject_Call(one.ptr(), call_args.ptr(), PyDict_GET_SIZE(kwargs.ptr()) != 0 ? kwargs.ptr() : nullptr));
}

py::object gathered_pieces(PyArrayObject* array, std::vector<Piece>& pieces, PyObject* slice, Py_ssize_t step,
                           bool any_none, bool any_other, bool uneven) {
    const auto count = static_cast<npy_intp>(pieces.size());
    if (any_none || any_other || uneven) {
        // The results as the walk's list holds them: numpy's constructor
        // makes an object array of texts and nones as this does.
        py::object out =
            any_other ? steal_or_throw(PyList_New(count)) : zentrim::plain_array::new_like(array, NPY_OBJECT);
        auto** slots =
            any_other ? nullptr : static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        // The texts made stay held wherever a none is among the results
        // (numpy's constructor makes an object array of such a list too) or
        // they are too uneven for one text array;
        // results of another kind alone may become a text array, the texts gone.
        const bool kept = any_none || uneven;
        HeldTexts counted(&hold_bytes);
        for (npy_intp i = 0; i < count; ++i) {
            Piece& piece = pieces[static_cast<std::size_t>(i)];
            py::object result =
                piece.cut ? steal_or_throw(PyObject_GetItem(piece.value.ptr(), slice)) : std::move(piece.value);
            // A slice of a whole text is that text.
            if (kept && (piece.cut ? result.ptr() != piece.value.ptr() : piece.made)) counted.add(result.ptr());
            // Texts alone too uneven for one text array read as its cells would.
            if (uneven && !any_none && !any_other) {
                result = steal_or_throw(zentrim::settings::as_fixed_width_reads(result.ptr()));
            }
            if (any_other) {
                PyList_SET_ITEM(out.ptr(), i, result.release().ptr());
            } else {
                Py_XSETREF(slots[i], result.release().ptr());
            }
        }
        counted.finish();
        return out;
    }
    Py_ssize_t widest = 1;
    for (const Piece& piece : pieces) widest = std::max(widest, piece.count);
    py::object out = zeroed_unicode_like(array, static_cast<std::size_t>(widest));
    auto* written = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    // The copies read the text objects themselves, so the GIL is kept.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        Py_UCS4* to = written + i * static_cast<std::size_t>(widest);
        if (piece.cut) {
            copy_part(piece.value.ptr(), piece.from, step, piece.count, to);
        } else {
            copy_part(piece.value.ptr(), 0, 1, piece.count, to);
        }
    }
    return out;
}

ColumnCell column_cell(FixedWidthCells* fixed, PyArrayObject* array, npy_intp at) {
    if (fixed != nullptr) {
        const FixedWidthCells::Cell cell = fixed->read(at);
        return ColumnCell{cell.valid() ? FixedWidthCells::text(cell) : fixed->scalar(at), cell.valid()};
    }
    PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[at];
    if (item == nullptr) item = Py_None;
    return ColumnCell{python::borrow(item), PyUnicode_CheckExact(item) != 0};
}

}  // namespace zentrim::functions_native::cells
