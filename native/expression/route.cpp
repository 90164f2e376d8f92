/*
 * Answers two questions from the shared state S: whether a type still carries the attributes
 * recorded in S.originals, and what a name holds now in S.namespace_. The first answer is kept in
 * S.verdicts by type and tag, so a repeated call can skip the walk over the watched names.
 */
#include "expression/route.hpp"

#include "common/capi_checked.hpp"
#include "common/private_fast.hpp"
#include "common/unreplaced.hpp"
#include "expression/evaluator_state.hpp"

namespace zentrim::evaluator {

using pybind11::object;

bool type_is_pristine(PyTypeObject* type) {
    unsigned int tag = private_fast::type_tag(type);
    if (tag != 0) {
        for (const auto& v : S.verdicts) {
            if (v.type == type && v.tag == tag) return v.pristine;
        }
    }
    bool pristine = true;
    const Py_ssize_t n = PyTuple_GET_SIZE(S.watched.ptr());
    for (Py_ssize_t i = 0; i < n && pristine; ++i) {
        PyObject* name = PyTuple_GET_ITEM(S.watched.ptr(), i);
        PyObject* original = PyDict_GetItemWithError(S.originals.ptr(), name);
        if (original == nullptr) throw_if_error();
        pristine = unreplaced::attribute(reinterpret_cast<PyObject*>(type), name, original);
    }
    tag = private_fast::type_tag(type);
    if (tag != 0) {
        // A full table of 32 is emptied whole; the cost is only that verdicts are worked out
        // again.
        if (S.verdicts.size() >= 32) S.verdicts.clear();
        S.verdicts.push_back({type, tag, pristine});
    }
    return pristine;
}

pybind11::object module_attribute(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(S.namespace_.ptr(), name);
    if (value == nullptr) {
        // A failed lookup is thrown here, before the NameError for an absent name could replace
        // it.
        throw_if_error();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw pybind11::error_already_set();
    }
    return python::borrow(value);
}

}  // namespace zentrim::evaluator
