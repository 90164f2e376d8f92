// Which inputs the input check reads as numbers while it copies them: those
// whose first reader in the formula reads them as numbers, as the engine's
// Python side tells from how each function reads its arguments. Elsewhere
// the reading would be made, held and dropped for nothing.

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/borders/flat_lists.hpp"
#include "expression_native/program/evaluation.hpp"

namespace zentrim::expression_native::borders {

namespace {

struct NumberVerdict {
    py::object number_read_inputs;  // (root, table, data_types, quote_types) -> frozenset of names
};

zentrim::Bound<NumberVerdict> bound_verdict("the number readers are not bound");

// Whether a column opening with `cell` may be read as numbers: the check
// reads only columns of host floats and none, so a text column asks no
// verdict.
bool opens_numbers(PyObject* cell) { return cell == Py_None || (cell != nullptr && PyFloat_CheckExact(cell)); }

// Whether the check may read `value` as numbers: a list or tuple, or a
// one-dimensional object array, that opens with a host float or none.
bool may_read(PyObject* value) {
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        return PySequence_Fast_GET_SIZE(value) > 0 && opens_numbers(PySequence_Fast_GET_ITEM(value, 0));
    }
    if (!PyArray_CheckExact(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_OBJECT && opens_numbers(object_cell_at(array, 0));
}

}  // namespace

void bind_number_readers(py::handle number_read_inputs) {
    auto* fresh = new NumberVerdict();
    fresh->number_read_inputs = python::borrow(number_read_inputs);
    bound_verdict.publish(fresh);
}

py::object number_read_inputs(const py::dict& inputs, py::handle root, const FormulaNames& names, py::handle data_types,
                              py::handle quote_types) {
    const NumberVerdict* verdict = bound_verdict.find();
    // A formula that is an input alone, or calls nothing, reads no input as numbers.
    if (verdict == nullptr || names.bare) return py::object();
    bool readable = false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (!readable && PyDict_Next(inputs.ptr(), &position, &key, &value)) readable = may_read(value);
    if (!readable) return py::object();
    // The functions the evaluation will call: none known while it is not the engine's own.
    py::object table = expression_native::own_function_table();
    if (!table) return py::object();
    PyObject* arguments[] = {root.ptr(), table.ptr(), data_types.ptr(), quote_types.ptr()};
    py::object names_read =
        steal_or_throw(PyObject_Vectorcall(verdict->number_read_inputs.ptr(), arguments, 4, nullptr));
    if (!PyFrozenSet_CheckExact(names_read.ptr()) || PySet_GET_SIZE(names_read.ptr()) == 0) return py::object();
    return names_read;
}

}  // namespace zentrim::expression_native::borders
