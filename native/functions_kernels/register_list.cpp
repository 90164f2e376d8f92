// Bindings of the list module's kernels.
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
#include "common/integer_setting.hpp"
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

// --- apply ----------------------------------------------------------------------------------------

// Characters or cells of one result, as the size limit counts them.
unsigned long long result_size(const py::handle& value) {
    if (PyUnicode_Check(value.ptr())) return static_cast<unsigned long long>(PyUnicode_GET_LENGTH(value.ptr()));
    if (PyBytes_Check(value.ptr())) return static_cast<unsigned long long>(PyBytes_GET_SIZE(value.ptr()));
    if (py::isinstance<py::array>(value)) {
        auto array = python::borrow<py::array>(value);
        const char kind = array.dtype().kind();
        py::ssize_t width = 1;
        if (kind == 'U') width = std::max<py::ssize_t>(array.itemsize() / 4, 1);
        if (kind == 'S') width = std::max<py::ssize_t>(array.itemsize(), 1);
        return static_cast<unsigned long long>(array.size()) * static_cast<unsigned long long>(width);
    }
    return 1;
}

// The results in a list; past `max_size` characters or cells in all, the
// walk stops and the size reached comes back instead, for the caller to refuse.
// Texts alone even enough for the width rule become one text array, every
// cell as wide as the widest: that size, known once all are in, is measured
// too; more uneven ones stay host texts, weighed by their characters. Results
// no larger than the elements they come from (a text counted by its length)
// always pass.
py::object apply_each(const py::handle& arr, const py::handle& function, const py::tuple& args,
                      const py::object& max_size, const py::object& hold) {
    // The host texts the results are, counted by `hold` against the
    // evaluation's bound a mebibyte at a time, before the next are made.
    constexpr unsigned long long kHeldStep = 1ULL << 20;
    unsigned long long held = 0;
    const bool bounded = !max_size.is_none();
    const unsigned long long most = bounded ? max_size.cast<unsigned long long>() : 0;
    unsigned long long made = 0;
    unsigned long long read = 0;
    unsigned long long widest = 0;
    bool all_texts = true;
    const auto extra = static_cast<std::size_t>(args.size());
    std::vector<PyObject*> call(extra + 2, nullptr);
    for (std::size_t i = 0; i < extra; ++i) call[i + 2] = args[i].ptr();

    py::list results;
    py::object iterator = steal_or_throw(PyObject_GetIter(arr.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        auto element = python::steal(raw);
        call[1] = raw;
        // Slot 0 stays free for the callee, as the vectorcall protocol allows.
        py::object result = steal_or_throw(PyObject_Vectorcall(function.ptr(), call.data() + 1,
                                                               (extra + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (bounded) {
            made += result_size(result);
            read += result_size(element);
            if (made > most && made > read) return py::int_(made);
            if (PyUnicode_Check(result.ptr())) {
                widest = std::max(widest, static_cast<unsigned long long>(PyUnicode_GET_LENGTH(result.ptr())));
            } else {
                all_texts = false;
            }
        }
        if (PyList_Append(results.ptr(), result.ptr()) < 0) throw py::error_already_set();
        if (!hold.is_none() && PyUnicode_Check(result.ptr()) && result.ptr() != raw) {
            held += zentrim::settings::host_text_bytes(result.ptr());
            if (held >= kHeldStep) {
                hold(held);
                held = 0;
            }
        }
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!hold.is_none() && held > 0) hold(held);
    const auto cells = static_cast<unsigned long long>(PyList_GET_SIZE(results.ptr()));
    // Texts alone, `made` is the characters they hold.
    if (bounded && all_texts && zentrim::settings::fits_fixed_width(cells, std::max(widest, 1ULL), made)) {
        unsigned long long size = 0;
        if (__builtin_mul_overflow(cells, widest, &size)) size = std::numeric_limits<unsigned long long>::max();
        if (size > most && size > read) return py::int_(size);
    }
    return results;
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
        if (cell != nullptr && (PyList_Check(cell) || PyArray_Check(cell))) return py::bool_(true);
    }
    return py::bool_(false);
}

// Each cell's characters or cells as `apply_each` weighs an element or a
// result (result_size), and whether every cell is a text, of a
// one-dimensional object array; None for other arrays.
py::object cell_sizes(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    py::object sizes = zentrim::plain_array::new_like(array, NPY_INT64);
    auto* out = static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(sizes.ptr())));
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    bool texts = true;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = cells[i] == nullptr ? Py_None : cells[i];
        texts = texts && PyUnicode_Check(cell);
        const unsigned long long size = result_size(cell);
        out[i] = size > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
    }
    return py::make_tuple(sizes, py::bool_(texts));
}

