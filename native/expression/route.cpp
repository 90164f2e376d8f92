#include "expression/route.hpp"

#include "common/private_fast.hpp"
#include "common/python_ref.hpp"
#include "expression/evaluator_state.hpp"

namespace zentrim::evaluator {

using python::Ref;

int type_is_pristine(PyTypeObject* type) {
    unsigned int tag = private_fast::type_tag(type);
    if (tag != 0) {
        for (const auto& v : S.verdicts) {
            if (v.type == type && v.tag == tag) return v.pristine;
        }
    }
    bool pristine = true;
    const Py_ssize_t n = PyTuple_GET_SIZE(S.watched);
    for (Py_ssize_t i = 0; i < n && pristine; ++i) {
        PyObject* name = PyTuple_GET_ITEM(S.watched, i);
        PyObject* original = PyDict_GetItemWithError(S.originals, name);
        if (original == nullptr && PyErr_Occurred()) return -1;
        PyObject* current = PyObject_GetAttr(reinterpret_cast<PyObject*>(type), name);
        if (current == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            pristine = original == nullptr;
        } else {
            pristine = current == original;
            Py_DECREF(current);
        }
    }
    tag = private_fast::type_tag(type);
    if (tag != 0) {
        if (S.verdicts.size() >= 32) S.verdicts.clear();
        S.verdicts.push_back({type, tag, pristine});
    }
    return pristine ? 1 : 0;
}

PyObject* module_attribute(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(S.namespace_, name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        return nullptr;
    }
    return Py_NewRef(value);
}

}  // namespace zentrim::evaluator
