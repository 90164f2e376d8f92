// Runs a compiled program over a value stack. Every value on the stack is
// one strong reference, released on every way out; an operand popped for
// its operator is held only by the runner, which lets a temporary array
// receive the operator's result.

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression/division.hpp"
#include "expression/errors.hpp"
#include "expression/evaluator_state.hpp"
#include "expression/fused.hpp"
#include "expression/operators.hpp"
#include "expression/program.hpp"

namespace zentrim::evaluator {

using python::Ref;

namespace {

// Owns one reference per slot and cannot be copied, since two copies would release the same
// references twice. pop, top and drop do not check the depth: the caller must know that enough
// values are there.
class ValueStack {
public:
    ValueStack() { values_.reserve(16); }
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        for (PyObject* v : values_) Py_DECREF(v);
    }
    // Takes over `v`.
    void push(Ref v) {
        // Appended before the release: if the vector cannot grow and throws, `v` still owns the
        // value and frees it.
        values_.push_back(v.get());
        v.release();
    }
    Ref pop() {
        PyObject* v = values_.back();
        values_.pop_back();
        return Ref(v);
    }
    size_t size() const { return values_.size(); }
    // Points at the lowest of the last `count` values, so they read in push order: with a, b, c
    // stacked, top(2) points at b. The next push or pop may make the pointer stale.
    PyObject* const* top(size_t count) const { return values_.data() + values_.size() - count; }
    void drop(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            Py_DECREF(values_.back());
            values_.pop_back();
        }
    }

private:
    std::vector<PyObject*> values_;
};

PyObject* division_ufunc(int kind) {
    return kind == K_DIV ? S.uf_true_divide : kind == K_FLOOR_DIV ? S.uf_floor_divide : S.uf_mod;
}

// Arithmetic gets the Refs themselves, while the other operators get plain pointers and leave both
// operands held until the caller's scope ends.
Ref binary(int kind, Ref& l, Ref& r) {
    switch (kind) {
        case K_ADD:
        case K_SUB:
        case K_MUL: return arithmetic(kind, l, r);
        case K_DIV:
        case K_FLOOR_DIV:
        case K_MOD: return fix_div_by_zero(division_ufunc(kind), l.get(), r.get());
        case K_EQ:
        case K_NE:
        case K_LE:
        case K_LT:
        case K_GE:
        case K_GT: return own_or_throw(PyObject_RichCompare(l.get(), r.get(), comparison_op(kind)));
        default: return call_op_function(op_function(kind), l.get(), r.get());
    }
}

Ref unary(int kind, Ref& v) {
    switch (kind) {
        case K_ATOM_NOT: return call_op_function(OP_ATOM_NOT, v.get(), nullptr);
        case K_ATOM_NEG: return negate(v);
        default: return own_or_throw(PyNumber_Positive(v.get()));
    }
}

Ref build_list(ValueStack& stack, Py_ssize_t count) {
    Ref list = own_or_throw(PyList_New(count));
    PyObject* const* items = stack.top(static_cast<size_t>(count));
    // PyList_SET_ITEM takes over a reference, so each item gets a new one; the stack's own is
    // given up by the drop below. A count of 0 gives an empty list and leaves the stack as it was.
    for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(list.get(), i, Py_NewRef(items[i]));
    stack.drop(static_cast<size_t>(count));
    return list;
}

}  // namespace

// Leaves by return or by exception; in both cases the stack's destructor releases whatever is
// still on it.
Ref run_program(const Program& program, PyObject* variables, PyObject* functions) {
    ValueStack stack;
    const std::vector<Instruction>& code = program.code;
    const size_t end = code.size();
    size_t pc = 0;
    FusedRoute fused(program, variables);
    while (pc < end) {
        if (fused.due(pc)) [[unlikely]] {
            // A stretch ending at this index is reported before another may start here, while its
            // result is still on top of the stack.
            if (fused.ends_at(pc)) fused.ended(*stack.top(1));
            if (Ref v = fused.at(&pc)) {
                stack.push(std::move(v));
                // `pc` is not advanced here: at() received its address and has to move it on, and
                // the new index is then tested for a fused stretch too.
                continue;
            }
        }
        // Advanced before the switch, so a jump simply overwrites it.
        const Instruction& in = code[pc++];
        switch (in.op) {
            case OP_PUSH: stack.push(Ref::borrow(in.value)); break;
            case OP_LOAD_INPUT: stack.push(guarded_lookup(variables, in.value, "Variable not found: '%S'")); break;
            case OP_NUMBER: stack.push(number_from_text(in.value)); break;
            case OP_BINARY: {
                // The right operand was pushed last and comes off first: for 7 - 2 the stack holds
                // 7, 2, so r is 2 and l is 7.
                Ref r = stack.pop();
                Ref l = stack.pop();
                stack.push(binary(in.kind, l, r));
                break;
            }
            case OP_UNARY: {
                Ref v = stack.pop();
                stack.push(unary(in.kind, v));
                break;
            }
            case OP_LOOKUP_FUNCTION: stack.push(guarded_lookup(functions, in.value, "Function not found: '%S'")); break;
            case OP_CALL: {
                Ref args = stack.pop();
                Ref fn = stack.pop();
                stack.push(spread_call(fn.get(), args.get()));
                break;
            }
            case OP_BUILD_LIST: stack.push(build_list(stack, in.arg)); break;
            case OP_MAKE_ARRAY: {
                Ref cells = stack.pop();
                stack.push(own_or_throw(PyObject_CallOneArg(S.np_array, cells.get())));
                break;
            }
            case OP_JUMP_IF_FALSE: {
                Ref test = stack.pop();
                // The test is popped whichever way it goes. At index 2 with arg 5, a false value
                // continues at 5 and a true one at 3.
                if (!truth(test.get())) pc = static_cast<size_t>(in.arg);
                break;
            }
            case OP_JUMP: pc = static_cast<size_t>(in.arg); break;
            default: PyErr_SetString(PyExc_SystemError, "unknown instruction"); throw pybind11::error_already_set();
        }
    }
    // A stretch that ends with the program is not seen in the loop, which stops once pc reaches
    // the end. The size is tested first because top(1) needs a value.
    if (fused.ends_at(pc) && stack.size() == 1) fused.ended(*stack.top(1));
    // Exactly one value must remain; a program without instructions leaves none and fails here.
    if (stack.size() != 1) {
        PyErr_SetString(PyExc_SystemError, "unbalanced formula program");
        throw pybind11::error_already_set();
    }
    return stack.pop();
}

}  // namespace zentrim::evaluator
