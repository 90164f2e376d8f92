// The operators of the formula language on values, as the native program
// and `Eval`'s methods apply them.

#include "expression_native/operators/operators.hpp"

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/operators/division.hpp"
#include "expression_native/program/errors.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/program/guard.hpp"

#include <climits>

namespace zentrim::expression_native {

using pybind11::object;

namespace {

// The limit as the settings hold it now (read on every use, as they
// promise), or -1 when it is lifted (None, or past the 64-bit range, which no
// size can pass).
long long repetition_cap() {
    State& S = state();
    const long long cap = settings::read_integer_setting(S.settings.ptr(), S.n_limit.ptr(), settings::kSizeLimit);
    return cap == settings::kUnbounded ? -1 : cap;
}

// Characters in one cell of a text or text array, 1 for an object array
// (whose cells may be texts of any length), or -1 for any other value.
long long text_width(PyObject* v) {
    if (PyUnicode_Check(v) || PyBytes_Check(v)) return PyObject_Length(v);
    if (!PyArray_Check(v)) return -1;
    auto* array = reinterpret_cast<PyArrayObject*>(v);
    switch (PyArray_TYPE(array)) {
        case NPY_UNICODE: return PyArray_ITEMSIZE(array) / 4;
        case NPY_STRING: return PyArray_ITEMSIZE(array);
        case NPY_OBJECT: return 1;
        default: return -1;
    }
}

// The cells of the array that broadcasting `left` with `right` makes, or -1
// when their shapes do not broadcast (numpy then reports it).
long long broadcast_cells(PyObject* left, PyObject* right) {
    const int ln = PyArray_Check(left) ? PyArray_NDIM(reinterpret_cast<PyArrayObject*>(left)) : 0;
    const int rn = PyArray_Check(right) ? PyArray_NDIM(reinterpret_cast<PyArrayObject*>(right)) : 0;
    const npy_intp* ls = ln ? PyArray_DIMS(reinterpret_cast<PyArrayObject*>(left)) : nullptr;
    const npy_intp* rs = rn ? PyArray_DIMS(reinterpret_cast<PyArrayObject*>(right)) : nullptr;
    const int n = ln > rn ? ln : rn;
    long long cells = 1;
    for (int i = 0; i < n; ++i) {
        const long long l = i < n - ln ? 1 : ls[i - (n - ln)];
        const long long r = i < n - rn ? 1 : rs[i - (n - rn)];
        if (l != r && l != 1 && r != 1) return -1;
        const long long d = l > r ? l : r;
        if (d == 0) return 0;
        cells = cells > LLONG_MAX / d ? LLONG_MAX : cells * d;
    }
    return cells;
}

long long cells_of(PyObject* v) { return PyArray_Check(v) ? PyArray_SIZE(reinterpret_cast<PyArrayObject*>(v)) : 1; }

long long saturating_mul(long long a, long long b) { return b != 0 && a > LLONG_MAX / b ? LLONG_MAX : a * b; }

// Whether `size`, past `cap`, passes its allowance too: eight times the data
// the running evaluation was given, or, outside one, the operands' `given`.
bool past_allowance(long long size, long long cap, long long given) {
    const long long data = given_data_size();
    const unsigned long long bound = settings::allowed_size(static_cast<unsigned long long>(cap),
                                                            static_cast<unsigned long long>(data < 0 ? given : data));
    return static_cast<unsigned long long>(size) > bound;
}

}  // namespace

namespace {

bool repeatable(PyObject* v) { return PyUnicode_Check(v) || PyList_Check(v) || PyTuple_Check(v) || PyBytes_Check(v); }

// Python's repetition reads its count through __index__, so numpy's integer
// scalars repeat as ints do; arrays multiply by their own rules.
bool integer_count(PyObject* v) { return PyLong_Check(v) || (PyIndex_Check(v) && !PyArray_Check(v)); }

bool object_array(PyObject* v) {
    return PyArray_Check(v) && PyArray_TYPE(reinterpret_cast<PyArrayObject*>(v)) == NPY_OBJECT;
}

// What Python's `a * b` repeats (characters or items), 0 for a pair that is
// no repetition; saturated.
unsigned long long repeated(PyObject* a, PyObject* b) {
    PyObject* sequence = a;
    PyObject* count = b;
    if (!(repeatable(a) && integer_count(b))) {
        if (!(repeatable(b) && integer_count(a))) return 0;
        sequence = b;
        count = a;
    }
    pybind11::object index = steal_or_throw(PyNumber_Index(count));
    int overflow = 0;
    const long long times = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (times == -1) throw_if_error();
    if (overflow < 0 || (overflow == 0 && times <= 0)) return 0;
    const Py_ssize_t length = status_or_throw(PyObject_Length(sequence));
    unsigned long long size = 0;
    if (overflow > 0 || __builtin_mul_overflow(static_cast<unsigned long long>(length),
                                               static_cast<unsigned long long>(times), &size)) {
        return length == 0 ? 0 : ULLONG_MAX;
    }
    return size;
}

// numpy multiplies an object array cell by cell with Python's `*`: a text or
// list cell times an integer (or an integer cell times a text) repeats as the
// operator does, each cell within reach of the limit and all of them together
// far past it. Weighed whole before numpy runs, for an object array against
// one value or against another object array of as many cells.
void check_object_repetition(PyObject* left, PyObject* right) {
    PyObject* array = object_array(left) ? left : right;
    PyObject* other = array == left ? right : left;
    // Against another array, cell by cell where both hold as many cells; a
    // broadcast of rows and columns is left to the evaluation's bound.
    if (PyArray_Check(other) && PyArray_SIZE(reinterpret_cast<PyArrayObject*>(other)) !=
                                    PyArray_SIZE(reinterpret_cast<PyArrayObject*>(array))) {
        return;
    }
    // A float or a date repeats no cell.
    if (!PyArray_Check(other) && !repeatable(other) && !integer_count(other)) return;
    const long long cap = repetition_cap();
    if (cap < 0) return;
    // Contiguous copies of object cells hold them while __index__ runs.
    pybind11::object cells = steal_or_throw(
        PyArray_FROM_OTF(array, NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_ENSURECOPY));
    pybind11::object others;
    if (PyArray_Check(other)) {
        others = steal_or_throw(
            PyArray_FROM_OTF(other, NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_ENSURECOPY));
    }
    const npy_intp count = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(cells.ptr()));
    auto* items = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(cells.ptr())));
    auto* pairs =
        others ? static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(others.ptr()))) : nullptr;
    unsigned long long size = 0;
    for (npy_intp i = 0; i < count; ++i) {
        pybind11::object cell = python::borrow(items[i] ? items[i] : Py_None);
        pybind11::object with = python::borrow(pairs ? (pairs[i] ? pairs[i] : Py_None) : other);
        if (__builtin_add_overflow(size, repeated(cell.ptr(), with.ptr()), &size)) size = ULLONG_MAX;
    }
    if (size <= static_cast<unsigned long long>(cap)) return;
    const long long weighed =
        size > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(size);
    if (past_allowance(weighed, cap, count)) raise_repetition_limit(weighed, cap);
}

}  // namespace

