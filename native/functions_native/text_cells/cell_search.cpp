// The positions of a text in each cell of a caller's object array of texts
// and nones, the slices of each and whether a pattern matches each, in one
// pass: what `index`, `rindex`, `str_slice` and `match` give cell by cell
// (where every cell finds the text).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "functions_native/text_cells/cell_results.hpp"
#include "functions_native/lifting/result_sizes.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

// The cells of `cells` that are none, or null where one is neither an exact
// text nor none (the cells are read where no code runs between them).
bool texts_and_nones(PyArrayObject* array, bool& any_none) {
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    const npy_intp count = PyArray_SIZE(array);
    any_none = false;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (item == nullptr || item == Py_None) {
            any_none = true;
        } else if (!PyUnicode_CheckExact(item)) {
            return false;
        }
    }
    return true;
}

// The lowest (`direction` 1) or highest (-1) position of `sought` within
// `start:end` of each text cell of the one-dimensional object array `cells`,
// none in the none cells: an int64 array, or an object array of ints and
// nones where a cell is none. None where the pass declines: anything but a
// plain, non-empty, one-dimensional object array of exact texts and nones,
// and any text in which `sought` is not found (the cell by cell route raises
// there, as the host's own search does).
py::object find_cells(const py::object& cells, const py::object& sought, Py_ssize_t start, Py_ssize_t end,
                      int direction) {
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 || PyArray_SIZE(array) == 0 ||
        !PyUnicode_CheckExact(sought.ptr()) || (direction != 1 && direction != -1)) {
        return py::none();
    }
    bool any_none = false;
    if (!texts_and_nones(array, any_none)) return py::none();
    const npy_intp count = PyArray_SIZE(array);
    py::object out = zentrim::plain_array::new_like(array, any_none ? NPY_OBJECT : NPY_INT64);
    void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()));
    // The searches and the ints made allocate nothing the garbage collector
    // tracks: no finaliser runs, and the cells read stay as checked.
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        const bool none = item == nullptr || item == Py_None;
        Py_ssize_t found = 0;
        if (!none) {
            found = PyUnicode_Find(item, sought.ptr(), start, end, direction);
            if (found == -2) throw py::error_already_set();
            if (found == -1) return py::none();
        }
        if (!any_none) {
            static_cast<std::int64_t*>(data)[i] = found;
            continue;
        }
        PyObject* result = Py_None;
        if (none) {
            Py_INCREF(result);
        } else {
            result = PyLong_FromSsize_t(found);
            if (result == nullptr) throw py::error_already_set();
        }
        Py_XSETREF(static_cast<PyObject**>(data)[i], result);
    }
    return out;
}

// The characters `start`, `start + step`... (`count` of them) of `item`, written into `to`.
void write_slice(PyObject* item, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count, Py_UCS4* to) {
    const int kind = PyUnicode_KIND(item);
    const void* data = PyUnicode_DATA(item);
    if (kind == PyUnicode_1BYTE_KIND && step == 1) {
        std::copy_n(static_cast<const Py_UCS1*>(data) + start, count, to);
        return;
    }
    for (Py_ssize_t i = 0; i < count; ++i) to[i] = PyUnicode_READ(kind, data, start + i * step);
}

