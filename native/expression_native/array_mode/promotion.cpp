// numpy's promotion over bool < int64 < float64 for the operators the array
// mode covers. A plain int or float in an operation with a column takes the
// column's type or float64 (numpy's rule for Python numbers), which over
// these three types is always the wider of the two.

#include "expression_native/array_mode/promotion.hpp"

#include <algorithm>

#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

using array_mode::Type;

namespace {

// Turns an operator of the program into a step of the plan and settles that step's element types.
// The kind is first mapped to a Step, then binary_step or unary_step fills in step, compute and
// result from the operand types, leaving the operands and `out` to the caller. An empty or false
// answer makes the planner give up the segment. Types are compared by enumerator value, so Type
// must keep the order Bool, Int, Float.
Type wider(Type a, Type b) { return static_cast<Type>(std::max(static_cast<int>(a), static_cast<int>(b))); }

}  // namespace

std::optional<array_mode::Step> binary_step_of(Kind kind) {
    using array_mode::Step;
    // Every kind is listed and there is no default, so a compiler that checks enum switches can
    // point out a newly added kind. The return after the switch catches values that name no kind.
    switch (kind) {
        case K_ADD: return Step::Add;
        case K_SUB: return Step::Sub;
        case K_MUL: return Step::Mul;
        case K_DIV: return Step::Div;
        case K_FLOOR_DIV: return Step::FloorDiv;
        case K_MOD: return Step::Mod;
        case K_EQ: return Step::Eq;
        case K_NE: return Step::Ne;
        case K_LE: return Step::Le;
        case K_LT: return Step::Lt;
        case K_GE: return Step::Ge;
        case K_GT: return Step::Gt;
        case K_LOGICAL_OR: return Step::Or;
        case K_LOGICAL_AND: return Step::And;
        case K_CONDITIONAL:
        case K_WITHIN_NOT_IN:
        case K_WITHIN_IN:
        case K_ATOM_NOT:
        case K_ATOM_NEG:
        case K_ATOM_POS:
        case K_FUNCTION:
        case K_ARRAY:
        case K_ARGUMENTS_LIST:
        case K_NUMBER:
        case K_CPP_VAR:
        case K_STR_VAR:
        case K_STRING:
        case K_NULL:
        case K_TRUE:
        case K_FALSE:
        case K_ARGUMENTS: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<array_mode::Step> unary_step_of(Kind kind) {
    using array_mode::Step;
    // Signs have kinds of their own: K_ATOM_NEG becomes Neg, while K_SUB has two operands and
    // gives nothing here.
    switch (kind) {
        case K_ATOM_NOT: return Step::Not;
        case K_ATOM_NEG: return Step::Neg;
        case K_ATOM_POS: return Step::Pos;
        case K_CONDITIONAL:
        case K_ADD:
        case K_SUB:
        case K_MUL:
        case K_DIV:
        case K_FLOOR_DIV:
        case K_MOD:
        case K_LOGICAL_OR:
        case K_LOGICAL_AND:
        case K_EQ:
        case K_NE:
        case K_LE:
        case K_LT:
        case K_GE:
        case K_GT:
        case K_WITHIN_NOT_IN:
        case K_WITHIN_IN:
        case K_FUNCTION:
        case K_ARRAY:
        case K_ARGUMENTS_LIST:
        case K_NUMBER:
        case K_CPP_VAR:
        case K_STR_VAR:
        case K_STRING:
        case K_NULL:
        case K_TRUE:
        case K_FALSE:
        case K_ARGUMENTS: return std::nullopt;
    }
    return std::nullopt;
}

bool binary_step(array_mode::Step step, Type l, Type r, array_mode::Instruction* in) {
    const Type w = wider(l, r);
    using array_mode::Step;
    // Written before the types are checked, so after a false answer `in` is partly filled and must
    // be dropped.
    in->step = step;
    switch (step) {
        case Step::Add:
        case Step::Sub:
        case Step::Mul:
            // For two bools numpy's add is a logical or and its subtract an error, neither of
            // which is an arithmetic step. A bool with an int64 passes as Int, True counting as 1.
            if (w == Type::Bool) return false;
            in->compute = in->result = w;
            return true;
        // Integers are divided as float64 too, so 7 / 2 gives 3.5.
        case Step::Div: in->compute = in->result = Type::Float; return true;
        case Step::FloorDiv:
        case Step::Mod:
            // Refuses two bools as well as any float; a bool beside an int64 is accepted as Int.
            if (w != Type::Int) return false;
            in->compute = in->result = Type::Int;
            return true;
        case Step::Or:
        // Operands of any type are accepted and read as truth values, so the result is Bool even
        // for two float columns.
        case Step::And: in->compute = in->result = Type::Bool; return true;
        case Step::Eq:
        case Step::Ne:
        case Step::Le:
        case Step::Lt:
        case Step::Ge:
        case Step::Gt:
            // Compared in the wider type but answered as Bool. An int64 9007199254740993 against
            // the float 9007199254740992.0 is rounded to float64 first, so Eq holds.
            in->compute = w;
            in->result = Type::Bool;
            return true;
        case Step::Not:
        case Step::Neg:
        case Step::Pos: return false;  // one operand
    }
    return false;
}

bool unary_step(array_mode::Step step, Type t, array_mode::Instruction* in) {
    using array_mode::Step;
    in->step = step;
    switch (step) {
        case Step::Not: in->compute = in->result = Type::Bool; return true;
        case Step::Neg:
        case Step::Pos:
            if (t == Type::Bool) return false;  // numpy refuses a bool's negative and positive
            // The sign steps keep the operand's type, so an int64 column stays int64.
            in->compute = in->result = t;
            return true;
        case Step::Add:
        case Step::Sub:
        case Step::Mul:
        case Step::Div:
        case Step::FloorDiv:
        case Step::Mod:
        case Step::Eq:
        case Step::Ne:
        case Step::Le:
        case Step::Lt:
        case Step::Ge:
        case Step::Gt:
        case Step::And:
        case Step::Or: return false;  // two operands
    }
    return false;
}

}  // namespace zentrim::expression_native
