// Runs a compiled program over a value stack. Every value on the stack is
// one strong reference, released on every way out; an operand popped for
// its operator is held only by the runner, which lets a temporary array
// receive the operator's result.

#include "common/capi_checked.hpp"
#include "common/owned_stack.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/operators/division.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/program/errors.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/array_mode/array_mode.hpp"
#include "expression_native/array_mode/state.hpp"
#include "expression_native/operators/operators.hpp"
#include "expression_native/program/program.hpp"

namespace zentrim::expression_native {

using pybind11::object;

namespace {

using ValueStack = python::OwnedStack;
constexpr size_t kValueReserve = 16;

PyObject* division_ufunc(int kind) {
    State& S = state();
    return kind == K_DIV ? S.uf_true_divide.ptr() : kind == K_FLOOR_DIV ? S.uf_floor_divide.ptr() : S.uf_mod.ptr();
}

pybind11::object binary(int kind, pybind11::object& l, pybind11::object& r) {
    switch (kind) {
        case K_ADD:
        case K_SUB:
        case K_MUL: return arithmetic(kind, l, r);
        case K_DIV:
        case K_FLOOR_DIV:
        case K_MOD: return fix_div_by_zero(division_ufunc(kind), l.ptr(), r.ptr());
        case K_EQ:
        case K_NE:
        case K_LE:
        case K_LT:
        case K_GE:
        case K_GT: return steal_or_throw(PyObject_RichCompare(l.ptr(), r.ptr(), comparison_op(kind)));
        default: return call_op_function(op_function(kind), l.ptr(), r.ptr());
    }
}

pybind11::object unary(int kind, pybind11::object& v) {
    switch (kind) {
        case K_ATOM_NOT: return call_op_function(OpFunction::atom_not, v.ptr(), nullptr);
        case K_ATOM_NEG: return negate(v);
        default: return steal_or_throw(PyNumber_Positive(v.ptr()));
    }
}

pybind11::object build_list(ValueStack& stack, Py_ssize_t count) {
    pybind11::object list = steal_or_throw(PyList_New(count));
    PyObject* const* items = stack.top(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(list.ptr(), i, Py_NewRef(items[i]));
    stack.drop(static_cast<size_t>(count));
    return list;
}

// The value of an input: looked up in the mapping, or read beforehand into
// `slots`.
pybind11::object input_value(const Instruction& in, PyObject* variables, PyObject* const* slots) {
    static const char* const missing = "Variable not found: '%S'";
    if (slots == nullptr) return guarded_lookup(variables, in.value, missing);
    PyObject* value = slots[in.arg];
    if (value == nullptr) raise_missing_key(in.value, missing);
    return python::borrow(value);
}

// A list written in the formula made an array: one long text among its
// items would widen them all, refused as an input list would be.
pybind11::object make_array(const State& S, const pybind11::object& cells) {
    borders::check_text_widening(cells, pybind11::none());
    return steal_or_throw(PyObject_CallOneArg(S.np_array.ptr(), cells.ptr()));
}

// An input read as an array reads the thread count too, whether or not the
// array mode takes the part that reads it: a count it would refuse is
// refused by every formula over arrays alike.
pybind11::object checked_input(const Instruction& in, PyObject* variables, PyObject* const* slots) {
    pybind11::object value = input_value(in, variables, slots);
    if (PyArray_Check(value.ptr())) {
        if (const FusedObjects* objects = bound_fused.find()) configured_threads(*objects);
    }
    return value;
}

pybind11::object run(const Program& program, PyObject* variables, PyObject* const* slots, PyObject* functions) {
    State& S = state();
    ValueStack stack(kValueReserve);
    const std::vector<Instruction>& code = program.code;
    const size_t end = code.size();
    size_t pc = 0;
    ArrayModeRun fused(program, variables);
    while (pc < end) {
        if (fused.due(pc)) [[unlikely]] {
            if (fused.ends_at(pc)) fused.ended(*stack.top(1));
            if (pybind11::object v = fused.at(&pc)) {
                stack.push(std::move(v));
                continue;
            }
        }
        const Instruction& in = code[pc++];
        switch (in.op) {
            case Op::push: stack.push(python::borrow(in.value)); break;
            case Op::load_input: stack.push(checked_input(in, variables, slots)); break;
            case Op::number: stack.push(number_from_text(in.value)); break;
            case Op::binary: {
                pybind11::object r = stack.pop();
                pybind11::object l = stack.pop();
                stack.push(binary(in.kind, l, r));
                break;
            }
            case Op::unary: {
                pybind11::object v = stack.pop();
                stack.push(unary(in.kind, v));
                break;
            }
            case Op::lookup_function:
                stack.push(guarded_lookup(functions, in.value, "Function not found: '%S'"));
                break;
            case Op::call: {
                pybind11::object args = stack.pop();
                pybind11::object fn = stack.pop();
                stack.push(spread_call(fn.ptr(), args.ptr()));
                break;
            }
            case Op::build_list: stack.push(build_list(stack, in.arg)); break;
            case Op::make_array: {
                pybind11::object cells = stack.pop();
                stack.push(make_array(S, cells));
                break;
            }
            case Op::jump_if_false: {
                pybind11::object test = stack.pop();
                const int verdict = PyObject_IsTrue(test.ptr());
                if (verdict < 0) raise_test_error();  // cold: it never returns
                if (verdict == 0) pc = static_cast<size_t>(in.arg);
                break;
            }
            case Op::jump: pc = static_cast<size_t>(in.arg); break;
            default: PyErr_SetString(PyExc_SystemError, "unknown instruction"); throw pybind11::error_already_set();
        }
    }
    if (fused.ends_at(pc) && stack.size() == 1) fused.ended(*stack.top(1));
    if (stack.size() != 1) {
        PyErr_SetString(PyExc_SystemError, "unbalanced formula program");
        throw pybind11::error_already_set();
    }
    return stack.pop();
}

}  // namespace

pybind11::object run_program(const Program& program, PyObject* variables, PyObject* functions) {
    return run(program, variables, nullptr, functions);
}

pybind11::object run_program_on_slots(const Program& program, PyObject* const* slots, PyObject* functions) {
    return run(program, nullptr, slots, functions);
}

}  // namespace zentrim::expression_native
