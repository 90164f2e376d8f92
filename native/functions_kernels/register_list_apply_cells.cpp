// Bindings of what apply's one call over a whole column reads of its cells
// and of its results (sub-arrays, cell sizes, how numpy would hold them, the
// host's values of numpy's scalars), in one pass each, beside apply's walk in
// register_list_apply.cpp and in the same submodule.
#include <pybind11/numpy.h>

#include <datetime.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/apply_sizes.hpp"
#include "functions_kernels/registers.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
using zentrim::steal_or_throw;
using zentrim::functions_kernels::result_size;

namespace {

// Whether `cell` is exactly a none, a host text, float, integer or truth:
// told by its type alone, before the slower checks of a subclass.
bool host_scalar(PyObject* cell) {
    const PyTypeObject* type = Py_TYPE(cell);
    return cell == Py_None || type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyLong_Type ||
           type == &PyBool_Type;
}

// Whether a cell of a one-dimensional object array is a list or an array,
// which a lifted function walks instead of taking as one value: such a
// column is walked cell by cell. None for other arrays.
py::object holds_sub_arrays(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = cells[i];
        if (cell == nullptr || host_scalar(cell)) continue;
        if (PyList_Check(cell) || PyArray_Check(cell)) return py::bool_(true);
    }
    return py::bool_(false);
}

// A one-dimensional object array's cells, and a new int64 array of as many
// cells for their sizes.
struct SizedCells {
    explicit SizedCells(const py::handle& arr)
        : array(reinterpret_cast<PyArrayObject*>(arr.ptr())), count(PyArray_DIM(array, 0)),
          sizes(zentrim::plain_array::new_like(array, NPY_INT64)),
          out(static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(sizes.ptr())))),
          cells(static_cast<PyObject* const*>(PyArray_DATA(array))) {}
    PyArrayObject* array;
    npy_intp count;
    py::object sizes;
    std::int64_t* out;
    PyObject* const* cells;
};

// Each cell's characters or cells as `apply_each` weighs an element or a
// result (result_size), and whether every cell is a text, of a
// one-dimensional object array; None for other arrays.
py::object cell_sizes(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    const SizedCells read(arr);
    bool texts = true;
    for (npy_intp i = 0; i < read.count; ++i) {
        PyObject* cell = read.cells[i] == nullptr ? Py_None : read.cells[i];
        texts = texts && PyUnicode_Check(cell);
        const unsigned long long size = result_size(cell);
        read.out[i] = size > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
    }
    return py::make_tuple(read.sizes, py::bool_(texts));
}

// How numpy's array of a list of cells holds `cell`: as it is (a host text
// or number, numpy's scalar), as an object (a none, or a date with no
// sequence or buffer numpy would read into), or otherwise (a sequence).
enum class Holding { kAsItIs, kAsObject, kOther };

Holding holding_of(PyObject* cell) {
    if (cell == Py_None) return Holding::kAsObject;
    if (PyUnicode_CheckExact(cell) || PyFloat_CheckExact(cell) || PyLong_CheckExact(cell) || PyBool_Check(cell) ||
        PyArray_IsScalar(cell, Generic)) {
        return Holding::kAsItIs;
    }
    if (PyDate_Check(cell) && !PySequence_Check(cell) && !PyObject_CheckBuffer(cell)) return Holding::kAsObject;
    return Holding::kOther;
}

// Whether numpy's array of the cells of a one-dimensional object array, as
// a list, is an object array of those same cells: every cell held as it is
// or as an object (holding_of), and at least one as an object. False for
// any other cell, None for other arrays.
py::object keeps_its_cells(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    bool held_as_object = false;
    for (npy_intp i = 0; i < count; ++i) {
        const Holding holding = holding_of(cells[i] == nullptr ? Py_None : cells[i]);
        if (holding == Holding::kOther) return py::bool_(false);
        held_as_object = held_as_object || holding == Holding::kAsObject;
    }
    return py::bool_(held_as_object);
}

// Whether `cell` is numpy's scalar of a text, bytes, truth, integer or
// floating type, which apply's gathering holds as the host's value.
bool numpy_plain_scalar(PyObject* cell) {
    if (host_scalar(cell) || !PyArray_IsScalar(cell, Generic)) return false;
    return PyArray_IsScalar(cell, Unicode) || PyArray_IsScalar(cell, String) || PyArray_IsScalar(cell, Bool) ||
           PyArray_IsScalar(cell, Integer) || PyArray_IsScalar(cell, Floating);
}

// The one-dimensional object array `arr` itself where `first` is its length,
// else a copy with numpy's text, truth and number scalars from `first` on as
// the host's values (their `item()`).
py::object plain_from(const py::handle& arr, npy_intp first) {
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    if (first >= count) return python::borrow(arr);
    py::object out = steal_or_throw(PyArray_NewCopy(array, NPY_CORDER));
    // Ours alone: nothing else reaches its cells while they are replaced.
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = first; i < count; ++i) {
        PyObject* cell = slots[i];
        if (cell == nullptr || !numpy_plain_scalar(cell)) continue;
        PyObject* value = PyObject_CallMethod(cell, "item", nullptr);
        if (value == nullptr) throw py::error_already_set();
        Py_SETREF(slots[i], value);
    }
    return out;
}

// What result_cells reads of a cell that is no host value, which its type
// alone tells: read once for a run of cells of one type (dates, say).
struct CellKind {
    // Held: a cell's own code run since may drop every other reference to the type.
    py::object type;
    bool sub_array = false, numpy_scalar = false, text = false, bytes = false;
    Holding holding = Holding::kOther;

