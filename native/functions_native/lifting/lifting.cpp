// The lifting framework's binding (module
// zentrim.sdk.engines.expression.functions._native): the objects the three
// liftings read, and the call of a lifted function they all make.
#include "functions_native/lifting/lifting.hpp"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#define ZENTRIM_NUMPY_IMPORT_ARRAY
#include "functions_native/lifting/arity.hpp"
#include "common/capi_checked.hpp"
#include "common/bound.hpp"
#include "common/numpy_api_table.hpp"
#include "common/stack_room.hpp"
#include "functions_native/lifting/result_sizes.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {

namespace {

zentrim::Bound<BoundObjects> g_bound("the lifting framework is not bound");

py::object bound_item(const py::dict& objects, const char* role) { return python::bound_item(objects.ptr(), role); }

}  // namespace

const BoundObjects& lifting_bound() { return g_bound.get(); }

const NumpyNames& numpy_names() { return lifting_bound().numpy; }

void bind_lifting(const py::dict& objects) {
    py::object ndarray = bound_item(objects, "ndarray");
    py::tuple pair = py::make_tuple(python::borrow(reinterpret_cast<PyObject*>(&PyList_Type)), ndarray);
    auto* fresh =
        new BoundObjects{NumpyNames{bound_item(objects, "array"), bound_item(objects, "isnan"),
                                    bound_item(objects, "isinf"), bound_item(objects, "float64"), pair, ndarray},
                         bound_item(objects, "to_numeric"), bound_item(objects, "date_classes"),
                         bound_item(objects, "uneven"), bound_item(objects, "number_reading")};
    g_bound.publish(fresh);
    bind_size_limit(bound_item(objects, "limit"), bound_item(objects, "refuse"), bound_item(objects, "allowed"),
                    bound_item(objects, "given"), bound_item(objects, "hold"));
    bind_introspection(objects["signature"], objects["parameter"], objects["iskeyword"]);
}

// ----------------------------------------------------------------------------
// Small helpers over the CPython API.

bool is_zero(const py::handle& value) {
    py::int_ zero(0);
    const int result = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_EQ);
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object as_one_cell(const py::object& value) {
    return value.attr(python::interned<"reshape">())(value.attr(python::interned<"size">()));
}

py::object first_cell(const py::object& value) { return steal_or_throw(PySequence_GetItem(value.ptr(), 0)); }

Caller::Caller(py::handle func, const py::tuple& rest, Py_ssize_t rest_start, const py::dict& kwargs) : func_(func) {
    // Slot 0 is scratch space that vectorcall may borrow.
    stack_.push_back(nullptr);
    stack_.push_back(nullptr);
    const Py_ssize_t count = py::len(rest);
    for (Py_ssize_t i = rest_start; i < count; ++i) stack_.push_back(PyTuple_GET_ITEM(rest.ptr(), i));
    positional_ = static_cast<Py_ssize_t>(stack_.size()) - 1;
    if (!kwargs.empty()) {
        py::list names;
        for (auto item : kwargs) {
            names.append(item.first);
            keep_.push_back(python::borrow(item.second));
            stack_.push_back(item.second.ptr());
        }
        kwnames_ = py::tuple(names);
    }
    rest_ = rest;
}

py::object Caller::operator()(const py::handle& first) {
    // The interpreter's own limit only bounds this when it is left near its
    // default: raised high, or on a thread with a small stack, lifted
    // functions that call each other would run the C stack out long
    // before it. The stack actually left keeps that recursion a
    // RecursionError, whatever the limit is set to.
    if (!zentrim::stack::room_left(kStackReserve)) {
        raise_error(PyExc_RecursionError, "maximum recursion depth exceeded while lifting a library function");
    }
    stack_[1] = first.ptr();
    if (Py_EnterRecursiveCall(" while lifting a library function")) throw py::error_already_set();
    PyObject* result = PyObject_Vectorcall(func_.ptr(), stack_.data() + 1,
                                           static_cast<size_t>(positional_) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           kwnames_ ? kwnames_.ptr() : nullptr);
    Py_LeaveRecursiveCall();
    stack_[1] = nullptr;
    return steal_or_throw(result);
}

void register_lifting(py::module_& m) {
    m.def("bind_lifting", &bind_lifting, py::arg("objects"), "Hands over the objects the lifting reads, by role.");
    if (_import_array() < 0) throw py::error_already_set();
}

}  // namespace zentrim::functions_native
