// The compiled program's guard: the evaluator's class and the interpreter
// module's names checked against what was bound.

#include "expression_native/program/guard.hpp"

#include <cstdint>

#include "common/capi_checked.hpp"
#include "common/private_fast.hpp"
#include "common/unreplaced.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

using pybind11::object;

// Compares each watched attribute with its bound original, stopping at the first that differs. The
// verdict, true or false, is remembered under the type's version tag; with tag 0 nothing can be
// remembered and the next call compares again.
bool type_is_pristine(PyTypeObject* type) {
    State& S = state();
    unsigned int tag = private_fast::type_tag(type);
    if (tag != 0) {
        for (const auto& v : S.pristine_types) {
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
    // Read again, since the lookups above may have given the type a tag it lacked on entry.
    tag = private_fast::type_tag(type);
    if (tag != 0) {
        // Entries under outdated tags are dropped only here; emptying the list costs no more than
        // a fresh comparison.
        if (S.pristine_types.size() >= 32) S.pristine_types.clear();
        S.pristine_types.push_back({type, tag, pristine});
    }
    return pristine;
}

pybind11::object module_attribute(PyObject* name) {
    State& S = state();
    RememberedAttributes& r = S.remembered_attributes;
    PyObject* const ns = S.namespace_.ptr();
    const std::uint64_t version = private_fast::dict_tag(ns);
    // The remembered values are borrowed from the dict, so they may be used only while its tag
    // stands.
    if (version == 0 || version != r.version || r.namespace_ != ns) {
        r.count = 0;
        r.version = version;
        r.namespace_ = ns;
    }
    PyObject* value = nullptr;
    bool known = false;
    for (int i = 0; i < r.count && !known; ++i) {
        // Names match by identity; an equal but distinct string falls through to the dict lookup.
        if (r.names[i] == name) {
            value = r.values[i];
            known = true;
        }
    }
    if (!known) {
        value = PyDict_GetItemWithError(ns, name);
        if (value == nullptr) throw_if_error();
        // A missing name is remembered too, as null, so asking again raises NameError without a
        // lookup. A ninth name is looked up every time.
        if (version != 0 && r.count < 8) {
            r.names[r.count] = name;
            r.values[r.count] = value;
            ++r.count;
        }
    }
    if (value == nullptr) {
        raise_format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return python::borrow(value);
}

}  // namespace zentrim::expression_native
