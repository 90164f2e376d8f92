// Runs a compiled program over a value stack. Every value on the stack is
// one strong reference, released on every way out; an operand popped for
// its operator is held only by the runner, which lets a temporary array
// receive the operator's result.

#include <new>

#include "common/numpy_api_table.hpp"
#include "common/python_ref.hpp"
#include "expression/division.hpp"
#include "expression/errors.hpp"
#include "expression/evaluator_state.hpp"
#include "expression/operators.hpp"
#include "expression/program.hpp"

namespace zentrim::evaluator {

using python::Ref;

namespace {

class ValueStack {
public:
    ValueStack() { values_.reserve(16); }
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        for (PyObject* v : values_) Py_DECREF(v);
    }
    // Takes over `v`; false with the error set when `v` is null or memory ran out.
    bool push(PyObject* v) {
        if (v == nullptr) return false;
        try {
            values_.push_back(v);
        } catch (const std::bad_alloc&) {
            Py_DECREF(v);
            PyErr_NoMemory();
            return false;
        }
        return true;
    }
    Ref pop() {
        PyObject* v = values_.back();
        values_.pop_back();
        return Ref(v);
    }
    size_t size() const { return values_.size(); }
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

PyObject* binary(int kind, Ref& l, Ref& r) {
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
        case K_GT: return PyObject_RichCompare(l.get(), r.get(), comparison_op(kind));
        default: return call_op_function(op_function(kind), l.get(), r.get());
    }
}

PyObject* unary(int kind, Ref& v) {
    switch (kind) {
        case K_ATOM_NOT: return call_op_function(OP_ATOM_NOT, v.get(), nullptr);
        case K_ATOM_NEG: return negate(v);
        default: return PyNumber_Positive(v.get());
    }
}

PyObject* build_list(ValueStack& stack, Py_ssize_t count) {
    PyObject* list = PyList_New(count);
    if (list == nullptr) return nullptr;
    PyObject* const* items = stack.top(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(list, i, Py_NewRef(items[i]));
    stack.drop(static_cast<size_t>(count));
    return list;
}

}  // namespace

PyObject* run_program(const Program& program, PyObject* variables, PyObject* functions) {
    ValueStack stack;
    const std::vector<Instruction>& code = program.code;
    const size_t end = code.size();
    size_t pc = 0;
    while (pc < end) {
        const Instruction& in = code[pc++];
        bool ok;
        switch (in.op) {
            case OP_PUSH: ok = stack.push(Py_NewRef(in.value)); break;
            case OP_LOAD_INPUT:
                ok = stack.push(guarded_lookup(variables, in.value, "Variable not found: '%S'"));
                break;
            case OP_NUMBER: ok = stack.push(number_from_text(in.value)); break;
            case OP_BINARY: {
                Ref r = stack.pop();
                Ref l = stack.pop();
                ok = stack.push(binary(in.kind, l, r));
                break;
            }
            case OP_UNARY: {
                Ref v = stack.pop();
                ok = stack.push(unary(in.kind, v));
                break;
            }
            case OP_LOOKUP_FUNCTION:
                ok = stack.push(guarded_lookup(functions, in.value, "Function not found: '%S'"));
                break;
            case OP_CALL: {
                Ref args = stack.pop();
                Ref fn = stack.pop();
                ok = stack.push(spread_call(fn.get(), args.get()));
                break;
            }
            case OP_BUILD_LIST: ok = stack.push(build_list(stack, in.arg)); break;
            case OP_MAKE_ARRAY: {
                Ref cells = stack.pop();
                ok = stack.push(PyObject_CallOneArg(S.np_array, cells.get()));
                break;
            }
            case OP_JUMP_IF_FALSE: {
                Ref test = stack.pop();
                const int t = PyObject_IsTrue(test.get());
                ok = t >= 0;
                if (t == 0) pc = static_cast<size_t>(in.arg);
                break;
            }
            case OP_JUMP:
                pc = static_cast<size_t>(in.arg);
                ok = true;
                break;
            default:
                PyErr_SetString(PyExc_SystemError, "unknown instruction");
                ok = false;
        }
        if (!ok) return nullptr;
    }
    if (stack.size() != 1) {
        PyErr_SetString(PyExc_SystemError, "unbalanced formula program");
        return nullptr;
    }
    return stack.pop().release();
}

}  // namespace zentrim::evaluator
