// The numeric lifting: the data coerced to numbers, the function called
// once, and the cells it gives as not-a-number (or infinite) repaired.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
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

py::object float_lift(const py::object& func, const py::object& coerce_inf, const py::object& default_value,
                      const py::tuple& args, const py::dict& kwargs) {
    const NumpyNames& np = numpy_names();
    py::object data = steal_or_throw(PySequence_GetItem(args.ptr(), 0));
    // A column of Python numbers and None is read here as pandas reads it;
    // any other value goes to pandas.
    py::object value = read_number_cells(data);
    if (!value) value = lifting_bound().to_numeric(data, py::arg("errors") = "coerce");

    Caller call(func, args, 1, kwargs);
    py::object result = call(value);
    if (is_instance(result, reinterpret_cast<PyObject*>(&PyFloat_Type))) {
        result = np.float64(result);
    }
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
