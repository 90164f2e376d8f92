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

Type wider(Type a, Type b) { return static_cast<Type>(std::max(static_cast<int>(a), static_cast<int>(b))); }

}  // namespace

bool binary_step(int kind, Type l, Type r, array_mode::Instruction* in) {
    const Type w = wider(l, r);
    using array_mode::Step;
    switch (kind) {
        case K_ADD: in->step = Step::Add; break;
        case K_SUB: in->step = Step::Sub; break;
        case K_MUL: in->step = Step::Mul; break;
        case K_DIV: in->step = Step::Div; break;
        case K_FLOOR_DIV: in->step = Step::FloorDiv; break;
        case K_MOD: in->step = Step::Mod; break;
        case K_EQ: in->step = Step::Eq; break;
        case K_NE: in->step = Step::Ne; break;
        case K_LE: in->step = Step::Le; break;
        case K_LT: in->step = Step::Lt; break;
        case K_GE: in->step = Step::Ge; break;
        case K_GT: in->step = Step::Gt; break;
        case K_LOGICAL_OR: in->step = Step::Or; break;
        case K_LOGICAL_AND: in->step = Step::And; break;
        default: return false;
    }
    switch (kind) {
        case K_ADD:
        case K_SUB:
        case K_MUL:
            if (w == Type::Bool) return false;
            in->compute = in->result = w;
            return true;
        case K_DIV: in->compute = in->result = Type::Float; return true;
        case K_FLOOR_DIV:
        case K_MOD:
            if (w != Type::Int) return false;
            in->compute = in->result = Type::Int;
            return true;
        case K_LOGICAL_OR:
        case K_LOGICAL_AND: in->compute = in->result = Type::Bool; return true;
        default:
            in->compute = w;
            in->result = Type::Bool;
            return true;
    }
}

bool unary_step(int kind, Type t, array_mode::Instruction* in) {
    using array_mode::Step;
    if (kind == K_ATOM_NOT) {
        in->step = Step::Not;
        in->compute = in->result = Type::Bool;
        return true;
    }
    if (t == Type::Bool) return false;  // numpy refuses a bool's negative and positive
    in->step = kind == K_ATOM_NEG ? Step::Neg : Step::Pos;
    in->compute = in->result = t;
    return true;
}

}  // namespace zentrim::expression_native
