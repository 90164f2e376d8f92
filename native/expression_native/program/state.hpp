// What the native evaluator holds between calls: the node kinds it knows,
// and the objects that the Python side hands over at import (numpy's
// functions, lark's node class, the interpreter module's namespace with the
// names of the attributes read from it at call time, the settings, the texts
// of its errors), with
// what it remembers of them. No Python variable name is written here: every
// name comes from the binding.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bound.hpp"

namespace zentrim::expression_native {

// The node kinds of the grammar: the enumerator, the name lark gives the
// node (the rule's alias, and the name of `Eval`'s method) and its shape.
// The one list the enum, the name lookup and the Python side's table
// (`node_kinds`) are made from. A kind added here and left out of a switch
// over `Kind` stops the strict build (-Wswitch): no switch over kinds has a
// `default:` (build_tools/check_idioms.py).
#define ZENTRIM_NODE_KINDS(X)                                                                                          \
    X(K_CONDITIONAL, "conditional", conditional)                                                                       \
    X(K_ADD, "add", binary)                                                                                            \
    X(K_SUB, "sub", binary)                                                                                            \
    X(K_MUL, "mul", binary)                                                                                            \
    X(K_DIV, "div", binary)                                                                                            \
    X(K_FLOOR_DIV, "floor_div", binary)                                                                                \
    X(K_MOD, "mod", binary)                                                                                            \
    X(K_LOGICAL_OR, "logical_or", binary)                                                                              \
    X(K_LOGICAL_AND, "logical_and", binary)                                                                            \
    X(K_EQ, "comparison_equal", binary)                                                                                \
    X(K_NE, "comparison_not_equal", binary)                                                                            \
    X(K_LE, "comparison_less_equal", binary)                                                                           \
    X(K_LT, "comparison_less_than", binary)                                                                            \
    X(K_GE, "comparison_greater_equal", binary)                                                                        \
    X(K_GT, "comparison_greater_than", binary)                                                                         \
    X(K_WITHIN_NOT_IN, "within_not_in", binary)                                                                        \
    X(K_WITHIN_IN, "within_in", binary)                                                                                \
    X(K_ATOM_NOT, "atom_not", unary)                                                                                   \
    X(K_ATOM_NEG, "atom_neg", unary)                                                                                   \
    X(K_ATOM_POS, "atom_pos", unary)                                                                                   \
    X(K_FUNCTION, "function", call)                                                                                    \
    X(K_ARRAY, "array", list)                                                                                          \
    X(K_ARGUMENTS_LIST, "arguments_list", arguments)                                                                   \
    X(K_NUMBER, "number", token)                                                                                       \
    X(K_CPP_VAR, "cpp_var", token)                                                                                     \
    X(K_STR_VAR, "str_var", token)                                                                                     \
    X(K_STRING, "string", token)                                                                                       \
    X(K_NULL, "null", constant)                                                                                        \
    X(K_TRUE, "true", constant)                                                                                        \
    X(K_FALSE, "false", constant)                                                                                      \
    /* lark's default rule: no method of that name */                                                                  \
    X(K_ARGUMENTS, "arguments", arguments)

enum Kind : int {
#define ZENTRIM_KIND_ENUMERATOR(kind, name, shape) kind,
    ZENTRIM_NODE_KINDS(ZENTRIM_KIND_ENUMERATOR)
#undef ZENTRIM_KIND_ENUMERATOR
};

// What a node of a kind holds: `binary` and `unary` are operators (two
// operands, one), `conditional` three, `call` a name and its arguments,
// `list` one argument list, `arguments` any number of values, `token` one
// token, `constant` nothing.
enum class Shape : int { conditional, binary, unary, call, list, arguments, token, constant };

struct KindEntry {
    Kind kind;
    const char* name;
    Shape shape;
};

inline constexpr KindEntry kKinds[] = {
#define ZENTRIM_KIND_ENTRY(kind, name, shape) {kind, name, Shape::shape},
    ZENTRIM_NODE_KINDS(ZENTRIM_KIND_ENTRY)
#undef ZENTRIM_KIND_ENTRY
};
inline constexpr int kKindCount = static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));

// A kind's number is its place in the table (the name lookup counts on it).
constexpr bool kinds_in_place() {
    for (int k = 0; k < kKindCount; ++k) {
        if (static_cast<int>(kKinds[k].kind) != k) return false;
    }
    return true;
}
static_assert(kinds_in_place());

