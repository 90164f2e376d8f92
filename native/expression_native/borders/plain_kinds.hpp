// What a pair of type tables makes of the plain Python scalars, shared by
// the choice of inputs and the base route's result check.
#pragma once

#include <pybind11/pybind11.h>

#include "common/bound.hpp"
#include "expression_native/borders/border_tools.hpp"

namespace zentrim::expression_native::borders {

// What a pair of tables makes of the plain Python scalars. When both tables
// hold ordinary classes only, the instance test of a None, a boolean, an
// integer, a float or a text is a subtype test on a type that never changes,
// so its answer is worked out once per pair of tables.
class PlainKinds {
public:
    enum Kind : char { unknown, scalar, vector, refused };

    Kind of(py::handle value, py::handle scalar_types, py::handle vectorial_types) {
        const int slot = plain_slot(Py_TYPE(value.ptr()));
        if (slot < 0) return unknown;
        if (scalar_types.ptr() != scalar_tables_.ptr() || vectorial_types.ptr() != vectorial_tables_.ptr()) {
            work_out(scalar_types, vectorial_types);
        }
        return kinds_[slot];
    }

private:
    static int plain_slot(PyTypeObject* type) {
        if (type == Py_TYPE(Py_None)) return 0;
        if (type == &PyBool_Type) return 1;
        if (type == &PyLong_Type) return 2;
        if (type == &PyFloat_Type) return 3;
        if (type == &PyUnicode_Type) return 4;
        return -1;
    }

    void work_out(py::handle scalar_types, py::handle vectorial_types) {
        scalar_tables_ = python::borrow(scalar_types);
        vectorial_tables_ = python::borrow(vectorial_types);
        const bool known = python::ordinary_classes(scalar_types) && python::ordinary_classes(vectorial_types);
        PyTypeObject* const types[] = {Py_TYPE(Py_None), &PyBool_Type, &PyLong_Type, &PyFloat_Type, &PyUnicode_Type};
        for (int slot = 0; slot < 5; ++slot) {
            if (!known) {
                kinds_[slot] = unknown;
            } else if (python::derives_from_any(types[slot], vectorial_types)) {
                kinds_[slot] = vector;
            } else {
                kinds_[slot] = python::derives_from_any(types[slot], scalar_types) ? scalar : refused;
            }
        }
    }

    py::object scalar_tables_;
    py::object vectorial_tables_;
    Kind kinds_[5] = {unknown, unknown, unknown, unknown, unknown};
};

// One for the inputs and one for the results, so that neither pair of
// tables evicts the other's kinds: published afresh with every binding of
// the value kinds (bind_value_kinds), and never freed.
struct BorderKinds {
    PlainKinds inputs;
    PlainKinds results;
};
extern zentrim::Bound<BorderKinds> bound_border_kinds;

inline PlainKinds& input_kinds() { return bound_border_kinds.get().inputs; }
inline PlainKinds& result_kinds() { return bound_border_kinds.get().results; }

}  // namespace zentrim::expression_native::borders