void check_repetition(PyObject* left, PyObject* right) {
    if (object_array(left) || object_array(right)) {
        check_object_repetition(left, right);
        return;
    }
    auto integer = integer_count;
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
    pybind11::object index = steal_or_throw(PyNumber_Index(count));
    int overflow = 0;
    const long long times = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (times == -1) throw_if_error();
    if (overflow < 0 || (overflow == 0 && times <= 1)) return;
    // The setting's own Python code may change the sequence: its length is
    // read after it.
    const long long cap = repetition_cap();
    if (cap < 0) return;
    const Py_ssize_t length = status_or_throw(PyObject_Length(sequence));
    if (length == 0) return;
    if (overflow > 0 || times > cap / length || length * times > cap) {
        const long long size = overflow > 0 || times > LLONG_MAX / length ? LLONG_MAX : length * times;
        if (past_allowance(size, cap, length)) raise_repetition_limit(size, cap);
    }
}

void check_broadcast(PyObject* left, PyObject* right) {
    // Arrays of one dimension broadcast to the larger of the two or not at
    // all: only an operand of more dimensions can make more cells than both.
    const bool la = PyArray_Check(left);
    const bool ra = PyArray_Check(right);
    if ((!la || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(left)) <= 1) &&
        (!ra || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(right)) <= 1)) {
        return;
    }
    const long long cells = broadcast_cells(left, right);
    const long long lc = cells_of(left);
    const long long rc = cells_of(right);
    if (cells <= (lc > rc ? lc : rc)) return;
    const long long cap = repetition_cap();
    if (cap < 0 || cells <= cap) return;
    const long long given = lc > LLONG_MAX - rc ? LLONG_MAX : lc + rc;
    if (past_allowance(cells, cap, given)) raise_repetition_limit(cells, cap);
}

void check_list_items(PyObject* items) {
    if (!PyList_Check(items) && !PyTuple_Check(items)) return;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
    PyObject** item = PySequence_Fast_ITEMS(items);
    // Only arrays among the items make the array larger than the list: one
    // row each, every cell as wide as the widest text.
    bool arrays = false;
    for (Py_ssize_t i = 0; i < count && !arrays; ++i) arrays = PyArray_Check(item[i]);
    if (!arrays) return;
    long long cells = 0;
    long long widest = 1;
    unsigned long long given = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        cells = cells > LLONG_MAX - cells_of(item[i]) ? LLONG_MAX : cells + cells_of(item[i]);
        const long long width = text_width(item[i]);
        if (width > widest) widest = width;
        // Only what the evaluation was given counts as a part no larger
        // than the result: an array the formula built is weighed.
        if (given_part(item[i]) != 0) given += held_data(item[i]);
    }
    const long long size = saturating_mul(cells, widest);
    if (static_cast<unsigned long long>(size) <= given) return;
    const long long cap = repetition_cap();
    if (cap < 0 || size <= cap) return;
    if (past_allowance(size, cap, given > LLONG_MAX ? LLONG_MAX : static_cast<long long>(given))) {
        raise_repetition_limit(size, cap);
    }
}

void check_concatenation(PyObject* left, PyObject* right) {
    // Only an array joined cell by cell with a text can grow past both
    // sides: each cell of the result holds the widths of both.
    long long size = 0;
    long long given = 0;
    auto grows = [&] {
        if (!PyArray_Check(left) && !PyArray_Check(right)) return false;
        const long long lw = text_width(left);
        const long long rw = text_width(right);
        if (lw < 0 || rw < 0) return false;
        const long long cells = broadcast_cells(left, right);
        if (cells <= 0) return false;
        size = saturating_mul(cells, lw + rw);
        given = saturating_mul(cells_of(left), lw) + saturating_mul(cells_of(right), rw);
        return size > given;
    };
    if (!grows()) return;
    const long long cap = repetition_cap();
    // The setting's own Python code may have resized an operand: measured
    // again after it.
    if (cap < 0 || !grows() || size <= cap) return;
    if (past_allowance(size, cap, given)) raise_repetition_limit(size, cap);
}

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