// numpy's scalar of a host text, truth or 64-bit integer, as numpy's text,
// bool or int64 array gives it for the cell; null (no error set) for any
// other object.
PyObject* numpy_scalar_of(PyObject* cell) {
    if (PyUnicode_CheckExact(cell))
        return PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyUnicodeArrType_Type), cell);
    if (PyBool_Check(cell)) return Py_NewRef(cell == Py_True ? PyArrayScalar_True : PyArrayScalar_False);
    if (PyLong_CheckExact(cell)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(cell, &overflow);
        if (value == -1 && PyErr_Occurred()) return nullptr;
        if (overflow != 0) return nullptr;
        // The scalar made directly, as PyArray_Scalar makes an int64's.
#if NPY_SIZEOF_LONG == 8
        PyObject* scalar = PyArrayScalar_New(Long);
        if (scalar != nullptr) PyArrayScalar_ASSIGN(scalar, Long, static_cast<npy_long>(value));
#else
        PyObject* scalar = PyArrayScalar_New(LongLong);
        if (scalar != nullptr) PyArrayScalar_ASSIGN(scalar, LongLong, static_cast<npy_longlong>(value));
#endif
        return scalar;
    }
    return nullptr;
}

// The object array of `size` cells, none but at `positions`, where cell
// positions[k] holds numpy's scalar of the cell picks[k] of `values`: what
// numpy's array makes of the list of a function's answers per cell (its
// scalars) and nones. For an object array of values, a host text, truth or
// 64-bit integer becomes the scalar of numpy's text, bool or int64 array.
// None where `values` is no plain one-dimensional array, `picks` and
// `positions` no plain intp arrays of one length, each within its array, or
// an object value is of another kind.
py::object scalars_at(const py::handle& values, const py::handle& picks, const py::handle& positions, Py_ssize_t size) {
    PyArrayObject* cells = zentrim::plain_array::plain(values.ptr());
    if (cells == nullptr || PyArray_NDIM(cells) != 1 || size < 0 ||
        !zentrim::plain_array::plain_vector_of(picks.ptr(), NPY_INTP) ||
        !zentrim::plain_array::plain_vector_of(positions.ptr(), NPY_INTP)) {
        return py::none();
    }
    auto* chosen = reinterpret_cast<PyArrayObject*>(picks.ptr());
    auto* places = reinterpret_cast<PyArrayObject*>(positions.ptr());
    const npy_intp count = PyArray_DIM(places, 0);
    const npy_intp available = PyArray_DIM(cells, 0);
    if (PyArray_DIM(chosen, 0) != count) return py::none();
    const auto* from = static_cast<const npy_intp*>(PyArray_DATA(chosen));
    const auto* at = static_cast<const npy_intp*>(PyArray_DATA(places));
    for (npy_intp i = 0; i < count; ++i) {
        if (at[i] < 0 || at[i] >= size || from[i] < 0 || from[i] >= available) return py::none();
    }
    const bool objects = PyArray_TYPE(cells) == NPY_OBJECT;
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    py::object out = steal_or_throw(PyArray_SimpleNew(1, dims, NPY_OBJECT));
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = 0; i < size; ++i) Py_XSETREF(slots[i], Py_NewRef(Py_None));
    auto* data = static_cast<char*>(PyArray_DATA(cells));
    for (npy_intp i = 0; i < count; ++i) {
        char* cell = data + from[i] * PyArray_ITEMSIZE(cells);
        PyObject* scalar = nullptr;
        if (objects) {
            PyObject* item = *reinterpret_cast<PyObject**>(cell);
            scalar = numpy_scalar_of(item == nullptr ? Py_None : item);
            if (scalar == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return py::none();
            }
        } else {
            // What indexing the array gives for the cell.
            scalar = PyArray_Scalar(cell, PyArray_DESCR(cells), values.ptr());
            if (scalar == nullptr) throw py::error_already_set();
        }
        Py_XSETREF(slots[at[i]], scalar);
    }
    return out;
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
    m.def("apply_each", &apply_each, py::arg("arr"), py::arg("function"), py::arg("args"),
          py::arg("max_size") = py::none(), py::arg("hold") = py::none(),
          "The function's result for every element of an iterable, the extra arguments after it; "
          "past max_size characters or cells in all, the size reached instead; hold(bytes) counts the texts made.");
    m.def("holds_sub_arrays", &holds_sub_arrays, py::arg("arr"),
          "Whether a cell of a one-dimensional object array is a list or an array, or None for other arrays.");
    m.def("cell_sizes", &cell_sizes, py::arg("arr"),
          "Each cell's characters or cells as apply_each weighs it, and whether every cell is a text, of a "
          "one-dimensional object array; None for other arrays.");
    m.def("scalars_at", &scalars_at, py::arg("values"), py::arg("picks"), py::arg("positions"), py::arg("size"),
          "The object array of size cells, none but at positions, which hold numpy's scalars of the cells of "
          "values at picks (host texts, truths and int64 integers of an object array as numpy's); None for "
          "other arrays or cells.");
    m.def("double_scalars", &double_scalars, py::arg("values"), py::arg("missing"),
          "The object array of numpy doubles of a float array, none where missing is set, or None for "
          "other arrays.");
    m.def("float_cells", &float_cells, py::arg("arr"),
          "The values of the host floats of a one-dimensional object array and each cell's kind "
          "(0 float, 1 none, 2 other, 3 empty text, 4 other text), or None for another array.");
}

}  // namespace zentrim::functions_kernels
