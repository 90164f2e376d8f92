// Bindings of the list module's kernels (apply's in register_list_apply.cpp,
// group_by's in register_list_groups.cpp).
//
// Each binding takes the arrays and values the Python functions hand it and
// answers None where its kernel does not cover a value (an element type, a
// layout, a comparison it cannot make exactly as numpy does); the Python
// function then takes numpy's route, so both give one behaviour.
#include <pybind11/numpy.h>

#include <algorithm>
#include <limits>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/plain_array.hpp"
// After the numpy table: the scalars made directly.
#include <numpy/arrayscalars.h>
#include "functions_kernels/numpy_objects.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/list.hpp"
#include "kernels/math.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
using zentrim::steal_or_throw;

namespace {

const zentrim::functions_kernels::NumpyObjects& numpy() { return zentrim::functions_kernels::numpy_objects(); }

bool native_order(const py::dtype& dtype) {
    const char order = dtype.byteorder();
    return order == '=' || order == '|';
}

bool is_plain(const py::handle& value) { return zentrim::plain_array::plain(value.ptr()) != nullptr; }

// A host int read as a 64-bit window, clamped: any window at least as long as
// the array does the same.
std::int64_t clamped_window(const py::handle& window) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(window.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0) return INT64_MAX;
    if (overflow < 0) return INT64_MIN;
    return value;
}

// --- shift ----------------------------------------------------------------------------------------

py::object shift(const py::handle& arr, const py::handle& window, const py::handle& fill_value,
                 const py::dtype& dtype) {
    if (!is_plain(arr) || !PyLong_CheckExact(window.ptr())) return py::none();
    auto source = python::borrow<py::array>(arr);
    const py::dtype own = source.dtype();
    const char kind = own.kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') return py::none();
    if (own.num() != dtype.num() || own.itemsize() != dtype.itemsize() || !native_order(dtype) || source.ndim() < 1) {
        return py::none();
    }
    // The fill value in the result's element type, converted by numpy itself;
    // a value it refuses is left to numpy's assignment, which reports it.
    py::object cell_holder;
    try {
        cell_holder = numpy().array(fill_value, dtype);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return py::none();
    }
    auto cell = python::borrow<py::array>(cell_holder);
    if (cell.size() != 1 || cell.itemsize() != own.itemsize()) return py::none();

    std::vector<py::ssize_t> shape(source.shape(), source.shape() + source.ndim());
    py::array result(dtype, shape);
    const std::int64_t steps = clamped_window(window);
    const auto rows = static_cast<std::size_t>(shape[0]);
    const auto cell_bytes = static_cast<std::size_t>(own.itemsize());
    const auto row_bytes = rows == 0 ? std::size_t{0} : static_cast<std::size_t>(source.nbytes()) / rows;
    const auto* src = static_cast<const unsigned char*>(source.data());
    auto* dst = static_cast<unsigned char*>(result.mutable_data());
    const auto* fill = static_cast<const unsigned char*>(cell.data());
    zentrim::without_gil([&] { zentrim::list::shift_rows(src, dst, rows, row_bytes, steps, fill, cell_bytes); });
    return result;
}

// --- trim -----------------------------------------------------------------------------------------

// The comparison value as numpy would compare it with cells of `kind`; false
// where the comparison is not one the kernels make.
enum class Probe { none, as_double, as_int, as_bool, declined };

struct Value {
    Probe probe = Probe::declined;
    double real = 0.0;
    std::int64_t integer = 0;
    bool flag = false;
};

Value read_value(const py::handle& value) {
    Value out;
    PyObject* object = value.ptr();
    if (object == Py_None) {
        out.probe = Probe::none;
    } else if (PyBool_Check(object)) {
        out.probe = Probe::as_bool;
        out.flag = object == Py_True;
        out.integer = out.flag ? 1 : 0;
        out.real = out.flag ? 1.0 : 0.0;
    } else if (PyFloat_Check(object)) {
        out.probe = Probe::as_double;
        out.real = PyFloat_AS_DOUBLE(object);
    } else if (PyLong_CheckExact(object)) {
        int overflow = 0;
        const long long integer = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (integer == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow == 0) {
            out.probe = Probe::as_int;
            out.integer = integer;
        }
    }
    return out;
}

