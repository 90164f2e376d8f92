// The numeric lifting: the data coerced to numbers, the function called
// once, and the cells it gives as not-a-number (or infinite) repaired.
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "functions_native/lifting/lifting.hpp"
#include "functions_native/lifting/number_cells.hpp"
#include "common/capi_checked.hpp"
#include "common/exact_double.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "kernels/invalid_cells.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;
using zentrim::truth;
using zentrim::python::is_instance;

namespace zentrim::functions_native {

namespace {

bool is_plain_double_array(const py::handle& value) { return zentrim::plain_array::plain_of(value.ptr(), NPY_DOUBLE); }

// Repairs a C-contiguous float64 result in one pass where the default's
// conversion is plain (the result itself when no cell is invalid); returns an
// empty object when the general route must run.
py::object repair_doubles(const py::object& result, bool coerce_inf, const py::object& default_value) {
    auto* array = reinterpret_cast<PyArrayObject*>(result.ptr());
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const auto* data = static_cast<const double*>(PyArray_DATA(array));
    std::vector<std::uint8_t> mask(count);
    const std::size_t marked = functions::mark_invalid(data, count, coerce_inf, mask.data());
    if (marked == 0) return result;

    double replacement = 0.0;
    if (zentrim::exact_double(default_value, replacement)) {
        // The target type is float: astype("float") then the masked write.
        py::object out = zentrim::plain_array::new_like(array, NPY_DOUBLE);
        functions::copy_replacing(data, count, mask.data(), replacement,
                                  static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()))));
        return out;
    }
    if (default_value.is_none() || PyUnicode_CheckExact(default_value.ptr())) {
        // numpy's isnan refuses these, so the target type is object: Python
        // floats in the valid cells, the default itself in the others.
        py::object out = zentrim::plain_array::new_like(array, NPY_OBJECT);
        auto** cells = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        for (std::size_t i = 0; i < count; ++i) {
            PyObject* cell = nullptr;
            if (mask[i]) {
                cell = default_value.ptr();
                Py_INCREF(cell);
            } else {
                cell = PyFloat_FromDouble(data[i]);
                if (cell == nullptr) throw py::error_already_set();
            }
            Py_XSETREF(cells[i], cell);
        }
        return out;
    }
    return py::object();
}

py::object repair_generic(py::object result, const py::object& coerce_inf, const py::object& default_value) {
    const NumpyNames& np = numpy_names();
    py::object mask = np.isnan(result);
    if (truth(coerce_inf)) mask = steal_or_throw(PyNumber_Or(mask.ptr(), np.isinf(result).ptr()));
    if (!truth(mask.attr(python::interned<"any">())())) return result;

    // Only whether numpy's isnan takes the default matters, not its answer.
    const char* target = "float";
    py::object probe = python::steal(PyObject_CallOneArg(np.isnan.ptr(), default_value.ptr()));
    if (!probe) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        target = "object";
    }
    py::object repaired = result.attr(python::interned<"astype">())(target);
    if (PyObject_SetItem(repaired.ptr(), mask.ptr(), default_value.ptr()) < 0) throw py::error_already_set();
    return repaired;
}

// pandas' coercion of one value where it is plain: a number (a Python int,
// float or bool, or a numpy number) comes back as it is, and None as numpy's
// not-a-number. An empty object for any other value.
py::object plain_number(const py::object& data) {
    PyObject* value = data.ptr();
    if (PyFloat_CheckExact(value) || PyLong_CheckExact(value) || PyBool_Check(value) ||
        PyArray_IsScalar(value, Number)) {
        return data;
    }
    if (value == Py_None) {
        py::object nan = steal_or_throw(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
        return numpy_names().float64(nan);
    }
    return py::object();
}

// The answer for a numpy scalar `result` as the one-cell route below gives it,
// without the array: a float64 kept or repaired, an integer kept. An empty
// object where the route must run.
py::object scalar_answer(const py::object& result, bool coerce_inf, const py::object& default_value) {
    PyObject* value = result.ptr();
    if (Py_TYPE(value) == &PyLongArrType_Type || Py_TYPE(value) == &PyLongLongArrType_Type) return result;
    double number = 0.0;
    if (Py_TYPE(value) == &PyDoubleArrType_Type) {
        // numpy's float64 is a host float: its value reads as one.
        number = PyFloat_AS_DOUBLE(value);
    } else if (is_plain_double_array(result) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(value)) == 0) {
        // A 0-d array's one cell is numpy's float64 of its value.
        number = *static_cast<const double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(value)));
    } else {
        return py::object();
    }
    if (!std::isnan(number) && !(coerce_inf && std::isinf(number))) {
        if (Py_TYPE(value) == &PyDoubleArrType_Type) return result;
        return numpy_names().float64(steal_or_throw(PyFloat_FromDouble(number)));
    }
    double replacement = 0.0;
    if (zentrim::exact_double(default_value, replacement)) {
        py::object made = steal_or_throw(PyFloat_FromDouble(replacement));
        return numpy_names().float64(made);
    }
    if (default_value.is_none() || PyUnicode_CheckExact(default_value.ptr())) return default_value;
    return py::object();
}

py::object float_lift(const py::object& func, const py::object& coerce_inf, const py::object& default_value,
                      const py::tuple& args, const py::dict& kwargs) {
    const NumpyNames& np = numpy_names();
    py::object data = steal_or_throw(PySequence_GetItem(args.ptr(), 0));
    // A column of Python numbers and None, or one plain value, is read here
    // as pandas reads it; any other value goes to pandas.
    py::object value = read_number_cells(data);
    if (!value) value = plain_number(data);
    if (!value) value = lifting_bound().to_numeric(data, py::arg("errors") = "coerce");

    Caller call(func, args, 1, kwargs);
    py::object result = call(value);
    if (is_instance(result, reinterpret_cast<PyObject*>(&PyFloat_Type))) {
        result = np.float64(result);
    }
    // One value's answer needs no one-cell array where it is a plain number.
    if (py::object answer = scalar_answer(result, truth(coerce_inf), default_value)) return answer;
    const bool scalar = is_zero(result.attr(python::interned<"ndim">()));
    if (scalar) result = as_one_cell(result);

    if (is_plain_double_array(result)) {
        py::object repaired = repair_doubles(result, truth(coerce_inf), default_value);
        if (repaired) return scalar ? first_cell(repaired) : repaired;
    }
    result = repair_generic(result, coerce_inf, default_value);
    return scalar ? first_cell(result) : result;
}

}  // namespace

void register_numeric_lifting(py::module_& m) {
    m.def("float_lift", &float_lift, py::arg("func"), py::arg("coerce_inf"), py::arg("default"), py::arg("args"),
          py::arg("kwargs"), "Numeric lifting: coerce, call once, repair invalid cells.");
    m.def(
        "read_number_cells",
        [](const py::object& value) -> py::object {
            py::object numbers = read_number_cells(value);
            return numbers ? numbers : py::none();
        },
        py::arg("value"),
        "A column of Python floats, integers and None read as pandas' coercion reads it; None where pandas must.");
}

}  // namespace zentrim::functions_native
