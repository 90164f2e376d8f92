#include "expression/operators.hpp"

#include "common/numpy_api_table.hpp"
#include "expression/division.hpp"
#include "expression/errors.hpp"
#include "expression/evaluator_state.hpp"

#include <climits>

namespace zentrim::evaluator {

using python::Ref;

int check_repetition(PyObject* left, PyObject* right) {
    auto repeatable = [](PyObject* v) {
        return PyUnicode_Check(v) || PyList_Check(v) || PyTuple_Check(v) || PyBytes_Check(v);
    };
    PyObject* sequence = nullptr;
    PyObject* count = nullptr;
    if (repeatable(left) && PyLong_Check(right)) {
        sequence = left;
        count = right;
    } else if (repeatable(right) && PyLong_Check(left)) {
        sequence = right;
        count = left;
    } else {
        return 0;
    }
    const Py_ssize_t length = PyObject_Length(sequence);
    if (length < 0) return -1;
    int overflow = 0;
    const long long times = PyLong_AsLongLongAndOverflow(count, &overflow);
    if (times == -1 && PyErr_Occurred()) return -1;
    if (length == 0 || overflow < 0 || (overflow == 0 && times <= 1)) return 0;
    // Read on every use, as the settings promise.
    Ref setting(PyObject_GetAttr(S.settings, S.n_limit));
    if (!setting) return -1;
    if (setting.get() == Py_None) return 0;
    const long long limit = PyLong_AsLongLong(setting.get());
    if (limit == -1 && PyErr_Occurred()) return -1;
    const long long cap = limit < 0 ? 0 : limit;
    if (overflow > 0 || times > cap / length || length * times > cap) {
        const long long size = overflow > 0 || times > LLONG_MAX / length ? LLONG_MAX : length * times;
        raise_repetition_limit(size, cap);
        return -1;
    }
    return 0;
}

// left OP right with Python's operator; `left` and `right` are owned by the caller.
PyObject* arithmetic(int kind, Ref& left, Ref& right) {
    if (kind == K_MUL && check_repetition(left.get(), right.get()) < 0) return nullptr;
    PyObject* uf = kind == K_ADD ? S.uf_add : kind == K_SUB ? S.uf_subtract : S.uf_multiply;
    PyObject* tmp = nullptr;
    if (reusable_temporary(left.get()) && same_result_layout(left.get(), right.get())) {
        tmp = left.get();
    } else if (reusable_temporary(right.get()) && same_result_layout(right.get(), left.get())) {
        tmp = right.get();
    }
    if (tmp != nullptr) {
        PyObject* args[3] = {left.get(), right.get(), tmp};
        return PyObject_Vectorcall(uf, args, 2, S.kw_out);
    }
    switch (kind) {
        case K_ADD: return PyNumber_Add(left.get(), right.get());
        case K_SUB: return PyNumber_Subtract(left.get(), right.get());
        default: return PyNumber_Multiply(left.get(), right.get());
    }
}

PyObject* negate(Ref& value) {
    PyObject* v = value.get();
    if (reusable_temporary(v)) {
        PyObject* args[2] = {v, v};
        return PyObject_Vectorcall(S.uf_negative, args, 1, S.kw_out);
    }
    return PyNumber_Negative(v);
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

PyObject* membership(PyObject* left, PyObject* right, bool negated) {
    if (isin_agrees(left, right)) {
        PyObject* args[3] = {left, right, negated ? Py_True : Py_False};
        return PyObject_Vectorcall(S.np_isin, args, 2, S.kw_invert);
    }
    Ref pool;
    if (PyArray_Check(right)) {
        pool = Ref(PySet_New(right));
        if (!pool) return nullptr;
        right = pool.get();
    }
    if (PyArray_Check(left)) {
        Ref answers(PyList_New(0));
        if (!answers) return nullptr;
        Ref it(PyObject_GetIter(left));
        if (!it) return nullptr;
        while (PyObject* item = PyIter_Next(it.get())) {
            int found = PySequence_Contains(right, item);
            Py_DECREF(item);
            if (found < 0) return nullptr;
            if (PyList_Append(answers.get(), (found != 0) != negated ? Py_True : Py_False) < 0) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
        return PyObject_CallOneArg(S.np_array, answers.get());
    }
    int found = PySequence_Contains(right, left);
    if (found < 0) return nullptr;
    return Py_NewRef((found != 0) != negated ? Py_True : Py_False);
}

PyObject* logical(PyObject* left, PyObject* right, bool is_and) {
    if (PyArray_Check(left) || PyArray_Check(right)) {
        PyObject* args[2] = {left, right};
        return PyObject_Vectorcall(is_and ? S.uf_logical_and : S.uf_logical_or, args, 2, nullptr);
    }
    int t = PyObject_IsTrue(left);
    if (t < 0) return nullptr;
    if (is_and) return Py_NewRef(t ? right : left);
    return Py_NewRef(t ? left : right);
}

PyObject* negation(PyObject* value) {
    if (PyArray_Check(value)) return PyObject_CallOneArg(S.uf_logical_not, value);
    int t = PyObject_IsTrue(value);
    if (t < 0) return nullptr;
    return Py_NewRef(t ? Py_False : Py_True);
}

PyObject* call_op_function(int op, PyObject* a, PyObject* b) {
    // The node methods call the module-level function by name, so a replaced
    // one is honoured. Held: the call may rebind it.
    PyObject* found = PyDict_GetItemWithError(S.namespace_, S.n_ops[op]);
    if (found == nullptr && !PyErr_Occurred()) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", S.n_ops[op]);
    }
    Ref fn = Ref::borrow(found);
    if (!fn) return nullptr;
    if (fn.get() != S.op_originals[op]) {
        PyObject* args[2] = {a, b};
        return PyObject_Vectorcall(fn.get(), args, op == OP_ATOM_NOT ? 1 : 2, nullptr);
    }
    switch (op) {
        case OP_WITHIN_IN: return membership(a, b, false);
        case OP_WITHIN_NOT_IN: return membership(a, b, true);
        case OP_LOGICAL_OR: return logical(a, b, false);
        case OP_LOGICAL_AND: return logical(a, b, true);
        default: return negation(a);
    }
}


PyObject* number_from_text(PyObject* text) {
    bool digits;
    if (PyUnicode_Check(text) && PyUnicode_IS_ASCII(text)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(text);
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(text);
        digits = n > 0;
        for (Py_ssize_t i = 0; i < n && digits; ++i) digits = s[i] >= '0' && s[i] <= '9';
    } else {
        Ref r(PyObject_CallMethodNoArgs(text, S.s_isdigit));
        if (!r) return nullptr;
        int t = PyObject_IsTrue(r.get());
        if (t < 0) return nullptr;
        digits = t != 0;
    }
    if (digits) {
        if (PyUnicode_Check(text)) return PyLong_FromUnicodeObject(text, 10);
        return PyNumber_Long(text);
    }
    if (PyUnicode_Check(text)) return PyFloat_FromString(text);
    return PyNumber_Float(text);
}

PyObject* strip_quotes(PyObject* name) {
    if (PyUnicode_Check(name)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(name);
        if (n <= 2) return PyUnicode_New(0, 0);
        return PyUnicode_Substring(name, 1, n - 1);
    }
    Ref one(PyLong_FromLong(1)), minus(PyLong_FromLong(-1));
    if (!one || !minus) return nullptr;
    Ref sl(PySlice_New(one.get(), minus.get(), nullptr));
    if (!sl) return nullptr;
    return PyObject_GetItem(name, sl.get());
}


namespace {

// The text Python uses to name a callable in its call errors: its
// qualified name with the module in front (unless built in) and "()".
PyObject* callable_text(PyObject* fn) {
    PyObject* qualname = PyObject_GetAttrString(fn, "__qualname__");
    if (qualname == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        return PyObject_Str(fn);
    }
    Ref q(qualname);
    PyObject* module = PyObject_GetAttrString(fn, "__module__");
    if (module == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
    }
    Ref m(module);
    if (module != nullptr && module != Py_None) {
        const int other = PyUnicode_Check(module) ? PyUnicode_CompareWithASCIIString(module, "builtins") : 1;
        if (other != 0) return PyUnicode_FromFormat("%S.%S()", module, qualname);
    }
    return PyUnicode_FromFormat("%S()", qualname);
}

}  // namespace

PyObject* spread_call(PyObject* fn, PyObject* args) {
    if (PyList_CheckExact(args)) {
        return PyObject_Vectorcall(fn, PySequence_Fast_ITEMS(args), static_cast<size_t>(PyList_GET_SIZE(args)),
                                   nullptr);
    }
    if (Py_TYPE(args)->tp_iter == nullptr && !PySequence_Check(args)) {
        Ref text(callable_text(fn));
        if (!text) return nullptr;
        return PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s", text.get(),
                            Py_TYPE(args)->tp_name);
    }
    Ref tuple(PySequence_Tuple(args));
    if (!tuple) return nullptr;
    return PyObject_Call(fn, tuple.get(), nullptr);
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
