// The operators of the formula language on values, as the native program
// and `Eval`'s methods apply them.

#include "expression_native/operators/operators.hpp"

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/operators/division.hpp"
#include "expression_native/program/errors.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/program/guard.hpp"

namespace zentrim::expression_native {

using pybind11::object;

namespace {

bool plain_number(PyObject* v) { return PyFloat_CheckExact(v) || PyLong_CheckExact(v); }

pybind11::object python_operator(Arithmetic op, PyObject* left, PyObject* right) {
    switch (op) {
        case Arithmetic::add: return steal_or_throw(PyNumber_Add(left, right));
        case Arithmetic::subtract: return steal_or_throw(PyNumber_Subtract(left, right));
        case Arithmetic::multiply: return steal_or_throw(PyNumber_Multiply(left, right));
    }
    raise_format(PyExc_SystemError, "unknown arithmetic operator %d", static_cast<int>(op));
}

PyObject* arithmetic_ufunc(const State& S, Arithmetic op) {
    switch (op) {
        case Arithmetic::add: return S.uf_add.ptr();
        case Arithmetic::subtract: return S.uf_subtract.ptr();
        case Arithmetic::multiply: return S.uf_multiply.ptr();
    }
    raise_format(PyExc_SystemError, "unknown arithmetic operator %d", static_cast<int>(op));
}

// The limit's checks of `left OP right` before it is made: kept out of line,
// so that the operator on two plain numbers stays small enough to inline.
[[gnu::noinline]] void check_operands(Arithmetic op, PyObject* left, PyObject* right) {
    check_broadcast(left, right);
    if (op == Arithmetic::multiply) check_repetition(left, right);
    if (op == Arithmetic::add) check_concatenation(left, right);
}

}  // namespace

// left OP right with Python's operator; `left` and `right` are owned by the caller.
pybind11::object arithmetic(Arithmetic op, pybind11::object& left, pybind11::object& right) {
    State& S = state();
    // Two plain numbers neither repeat, join texts nor fill a temporary.
    if (plain_number(left.ptr()) && plain_number(right.ptr())) return python_operator(op, left.ptr(), right.ptr());
    check_operands(op, left.ptr(), right.ptr());
    PyObject* uf = arithmetic_ufunc(S, op);
    PyObject* tmp = nullptr;
    if (reusable_temporary(left.ptr()) && same_result_layout(left.ptr(), right.ptr())) {
        tmp = left.ptr();
    } else if (reusable_temporary(right.ptr()) && same_result_layout(right.ptr(), left.ptr())) {
        tmp = right.ptr();
    }
    if (tmp != nullptr) {
        PyObject* args[3] = {left.ptr(), right.ptr(), tmp};
        return steal_or_throw(PyObject_Vectorcall(uf, args, 2, S.kw_out.ptr()));
    }
    return python_operator(op, left.ptr(), right.ptr());
}

pybind11::object negate(pybind11::object& value) {
    State& S = state();
    PyObject* v = value.ptr();
    if (reusable_temporary(v)) {
        PyObject* args[2] = {v, v};
        return steal_or_throw(PyObject_Vectorcall(S.uf_negative.ptr(), args, 1, S.kw_out.ptr()));
    }
    return steal_or_throw(PyNumber_Negative(v));
}

namespace {

// Whether numpy's isin gives exactly what the item-by-item test against
// the set of the right array's items gives: two one-dimensional arrays of
// texts, or of one numeric dtype in which equal values hash alike (floats:
// NaN is in no set, and isin finds it nowhere either).
bool isin_agrees(PyObject* left, PyObject* right) {
    if (!PyArray_CheckExact(left) || !PyArray_CheckExact(right)) return false;
    auto* l = reinterpret_cast<PyArrayObject*>(left);
    auto* r = reinterpret_cast<PyArrayObject*>(right);
    // An empty left side gives numpy's empty float array, as the loop does.
    if (PyArray_NDIM(l) != 1 || PyArray_NDIM(r) != 1 || PyArray_SIZE(l) == 0) return false;
    const int lt = PyArray_TYPE(l);
    const int rt = PyArray_TYPE(r);
    if (lt == NPY_UNICODE && rt == NPY_UNICODE) return true;
    if (lt != rt) return false;
    return PyTypeNum_ISBOOL(lt) || PyTypeNum_ISINTEGER(lt) || lt == NPY_DOUBLE;
}

}  // namespace

pybind11::object membership(PyObject* left, PyObject* right, bool negated) {
    State& S = state();
    if (isin_agrees(left, right)) {
        PyObject* args[3] = {left, right, negated ? Py_True : Py_False};
        return steal_or_throw(PyObject_Vectorcall(S.np_isin.ptr(), args, 2, S.kw_invert.ptr()));
    }
    pybind11::object pool;
    if (PyArray_Check(right)) {
        pool = steal_or_throw(PySet_New(right));
        right = pool.ptr();
    }
    if (PyArray_Check(left)) {
        pybind11::object answers = steal_or_throw(PyList_New(0));
        pybind11::object it = steal_or_throw(PyObject_GetIter(left));
        // PyIter_Next's null is the end of the items unless it left an error.
        while (PyObject* next = PyIter_Next(it.ptr())) {
            pybind11::object item = python::steal(next);
            const bool found = status_or_throw(PySequence_Contains(right, item.ptr())) != 0;
            status_or_throw(PyList_Append(answers.ptr(), found != negated ? Py_True : Py_False));
        }
        throw_if_error();
        return steal_or_throw(PyObject_CallOneArg(S.np_array.ptr(), answers.ptr()));
    }
    const bool found = status_or_throw(PySequence_Contains(right, left)) != 0;
    return python::borrow(found != negated ? Py_True : Py_False);
}

pybind11::object logical(PyObject* left, PyObject* right, bool is_and) {
    State& S = state();
    if (PyArray_Check(left) || PyArray_Check(right)) {
        check_broadcast(left, right);
        PyObject* args[2] = {left, right};
        return steal_or_throw(
            PyObject_Vectorcall(is_and ? S.uf_logical_and.ptr() : S.uf_logical_or.ptr(), args, 2, nullptr));
    }
    const bool t = truth(left);
    if (is_and) return python::borrow(t ? right : left);
    return python::borrow(t ? left : right);
}

pybind11::object negation(PyObject* value) {
    State& S = state();
    if (PyArray_Check(value)) return steal_or_throw(PyObject_CallOneArg(S.uf_logical_not.ptr(), value));
    return python::borrow(truth(value) ? Py_False : Py_True);
}

pybind11::object call_op_function(OpFunction op, PyObject* a, PyObject* b) {
    State& S = state();
    // The node methods call the module-level function by name, so a replaced
    // one is honoured. Held: the call may rebind it.
    const int slot = static_cast<int>(op);
    pybind11::object fn = module_attribute(S.n_ops[slot].ptr());
    if (fn.ptr() != S.op_originals[slot].ptr()) {
        PyObject* args[2] = {a, b};
        return steal_or_throw(PyObject_Vectorcall(fn.ptr(), args, op == OpFunction::atom_not ? 1 : 2, nullptr));
    }
    switch (op) {
        case OpFunction::within_in: return membership(a, b, false);
        case OpFunction::within_not_in: return membership(a, b, true);
        case OpFunction::logical_or: return logical(a, b, false);
        case OpFunction::logical_and: return logical(a, b, true);
        case OpFunction::atom_not: return negation(a);
    }
    raise_format(PyExc_SystemError, "unknown operator function %d", slot);
}

pybind11::object number_from_text(PyObject* text) {
    State& S = state();
    bool digits;
    if (PyUnicode_Check(text) && PyUnicode_IS_ASCII(text)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(text);
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(text);
        digits = n > 0;
        for (Py_ssize_t i = 0; i < n && digits; ++i) digits = s[i] >= '0' && s[i] <= '9';
    } else {
        pybind11::object r = steal_or_throw(PyObject_CallMethodNoArgs(text, S.s_isdigit.ptr()));
        digits = truth(r.ptr());
    }
    if (digits) {
        if (PyUnicode_Check(text)) return steal_or_throw(PyLong_FromUnicodeObject(text, 10));
        return steal_or_throw(PyNumber_Long(text));
    }
    if (PyUnicode_Check(text)) return steal_or_throw(PyFloat_FromString(text));
    return steal_or_throw(PyNumber_Float(text));
}

pybind11::object strip_quotes(PyObject* name) {
    if (PyUnicode_Check(name)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(name);
        if (n <= 2) return steal_or_throw(PyUnicode_New(0, 0));
        return steal_or_throw(PyUnicode_Substring(name, 1, n - 1));
    }
    pybind11::object one = steal_or_throw(PyLong_FromLong(1));
    pybind11::object minus = steal_or_throw(PyLong_FromLong(-1));
    pybind11::object sl = steal_or_throw(PySlice_New(one.ptr(), minus.ptr(), nullptr));
    return steal_or_throw(PyObject_GetItem(name, sl.ptr()));
}

namespace {

// The text Python uses to name a callable in its call errors: its
// qualified name with the module in front (unless built in) and "()".
using python::attribute_or_none;

pybind11::object callable_text(PyObject* fn) {
    pybind11::object qualname = attribute_or_none(fn, "__qualname__");
    if (!qualname) return steal_or_throw(PyObject_Str(fn));
    pybind11::object module = attribute_or_none(fn, "__module__");
    PyObject* m = module.ptr();
    if (m != nullptr && m != Py_None) {
        const int other = PyUnicode_Check(m) ? PyUnicode_CompareWithASCIIString(m, "builtins") : 1;
        if (other != 0) return steal_or_throw(PyUnicode_FromFormat("%S.%S()", m, qualname.ptr()));
    }
    return steal_or_throw(PyUnicode_FromFormat("%S()", qualname.ptr()));
}

}  // namespace

pybind11::object spread_call(PyObject* fn, PyObject* args) {
    if (PyList_CheckExact(args)) {
        return steal_or_throw(
            PyObject_Vectorcall(fn, PySequence_Fast_ITEMS(args), static_cast<size_t>(PyList_GET_SIZE(args)), nullptr));
    }
    if (Py_TYPE(args)->tp_iter == nullptr && !PySequence_Check(args)) {
        pybind11::object text = callable_text(fn);
        raise_format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s", text.ptr(),
                     Py_TYPE(args)->tp_name);
    }
    pybind11::object tuple = steal_or_throw(PySequence_Tuple(args));
    return steal_or_throw(PyObject_Call(fn, tuple.ptr(), nullptr));
}

}  // namespace zentrim::expression_native
