// What the native evaluator holds between calls: the node kinds it knows,
// and the objects that the Python side hands over at import (numpy's
// functions, lark's node class, the interpreter module's namespace with the
// names of the attributes read from it at call time, the settings), with
// what it remembers of them. No Python variable name is written here: every
// name comes from the binding.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bound.hpp"

namespace zentrim::expression_native {

enum Kind : int {
    K_CONDITIONAL,
    K_ADD,
    K_SUB,
    K_MUL,
    K_DIV,
    K_FLOOR_DIV,
    K_MOD,
    K_LOGICAL_OR,
    K_LOGICAL_AND,
    K_EQ,
    K_NE,
    K_LE,
    K_LT,
    K_GE,
    K_GT,
    K_WITHIN_NOT_IN,
    K_WITHIN_IN,
    K_ATOM_NOT,
    K_ATOM_NEG,
    K_ATOM_POS,
    K_FUNCTION,
    K_ARRAY,
    K_ARGUMENTS_LIST,
    K_NUMBER,
    K_CPP_VAR,
    K_STR_VAR,
    K_STRING,
    K_NULL,
    K_TRUE,
    K_FALSE,
    K_ARGUMENTS,  // lark's default rule: no method of that name
    K_COUNT
};

// The module-level operator functions, in the order of their roles.
enum class OpFunction : int { within_in, within_not_in, logical_or, logical_and, atom_not };
inline constexpr int kOpFunctionCount = 5;

// Recently parsed texts and their trees, valid for one version of the
// interpreter's namespace (which holds the parse function and its parser).
struct ParsedTexts {
    static constexpr std::size_t kSlots = 8;
    std::uint64_t version = 0;
    pybind11::object texts[kSlots];
    pybind11::object trees[kSlots];
    std::size_t next = 0;

    void clear() {
        for (std::size_t i = 0; i < kSlots; ++i) {
            texts[i] = pybind11::object();
            trees[i] = pybind11::object();
        }
        next = 0;
        version = 0;
    }
};

// The attributes read from the interpreter's namespace, remembered (without
// a reference: the namespace holds them) while its version tag says that
// nothing in it has changed. A missing attribute is remembered as null.
struct RememberedAttributes {
    PyObject* namespace_ = nullptr;
    std::uint64_t version = 0;
    int count = 0;
    PyObject* names[8] = {};
    PyObject* values[8] = {};
};

// One binding of the evaluator (`bind_evaluator`): a new one for every
// binding, so a call still running on the last keeps it whole.
struct State {
    // Made by the evaluator itself (make_names): attribute names of lark's
    // nodes and tokens, and of numpy arrays, and a few constants.
    pybind11::object s_data;
    pybind11::object s_children;
    pybind11::object s_value;
    pybind11::object s_isdigit;
    pybind11::object s_astype;
    pybind11::object kw_out;     // ("out",)
    pybind11::object kw_invert;  // ("invert",)
    pybind11::object kind_map;   // node kind text -> Kind
    pybind11::object zero;       // 0.0

    // Handed over by the binding.
    pybind11::object namespace_;  // the interpreter module's globals
    pybind11::object n_evaluator;
    pybind11::object n_parse;
    pybind11::object parse_original;  // the namespace's cached parse as bound
    pybind11::object n_functions;
    pybind11::object functions_original;  // the namespace's function table maker as bound
    bool functions_collected = false;     // the original has answered once since
    // `evaluate_expression` calls the evaluation through the namespace's
    // name of this extension and the extension's attribute: both as bound
    // let the native route of `solve` skip that Python frame.
    pybind11::object n_native;
    pybind11::object native_original;
    pybind11::object n_native_evaluate;
    pybind11::object native_evaluate_original;
    // The version tags of the namespace and of the extension's dict when
    // both names were last found as bound (private fast path; 0: unknown).
    std::uint64_t entry_namespace_tag = 0;
    std::uint64_t entry_extension_tag = 0;
    pybind11::object n_ops[kOpFunctionCount];
    pybind11::object op_originals[kOpFunctionCount];
    pybind11::object eval_type;  // a class
    pybind11::object watched;    // tuple of attribute names of the evaluator
    pybind11::object originals;  // name -> attribute as bound (missing: absent)
    pybind11::object tree_type;
    pybind11::object settings;
    pybind11::object n_limit;  // the settings attribute of the repetition limit

    pybind11::object np_array;
    pybind11::object uf_true_divide;
    pybind11::object uf_floor_divide;
    pybind11::object uf_mod;
    pybind11::object uf_logical_and;
    pybind11::object uf_logical_or;
    pybind11::object uf_logical_not;
    pybind11::object uf_isfinite;
    pybind11::object uf_add;
    pybind11::object uf_subtract;
    pybind11::object uf_multiply;
    pybind11::object uf_negative;
    pybind11::object np_isin;
    pybind11::object errstate;         // numpy.errstate
    pybind11::object error_state_var;  // numpy's private context variable, or null
    pybind11::object make_error_state;
    pybind11::object divide_ignore_kw;  // {"divide": "ignore"}
    pybind11::object cached_state;
    pybind11::object cached_derived;

    // Whether a class of the evaluator is pristine, remembered by the
    // class's version tag (private fast path).
    struct PristineType {
        PyTypeObject* type;
        unsigned int tag;
        bool pristine;
    };
    std::vector<PristineType> pristine_types;
    ParsedTexts parsed_texts;
    RememberedAttributes remembered_attributes;
    // Node kinds seen recently, by the identity of the kind text, which each
    // slot keeps alive: an address in the table never belongs to another
    // object.
    struct KindSlot {
        pybind11::object data;
        int kind = -1;
    };
    KindSlot kind_slots[64];
};

extern Bound<State> bound_state;

// The evaluator's state, in a local `State& S` of each function that reads
// it; RuntimeError before the evaluator is bound.
inline State& state() { return bound_state.get(); }

// Makes the evaluator's own names and constants in a new state.
void make_names(State& fresh);

// The kind of a node's `data`, or -1 for a kind without a native operation.
int kind_of(PyObject* data);

}  // namespace zentrim::expression_native