// The slice `slice` (its step not zero) of each text cell of the
// one-dimensional object array `cells`, none in the none cells, weighed as
// the cell by cell walk weighs its results (`args` and `kwargs` being the
// walk's other arguments): a text array as wide as the longest slice, or an
// object array of texts and nones where a cell is none. None where the pass
// declines: anything but a plain, non-empty, one-dimensional object array of
// exact texts and nones, or cells changed under it.
py::object slice_cells(const py::object& cells, const py::object& slice, const py::tuple& args,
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
    bool any_none = false;
    if (!texts_and_nones(array, any_none)) return py::none();
    const npy_intp count = PyArray_SIZE(array);
    GatheredSize gathered(cells, args, kwargs);
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    if (any_none) {
        py::object out = zentrim::plain_array::new_like(array, NPY_OBJECT);
        auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        for (npy_intp i = 0; i < count; ++i) {
            // Read afresh: weighing a result may read the limit, which may run code.
            if (PyArray_SIZE(array) != count) return py::none();
            items = static_cast<PyObject* const*>(PyArray_DATA(array));
            PyObject* item = items[i] == nullptr ? Py_None : items[i];
            if (item != Py_None && !PyUnicode_CheckExact(item)) return py::none();
            py::object held = python::borrow(item);
            py::object result = python::borrow(Py_None);
            if (item != Py_None) result = steal_or_throw(PyObject_GetItem(item, slice.ptr()));
            gathered.add(item, result.ptr());
            Py_XSETREF(slots[i], result.release().ptr());
        }
        gathered.finish();
        return out;
    }
    // Each slice measured first, weighed in the walk's order, then written
    // straight into its cell of the array as wide as the longest.
    for (npy_intp i = 0; i < count; ++i) {
        if (PyArray_SIZE(array) != count) return py::none();
        items = static_cast<PyObject* const*>(PyArray_DATA(array));
        PyObject* item = items[i];
        if (item == nullptr || !PyUnicode_CheckExact(item)) return py::none();
        const Py_ssize_t length = PyUnicode_GET_LENGTH(item);
        Py_ssize_t from = start;
        Py_ssize_t to = stop;
        const auto taken = static_cast<Size>(PySlice_AdjustIndices(length, &from, &to, step));
        gathered.add_text(given_size(item), held_size(item), taken);
    }
    gathered.finish();
    if (PyArray_SIZE(array) != count) return py::none();
    items = static_cast<PyObject* const*>(PyArray_DATA(array));
    Size widest = 1;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (item == nullptr || !PyUnicode_CheckExact(item)) return py::none();
        Py_ssize_t from = start;
        Py_ssize_t to = stop;
        widest =
            std::max(widest, static_cast<Size>(PySlice_AdjustIndices(PyUnicode_GET_LENGTH(item), &from, &to, step)));
    }
    py::object out = cells::zeroed_unicode_like(array, static_cast<std::size_t>(widest));
    auto* written = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    // Read afresh after the allocation; nothing below runs code.
    if (PyArray_SIZE(array) != count) return py::none();
    items = static_cast<PyObject* const*>(PyArray_DATA(array));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (item == nullptr || !PyUnicode_CheckExact(item)) return py::none();
        Py_ssize_t from = start;
        Py_ssize_t to = stop;
        const Py_ssize_t taken = std::min<Py_ssize_t>(
            PySlice_AdjustIndices(PyUnicode_GET_LENGTH(item), &from, &to, step), static_cast<Py_ssize_t>(widest));
        write_slice(item, from, step, taken, written + static_cast<std::size_t>(i) * widest);
    }
    return out;
}

// Whether `matcher` (made by `make_matcher()` at the first text cell, as the
// cell by cell calls compile the pattern at their first text) matches each
// text cell of the one-dimensional object array `cells`; false in the none
// cells: a bool array. None where the pass declines: anything but a plain,
// non-empty, one-dimensional object array of exact texts and nones, or cells
// changed under it.
py::object match_cells(const py::object& cells, const py::object& make_matcher) {
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 || PyArray_SIZE(array) == 0) {
        return py::none();
    }
    bool any_none = false;
    if (!texts_and_nones(array, any_none)) return py::none();
    const npy_intp count = PyArray_SIZE(array);
    py::object out = zentrim::plain_array::new_like(array, NPY_BOOL);
    auto* truths = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    py::object matcher;
    for (npy_intp i = 0; i < count; ++i) {
        // Read afresh: a match allocates what the garbage collector tracks, and a collection may run a finaliser.
        if (PyArray_SIZE(array) != count) return py::none();
        PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
        if (item == nullptr || item == Py_None) {
            truths[i] = NPY_FALSE;
            continue;
        }
        if (!PyUnicode_CheckExact(item)) return py::none();
        py::object held = python::borrow(item);
        if (!matcher) matcher = make_matcher();
        py::object found = steal_or_throw(PyObject_CallOneArg(matcher.ptr(), item));
        truths[i] = found.is_none() ? NPY_FALSE : NPY_TRUE;
    }
    return out;
}

}  // namespace

void register_cell_search(py::module_& m) {
    m.def("find_cells", &find_cells, py::arg("cells"), py::arg("sought"), py::arg("start"), py::arg("end"),
          py::arg("direction"),
          "The lowest (direction 1) or highest (-1) position of sought within start:end of each text of a "
          "one-dimensional object array of texts and nones; None where a text does not hold it or the pass "
          "declines.");
    m.def("slice_cells", &slice_cells, py::arg("cells"), py::arg("slice"), py::arg("args"), py::arg("kwargs"),
          "The slice of each text of a one-dimensional object array of texts and nones, weighed as the cell by "
          "cell walk weighs it; None where the pass declines.");
    m.def("match_cells", &match_cells, py::arg("cells"), py::arg("make_matcher"),
          "Whether make_matcher() (called at the first text) matches each text of a one-dimensional object array "
          "of texts and nones, false for a none; None where the pass declines.");
}

}  // namespace zentrim::functions_native