py::object trim_runs(const py::handle& arr, const py::handle& value) {
    if (!is_plain(arr)) return py::none();
    auto cells = python::borrow<py::array>(arr);
    if (cells.ndim() != 1 || cells.shape(0) == 0) {
        return py::none();
    }
    const py::dtype dtype = cells.dtype();
    const char kind = dtype.kind();
    const auto count = static_cast<std::size_t>(cells.shape(0));
    const Value probe = read_value(value);
    if (probe.probe == Probe::declined) return py::none();
    const bool is_double = kind == 'f' && dtype.itemsize() == 8;
    const bool is_int64 = kind == 'i' && dtype.itemsize() == 8;
    const bool is_bool = kind == 'b';
    if (!is_double && !is_int64 && !is_bool) return py::none();
    if (probe.probe == Probe::none) {
        // A numeric cell is never none: every cell differs.
        return py::make_tuple(0, 0);
    }

    zentrim::list::Runs runs{0, 0};
    const void* data = cells.data();
    if (is_double) {
        double target = probe.real;
        if (probe.probe == Probe::as_int) {
            // Integers the double holds exactly compare as numpy compares them.
            constexpr std::int64_t exact = std::int64_t{1} << 53;
            if (probe.integer > exact || probe.integer < -exact) return py::none();
            target = static_cast<double>(probe.integer);
        }
        runs = zentrim::without_gil(
            [&] { return zentrim::list::equal_runs(static_cast<const double*>(data), count, target); });
    } else if (is_int64) {
        const auto* block = static_cast<const std::int64_t*>(data);
        if (probe.probe == Probe::as_double) {
            runs = zentrim::without_gil([&] { return zentrim::list::equal_runs(block, count, probe.real); });
        } else {
            runs = zentrim::without_gil([&] { return zentrim::list::equal_runs(block, count, probe.integer); });
        }
    } else {
        if (probe.probe != Probe::as_bool) return py::none();
        static_assert(sizeof(bool) == 1, "numpy booleans are one byte");
        runs = zentrim::without_gil(
            [&] { return zentrim::list::equal_runs(static_cast<const bool*>(data), count, probe.flag); });
    }
    return py::make_tuple(runs.front, runs.back);
}

// --- at, first, last over an array of sub-arrays ------------------------------------------------

// The entry of one cell that is a plain list or an array holding plain
// values: the same lookups the Python function makes, with a lookup that fails
// by an ordinary error giving none.
py::object entry_of(const py::handle& cell, const py::object& row, const py::object& col, bool has_col) {
    py::object entry = python::steal(PyObject_GetItem(cell.ptr(), row.ptr()));
    if (entry && has_col) entry = python::steal(PyObject_GetItem(entry.ptr(), col.ptr()));
    if (!entry) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }
    return entry;
}

