// The results of a pass over a caller's object column that answers text
// cells itself and hands every other cell to the per-cell function, gathered
// as the element-wise walk gathers them.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "common/numpy_api_table.hpp"

namespace zentrim::functions_native::cells {

// What one cell gave: a text cell with the part of it a slice takes, or the
// result object itself (a text, none, or what the per-cell function answered).
struct Piece {
    pybind11::object value;
    Py_ssize_t from = 0;
    Py_ssize_t count = 0;  // the characters taken, or the length of a text result
    bool cut = false;      // `value` is the text cell, of which `count` characters from `from` by `step` are taken
    bool made = false;     // `value` is a text made for the cell, not the cell itself
};

// Keeps `result` as the piece of `cell`: a text result's length is counted,
// and a none or any other object is marked among the results.
inline void keep_result(Piece& piece, pybind11::object result, PyObject* cell, bool& any_none, bool& any_other) {
    if (result.is_none()) {
        any_none = true;
    } else if (!PyUnicode_Check(result.ptr())) {
        any_other = true;
    } else {
        piece.count = PyUnicode_GET_LENGTH(result.ptr());
        piece.made = result.ptr() != cell;
    }
    piece.value = std::move(result);
}

class FixedWidthCells;

// Cell `at` of a pass's column, held for as long as the pass works on it, and
// whether it is a text the pass answers itself. A cell of an object column is
// itself (none for an empty slot), a text where it is exactly the host's; a
// cell `fixed` reads (where it is not null) is the host text the per-cell
// function casts numpy's scalar to, or, where numpy's scalar alone can read
// it, that scalar, which goes to the per-cell function.
struct ColumnCell {
    pybind11::object held;
    bool text = false;
};
ColumnCell column_cell(FixedWidthCells* fixed, PyArrayObject* array, npy_intp at);

// one(cell, *args, **kwargs): the per-cell function's answer for a cell the pass does not take.
pybind11::object per_cell(const pybind11::object& one, PyObject* cell, const pybind11::tuple& args,
                          const pybind11::dict& kwargs);

// The results in the cells' order, as numpy's constructor makes them of the
// walk's list: texts alone a text array as wide as the longest (an object
// array where `uneven`, as GatheredSize::uneven tells); texts and nones an
// object array; with anything else among them, the list itself
// (`slice` and `step` cut the pieces marked `cut`; null where none is). The
// texts made for an object array (a none among the results: numpy's
// constructor keeps the list's texts too) count against the evaluation's bound.
pybind11::object gathered_pieces(PyArrayObject* array, std::vector<Piece>& pieces, PyObject* slice, Py_ssize_t step,
                                 bool any_none, bool any_other, bool uneven);

}  // namespace zentrim::functions_native::cells
