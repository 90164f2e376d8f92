// What the native evaluator holds between calls: the node kinds it knows,
// and the objects that the Python side hands over at import (numpy's
// functions, lark's node class, the interpreter module's namespace with the
// names of the attributes read from it at call time, the settings). No
// Python variable name is written here: every name comes from the binding.
#pragma once

#include <Python.h>

#include <vector>

namespace zentrim::evaluator {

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

struct State {
    // Attribute names of lark's nodes and tokens, and of numpy arrays.
    PyObject* s_data = nullptr;
    PyObject* s_children = nullptr;
    PyObject* s_value = nullptr;
    PyObject* s_isdigit = nullptr;
    PyObject* s_astype = nullptr;
    PyObject* kw_out = nullptr;     // ("out",)
    PyObject* kw_invert = nullptr;  // ("invert",)
    PyObject* kind_map = nullptr;   // node kind text -> Kind
    PyObject* zero = nullptr;       // 0.0

    // Handed over by the binding.
    PyObject* namespace_ = nullptr;  // the interpreter module's globals
    PyObject* n_evaluator = nullptr;
    PyObject* n_parse = nullptr;
    PyObject* n_functions = nullptr;
    PyObject* n_ops[kOpFunctionCount] = {};
    PyObject* op_originals[kOpFunctionCount] = {};
    PyTypeObject* eval_type = nullptr;
    PyObject* watched = nullptr;    // tuple of attribute names of the evaluator
    PyObject* originals = nullptr;  // name -> attribute as bound (missing: absent)
    PyObject* tree_type = nullptr;
    PyObject* settings = nullptr;
    PyObject* n_limit = nullptr;  // the settings attribute of the repetition limit

    PyObject* np_array = nullptr;
    PyObject* uf_true_divide = nullptr;
    PyObject* uf_floor_divide = nullptr;
    PyObject* uf_mod = nullptr;
    PyObject* uf_logical_and = nullptr;
    PyObject* uf_logical_or = nullptr;
    PyObject* uf_logical_not = nullptr;
    PyObject* uf_isfinite = nullptr;
    PyObject* uf_add = nullptr;
    PyObject* uf_subtract = nullptr;
    PyObject* uf_multiply = nullptr;
    PyObject* uf_negative = nullptr;
    PyObject* np_isin = nullptr;
    PyObject* errstate = nullptr;         // numpy.errstate
    PyObject* error_state_var = nullptr;  // numpy's private context variable, or null
    PyObject* make_error_state = nullptr;
    PyObject* divide_ignore_kw = nullptr;  // {"divide": "ignore"}
    PyObject* cached_state = nullptr;
    PyObject* cached_derived = nullptr;

    // Type verdicts remembered by the type's tag (private fast path).
    struct TypeVerdict {
        PyTypeObject* type;
        unsigned int tag;
        bool pristine;
    };
    std::vector<TypeVerdict> verdicts;
};

extern State S;

// The names made once at module init.
void init_state();

// The kind of a node's `data`, or -1 for a kind without a native operation.
int kind_of(PyObject* data);

}  // namespace zentrim::evaluator