// The name of a shape, as the Python side's table spells it.
const char* shape_name(Shape shape);

// The kind numbered `number` (its place in `kKinds`), SystemError for a
// number out of range: the one way from a number to a kind.
Kind kind_from_number(long number);

// Raises SystemError: `kind` reached code that has no operation for it (a
// compiled program's kinds are checked when compiled, so this is a fault).
[[noreturn]] void unexpected_kind(Kind kind);

// The module-level operator functions a caller may replace, each by the kind
// it computes and named as that kind: the one list the enum, its count, the
// roles `bind_evaluator` reads and the functions the array mode watches are
// made from.
#define ZENTRIM_OP_FUNCTIONS(X)                                                                                        \
    X(within_in, K_WITHIN_IN)                                                                                          \
    X(within_not_in, K_WITHIN_NOT_IN)                                                                                  \
    X(logical_or, K_LOGICAL_OR)                                                                                        \
    X(logical_and, K_LOGICAL_AND)                                                                                      \
    X(atom_not, K_ATOM_NOT)

enum class OpFunction : int {
#define ZENTRIM_OP_ENUMERATOR(function, kind) function,
    ZENTRIM_OP_FUNCTIONS(ZENTRIM_OP_ENUMERATOR)
#undef ZENTRIM_OP_ENUMERATOR
};

inline constexpr Kind kOpFunctionKinds[] = {
#define ZENTRIM_OP_KIND(function, kind) kind,
    ZENTRIM_OP_FUNCTIONS(ZENTRIM_OP_KIND)
#undef ZENTRIM_OP_KIND
};
inline constexpr int kOpFunctionCount = static_cast<int>(sizeof(kOpFunctionKinds) / sizeof(kOpFunctionKinds[0]));

constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Each function is an operator of the kinds table, spelled as its kind (the
// role the Python side binds it under).
#define ZENTRIM_OP_CHECK(function, kind)                                                                               \
    static_assert(same_text(#function, kKinds[kind].name), "an operator function is named as its kind");               \
    static_assert(kKinds[kind].shape == Shape::binary || kKinds[kind].shape == Shape::unary,                           \
                  "an operator function computes an operator");
ZENTRIM_OP_FUNCTIONS(ZENTRIM_OP_CHECK)
#undef ZENTRIM_OP_CHECK

// The role of an operator function: its kind's name.
constexpr const char* op_role(OpFunction function) { return kKinds[kOpFunctionKinds[static_cast<int>(function)]].name; }

// The operator function of `kind`, or none.
constexpr std::optional<OpFunction> op_function_of(Kind kind) {
    for (int f = 0; f < kOpFunctionCount; ++f) {
        if (kOpFunctionKinds[f] == kind) return static_cast<OpFunction>(f);
    }
    return std::nullopt;
}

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
    // The texts of the evaluator's own errors, defined once on the Python
    // side and read on error paths only: `refuse(size, cap)` raises the size
    // limit's MemoryError (`functions/_size_limit.py`); the notes of a
    // truth test refused over an array, of a missing input named in single
    // quotes, of a missing function named `NOT` and of an operator meeting a
    // missing value (`_notes.py`).
    pybind11::object refuse;
    // `refuse_held(held, bound, cap)`: the MemoryError of an evaluation past
    // its bound on what it holds at once (`program/held_bound.hpp`).
    pybind11::object refuse_held;
    // `refuse_logged(records, bound, cap)`: the MemoryError of the record
    // past the bound on logged records (`program/logged_records.hpp`).
    pybind11::object refuse_logged;
    pybind11::object note_where;
    pybind11::object note_single_quoted_name;
    pybind11::object note_not;
    pybind11::object note_missing_operand;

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
        std::optional<Kind> kind;
    };
    KindSlot kind_slots[64];
};

extern Bound<State> bound_state;

// The evaluator's state, in a local `State& S` of each function that reads
// it; RuntimeError before the evaluator is bound.
inline State& state() { return bound_state.get(); }

// Makes the evaluator's own names and constants in a new state.
void make_names(State& fresh);

// The kind of a node's `data`, or none for a kind without a native operation.
std::optional<Kind> kind_of(PyObject* data);

// The table of kinds for the Python side: a tuple of (name, shape) pairs,
// in the order of `Kind`.
pybind11::object kinds_table();

}  // namespace zentrim::expression_native
