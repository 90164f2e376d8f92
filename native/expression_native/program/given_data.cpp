// The record of the data the running evaluation was given.

#include "expression_native/program/given_data.hpp"

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/program/evaluation.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

namespace {

// One record per thread: the evaluations of a thread nest, those of two
// threads never share a record.
thread_local GivenData* t_current = nullptr;

unsigned long long saturating_add(unsigned long long a, unsigned long long b) {
    unsigned long long sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? ULLONG_MAX : sum;
}

unsigned long long text_length(PyObject* value) {
    if (PyUnicode_Check(value)) return static_cast<unsigned long long>(PyUnicode_GET_LENGTH(value));
    if (PyBytes_Check(value)) return static_cast<unsigned long long>(PyBytes_GET_SIZE(value));
    return 1;
}

// The measures noted by the input border on this thread, each array held
// (a reference of its own), so an address stays its array's while noted.
// Plain pointers: a thread's end frees the list without touching Python.
thread_local std::vector<std::pair<PyObject*, unsigned long long>> t_noted;

// No Python code runs while the cells are read: they stay as they are.
unsigned long long object_cells(PyArrayObject* array) {
    for (const auto& [noted, size] : t_noted) {
        if (noted == reinterpret_cast<PyObject*>(array)) return size;
    }
    unsigned long long size = 0;
    // A strided view is read through a contiguous copy of its cells.
    pybind11::object held = steal_or_throw(reinterpret_cast<PyObject*>(PyArray_GETCONTIGUOUS(array)));
    auto* contiguous = reinterpret_cast<PyArrayObject*>(held.ptr());
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(contiguous));
    const npy_intp count = PyArray_SIZE(contiguous);
    for (npy_intp i = 0; i < count; ++i) size = saturating_add(size, items[i] ? text_length(items[i]) : 1);
    return size;
}

// Cells a value given holds: an array's cells, a list's or tuple's items,
// else one.
unsigned long long value_cells(PyObject* value) {
    if (PyArray_Check(value))
        return static_cast<unsigned long long>(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(value)));
    if (PyList_Check(value) || PyTuple_Check(value))
        return static_cast<unsigned long long>(PySequence_Fast_GET_SIZE(value));
    return 1;
}

}  // namespace

void note_held_data(PyObject* array, unsigned long long size) { t_noted.emplace_back(Py_NewRef(array), size); }

void forget_noted_held_data() {
    // Taken out first: dropping an array may run code that notes again.
    std::vector<std::pair<PyObject*, unsigned long long>> noted;
    noted.swap(t_noted);
    for (const auto& entry : noted) Py_DECREF(entry.first);
}

unsigned long long held_data(PyObject* value) {
    if (PyUnicode_Check(value) || PyBytes_Check(value)) return text_length(value);
    if (PyArray_Check(value)) {
        auto* array = reinterpret_cast<PyArrayObject*>(value);
        const auto cells = static_cast<unsigned long long>(PyArray_SIZE(array));
        unsigned long long width = 1;
        switch (PyArray_TYPE(array)) {
            case NPY_OBJECT: return object_cells(array);
            case NPY_UNICODE: width = static_cast<unsigned long long>(PyArray_ITEMSIZE(array)) / 4; break;
            case NPY_STRING: width = static_cast<unsigned long long>(PyArray_ITEMSIZE(array)); break;
            default: break;
        }
        unsigned long long size = 0;
        return __builtin_mul_overflow(cells, width > 0 ? width : 1, &size) ? ULLONG_MAX : size;
    }
    if (PyList_Check(value) || PyTuple_Check(value)) {
        unsigned long long size = 0;
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(value);
        PyObject** items = PySequence_Fast_ITEMS(value);
        for (Py_ssize_t i = 0; i < count; ++i) size = saturating_add(size, text_length(items[i]));
        return size;
    }
    return 1;
}

GivenData::GivenData(PyObject* variables, ChosenInputs* chosen) noexcept
    : variables_(Py_XNewRef(variables)), chosen_(chosen), outer_(t_current) {
    t_current = this;
}

GivenData::~GivenData() {
    t_current = outer_;
    Py_XDECREF(variables_);
}

PyObject* GivenData::mapping() const { return chosen_ != nullptr ? chosen_->mapping() : variables_; }

unsigned long long GivenData::size() {
    if (measured_) return size_;
    PyObject* mapping = this->mapping();
    unsigned long long size = 0;
    if (mapping != nullptr && PyDict_Check(mapping)) {
        pybind11::object held = python::borrow(mapping);
        Py_ssize_t at = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(held.ptr(), &at, &key, &value)) size = saturating_add(size, held_data(value));
    } else if (mapping != nullptr && PyMapping_Check(mapping)) {
        // Another mapping answers through its own Python code: its values
        // are held before they are read.
        pybind11::object values = steal_or_throw(PyMapping_Values(mapping));
        const Py_ssize_t count = PyList_GET_SIZE(values.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) size = saturating_add(size, held_data(PyList_GET_ITEM(values.ptr(), i)));
    }
    size_ = size;
    measured_ = true;
    return size_;
}

unsigned long long GivenData::cells() {
    if (counted_) return cells_;
    PyObject* mapping = this->mapping();
    unsigned long long cells = 0;
    if (mapping != nullptr && (PyDict_Check(mapping) || PyMapping_Check(mapping))) {
        // Another mapping answers through its own Python code: its values
        // are held before they are read.
        pybind11::object values =
            PyDict_Check(mapping) ? steal_or_throw(PyDict_Values(mapping)) : steal_or_throw(PyMapping_Values(mapping));
        const Py_ssize_t count = PyList_GET_SIZE(values.ptr());
        for (Py_ssize_t i = 0; i < count; ++i)
            cells = saturating_add(cells, value_cells(PyList_GET_ITEM(values.ptr(), i)));
    }
    cells_ = cells;
    counted_ = true;
    return cells_;
}

GivenData* current_given_data() { return t_current; }

bool GivenData::holds(PyObject* value) {
    PyObject* mapping = this->mapping();
    if (mapping == nullptr || (!PyDict_Check(mapping) && !PyMapping_Check(mapping))) return false;
    // Another mapping answers through its own Python code: its values are
    // held before they are compared.
    pybind11::object values =
        PyDict_Check(mapping) ? steal_or_throw(PyDict_Values(mapping)) : steal_or_throw(PyMapping_Values(mapping));
    const Py_ssize_t count = PyList_GET_SIZE(values.ptr());
    // A view of an input (a slice of it) holds the input's cells.
    for (PyObject* part = value; part != nullptr;) {
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (PyList_GET_ITEM(values.ptr(), i) == part) return true;
        }
        part = PyArray_Check(part) ? PyArray_BASE(reinterpret_cast<PyArrayObject*>(part)) : nullptr;
    }
    return false;
}

int given_part(PyObject* value) {
    if (t_current == nullptr) return -1;
    return t_current->holds(value) ? 1 : 0;
}

long long given_data_size() {
    if (t_current == nullptr) return -1;
    const unsigned long long size = t_current->size();
    return size > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(size);
}

}  // namespace zentrim::expression_native
