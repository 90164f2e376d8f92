// Bindings of the logic module's kernels.
#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"
#include "kernels/logic.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {

namespace {

bool plain_vector(const py::array& a) {
    return a.ndim() == 1 && zentrim::plain_array::readable_block(reinterpret_cast<PyArrayObject*>(a.ptr()));
}

bool is_ucs4(const py::array& a) { return a.dtype().kind() == 'U'; }
bool is_int64(const py::array& a) { return a.dtype().kind() == 'i' && a.itemsize() == 8; }
bool is_double(const py::array& a) { return a.dtype().kind() == 'f' && a.itemsize() == 8; }

// Every other pairing: the host's membership test of each source cell in one
// set of the target's cells, built once for the walk.
py::object host_walk(const py::array& source, const py::array& target) {
    const py::ssize_t count = source.shape(0);
    std::vector<py::object> cells;
    cells.reserve(static_cast<std::size_t>(count));
    for (py::ssize_t i = 0; i < count; ++i) {
        py::object cell = python::steal(PySequence_GetItem(source.ptr(), i));
        if (!cell) throw py::error_already_set();
        // A cell that is itself an array answers with an array of its own.
        if (py::isinstance<py::array>(cell)) return py::none();
        cells.push_back(std::move(cell));
    }
    py::object members = python::steal(PySet_New(target.ptr()));
    if (!members) throw py::error_already_set();
    py::array_t<bool> result(count);
    bool* out = result.mutable_data();
    for (py::ssize_t i = 0; i < count; ++i) {
        const int found = PySequence_Contains(members.ptr(), cells[static_cast<std::size_t>(i)].ptr());
        if (found < 0) throw py::error_already_set();
        out[i] = found != 0;
    }
    return result;
}

// The answers of is_in for a non-empty one-dimensional array source and an
// array container, or None where the cell-by-cell route must answer.
py::object is_in_walk(const py::object& source_obj, const py::object& target_obj) {
    if (!py::isinstance<py::array>(source_obj) || !py::isinstance<py::array>(target_obj)) return py::none();
    auto source = python::borrow<py::array>(source_obj);
    auto target = python::borrow<py::array>(target_obj);
    if (source.ndim() != 1 || source.shape(0) == 0 || target.ndim() != 1) return py::none();

    const auto count = static_cast<std::size_t>(source.shape(0));
    const auto target_count = static_cast<std::size_t>(target.shape(0));
    if (plain_vector(source) && plain_vector(target)) {
        if (is_ucs4(source) && is_ucs4(target)) {
            py::array_t<bool> result(source.shape(0));
            bool* out = result.mutable_data();
            const auto* s = static_cast<const std::uint32_t*>(source.data());
            const auto* t = static_cast<const std::uint32_t*>(target.data());
            const auto sw = static_cast<std::size_t>(source.itemsize()) / 4;
            const auto tw = static_cast<std::size_t>(target.itemsize()) / 4;
            zentrim::without_gil([&] { zentrim::logic::is_in_ucs4(s, count, sw, t, target_count, tw, out); });
            return result;
        }
        if (is_int64(source) && is_int64(target)) {
            py::array_t<bool> result(source.shape(0));
            bool* out = result.mutable_data();
            const auto* s = static_cast<const std::int64_t*>(source.data());
            const auto* t = static_cast<const std::int64_t*>(target.data());
            zentrim::without_gil([&] { zentrim::logic::is_in_int64(s, count, t, target_count, out); });
            return result;
        }
        if (is_double(source) && is_double(target)) {
            py::array_t<bool> result(source.shape(0));
            bool* out = result.mutable_data();
            const auto* s = static_cast<const double*>(source.data());
            const auto* t = static_cast<const double*>(target.data());
            zentrim::without_gil([&] { zentrim::logic::is_in_double(s, count, t, target_count, out); });
            return result;
        }
    }
    return host_walk(source, target);
}

// Whether each cell of a non-empty one-dimensional fixed-width text array
// `source` is in the text `target`: every cell is a text, which the walk hands
// to the per-cell test as numpy's text scalar, and the host's substring test
// answers it. None where the array is of another kind, or where a cell holds a
// unit past the host's code points: numpy's scalar of that cell refuses it, so
// the walk raises there and none of the answers before it are kept.
py::object is_in_fixed_width(const py::object& source, const py::object& target) {
    zentrim::functions_native::cells::FixedWidthCells cells;
    if (!cells.open(source.ptr())) return py::none();
    const Py_ssize_t text_length = PyUnicode_GET_LENGTH(target.ptr());
    std::vector<Py_UCS4> text(static_cast<std::size_t>(text_length) + 1);
    if (PyUnicode_AsUCS4(target.ptr(), text.data(), text_length + 1, 0) == nullptr) throw py::error_already_set();
    py::array_t<bool> result(cells.count());
    bool* out = result.mutable_data();
    for (npy_intp at = 0; at < cells.count(); ++at) {
        const auto cell = cells.read(at);
        if (!cell.valid()) return py::none();
        out[at] = zentrim::logic::within_text(cell.data, static_cast<std::size_t>(cell.length), text.data(),
                                              static_cast<std::size_t>(text_length));
    }
    return result;
}

// Whether each cell of a non-empty one-dimensional object array `source` is
// in the text `target`: an exact text by the host's substring test, any other
// cell by `per_cell(cell, target)` in the walk's order (its error ends the
// walk, as the walk's does). None for any other source or target.
py::object is_in_text(const py::object& source, const py::object& target, const py::object& per_cell) {
    if (PyUnicode_CheckExact(target.ptr()) && PyArray_CheckExact(source.ptr()) &&
        PyArray_TYPE(reinterpret_cast<PyArrayObject*>(source.ptr())) == NPY_UNICODE) {
        return is_in_fixed_width(source, target);
    }
    if (!zentrim::plain_array::plain_vector_of(source.ptr(), NPY_OBJECT) || !PyUnicode_CheckExact(target.ptr()) ||
        PyArray_SIZE(reinterpret_cast<PyArrayObject*>(source.ptr())) == 0) {
        return py::none();
    }
    auto* array = reinterpret_cast<PyArrayObject*>(source.ptr());
    // A cell that is an array answers with an array, weighed by the walk: the walk takes those.
    for (npy_intp i = 0; i < PyArray_SIZE(array); ++i) {
        PyObject* cell = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
        if (cell != nullptr && (PyArray_Check(cell) || PyList_Check(cell) || PyTuple_Check(cell))) return py::none();
    }
    // The answers as the walk gathers them: host bools make a bool array.
    py::list answers;
    bool bools = true;
    // Each cell read afresh at its position: the per-cell function may run code.
    for (npy_intp i = 0; i < PyArray_SIZE(array); ++i) {
        PyObject* cell = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
        if (cell == nullptr) cell = Py_None;
        py::object held = python::borrow(cell);
        py::object answer;
        if (PyUnicode_CheckExact(cell)) {
            const int in = PyUnicode_Contains(target.ptr(), cell);
            if (in < 0) throw py::error_already_set();
            answer = python::borrow(in != 0 ? Py_True : Py_False);
        } else {
            answer = zentrim::steal_or_throw(PyObject_CallFunctionObjArgs(per_cell.ptr(), cell, target.ptr(), nullptr));
            bools = bools && PyBool_Check(answer.ptr());
        }
        if (PyList_Append(answers.ptr(), answer.ptr()) < 0) throw py::error_already_set();
    }
    if (!bools) return zentrim::steal_or_throw(PyArray_FROM_O(answers.ptr()));
    const auto count = static_cast<py::ssize_t>(PyList_GET_SIZE(answers.ptr()));
    py::array_t<bool> result(count);
    bool* out = result.mutable_data();
    for (py::ssize_t i = 0; i < count; ++i) out[i] = PyList_GET_ITEM(answers.ptr(), i) == Py_True;
    return result;
}

}  // namespace

void register_logic(py::module_ m) {
    m.doc() = "Kernels of the logic functions.";
    m.def("is_in_walk", &is_in_walk, py::arg("source"), py::arg("target"),
          "Membership of each cell of a one-dimensional array in an array container, or None when declined.");
    m.def("is_in_text", &is_in_text, py::arg("source"), py::arg("target"), py::arg("per_cell"),
          "Whether each cell of a one-dimensional object or fixed-width text array is in a text, "
          "per_cell(cell, target) answering the cells that are no exact text; None when declined.");
}

}  // namespace zentrim::functions_kernels
