// Bindings of the math module's kernels. Each takes the value the Python
// function holds and either answers or returns None, leaving numpy's route to
// the caller; an answer is what that route gives, bit for bit.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/exact_double.hpp"
#include "common/gil_release.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_kernels/numpy_objects.hpp"
#include "common/capi_checked.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/math.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
namespace km = zentrim::math;
using zentrim::raise_error;

namespace {

const zentrim::functions_kernels::NumpyObjects& numpy_names() { return zentrim::functions_kernels::numpy_objects(); }

// Cells read through a T* must sit on T's alignment; numpy allows views that
// do not (a buffer read at an odd offset).
template <typename T>
bool is_aligned(const void* data) {
    return reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0;
}

// A plain one-dimensional array of float64 cells.
bool is_plain_doubles(const py::handle& value) {
    return zentrim::plain_array::plain_vector_of(value.ptr(), NPY_DOUBLE);
}

std::size_t length_of(const py::array& array) { return static_cast<std::size_t>(array.shape(0)); }

// --- the tolerant float cast ---------------------------------------------------

py::object cast_doubles(const py::object& value, const py::object& default_value) {
    double replacement = 0.0;
    if (!zentrim::exact_double(default_value, replacement)) return py::none();
    // One float (a host float or numpy's float64, which is one) reads as
    // itself: numpy's float64 of it, or of the default where it is no finite number.
    if (PyFloat_CheckExact(value.ptr()) || Py_TYPE(value.ptr()) == &PyDoubleArrType_Type) {
        double number = PyFloat_AS_DOUBLE(value.ptr());
        if (!std::isfinite(number)) number = replacement;
        PyArray_Descr* descr = PyArray_DescrFromType(NPY_DOUBLE);
        py::object made = python::steal(PyArray_Scalar(&number, descr, nullptr));
        Py_DECREF(descr);
        if (!made) throw py::error_already_set();
        return made;
    }
    if (!is_plain_doubles(value)) return py::none();
    auto source = python::borrow<py::array_t<double>>(value);
    const std::size_t count = length_of(source);
    py::array_t<double> out(static_cast<py::ssize_t>(count));
    const double* data = source.data();
    double* target = out.mutable_data();
    zentrim::without_gil([&] { km::replace_non_finite(data, count, replacement, target); });
    return out;
}

// --- rounding at a number of decimals ------------------------------------------

py::object scaled_round(const py::object& value, const py::object& factor, const std::string& operation) {
    km::Rounding round;
    if (operation == "floor") {
        round = km::Rounding::floor;
    } else if (operation == "ceil") {
        round = km::Rounding::ceil;
    } else if (operation == "fix") {
        round = km::Rounding::trunc;
    } else {
        raise_error(PyExc_ValueError, "unknown rounding: " + operation);
    }
    double scale = 0.0;
    if (!is_plain_doubles(value) || !zentrim::exact_double(factor, scale) || PyBool_Check(factor.ptr())) {
        return py::none();
    }
    auto source = python::borrow<py::array_t<double>>(value);
    const std::size_t count = length_of(source);
    py::array_t<double> out(static_cast<py::ssize_t>(count));
    const double* data = source.data();
    double* target = out.mutable_data();
    bool any_nan = false;
    bool clean = false;
    zentrim::without_gil([&] { clean = km::scaled_round(data, count, scale, round, target, any_nan); });
    if (!clean) return py::none();
    return py::make_tuple(std::move(out), any_nan);
}

// --- difference over a window --------------------------------------------------

py::object window_difference(const py::object& value, std::int64_t window) {
    if (!is_plain_doubles(value)) return py::none();
    auto source = python::borrow<py::array_t<double>>(value);
    const std::size_t count = length_of(source);
    py::array_t<double> out(static_cast<py::ssize_t>(count));
    const double* data = source.data();
    double* target = out.mutable_data();
    bool clean = false;
    zentrim::without_gil([&] { clean = km::window_difference(data, count, window, target); });
    if (!clean) return py::none();
    return out;
}

// --- integer sums and products without wrap-around -----------------------------

enum class Reduction { sum, prod, cumsum, cumprod };

Reduction reduction_named(const std::string& operation) {
    if (operation == "sum") return Reduction::sum;
    if (operation == "prod") return Reduction::prod;
    if (operation == "cumsum") return Reduction::cumsum;
    if (operation == "cumprod") return Reduction::cumprod;
    raise_error(PyExc_ValueError, "unknown reduction: " + operation);
}

// The exact result in T, numpy's accumulation type for the input, or an
// empty object when a partial result leaves T's range.
template <typename T>
py::object exact_reduction(const py::array& numbers, Reduction reduction, const py::object& scalar_type) {
    auto cells = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(numbers);
    if (!cells) raise_error(PyExc_TypeError, "integer cells could not be read");
    if (!is_aligned<T>(cells.data())) {
        // A fresh copy is aligned.
        cells =
            py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(cells.attr(python::interned<"copy">())());
        if (!cells) raise_error(PyExc_TypeError, "integer cells could not be read");
    }
    const std::size_t count = length_of(cells);
    const T* data = cells.data();
    bool fits = false;
    if (reduction == Reduction::sum || reduction == Reduction::prod) {
        T total = 0;
        zentrim::without_gil([&] {
            fits = reduction == Reduction::sum ? km::checked_sum(data, count, total)
                                               : km::checked_prod(data, count, total);
        });
        if (!fits) return py::object();
        return scalar_type(py::int_(total));
    }
    py::array_t<T> out(static_cast<py::ssize_t>(count));
    T* target = out.mutable_data();
    zentrim::without_gil([&] {
        fits = reduction == Reduction::cumsum ? km::checked_cumsum(data, count, target)
                                              : km::checked_cumprod(data, count, target);
    });
    if (!fits) return py::object();
    return out;
}

// routine(numbers), numpy's not-a-number-aware reduction, except that an
// integer array is reduced exactly, and in floats when the exact result
// leaves the 64-bit range instead of wrapping around.
py::object checked_reduce(const py::object& numbers, const py::object& routine, const std::string& operation) {
    const Reduction reduction = reduction_named(operation);
    if (!py::type::handle_of(numbers).is(numpy_names().ndarray)) return routine(numbers);
    auto array = python::borrow<py::array>(numbers);
    const char kind = array.dtype().kind();
    if (array.ndim() != 1 || (kind != 'i' && kind != 'u')) return routine(numbers);

    // numpy accumulates signed integers in int64 and unsigned ones in uint64.
    py::object exact = kind == 'i' ? exact_reduction<std::int64_t>(array, reduction, numpy_names().int64)
                                   : exact_reduction<std::uint64_t>(array, reduction, numpy_names().uint64);
    if (exact) return exact;
    return routine(numbers.attr(python::interned<"astype">())("float"));
}

}  // namespace

namespace zentrim::functions_kernels {

void register_math(py::module_ m) {
    m.doc() = "Kernels of the math functions.";
    m.def("cast_doubles", &cast_doubles, py::arg("value"), py::arg("default"),
          "A new float64 array with every non-finite cell replaced by default (for one float, numpy's float64); "
          "None where numpy's route must run.");
    m.def("scaled_round", &scaled_round, py::arg("value"), py::arg("factor"), py::arg("operation"),
          "(round(value * factor) / factor, whether a cell is NaN), or None where numpy's route must run.");
    m.def("window_difference", &window_difference, py::arg("value"), py::arg("window"),
          "value minus value shifted by window, non-finite cells 0.0; None where numpy's route must run.");
    m.def("checked_reduce", &checked_reduce, py::arg("numbers"), py::arg("routine"), py::arg("operation"),
          "routine(numbers), with integer totals and products exact or, past 64 bits, taken in floats.");
}

}  // namespace zentrim::functions_kernels
