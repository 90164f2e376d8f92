#include "expression/operators.hpp"

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression/division.hpp"
#include "expression/errors.hpp"
#include "expression/evaluator_state.hpp"
#include "expression/route.hpp"

#include <climits>

namespace zentrim::evaluator {

using python::Ref;

void check_repetition(PyObject* left, PyObject* right) {
    auto repeatable = [](PyObject* v) {
        return PyUnicode_Check(v) || PyList_Check(v) || PyTuple_Check(v) || PyBytes_Check(v);
    };
    // Python's repetition reads its count through __index__, so numpy's
    // integer scalars repeat as ints do; arrays multiply by their own rules.
    auto integer = [](PyObject* v) { return PyLong_Check(v) || (PyIndex_Check(v) && !PyArray_Check(v)); };
    PyObject* sequence = nullptr;
    PyObject* count = nullptr;
    if (repeatable(left) && integer(right)) {
        sequence = left;
        count = right;
    } else if (repeatable(right) && integer(left)) {
        sequence = right;
        count = left;
    } else {
        return;
    }
    const Py_ssize_t length = status_or_throw(PyObject_Length(sequence));
    Ref index = own_or_throw(PyNumber_Index(count));
    int overflow = 0;
    const long long times = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (times == -1) throw_if_error();
    if (length == 0 || overflow < 0 || (overflow == 0 && times <= 1)) return;
    // Read on every use, as the settings promise.
    Ref setting = own_or_throw(PyObject_GetAttr(S.settings, S.n_limit));
    if (setting.get() == Py_None) return;
    const long long limit = PyLong_AsLongLong(setting.get());
    if (limit == -1) throw_if_error();
    const long long cap = limit < 0 ? 0 : limit;
    if (overflow > 0 || times > cap / length || length * times > cap) {
        const long long size = overflow > 0 || times > LLONG_MAX / length ? LLONG_MAX : length * times;
        raise_repetition_limit(size, cap);
    }
}

// left OP right with Python's operator; `left` and `right` are owned by the caller.
Ref arithmetic(int kind, Ref& left, Ref& right) {
    if (kind == K_MUL) check_repetition(left.get(), right.get());
    PyObject* uf = kind == K_ADD ? S.uf_add : kind == K_SUB ? S.uf_subtract : S.uf_multiply;
    PyObject* tmp = nullptr;
    if (reusable_temporary(left.get()) && same_result_layout(left.get(), right.get())) {
        tmp = left.get();
    } else if (reusable_temporary(right.get()) && same_result_layout(right.get(), left.get())) {
        tmp = right.get();
    }
    if (tmp != nullptr) {
        PyObject* args[3] = {left.get(), right.get(), tmp};
        return own_or_throw(PyObject_Vectorcall(uf, args, 2, S.kw_out));
    }
    switch (kind) {
        case K_ADD: return own_or_throw(PyNumber_Add(left.get(), right.get()));
        case K_SUB: return own_or_throw(PyNumber_Subtract(left.get(), right.get()));
        default: return own_or_throw(PyNumber_Multiply(left.get(), right.get()));
    }
}

Ref negate(Ref& value) {
    PyObject* v = value.get();
    if (reusable_temporary(v)) {
        PyObject* args[2] = {v, v};
        return own_or_throw(PyObject_Vectorcall(S.uf_negative, args, 1, S.kw_out));
    }
    return own_or_throw(PyNumber_Negative(v));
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

Ref membership(PyObject* left, PyObject* right, bool negated) {
    if (isin_agrees(left, right)) {
        PyObject* args[3] = {left, right, negated ? Py_True : Py_False};
        return own_or_throw(PyObject_Vectorcall(S.np_isin, args, 2, S.kw_invert));
    }
    Ref pool;
    if (PyArray_Check(right)) {
        pool = own_or_throw(PySet_New(right));
        right = pool.get();
    }
    if (PyArray_Check(left)) {
        Ref answers = own_or_throw(PyList_New(0));
        Ref it = own_or_throw(PyObject_GetIter(left));
        // PyIter_Next's null is the end of the items unless it left an error.
        while (PyObject* next = PyIter_Next(it.get())) {
            Ref item(next);
            const bool found = status_or_throw(PySequence_Contains(right, item.get())) != 0;
            status_or_throw(PyList_Append(answers.get(), found != negated ? Py_True : Py_False));
        }
        throw_if_error();
        return own_or_throw(PyObject_CallOneArg(S.np_array, answers.get()));
    }
    const bool found = status_or_throw(PySequence_Contains(right, left)) != 0;
    return Ref::borrow(found != negated ? Py_True : Py_False);
}

Ref logical(PyObject* left, PyObject* right, bool is_and) {
    if (PyArray_Check(left) || PyArray_Check(right)) {
        PyObject* args[2] = {left, right};
        return own_or_throw(PyObject_Vectorcall(is_and ? S.uf_logical_and : S.uf_logical_or, args, 2, nullptr));
    }
    const bool t = truth(left);
    if (is_and) return Ref::borrow(t ? right : left);
    return Ref::borrow(t ? left : right);
}

Ref negation(PyObject* value) {
    if (PyArray_Check(value)) return own_or_throw(PyObject_CallOneArg(S.uf_logical_not, value));
    return Ref::borrow(truth(value) ? Py_False : Py_True);
}

Ref call_op_function(int op, PyObject* a, PyObject* b) {
    // The node methods call the module-level function by name, so a replaced
    // one is honoured. Held: the call may rebind it.
    Ref fn = module_attribute(S.n_ops[op]);
    if (fn.get() != S.op_originals[op]) {
        PyObject* args[2] = {a, b};
        return own_or_throw(PyObject_Vectorcall(fn.get(), args, op == OP_ATOM_NOT ? 1 : 2, nullptr));
    }
    switch (op) {
        case OP_WITHIN_IN: return membership(a, b, false);
        case OP_WITHIN_NOT_IN: return membership(a, b, true);
        case OP_LOGICAL_OR: return logical(a, b, false);
        case OP_LOGICAL_AND: return logical(a, b, true);
        default: return negation(a);
    }
}

Ref number_from_text(PyObject* text) {
    bool digits;
    if (PyUnicode_Check(text) && PyUnicode_IS_ASCII(text)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(text);
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(text);
        digits = n > 0;
        for (Py_ssize_t i = 0; i < n && digits; ++i) digits = s[i] >= '0' && s[i] <= '9';
    } else {
        Ref r = own_or_throw(PyObject_CallMethodNoArgs(text, S.s_isdigit));
        digits = truth(r.get());
    }
    if (digits) {
        if (PyUnicode_Check(text)) return own_or_throw(PyLong_FromUnicodeObject(text, 10));
        return own_or_throw(PyNumber_Long(text));
    }
    if (PyUnicode_Check(text)) return own_or_throw(PyFloat_FromString(text));
    return own_or_throw(PyNumber_Float(text));
}

Ref strip_quotes(PyObject* name) {
    if (PyUnicode_Check(name)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(name);
        if (n <= 2) return own_or_throw(PyUnicode_New(0, 0));
        return own_or_throw(PyUnicode_Substring(name, 1, n - 1));
    }
    Ref one = own_or_throw(PyLong_FromLong(1));
    Ref minus = own_or_throw(PyLong_FromLong(-1));
    Ref sl = own_or_throw(PySlice_New(one.get(), minus.get(), nullptr));
    return own_or_throw(PyObject_GetItem(name, sl.get()));
}

namespace {

// The text Python uses to name a callable in its call errors: its
// qualified name with the module in front (unless built in) and "()".
// The attribute `name` of `obj`, or null when it has none.
Ref attribute_or_none(PyObject* obj, const char* name) {
    try {
        return own_or_throw(PyObject_GetAttrString(obj, name));
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return Ref();
    }
}

Ref callable_text(PyObject* fn) {
    Ref qualname = attribute_or_none(fn, "__qualname__");
    if (!qualname) return own_or_throw(PyObject_Str(fn));
    Ref module = attribute_or_none(fn, "__module__");
    PyObject* m = module.get();
    if (m != nullptr && m != Py_None) {
        const int other = PyUnicode_Check(m) ? PyUnicode_CompareWithASCIIString(m, "builtins") : 1;
        if (other != 0) return own_or_throw(PyUnicode_FromFormat("%S.%S()", m, qualname.get()));
    }
    return own_or_throw(PyUnicode_FromFormat("%S()", qualname.get()));
}

}  // namespace

Ref spread_call(PyObject* fn, PyObject* args) {
    if (PyList_CheckExact(args)) {
        return own_or_throw(
            PyObject_Vectorcall(fn, PySequence_Fast_ITEMS(args), static_cast<size_t>(PyList_GET_SIZE(args)), nullptr));
    }
    if (Py_TYPE(args)->tp_iter == nullptr && !PySequence_Check(args)) {
        Ref text = callable_text(fn);
        PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s", text.get(),
                     Py_TYPE(args)->tp_name);
        throw pybind11::error_already_set();
    }
    Ref tuple = own_or_throw(PySequence_Tuple(args));
    return own_or_throw(PyObject_Call(fn, tuple.get(), nullptr));
}

// The operation behind each operator kind.
int comparison_op(int kind) {
    switch (kind) {
        case K_EQ: return Py_EQ;
        case K_NE: return Py_NE;
        case K_LE: return Py_LE;
        case K_LT: return Py_LT;
        case K_GE: return Py_GE;
        default: return Py_GT;
    }
}

int op_function(int kind) {
    switch (kind) {
        case K_WITHIN_IN: return OP_WITHIN_IN;
        case K_WITHIN_NOT_IN: return OP_WITHIN_NOT_IN;
        case K_LOGICAL_OR: return OP_LOGICAL_OR;
        default: return OP_LOGICAL_AND;
    }
}

}  // namespace zentrim::evaluator