    explicit CellKind(PyObject* cell = nullptr) {
        if (cell == nullptr) return;
        type = python::borrow(reinterpret_cast<PyObject*>(Py_TYPE(cell)));
        sub_array = PyList_Check(cell) || PyArray_Check(cell);
        numpy_scalar = numpy_plain_scalar(cell);
        text = PyUnicode_Check(cell);
        bytes = PyBytes_Check(cell);
        holding = holding_of(cell);
    }
};

// Puts the new reference `value` in the empty or held slot of an array of ours.
void fill(PyObject** slot, PyObject* value) {
    if (value == nullptr) throw py::error_already_set();
    PyObject* old = *slot;
    *slot = value;
    Py_XDECREF(old);
}

// What apply's one call reads of its results as a one-dimensional object
// array, in one pass: each cell's size as cell_sizes gives it, whether every
// cell is a text, whether keeps_its_cells holds, and plain_cells of the
// array (a new array where `fresh`, for results that are the column itself);
// the sizes (and the plain array) are None where a cell is a list or an
// array (holds_sub_arrays), which the walk weighs as it is made. None for
// other arrays.
py::object result_cells(const py::handle& arr, bool fresh) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    const SizedCells read(arr);
    bool texts = true;
    bool kept = true;
    bool held_as_object = false;
    // The first of numpy's scalars among the read.cells, which the plain array holds as the host's values.
    npy_intp first = read.count;
    // A new array is filled as the cells are read, each touched once; ours alone while it is.
    py::object out = fresh ? zentrim::plain_array::new_like(read.array, NPY_OBJECT) : py::object();
    auto** slots = fresh ? static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()))) : nullptr;
    CellKind kind;
    for (npy_intp i = 0; i < read.count; ++i) {
        PyObject* cell = read.cells[i] == nullptr ? Py_None : read.cells[i];
        if (host_scalar(cell)) {
            if (slots != nullptr) fill(&slots[i], Py_NewRef(cell));
            // A host value: a text weighs its length; only a none is held as an object by numpy's array.
            if (PyUnicode_CheckExact(cell)) {
                read.out[i] = static_cast<std::int64_t>(PyUnicode_GET_LENGTH(cell));
            } else {
                read.out[i] = 1;
                texts = false;
                held_as_object = held_as_object || cell == Py_None;
            }
            continue;
        }
        if (reinterpret_cast<PyObject*>(Py_TYPE(cell)) != kind.type.ptr()) kind = CellKind(cell);
        if (kind.sub_array) return py::make_tuple(py::none(), false, false, py::none());
        if (first == read.count && kind.numpy_scalar) first = i;
        if (kind.text) {
            read.out[i] = static_cast<std::int64_t>(PyUnicode_GET_LENGTH(cell));
        } else {
            texts = false;
            read.out[i] = kind.bytes ? static_cast<std::int64_t>(PyBytes_GET_SIZE(cell)) : 1;
        }
        // Last: a subclass's own item() may empty the array's cells, freeing this one.
        if (slots != nullptr)
            fill(&slots[i], kind.numpy_scalar ? PyObject_CallMethod(cell, "item", nullptr) : Py_NewRef(cell));
        if (!kept) continue;
        kept = kind.holding != Holding::kOther;
        held_as_object = held_as_object || kind.holding == Holding::kAsObject;
    }
    return py::make_tuple(read.sizes, py::bool_(texts), py::bool_(kept && held_as_object),
                          fresh ? out : plain_from(arr, first));
}

// A one-dimensional object array's cells with numpy's text, truth and
// number scalars as the host's values (their `item()`): the array itself
// where none is among them, else a copy; None for other arrays.
py::object plain_cells(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    npy_intp first = 0;
    while (first < count && (cells[first] == nullptr || !numpy_plain_scalar(cells[first]))) ++first;
    return plain_from(arr, first);
}

}  // namespace

namespace zentrim::functions_kernels {

void register_list_apply_cells(py::module_ m) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    m.def("keeps_its_cells", &keeps_its_cells, py::arg("arr"),
          "Whether numpy's array of a one-dimensional object array's cells is an object array of those same cells "
          "(nones, host texts and numbers, numpy's scalars and dates, a none or a date among them); None for "
          "other arrays.");
    m.def("plain_cells", &plain_cells, py::arg("arr"),
          "A one-dimensional object array's cells with numpy's text, truth and number scalars as the host's values "
          "(the array itself where none is among them, else a copy); None for other arrays.");
    m.def("holds_sub_arrays", &holds_sub_arrays, py::arg("arr"),
          "Whether a cell of a one-dimensional object array is a list or an array, or None for other arrays.");
    m.def("result_cells", &result_cells, py::arg("arr"), py::arg("fresh") = false,
          "In one pass over a one-dimensional object array: each cell's size as cell_sizes gives it, whether every "
          "cell is a text, whether keeps_its_cells holds, and plain_cells of the array (a new array where fresh; the "
          "sizes and that array None where a cell is a list or an array); None for other arrays.");
    m.def("cell_sizes", &cell_sizes, py::arg("arr"),
          "Each cell's characters or cells as apply_each weighs it, and whether every cell is a text, of a "
          "one-dimensional object array; None for other arrays.");
}

}  // namespace zentrim::functions_kernels
