// The evaluator's state: the names it makes at import and the node kinds
// it knows, looked up by a node's kind text.

#include "expression_native/program/state.hpp"

#include <cstdint>

#include "common/capi_checked.hpp"

namespace zentrim::expression_native {

using pybind11::object;

Bound<State> bound_state("the evaluator is not bound");

namespace {

// The node kinds of the grammar, in the order of `Kind`.
const char* const kKindNames[K_COUNT] = {"conditional",
                                         "add",
                                         "sub",
                                         "mul",
                                         "div",
                                         "floor_div",
                                         "mod",
                                         "logical_or",
                                         "logical_and",
                                         "comparison_equal",
                                         "comparison_not_equal",
                                         "comparison_less_equal",
                                         "comparison_less_than",
                                         "comparison_greater_equal",
                                         "comparison_greater_than",
                                         "within_not_in",
                                         "within_in",
                                         "atom_not",
                                         "atom_neg",
                                         "atom_pos",
                                         "function",
                                         "array",
                                         "arguments_list",
                                         "number",
                                         "cpp_var",
                                         "str_var",
                                         "string",
                                         "null",
                                         "true",
                                         "false",
                                         "arguments"};

}  // namespace

void make_names(State& S) {
    pybind11::object* names[] = {&S.s_data, &S.s_children, &S.s_value, &S.s_isdigit, &S.s_astype};
    const char* texts[] = {"data", "children", "value", "isdigit", "astype"};
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        *names[i] = python::intern_name(texts[i]);
    }
    pybind11::object out = python::intern_name("out");
    S.kw_out = steal_or_throw(PyTuple_Pack(1, out.ptr()));
    pybind11::object invert = python::intern_name("invert");
    S.kw_invert = steal_or_throw(PyTuple_Pack(1, invert.ptr()));
    S.zero = steal_or_throw(PyFloat_FromDouble(0.0));
    S.kind_map = steal_or_throw(PyDict_New());
    S.divide_ignore_kw = steal_or_throw(PyDict_New());
    for (int k = 0; k < K_COUNT; ++k) {
        pybind11::object name = python::intern_name(kKindNames[k]);
        pybind11::object value = steal_or_throw(PyLong_FromLong(k));
        status_or_throw(PyDict_SetItem(S.kind_map.ptr(), name.ptr(), value.ptr()));
    }
    pybind11::object ignore = steal_or_throw(PyUnicode_FromString("ignore"));
    status_or_throw(PyDict_SetItemString(S.divide_ignore_kw.ptr(), "divide", ignore.ptr()));
}

int kind_of(PyObject* data) {
    State& S = state();
    State::KindSlot& slot = S.kind_slots[(reinterpret_cast<std::uintptr_t>(data) >> 4) & 63];
    if (slot.data.ptr() == data) return slot.kind;
    if (!PyUnicode_Check(data)) return -1;
    // Attribute lookup reads the characters, whatever a text subclass says of
    // its own equality. A kind that cannot be read is one without a native
    // operation: its error is dropped here.
    int kind;
    try {
        pybind11::object text = steal_or_throw(PyUnicode_FromObject(data));
        PyObject* k = PyDict_GetItemWithError(S.kind_map.ptr(), text.ptr());
        throw_if_error();
        if (k == nullptr) return -1;
        kind = static_cast<int>(PyLong_AsLong(k));
    } catch (pybind11::error_already_set&) {
        return -1;
    }
    slot.data = python::borrow(data);
    slot.kind = kind;
    return kind;
}

}  // namespace zentrim::expression_native
