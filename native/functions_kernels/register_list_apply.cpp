// Bindings of apply's kernels, beside the other list bindings in
// register_list.cpp and in the same submodule: the walk that calls the
// applied function on each element, and what apply's one call over a whole
// column reads of it (sub-arrays, cell sizes) and gives back (numpy's scalars).
#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
// After the numpy table: the scalars made directly.
#include <numpy/arrayscalars.h>
#include "functions_kernels/registers.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
using zentrim::steal_or_throw;

namespace {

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

}  // namespace

namespace zentrim::functions_kernels {

void register_list_apply(py::module_ m) {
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
}

}  // namespace zentrim::functions_kernels
