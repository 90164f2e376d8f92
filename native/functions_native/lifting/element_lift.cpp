// The element-wise lifting: the function called on each element of the
// first axis, the results gathered and weighed as numpy gathers them.
#include <pybind11/pybind11.h>

#include "functions_native/lifting/arity.hpp"
#include "functions_native/lifting/lifting.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/lifting/whole_array.hpp"
#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;
using zentrim::python::is_instance;

namespace zentrim::functions_native {

namespace {

py::object lift(const py::object& func, const py::object& value, const py::tuple& args, const py::dict& kwargs) {
    check_arguments(func, 1 + py::len(args), py::len(kwargs));

    const NumpyNames& np = numpy_names();
    Caller call(func, args, 0, kwargs);
    if (!is_instance(value, np.list_or_array)) return call(value);
    if (!is_instance(value, np.ndarray)) raise_error(PyExc_ValueError, "Input value must be a a NumPy array.");

    // One call per element of the first axis, and a format, pattern or
    // template among the further arguments read again for each, weighed
    // before the first; a whole-array implementation stands for these calls
    // and is refused where they would be.
    auto* walked = reinterpret_cast<PyArrayObject*>(value.ptr());
    weigh_calls(value, PyArray_NDIM(walked) > 0 ? static_cast<Size>(PyArray_DIM(walked, 0)) : 0, args, kwargs, true);

    // A function bound with a whole-array implementation hands the array to
    // it first; it answers None where the element-wise calls must run.
    if (py::object whole = whole_array_of(func)) {
        py::object answer = whole(value, args, kwargs);
        if (!answer.is_none()) return answer;
    }

    // Iterating the array is what a Python for-loop does: one element per
    // index of the first axis, numpy scalars for 1-D cells, rows otherwise.
    py::list results;
    GatheredSize gathered(value, args, kwargs);
    // The texts the calls made stay held where numpy gathers them into an
    // object array (a none among them): counted against the evaluation's
    // bound then, as the passes that stand for this walk count theirs. A cell
    // of an object array given back as it is is no new text.
    const bool own_cells = PyArray_TYPE(reinterpret_cast<PyArrayObject*>(value.ptr())) == NPY_OBJECT;
    Size made = 0;
    py::object iterator = steal_or_throw(PyObject_GetIter(value.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        py::object element = python::steal(raw);
        py::object result = call(element);
        gathered.add(element.ptr(), result.ptr());
        if (PyUnicode_Check(result.ptr()) && !(own_cells && result.ptr() == element.ptr())) {
            made = saturating_add(made, zentrim::settings::host_text_bytes(result.ptr()));
        }
        results.append(result);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    gathered.finish();
    if (gathered.uneven()) {
        py::object out = object_cells(results);
        hold_bytes(made);
        return out;
    }
    py::object out = np.array(results);
    if (PyArray_Check(out.ptr()) && PyArray_TYPE(reinterpret_cast<PyArrayObject*>(out.ptr())) == NPY_OBJECT) {
        hold_bytes(made);
    }
    return out;
}

}  // namespace

void register_element_lifting(py::module_& m) {
    m.def("lift", &lift, py::arg("func"), py::arg("value"), py::arg("args"), py::arg("kwargs"),
          "Element-wise lifting of func over the first axis of value.");
}

}  // namespace zentrim::functions_native
