// The positions of a text in each cell of a caller's object array of texts
// and nones, in one pass: what `index` and `rindex` give cell by cell, where
// every cell finds the text.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"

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

}  // namespace

void register_cell_search(py::module_& m) {
    m.def("find_cells", &find_cells, py::arg("cells"), py::arg("sought"), py::arg("start"), py::arg("end"),
          py::arg("direction"),
          "The lowest (direction 1) or highest (-1) position of sought within start:end of each text of a "
          "one-dimensional object array of texts and nones; None where a text does not hold it or the pass "
          "declines.");
}

}  // namespace zentrim::functions_native
