#include "expression/evaluator_state.hpp"

#include <cstdint>

#include "common/python_ref.hpp"

namespace zentrim::evaluator {

using python::Ref;

State S;

namespace {

// The node kinds of the grammar, in the order of `Kind`.
const char* const kKindNames[K_COUNT] = {
    "conditional", "add", "sub", "mul", "div", "floor_div", "mod", "logical_or", "logical_and",
    "comparison_equal", "comparison_not_equal", "comparison_less_equal", "comparison_less_than",
    "comparison_greater_equal", "comparison_greater_than", "within_not_in", "within_in", "atom_not",
    "atom_neg", "atom_pos", "function", "array", "arguments_list", "number", "cpp_var", "str_var",
    "string", "null", "true", "false", "arguments"};

// Node kinds seen recently, by object identity. Each slot keeps its kind
// text alive, so an address in the table never belongs to another object.
struct KindSlot {
    PyObject* data = nullptr;
    int kind = -1;
};
KindSlot g_kind_slots[64];

}  // namespace

int init_state() {
    PyObject** names[] = {&S.s_data, &S.s_children, &S.s_value, &S.s_isdigit, &S.s_astype};
    const char* texts[] = {"data", "children", "value", "isdigit", "astype"};
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        *names[i] = python::intern_name(texts[i]);
        if (*names[i] == nullptr) return -1;
    }
    Ref out(python::intern_name("out"));
    if (!out) return -1;
    S.kw_out = PyTuple_Pack(1, out.get());
    Ref invert(python::intern_name("invert"));
    if (!invert) return -1;
    S.kw_invert = PyTuple_Pack(1, invert.get());
    if (!S.kw_invert) return -1;
    S.zero = PyFloat_FromDouble(0.0);
    S.kind_map = PyDict_New();
    S.divide_ignore_kw = PyDict_New();
    if (!S.kw_out || !S.zero || !S.kind_map || !S.divide_ignore_kw) return -1;
    for (int k = 0; k < K_COUNT; ++k) {
        Ref name(python::intern_name(kKindNames[k]));
        Ref value(PyLong_FromLong(k));
        if (!name || !value || PyDict_SetItem(S.kind_map, name.get(), value.get()) < 0) return -1;
    }
    Ref ignore(PyUnicode_FromString("ignore"));
    if (!ignore || PyDict_SetItemString(S.divide_ignore_kw, "divide", ignore.get()) < 0) return -1;
    return 0;
}

int kind_of(PyObject* data) {
    KindSlot& slot = g_kind_slots[(reinterpret_cast<std::uintptr_t>(data) >> 4) & 63];
    if (slot.data == data) return slot.kind;
    if (!PyUnicode_Check(data)) return -1;
    // Attribute lookup reads the characters, whatever a text subclass says of
    // its own equality.
    Ref text(PyUnicode_FromObject(data));
    if (!text) {
        PyErr_Clear();
        return -1;
    }
    PyObject* k = PyDict_GetItemWithError(S.kind_map, text.get());
    if (k == nullptr) {
        PyErr_Clear();
        return -1;
    }
    const int kind = static_cast<int>(PyLong_AsLong(k));
    Py_XSETREF(slot.data, Py_NewRef(data));
    slot.kind = kind;
    return kind;
}

}  // namespace zentrim::evaluator
