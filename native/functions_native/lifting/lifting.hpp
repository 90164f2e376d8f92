// What the element-wise, numeric and text liftings share: the objects
// bind_lifting hands over, and the call of a lifted function.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace zentrim::functions_native {

// Objects of numpy, looked up once.
struct NumpyNames {
    pybind11::object array;
    pybind11::object isnan;
    pybind11::object isinf;
    pybind11::object float64;
    pybind11::object list_or_array;  // (list, numpy.ndarray), one instance test
    pybind11::object ndarray;
};

// numpy's functions, pandas' numeric coercion and the kit's date classes,
// handed over by the framework module when it is imported.
struct BoundObjects {
    NumpyNames numpy;
    pybind11::object to_numeric;
    pybind11::object date_classes;  // (Date, DateTime)
    pybind11::object uneven;        // a text routine over an object array too uneven for one copy
    // The numbers the input check read of its copy of an object column, taken
    // once (None where there are none): the evaluator's take_number_reading.
    pybind11::object number_reading;
};

// The objects bound by bind_lifting; raises where it has not run.
const BoundObjects& lifting_bound();
const NumpyNames& numpy_names();

// Whether `value` equals 0.
bool is_zero(const pybind11::handle& value);

// value.reshape(value.size): a scalar or 0-d result handled as a one-cell array.
pybind11::object as_one_cell(const pybind11::object& value);

pybind11::object first_cell(const pybind11::object& value);

// Calls func(first, *rest, **kwargs) through vectorcall; the arguments after
// the first are laid out once and reused for every call.
class Caller {
public:
    Caller(pybind11::handle func, const pybind11::tuple& rest, Py_ssize_t rest_start, const pybind11::dict& kwargs);

    pybind11::object operator()(const pybind11::handle& first);

private:
    // Stack kept free below a lifted call: room for the Python frames and
    // numpy calls of one more level and for unwinding the error.
    static constexpr std::size_t kStackReserve = 256 * 1024;

    pybind11::handle func_;
    pybind11::object rest_;               // keeps the borrowed positional arguments alive
    std::vector<pybind11::object> keep_;  // keeps the borrowed keyword values alive
    std::vector<PyObject*> stack_;
    Py_ssize_t positional_ = 1;
    pybind11::object kwnames_;
};

}  // namespace zentrim::functions_native
