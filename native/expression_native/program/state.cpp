// The evaluator's state: the names it makes at import and the node kinds
// it knows, looked up by a node's kind text.

#include "expression_native/program/state.hpp"

#include <cstdint>

#include "common/capi_checked.hpp"

namespace zentrim::expression_native {

using pybind11::object;

// Maps the kind text of a parse node to its `Kind`, and describes kinds and shapes from the static
// `kKinds` table. `make_names` fills a state's `kind_map` with each name and its table index, so
// it has to run on a state before `kind_of` searches that dictionary. `kind_of` tries the state's
// `kind_slots` first, then `kind_map`, and turns the number it finds into a kind through
// `kind_from_number`.
Bound<State> bound_state("the evaluator is not bound");

Kind kind_from_number(long number) {
    if (number < 0 || number >= kKindCount) {
        raise_format(PyExc_SystemError, "unknown node kind number %ld", number);
    }
    return kKinds[number].kind;
}

const char* shape_name(Shape shape) {
    switch (shape) {
        case Shape::conditional: return "conditional";
        case Shape::binary: return "binary";
        case Shape::unary: return "unary";
        case Shape::call: return "call";
        case Shape::list: return "list";
        case Shape::arguments: return "arguments";
        case Shape::token: return "token";
        case Shape::constant: return "constant";
    }
    raise_format(PyExc_SystemError, "unknown node shape %d", static_cast<int>(shape));
}

void unexpected_kind(Kind kind) {
    const int number = static_cast<int>(kind);
    // A number outside the table gets "?", so that building the message never reads past `kKinds`.
    const char* name = number >= 0 && number < kKindCount ? kKinds[number].name : "?";
    raise_format(PyExc_SystemError, "no operation for the node kind %d (%s) here", number, name);
}

pybind11::object kinds_table() {
    pybind11::object table = steal_or_throw(PyTuple_New(kKindCount));
    for (int k = 0; k < kKindCount; ++k) {
        pybind11::object pair = steal_or_throw(Py_BuildValue("(ss)", kKinds[k].name, shape_name(kKinds[k].shape)));
        // The tuple takes over the reference, hence the release.
        PyTuple_SET_ITEM(table.ptr(), k, pair.release().ptr());
    }
    return table;
}

void make_names(State& S) {
    // Paired by position with `texts` below: a new name goes into both arrays at the same place.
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
    for (int k = 0; k < kKindCount; ++k) {
        pybind11::object name = python::intern_name(kKinds[k].name);
        pybind11::object value = steal_or_throw(PyLong_FromLong(k));
        // The dictionary takes its own references, so both locals may drop theirs at the end of
        // each pass.
        status_or_throw(PyDict_SetItem(S.kind_map.ptr(), name.ptr(), value.ptr()));
    }
    pybind11::object ignore = steal_or_throw(PyUnicode_FromString("ignore"));
    status_or_throw(PyDict_SetItemString(S.divide_ignore_kw.ptr(), "divide", ignore.ptr()));
}

std::optional<Kind> kind_of(PyObject* data) {
    State& S = state();
    // Drops the low four address bits and keeps the next six: 0x1230 gives 0x123 & 63 = 35. 0x1630
    // gives 35 too, and the later of two such texts replaces the earlier.
    State::KindSlot& slot = S.kind_slots[(reinterpret_cast<std::uintptr_t>(data) >> 4) & 63];
    if (slot.data.ptr() == data) return slot.kind;
    if (!PyUnicode_Check(data)) return std::nullopt;
    // Attribute lookup reads the characters, whatever a text subclass says of
    // its own equality. A kind that cannot be read is one without a native
    // operation: its error is dropped here.
    long number;
    try {
        pybind11::object text = steal_or_throw(PyUnicode_FromObject(data));
        // A null result means either an absent key or an error, so the error check must come
        // before the null test.
        PyObject* k = PyDict_GetItemWithError(S.kind_map.ptr(), text.ptr());
        throw_if_error();
        if (k == nullptr) return std::nullopt;
        number = PyLong_AsLong(k);
    } catch (pybind11::error_already_set&) {
        return std::nullopt;
    }
    // Outside the `try`, so a number out of range raises its SystemError instead of passing for an
    // unknown kind.
    const Kind kind = kind_from_number(number);
    slot.data = python::borrow(data);
    slot.kind = kind;
    return kind;
}

}  // namespace zentrim::expression_native
