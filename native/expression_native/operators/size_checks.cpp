// The size limit's checks of the operators: a text repeated or joined, a
// broadcast, the items of a list written in a formula, weighed before numpy
// builds them.

#include "expression_native/operators/operators.hpp"

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/program/errors.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/state.hpp"

#include <climits>

namespace zentrim::expression_native {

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

}  // namespace zentrim::expression_native
