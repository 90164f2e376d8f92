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
#include "expression_native/program/held_bound.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/array_mode/array_mode.hpp"
#include "expression_native/array_mode/state.hpp"
#include "expression_native/operators/operators.hpp"
#include "expression_native/program/program.hpp"
#include "expression_native/program/split_parts.hpp"

namespace zentrim::expression_native {

using pybind11::object;

namespace {

using ValueStack = python::OwnedStack;
constexpr size_t kValueReserve = 16;

pybind11::object compare(pybind11::object& l, pybind11::object& r, int op) {
    if (PyArray_Check(l.ptr()) || PyArray_Check(r.ptr())) check_broadcast(l.ptr(), r.ptr());
    return steal_or_throw(PyObject_RichCompare(l.ptr(), r.ptr(), op));
}

pybind11::object divide(pybind11::object& l, pybind11::object& r, const pybind11::object& ufunc) {
    return fix_div_by_zero(ufunc.ptr(), l.ptr(), r.ptr());
}

// `operate()`, an arithmetic operator over `l` and `r` (null for a unary
// one); its TypeError over a missing value carries the note naming the idiom
// that keeps the gap, as the Python walk's operators add it.
template <class Operate>
pybind11::object noting_missing(Operate&& operate, PyObject* l, PyObject* r) {
    try {
        return operate();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        note_missing_operand(l, r);
        throw pybind11::error_already_set();
    }
}

// Every kind is named: a kind added to the table and not here stops the
// strict build; one that is not an operator is a fault (SystemError).
pybind11::object binary(Kind kind, pybind11::object& l, pybind11::object& r) {
    PyObject* left = l.ptr();
    PyObject* right = r.ptr();
    switch (kind) {
        case K_ADD: return noting_missing([&] { return arithmetic(Arithmetic::add, l, r); }, left, right);
        case K_SUB: return noting_missing([&] { return arithmetic(Arithmetic::subtract, l, r); }, left, right);
        case K_MUL: return noting_missing([&] { return arithmetic(Arithmetic::multiply, l, r); }, left, right);
        case K_DIV: return noting_missing([&] { return divide(l, r, state().uf_true_divide); }, left, right);
        case K_FLOOR_DIV: return noting_missing([&] { return divide(l, r, state().uf_floor_divide); }, left, right);
        case K_MOD: return noting_missing([&] { return divide(l, r, state().uf_mod); }, left, right);
        case K_EQ: return compare(l, r, Py_EQ);
        case K_NE: return compare(l, r, Py_NE);
        case K_LE: return compare(l, r, Py_LE);
        case K_LT: return compare(l, r, Py_LT);
        case K_GE: return compare(l, r, Py_GE);
        case K_GT: return compare(l, r, Py_GT);
        case K_WITHIN_IN: return call_op_function(OpFunction::within_in, l.ptr(), r.ptr());
        case K_WITHIN_NOT_IN: return call_op_function(OpFunction::within_not_in, l.ptr(), r.ptr());
        case K_LOGICAL_OR: return call_op_function(OpFunction::logical_or, l.ptr(), r.ptr());
        case K_LOGICAL_AND: return call_op_function(OpFunction::logical_and, l.ptr(), r.ptr());
        case K_CONDITIONAL:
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
        case K_ARGUMENTS: break;
    }
    unexpected_kind(kind);
}

pybind11::object unary(Kind kind, pybind11::object& v) {
    switch (kind) {
        case K_ATOM_NOT: return call_op_function(OpFunction::atom_not, v.ptr(), nullptr);
        case K_ATOM_NEG: return noting_missing([&] { return negate(v); }, v.ptr(), nullptr);
        case K_ATOM_POS:
            return noting_missing([&] { return steal_or_throw(PyNumber_Positive(v.ptr())); }, v.ptr(), nullptr);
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
        case K_ARGUMENTS: break;
    }
    unexpected_kind(kind);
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
    const KeyNote note = in.kind == K_STR_VAR ? KeyNote::single_quoted_name : KeyNote::none;
    if (slots == nullptr) return guarded_lookup(variables, in.value, missing, note);
    PyObject* value = slots[in.arg];
    if (value == nullptr) raise_missing_key(in.value, missing, note);
    return python::borrow(value);
}

// A list written in the formula made an array: one long text among its
// items makes an object array of host texts, as an input list does.
pybind11::object make_array(const State& S, const pybind11::object& cells) {
    check_list_items(cells.ptr());
    if (pybind11::object uneven = borders::uneven_text_list(cells)) return uneven;
    return steal_or_throw(PyObject_CallOneArg(S.np_array.ptr(), cells.ptr()));
}

// An input read as an array reads the thread count too, whether or not the
// array mode takes the part that reads it: a count it would refuse is
// refused by every formula over arrays alike.
pybind11::object checked_input(const Instruction& in, PyObject* variables, PyObject* const* slots) {
    pybind11::object value = input_value(in, variables, slots);
    if (PyArray_Check(value.ptr())) {
        if (const FusedObjects* objects = bound_fused.find()) configured_threads(*objects);
        // The first array the program reads: from here on, arrays are built.
        start_held_count();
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
                stack.push(guarded_lookup(functions, in.value, "Function not found: '%S'", KeyNote::function_name));
                break;
            case Op::call: {
                pybind11::object args = stack.pop();
                pybind11::object fn = stack.pop();
                stack.push(spread_call(fn.ptr(), args.ptr()));
                break;
            }
            case Op::split_part: {
                pybind11::object args = stack.pop();
                pybind11::object split = stack.pop();
                pybind11::object outer = stack.pop();
                stack.push(run_split_part(in, outer, split, args));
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
        }
    }
    if (fused.ends_at(pc) && stack.size() == 1) fused.ended(*stack.top(1));
    if (stack.size() != 1) {
        raise_error(PyExc_SystemError, "unbalanced formula program");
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
