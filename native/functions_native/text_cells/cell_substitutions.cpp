// `regex`'s replacing operations over a caller's object column (or a view of
// fixed-width texts, read where it lies) in one pass,
// as the per-cell function gives them: each text's matches replaced by the
// pattern library itself, a none none, any other cell handed to the per-cell
// function.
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

// Whether the per-cell check could refuse `length` characters with every
// possible match (twice the characters and one) written as the template of
// `template_length` characters and `references` backslashes, each as long
// as the text, under the limit `cap`: past it the check itself is asked.
bool may_pass(Size length, Size cap, Size template_length, Size references) {
    const Size matches = saturating_add(saturating_mul(2, length), 1);
    const Size each = saturating_add(template_length, saturating_mul(references, length));
    return saturating_add(length, saturating_mul(matches, each)) > cap;
}

// Per cell of the one-dimensional object array `cells`: a text gives
// compiled.sub(replacement, text), the pattern made by `make_compiled()` at
// the first text and `check(compiled, text)` called first wherever the
// lengths alone cannot clear the limit `cap` (None: no limit, or an empty
// template, which the check never weighs); a none gives none; any other cell
// one(cell, *args, **kwargs). Gathered and weighed as the element-wise walk
// does, a fixed-width text array's cells read where they lie; None where
// the pass declines (anything but a plain, non-empty, one-dimensional object
// array or a non-empty one-dimensional text array, or cells taken away under it).
py::object substitute_each(const py::object& cells, const py::object& make_compiled, const py::object& replacement,
                           const py::object& cap, const py::object& check, const py::object& one, const py::tuple& args,
                           const py::dict& kwargs) {
    if (!PyUnicode_CheckExact(replacement.ptr())) return py::none();
    cells::FixedWidthCells fixed;
    const bool fixed_width = fixed.open(cells.ptr());
    PyArrayObject* array = fixed_width ? fixed.array() : zentrim::plain_array::plain(cells.ptr());
    if (!fixed_width && (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 ||
                         PyArray_SIZE(array) == 0)) {
        return py::none();
    }
    const bool checked = !cap.is_none();
    const Size most = checked ? cap.cast<Size>() : 0;
    const auto template_length = static_cast<Size>(PyUnicode_GET_LENGTH(replacement.ptr()));
    Size references = 0;
    {
        const int kind = PyUnicode_KIND(replacement.ptr());
        const void* data = PyUnicode_DATA(replacement.ptr());
        for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(replacement.ptr()); ++i) {
            if (PyUnicode_READ(kind, data, i) == '\\') ++references;
        }
    }
    const npy_intp count = PyArray_SIZE(array);
    GatheredSize gathered(cells, args, kwargs);
    std::vector<Piece> pieces(static_cast<std::size_t>(count));
    py::object compiled;
    py::object sub;
    bool any_none = false;
    bool any_other = false;
    for (npy_intp i = 0; i < count; ++i) {
        // Read afresh: the pattern library, the check and a per-cell call may
        // run code that changes the array.
        if (fixed_width ? !fixed.unchanged() : PyArray_SIZE(array) != count) return py::none();
        const cells::ColumnCell cell = cells::column_cell(fixed_width ? &fixed : nullptr, array, i);
        PyObject* item = cell.held.ptr();
        Piece& piece = pieces[static_cast<std::size_t>(i)];
        py::object result;
        if (cell.text) {
            if (!compiled) {
                compiled = steal_or_throw(PyObject_CallNoArgs(make_compiled.ptr()));
                sub = python::attribute(compiled, python::interned<"sub">());
            }
            if (checked && may_pass(static_cast<Size>(PyUnicode_GET_LENGTH(item)), most, template_length, references)) {
                steal_or_throw(PyObject_CallFunctionObjArgs(check.ptr(), compiled.ptr(), item, nullptr));
            }
            result = steal_or_throw(PyObject_CallFunctionObjArgs(sub.ptr(), replacement.ptr(), item, nullptr));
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

void register_cell_substitutions(py::module_& m) {
    m.def("substitute_each", &substitute_each, py::arg("cells"), py::arg("make_compiled"), py::arg("replacement"),
          py::arg("cap"), py::arg("check"), py::arg("one"), py::arg("args"), py::arg("kwargs"),
          "make_compiled().sub(replacement, text) of each text of a one-dimensional object array, check(compiled, "
          "text) first where the lengths alone do not clear cap, none for a none and one(cell, *args, **kwargs) "
          "for any other cell, weighed as the cell by cell walk weighs them; None where the pass declines.");
}

}  // namespace zentrim::functions_native