// Reads a position with the host's integer conversion; none when it refuses it.
bool read_position(const py::handle& position, py::object& out) {
    PyObject* number = PyNumber_Long(position.ptr());
    if (number == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    out = python::steal(number);
    return true;
}

// The entries of a walk whose every element is indexed directly; None as soon
// as an element is itself an object array, which may hold further sub-arrays:
// the Python function walks such a level, so that nesting, however deep, costs
// the host's bounded frames and never native stack.
py::object at_cells(const py::handle& arr, const py::handle& index_row, const py::handle& index_col) {
    const bool has_col = !index_col.is_none();
    py::object row;
    py::object col;
    const bool readable = read_position(index_row, row) && (!has_col || read_position(index_col, col));

    py::list entries;
    py::object iterator = steal_or_throw(PyObject_GetIter(arr.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        auto cell = python::steal(raw);
        if (py::isinstance<py::array>(cell) && python::borrow<py::array>(cell).dtype().kind() == 'O') {
            return py::none();
        }
        // Lists, arrays of plain values, texts, numbers and none: the lookup
        // answers for each, a failing one giving none.
        entries.append(readable ? entry_of(cell, row, col, has_col) : py::none());
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return entries;
}

// The host floats, nones and texts of a one-dimensional object array, for a
// caller that answers those cells over whole arrays and the rest one by one:
// the floats' values (not-a-number elsewhere) and each cell's kind, 0 for a
// float (exactly the host's type: a subclass may round otherwise), 1 for
// none, 2 for any other cell, 3 for the empty text and 4 for any other text
// (exactly the host's type, both). The cells are objects, so the walk keeps
// the GIL.
py::object float_cells(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    py::object values = zentrim::plain_array::new_like(array, NPY_DOUBLE);
    py::object kinds = zentrim::plain_array::new_like(array, NPY_UINT8);
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    auto* numbers = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(values.ptr())));
    auto* kind = static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(kinds.ptr())));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = cells[i];
        if (cell != nullptr && PyFloat_CheckExact(cell)) {
            numbers[i] = PyFloat_AS_DOUBLE(cell);
            kind[i] = 0;
        } else {
            numbers[i] = std::numeric_limits<double>::quiet_NaN();
            kind[i] = cell == Py_None                   ? 1
                      : cell == nullptr                 ? 2
                      : !PyUnicode_CheckExact(cell)     ? 2
                      : PyUnicode_GET_LENGTH(cell) == 0 ? 3
                                                        : 4;
        }
    }
    return py::make_tuple(values, kinds);
}

// The object array of numpy doubles of `values`, none where `missing` is
// set: what numpy makes of the list of those scalars and nones when one is
// none. None for arrays of other types or lengths.
py::object double_scalars(const py::handle& values, const py::handle& missing) {
    if (!zentrim::plain_array::plain_vector_of(values.ptr(), NPY_DOUBLE) ||
        !zentrim::plain_array::plain_vector_of(missing.ptr(), NPY_BOOL)) {
        return py::none();
    }
    auto* numbers = reinterpret_cast<PyArrayObject*>(values.ptr());
    auto* gaps = reinterpret_cast<PyArrayObject*>(missing.ptr());
    const npy_intp count = PyArray_DIM(numbers, 0);
    if (PyArray_DIM(gaps, 0) != count) return py::none();
    py::object out = zentrim::plain_array::new_like(numbers, NPY_OBJECT);
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    auto* data = static_cast<double*>(PyArray_DATA(numbers));
    const auto* none = static_cast<const npy_bool*>(PyArray_DATA(gaps));
    for (npy_intp i = 0; i < count; ++i) {
        // The scalar made directly, as PyArray_Scalar makes a double's, without
        // its look-up of the type for every cell.
        PyObject* cell = none[i] ? Py_NewRef(Py_None) : PyArrayScalar_New(Double);
        if (cell == nullptr) throw py::error_already_set();
        if (!none[i]) PyArrayScalar_ASSIGN(cell, Double, data[i]);
        Py_XSETREF(slots[i], cell);
    }
    return out;
}

}  // namespace

namespace zentrim::functions_kernels {

void register_list(py::module_ m) {
    m.doc() = "Kernels of the list functions.";
    m.def("shift", &shift, py::arg("arr"), py::arg("window"), py::arg("fill_value"), py::arg("dtype"),
          "The shifted copy of a contiguous numeric array, or None where numpy's route is needed.");
    m.def("trim_runs", &trim_runs, py::arg("arr"), py::arg("value"),
          "The lengths of the runs equal to a value at both ends of a numeric array, or None.");
    m.def("at_cells", &at_cells, py::arg("arr"), py::arg("index_row"), py::arg("index_col"),
          "The entry at the given positions of every cell of an array of sub-arrays, or None.");
    m.def("double_scalars", &double_scalars, py::arg("values"), py::arg("missing"),
          "The object array of numpy doubles of a float array, none where missing is set, or None for "
          "other arrays.");
    m.def("float_cells", &float_cells, py::arg("arr"),
          "The values of the host floats of a one-dimensional object array and each cell's kind "
          "(0 float, 1 none, 2 other, 3 empty text, 4 other text), or None for another array.");
}

}  // namespace zentrim::functions_kernels
