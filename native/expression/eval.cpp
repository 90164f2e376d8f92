// Tree walk of the formula evaluator.
//
// The Python class `Eval` keeps the public surface (node methods, helpers,
// lark's `Interpreter` base); every method forwards here.  A walk runs in one
// of two modes:
//   * fast: the evaluator is a plain `Eval` (or a subclass that overrides
//     nothing), so children are dispatched here by node kind without going
//     back to Python;
//   * faithful: some method is overridden, so every child visit and every
//     helper goes through the Python attribute of the same name, exactly as
//     the pure-Python walk would.
// Both modes compute the same values with the same host and numpy calls.

#include <pybind11/pybind11.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// Has to come before the numpy header, which reads the macro to decide which deprecated API it
// still declares.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include "expression/fastcall.hpp"
#include "expression/unpacking.hpp"

namespace py = pybind11;
namespace fastcall = zentrim::fastcall;
using fastcall::expect_arguments;

namespace {

// ---------------------------------------------------------------- references

class Ref {
public:
    // A Ref owns one reference or holds null. The constructor from a raw pointer takes over a
    // reference the caller already owns, such as the result of PyObject_GetAttr; a borrowed
    // pointer has to go through `borrow`, or the destructor would drop a reference nobody took.
    Ref() = default;
    explicit Ref(PyObject* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Moving leaves the source null, so the reference is dropped once. That lets functions return
    // a Ref and lets `left = Ref(...)` replace an earlier value.
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        // Without this test a self-move would drop the reference and leave the Ref null.
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }
    static Ref borrow(PyObject* p) {
        // Null passes through as null, which module_global relies on to hand on a failed lookup.
        Py_XINCREF(p);
        return Ref(p);
    }
    PyObject* get() const { return p_; }
    // Gives up ownership without a decrement, to return a result to Python or to feed a call that
    // steals its argument, such as PyException_SetCause.
    PyObject* release() {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------- module state

enum Kind : int {
    // The values double as indexes into kKindNames and as the numbers stored in S.kind_map, so
    // both lists must keep the same order. A kind added here needs its name at the same position
    // there, and a look at the cases in Walker::eval_kind, Compiler::compile and Runner::step.
    K_CONDITIONAL,
    K_ADD,
    K_SUB,
    K_MUL,
    K_DIV,
    K_FLOOR_DIV,
    K_MOD,
    K_LOGICAL_OR,
    K_LOGICAL_AND,
    K_EQ,
    K_NE,
    K_LE,
    K_LT,
    K_GE,
    K_GT,
    K_WITHIN_NOT_IN,
    K_WITHIN_IN,
    K_ATOM_NOT,
    K_ATOM_NEG,
    K_ATOM_POS,
    K_FUNCTION,
    K_ARRAY,
    K_ARGUMENTS_LIST,
    K_NUMBER,
    K_CPP_VAR,
    K_STR_VAR,
    K_STRING,
    K_NULL,
    K_TRUE,
    K_FALSE,
    K_ARGUMENTS,  // no method: lark's default rule
    // Sizes the name table and also serves as K_GENERIC, the mark for nodes that a compiled
    // program leaves to the plain walk.
    K_COUNT
};

// The `data` text of a node is looked up among these names, and the attributes of Eval with the
// same names are compared in type_is_pristine to choose the mode.
const char* const kKindNames[K_COUNT] = {
    "conditional", "add", "sub", "mul", "div", "floor_div", "mod", "logical_or", "logical_and",
    "comparison_equal", "comparison_not_equal", "comparison_less_equal", "comparison_less_than",
    "comparison_greater_equal", "comparison_greater_than", "within_not_in", "within_in", "atom_not",
    "atom_neg", "atom_pos", "function", "array", "arguments_list", "number", "cpp_var", "str_var",
    "string", "null", "true", "false", "arguments"};

// Attributes of `Eval` whose override moves a walk to the faithful mode.
const char* const kHelperNames[] = {"__init__",         "_unary_op_visit", "_binary_op_visit",
                                    "_cpp_var",         "_str",            "_number",
                                    "_fix_div_by_zero", "visit",           "_visit_tree",
                                    "visit_children",   "__default__",     "__getattr__",
                                    "__getattribute__"};

// Operator functions that node methods reach through the module's globals.
enum OpFunc : int { OP_WITHIN_IN, OP_WITHIN_NOT_IN, OP_LOGICAL_OR, OP_LOGICAL_AND, OP_ATOM_NOT, OP_COUNT };
// Positions follow OpFunc. py_register refuses a module whose globals lack one of these names, and
// call_op_function compares the current global with the one found then.
const char* const kOpNames[OP_COUNT] = {"within_in", "within_not_in", "logical_or", "logical_and",
                                        "atom_not"};

// Levels are counted per Walker by one_level_deeper. A nested evaluation started from a library
// function has its own Walker and counts from zero again, while the host's recursion counter runs
// on across both.
constexpr int kMaxNativeDepth = 6000;

// One process-wide set of references, filled by init_state and then by py_register. The PyObject
// pointers own their objects and the struct has no destructor, so the objects stay alive until
// they are replaced. The registration fields are null until py_register has run, which is why
// Walker::init and py_evaluate test eval_type first.
struct State {
    // interned attribute names
    PyObject* s_data = nullptr;
    PyObject* s_children = nullptr;
    PyObject* s_value = nullptr;
    PyObject* s_visit = nullptr;
    PyObject* s_functions = nullptr;
    PyObject* s_variables = nullptr;
    PyObject* s_unary = nullptr;
    PyObject* s_binary = nullptr;
    PyObject* s_cpp_var = nullptr;
    PyObject* s_str = nullptr;
    PyObject* s_number = nullptr;
    PyObject* s_fix = nullptr;
    PyObject* s_isdigit = nullptr;
    PyObject* s_astype = nullptr;
    PyObject* s_parse_expression = nullptr;
    PyObject* s_get_functions = nullptr;
    PyObject* s_Eval = nullptr;
    PyObject* kw_out = nullptr;       // ("out",)
    PyObject* kind_map = nullptr;     // str -> int
    PyObject* zero = nullptr;         // 0.0
    // numpy
    PyObject* np_array = nullptr;
    PyObject* uf_true_divide = nullptr;
    PyObject* uf_floor_divide = nullptr;
    PyObject* uf_mod = nullptr;
    PyObject* uf_logical_and = nullptr;
    PyObject* uf_logical_or = nullptr;
    PyObject* uf_logical_not = nullptr;
    PyObject* uf_isfinite = nullptr;
    PyObject* uf_add = nullptr;
    PyObject* uf_subtract = nullptr;
    PyObject* uf_multiply = nullptr;
    PyObject* uf_negative = nullptr;
    PyObject* tree_type = nullptr;    // lark.Tree
    // numpy error state
    PyObject* extobj_var = nullptr;   // ContextVar holding numpy's error state
    PyObject* make_extobj = nullptr;
    PyObject* divide_ignore_kw = nullptr;  // {"divide": "ignore"}
    PyObject* errstate = nullptr;     // numpy.errstate, used when the context variable is unknown
    // cached_derived is the error state built while cached_cur was the current one.
    // call_divide_ignored replaces the two together, so a run of divisions under an unchanged
    // numpy state builds the derived one once.
    PyObject* cached_cur = nullptr;
    PyObject* cached_derived = nullptr;
    // registration
    PyTypeObject* eval_type = nullptr;
    PyObject* module_globals = nullptr;
    PyObject* originals = nullptr;    // name -> attribute of Eval at registration
    PyObject* op_originals[OP_COUNT] = {};
    PyObject* op_names[OP_COUNT] = {};
    PyObject* check_names = nullptr;  // tuple of names compared against originals
    // (type, version tag) -> fast?
    struct TypeVerdict {
        // Not owned. The tag is compared along with the address, so a verdict stops matching once
        // an attribute of the type changes.
        PyTypeObject* type;
        unsigned int tag;
        bool fast;
    };
    std::vector<TypeVerdict> verdicts;
};

State S;

// ---------------------------------------------------------------- error helpers

#if PY_VERSION_HEX >= 0x030C0000
PyObject* take_error() { return PyErr_GetRaisedException(); }
void restore_error(PyObject* exc) { PyErr_SetRaisedException(exc); }
#else
// Older hosts keep an error as three separate pieces. They are merged here into one exception
// object with its traceback attached, so callers deal with a single owned pointer under either
// host version.
PyObject* take_error() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    if (t == nullptr) return nullptr;
    // The error may still be held as a class and a bare message at this point. Normalizing turns
    // `v` into an instance, which PyException_SetTraceback needs.
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb != nullptr) {
        PyException_SetTraceback(v, tb);
        Py_DECREF(tb);
    }
    Py_DECREF(t);
    return v;
}
void restore_error(PyObject* exc) {
    // call_divide_ignored passes null after a successful call, and reading Py_TYPE of null would
    // crash.
    if (exc == nullptr) return;
    PyObject* t = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
    PyObject* tb = PyException_GetTraceback(exc);
    // PyErr_Restore takes over all three references, hence the new one made for the type and no
    // release here.
    PyErr_Restore(t, exc, tb);
}
#endif

// Raises KeyError(message) from `cause` (a KeyError instance, stolen), as
// `raise KeyError(message) from cause` inside the handler would.
PyObject* raise_key_error_from(PyObject* cause, const char* fmt, PyObject* name) {
    // Wrapped first, so that each early return below drops the stolen cause. The error left set is
    // then the one from formatting the message or from building the KeyError.
    Ref c(cause);
    Ref msg(PyUnicode_FromFormat(fmt, name));
    if (!msg) return nullptr;
    Ref exc(PyObject_CallOneArg(PyExc_KeyError, msg.get()));
    if (!exc) return nullptr;
    // Setting the error by hand does not chain it, so the context is filled in explicitly. Both
    // setters steal a reference, and one object serves both: a new reference goes to the context,
    // the one held by `c` to the cause.
    PyException_SetContext(exc.get(), Py_NewRef(c.get()));
    PyException_SetCause(exc.get(), c.release());
    restore_error(exc.release());
    return nullptr;
}

// Lookup `container[key]`; a KeyError becomes KeyError(fmt % key) caused by it.
PyObject* guarded_lookup(PyObject* container, PyObject* key, const char* fmt) {
    // A dict subclass may define `__missing__`, which only the general subscript below honours.
    if (PyDict_CheckExact(container)) {
        PyObject* v = PyDict_GetItemWithError(container, key);
        // The dict merely lends the value. The caller gets a reference of its own, so the value
        // survives a change of the dict while it is in use.
        if (v != nullptr) return Py_NewRef(v);
        if (PyErr_Occurred()) return nullptr;
        // The direct read reports a miss without raising, so the KeyError that `container[key]`
        // would have raised is built here to act as the cause. For a variable x the caller sees
        // KeyError("Variable not found: 'x'") caused by KeyError('x').
        PyObject* cause = PyObject_CallOneArg(PyExc_KeyError, key);
        if (cause == nullptr) return nullptr;
        return raise_key_error_from(cause, fmt, key);
    }
    PyObject* v = PyObject_GetItem(container, key);
    if (v != nullptr) return v;
    // An error of another type, say a TypeError from the container, stays set as it is.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
    return raise_key_error_from(take_error(), fmt, key);
}

// ---------------------------------------------------------------- children

// children[i], as a subscript of whatever the node holds.
PyObject* child_at(PyObject* children, Py_ssize_t i) {
    // Both paths return a new reference, and an index past the end of a list or tuple raises
    // IndexError. The general path lets a custom container answer the subscript in its own way.
    if (PyList_CheckExact(children) || PyTuple_CheckExact(children)) return PySequence_GetItem(children, i);
    Ref index(PyLong_FromSsize_t(i));
    if (!index) return nullptr;
    return PyObject_GetItem(children, index.get());
}

// The items of `children` as a list or tuple, read the way a loop over them reads them.
PyObject* iterated(PyObject* children) {
    // The result has to be a list or tuple, because children_values reads it with the
    // PySequence_Fast macros, which make no check of their own.
    if (PyList_CheckExact(children) || PyTuple_CheckExact(children)) return Py_NewRef(children);
    return PySequence_List(children);
}

// The `Count` items of `value` as an unpacking assignment takes them.
template <Py_ssize_t Count>
bool unpack(PyObject* value, Ref (&items)[Count]) {
    // Read only after unpack_exactly has succeeded. Each entry then passes into a Ref, which drops
    // it when the caller's array goes out of scope.
    PyObject* raw[Count];
    if (!zentrim::unpacking::unpack_exactly(value, raw, Count)) return false;
    for (Py_ssize_t i = 0; i < Count; ++i) items[i] = Ref(raw[i]);
    return true;
}

// Whether `obj` is a lark tree; a failing test counts as no.
bool is_tree(PyObject* obj) {
    int r = PyObject_IsInstance(obj, S.tree_type);
    if (r < 0) {
        PyErr_Clear();
        return false;
    }
    return r != 0;
}

// ---------------------------------------------------------------- numpy error state

// Calls fn(left, right) with numpy's division-by-zero condition ignored and
// every other setting as the caller has it; the previous state is restored on
// every path.
PyObject* call_divide_ignored(PyObject* fn, PyObject* left, PyObject* right, PyObject* out) {
    // `out` is passed by keyword: the count of 2 given to the call covers the positional operands,
    // and the third slot is the value for the one name in kw_out. Without an `out` the names are
    // null and the slot is not read.
    PyObject* args[3] = {left, right, out};
    PyObject* kwnames = out != nullptr ? S.kw_out : nullptr;
    if (S.extobj_var != nullptr) {
        PyObject* cur = nullptr;
        if (PyContextVar_Get(S.extobj_var, nullptr, &cur) < 0) return nullptr;
        Ref cur_ref(cur);
        // A null `cur` means that no state is set in this context. It identifies nothing, so the
        // derived state is then rebuilt on each call. Otherwise identity suffices, because
        // cached_cur holds a reference and its address cannot be reused by another state.
        if (cur == nullptr || cur != S.cached_cur) {
            Ref empty(PyTuple_New(0));
            if (!empty) return nullptr;
            // Starts from the state now in force and changes just the divide setting, so the
            // caller's handling of overflow, underflow and invalid operations carries over.
            PyObject* derived = PyObject_Call(S.make_extobj, empty.get(), S.divide_ignore_kw);
            if (derived == nullptr) return nullptr;
            Py_XSETREF(S.cached_derived, derived);
            Py_XSETREF(S.cached_cur, Py_XNewRef(cur));
        }
        PyObject* token = PyContextVar_Set(S.extobj_var, S.cached_derived);
        if (token == nullptr) return nullptr;
        PyObject* result = PyObject_Vectorcall(fn, args, 2, kwnames);
        // The error is set aside before the reset, which should not run with an exception pending
        // and could replace it.
        PyObject* err = result == nullptr ? take_error() : nullptr;
        int rc = PyContextVar_Reset(S.extobj_var, token);
        Py_DECREF(token);
        // A failed reset outranks the outcome of the call: the result and the earlier error are
        // both dropped, and the caller sees the reset's error.
        if (rc < 0) {
            Py_XDECREF(result);
            Py_XDECREF(err);
            return nullptr;
        }
        restore_error(err);
        return result;
    }
    // numpy without the context variable: go through errstate itself.
    Ref empty(PyTuple_New(0));
    if (!empty) return nullptr;
    Ref ctx(PyObject_Call(S.errstate, empty.get(), S.divide_ignore_kw));
    if (!ctx) return nullptr;
    Ref entered(PyObject_CallMethod(ctx.get(), "__enter__", nullptr));
    if (!entered) return nullptr;
    PyObject* result = PyObject_Vectorcall(fn, args, 2, kwnames);
    PyObject* err = result == nullptr ? take_error() : nullptr;
    // `__exit__` gets three None values even after a failed call. The saved error comes back
    // through restore_error, so the failure still reaches the caller.
    Ref exited(PyObject_CallMethod(ctx.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
    if (!exited) {
        Py_XDECREF(result);
        Py_XDECREF(err);
        return nullptr;
    }
    restore_error(err);
    return result;
}

// ---------------------------------------------------------------- division rule

bool long_fits_int64(PyObject* v, long long* out) {
    // The conversion returns -1 both for the value -1 and for a failure, so the pending error
    // decides. A value out of range sets `overflow` instead: 2**63 gives false with `*out`
    // untouched, while 2**63 - 1 fits.
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (x == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (overflow != 0) return false;
    *out = x;
    return true;
}

// float(value), or 0.0 when the value is too large for a float.
PyObject* float_or_zero(PyObject* value) {
    PyObject* f = PyNumber_Float(value);
    if (f != nullptr) return f;
    // An int beyond the float range, such as 10**400, is treated like an infinite quotient and
    // becomes 0.0. Other conversion errors stay set.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
    PyErr_Clear();
    return Py_NewRef(S.zero);
}

// Integer quotients that numpy cannot represent (operands beyond 64 bits, or
// the one quotient that overflows them) are taken with the host's exact
// integer arithmetic and handed back as the nearest float.
PyObject* host_integer_division(PyObject* fn, PyObject* left, PyObject* right, bool* handled) {
    *handled = false;
    // Null with `*handled` false means that the pair is left to the caller and no error is set.
    // Null with `*handled` true is an error, so the flag has to be read before the pointer.
    if (!PyLong_Check(left) || !PyLong_Check(right)) return nullptr;
    if (fn != S.uf_true_divide && fn != S.uf_floor_divide && fn != S.uf_mod) return nullptr;
    long long l = 0, r = 0;
    bool lf = long_fits_int64(left, &l);
    bool rf = long_fits_int64(right, &r);
    // Pairs that fit go on to numpy, except INT64_MIN // -1, whose quotient 2**63 is one past the
    // largest int64. Host arithmetic gives 9223372036854775808, which is returned as the float
    // 2.0**63.
    if (lf && rf && !(fn == S.uf_floor_divide && l == INT64_MIN && r == -1)) return nullptr;
    *handled = true;
    int nonzero = PyObject_IsTrue(right);
    if (nonzero < 0) return nullptr;
    // Tested before dividing, because the host would raise ZeroDivisionError where this rule
    // answers 0.0.
    if (nonzero == 0) return Py_NewRef(S.zero);
    PyObject* q;
    if (fn == S.uf_true_divide) q = PyNumber_TrueDivide(left, right);
    else if (fn == S.uf_floor_divide) q = PyNumber_FloorDivide(left, right);
    else q = PyNumber_Remainder(left, right);
    if (q == nullptr) {
        // True division raises OverflowError when the quotient exceeds a float, as in 10**400 / 3.
        // Floor division and remainder give exact ints, and float_or_zero deals with the large
        // ones: 10**20 // 3 becomes the float nearest to 33333333333333333333.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
        PyErr_Clear();
        return Py_NewRef(S.zero);
    }
    Ref qr(q);
    return float_or_zero(q);
}

// Sets every non-finite cell of the array `result` to 0.0, in place.
int repair_array(PyObject* result) {
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(result);
    // The shortcuts are for exact arrays. A subclass may redefine indexing, so it takes the
    // general path below.
    if (Py_TYPE(result) == &PyArray_Type) {
        int tn = PyArray_TYPE(arr);
        if (PyTypeNum_ISBOOL(tn) || PyTypeNum_ISINTEGER(tn)) return 0;  // always finite
        // The direct loop steps through the buffer as plain doubles, so it needs contiguous,
        // aligned, writeable memory in native byte order. Strided or swapped arrays and other
        // dtypes go through numpy calls instead.
        if (tn == NPY_DOUBLE && PyArray_ISCARRAY(arr) && PyArray_ISNOTSWAPPED(arr)) {
            double* p = static_cast<double*>(PyArray_DATA(arr));
            npy_intp n = PyArray_SIZE(arr);
            for (npy_intp i = 0; i < n; ++i) {
                if (!std::isfinite(p[i])) p[i] = 0.0;
            }
            return 0;
        }
    }
    // The float64 copy lets isfinite work for dtypes it would reject, object arrays for example.
    // The mask is then applied to `result` itself, whose dtype stays. A cell that cannot become a
    // float makes astype fail, and that error is passed on.
    Ref copy(PyObject_CallMethodOneArg(result, S.s_astype, reinterpret_cast<PyObject*>(&PyFloat_Type)));
    if (!copy) return -1;
    Ref finite(PyObject_CallOneArg(S.uf_isfinite, copy.get()));
    if (!finite) return -1;
    Ref mask(PyObject_RichCompare(finite.get(), Py_False, Py_EQ));
    if (!mask) return -1;
    return PyObject_SetItem(result, mask.get(), S.zero);
}

// An array that only this walk holds, owns its memory and is a plain
// contiguous float64 or int64 block may receive the next result in place.
// Zero-dimensional arrays never qualify: numpy answers them with a scalar,
// while a result written through `out=` would stay an array.
bool reusable_temporary(PyObject* v) {
    // A count of one means that the caller's Ref is the only holder. An array read from a dict of
    // variables is also held by that dict, so it counts at least two and the input is not
    // overwritten.
    if (Py_TYPE(v) != &PyArray_Type || Py_REFCNT(v) != 1) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(v);
    // A base means that the memory belongs to another object, whose data would change along with
    // the array.
    if (PyArray_NDIM(a) == 0 || PyArray_BASE(a) != nullptr) return false;
    if (!PyArray_CHKFLAGS(a, NPY_ARRAY_OWNDATA | NPY_ARRAY_WRITEABLE | NPY_ARRAY_ALIGNED | NPY_ARRAY_C_CONTIGUOUS))
        return false;
    if (!PyArray_ISNOTSWAPPED(a)) return false;
    int tn = PyArray_TYPE(a);
    return tn == NPY_DOUBLE || tn == NPY_INT64;
}

// Whether numpy's result of (temporary op other) has the temporary's dtype and shape.
bool same_result_layout(PyObject* tmp, PyObject* other) {
    PyArrayObject* t = reinterpret_cast<PyArrayObject*>(tmp);
    int tn = PyArray_TYPE(t);
    // The shapes must be equal, not merely broadcastable: a (3,) temporary with a (2, 3) operand
    // gives a (2, 3) result, which the temporary cannot hold. Different dtypes are refused as
    // well, even where numpy would settle on the temporary's own.
    if (Py_TYPE(other) == &PyArray_Type) {
        PyArrayObject* o = reinterpret_cast<PyArrayObject*>(other);
        if (PyArray_TYPE(o) != tn || !PyArray_ISNOTSWAPPED(o)) return false;
        if (PyArray_NDIM(o) != PyArray_NDIM(t)) return false;
        for (int i = 0; i < PyArray_NDIM(t); ++i) {
            if (PyArray_DIM(o, i) != PyArray_DIM(t, i)) return false;
        }
        return true;
    }
    // float64 with a plain float or int stays float64. int64 with a float would become float64, so
    // that pair is refused, and an int operand has to fit 64 bits.
    if (tn == NPY_DOUBLE) return PyFloat_CheckExact(other) || PyLong_CheckExact(other);
    if (tn == NPY_INT64 && PyLong_CheckExact(other)) {
        long long x;
        return long_fits_int64(other, &x);
    }
    return false;
}

// Plain host numbers divided the way numpy's loops do it, without the
// round trip through numpy.  Taken only where numpy would raise no condition
// but the silenced division by zero (the hardware flags tell), so results,
// warnings and errors cannot differ; anything else returns false and numpy
// does the work.
bool scalar_division(PyObject* fn, PyObject* left, PyObject* right, double* out) {
    // Exact types only. A bool is an int and a numpy.float64 is a float by inheritance, and both
    // go on to the later steps instead.
    bool lf = PyFloat_CheckExact(left), rf = PyFloat_CheckExact(right);
    bool li = !lf && PyLong_CheckExact(left), ri = !rf && PyLong_CheckExact(right);
    if (!(lf || li) || !(rf || ri)) return false;
    long long l = 0, r = 0;
    if (li && !long_fits_int64(left, &l)) return false;
    if (ri && !long_fits_int64(right, &r)) return false;
    if (fn == S.uf_true_divide) {
        // The volatile variables keep the division between the clearing and the reading of the
        // flags. Otherwise the compiler may compute it earlier or at build time, and the flags
        // would say nothing about it.
        volatile double x = lf ? PyFloat_AS_DOUBLE(left) : static_cast<double>(l);
        volatile double y = rf ? PyFloat_AS_DOUBLE(right) : static_cast<double>(r);
        std::feclearexcept(FE_ALL_EXCEPT);
        volatile double q = x / y;
        // 1.0 / 0.0 sets the divide-by-zero flag alone, so it is answered here as infinity and
        // fix_div_by_zero turns it into 0.0. 0.0 / 0.0 sets the invalid flag and goes to numpy,
        // which warns or raises as the caller's settings ask.
        if (std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW)) return false;
        *out = q;
        return true;
    }
    // Integer floor division and remainder: numpy gives 0 for a zero divisor.
    if (!(li && ri) || (l == INT64_MIN && r == -1)) return false;
    if (fn == S.uf_floor_divide) {
        if (r == 0) {
            *out = 0.0;
            return true;
        }
        long long q = l / r;
        // C++ truncates toward zero while numpy floors, so an inexact quotient of operands with
        // opposite signs is lowered by one: 7 / -2 truncates to -3 and becomes -4.
        if (l % r != 0 && ((l < 0) != (r < 0))) --q;
        *out = static_cast<double>(q);
        return true;
    }
    if (fn == S.uf_mod) {
        if (r == 0) {
            *out = 0.0;
            return true;
        }
        long long m = l % r;
        // The remainder takes the sign of the divisor: -7 % 3 is -1 in C++ and becomes 2, which
        // agrees with the floored quotient -3.
        if (m != 0 && ((m < 0) != (r < 0))) m += r;
        *out = static_cast<double>(m);
        return true;
    }
    return false;
}

// Tries the cheapest route first: plain Python numbers in C++, then integers beyond 64 bits in
// host arithmetic, then a numpy call with division by zero silenced. An array comes back as an
// array with its non-finite cells set to 0.0, a scalar as a Python float, so 6 // 4 gives 1.0 and
// not 1.
PyObject* fix_div_by_zero(PyObject* fn, PyObject* left, PyObject* right) {
    double quick;
    if (scalar_division(fn, left, right, &quick)) return PyFloat_FromDouble(std::isfinite(quick) ? quick : 0.0);
    bool handled = false;
    PyObject* mended = host_integer_division(fn, left, right, &handled);
    if (handled) return mended;

    // A temporary operand of the result's dtype and shape receives the quotient.
    PyObject* out = nullptr;
    if (fn == S.uf_true_divide || fn == S.uf_floor_divide || fn == S.uf_mod) {
        // True division yields floats, so an int64 temporary can serve floor division or remainder
        // but not a true quotient: [1, 2] / 2 needs a cell for 0.5.
        auto fits = [fn](PyObject* t, PyObject* o) {
            if (!reusable_temporary(t) || !same_result_layout(t, o)) return false;
            return fn != S.uf_true_divide || PyArray_TYPE(reinterpret_cast<PyArrayObject*>(t)) == NPY_DOUBLE;
        };
        // With `out` set numpy returns that same operand with a new reference, so the array lives
        // on when the caller's Ref drops its own.
        if (fits(left, right)) out = left;
        else if (fits(right, left)) out = right;
    }
    Ref result(call_divide_ignored(fn, left, right, out));
    if (!result) return nullptr;
    PyObject* r = result.get();
    if (PyArray_Check(r)) {
        if (repair_array(r) < 0) return nullptr;
        return result.release();
    }
    // Python ints and floats need no further numpy call. numpy.float64 derives from float and is
    // caught by the second test, where PyNumber_Float turns it into a plain float.
    if (PyLong_Check(r)) return float_or_zero(r);
    if (PyFloat_Check(r)) {
        if (std::isfinite(PyFloat_AS_DOUBLE(r))) return PyNumber_Float(r);
        return Py_NewRef(S.zero);
    }
    // Other numpy scalars, such as int64 or float32, are not Python floats and are tested through
    // isfinite.
    Ref finite(PyObject_CallOneArg(S.uf_isfinite, r));
    if (!finite) return nullptr;
    int t = PyObject_IsTrue(finite.get());
    if (t < 0) return nullptr;
    if (t) return PyNumber_Float(r);
    return Py_NewRef(S.zero);
}

// ---------------------------------------------------------------- arithmetic

// left OP right with the host's operator; `left` and `right` are owned by the caller.
PyObject* arithmetic(int kind, Ref& left, Ref& right) {
    // Any kind other than K_ADD and K_SUB counts as multiplication, here and in the switch below,
    // so callers pass just the three arithmetic kinds.
    PyObject* uf = kind == K_ADD ? S.uf_add : kind == K_SUB ? S.uf_subtract : S.uf_multiply;
    PyObject* tmp = nullptr;
    // The left operand is preferred and the right one is the fallback. In (a + b) * 2 over float64
    // arrays the sum exists only in `left`, so the product is written into its memory. In a + b
    // with both arrays held by the variables neither qualifies, and the host's operator allocates
    // a new array.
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

// Reuses a temporary as `arithmetic` does, passing it as the operand and as `out`. With one
// positional operand the second slot is the keyword value. Other values go through the host's
// unary minus.
PyObject* negate(Ref& value) {
    PyObject* v = value.get();
    if (reusable_temporary(v)) {
        PyObject* args[2] = {v, v};
        return PyObject_Vectorcall(S.uf_negative, args, 1, S.kw_out);
    }
    return PyNumber_Negative(v);
}

// ---------------------------------------------------------------- operator functions

PyObject* membership(PyObject* left, PyObject* right, bool negated) {
    // An array on the right is turned into a set, so its items must be hashable: a two-dimensional
    // array yields rows, and PySet_New fails with TypeError. `pool` keeps the set alive while
    // `right` borrows it.
    Ref pool;
    if (PyArray_Check(right)) {
        pool = Ref(PySet_New(right));
        if (!pool) return nullptr;
        right = pool.get();
    }
    if (PyArray_Check(left)) {
        // An array on the left gives one answer per item: [1, 5] against the values 1 and 2 gives
        // [True, False], or [False, True] when negated.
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
        // PyIter_Next returns null both at the end and on failure, so the pending error tells the
        // two apart.
        if (PyErr_Occurred()) return nullptr;
        return PyObject_CallOneArg(S.np_array, answers.get());
    }
    int found = PySequence_Contains(right, left);
    if (found < 0) return nullptr;
    return Py_NewRef((found != 0) != negated ? Py_True : Py_False);
}

// With an array on either side the result is elementwise and boolean. Otherwise one of the
// operands is returned, as Python's own operators do: 0 or 5 gives 5, 2 and 0 gives 0. Both
// operands have been evaluated before the call, so nothing is skipped by short circuit.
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

// An array is negated cell by cell, since the truth of an array with several cells is ambiguous
// and PyObject_IsTrue would fail on it.
PyObject* negation(PyObject* value) {
    if (PyArray_Check(value)) return PyObject_CallOneArg(S.uf_logical_not, value);
    int t = PyObject_IsTrue(value);
    if (t < 0) return nullptr;
    return Py_NewRef(t ? Py_False : Py_True);
}

// The interpreter module's global `name` as a name lookup in its code finds
// it, or the host's NameError. Held: the call it is read for may rebind it.
Ref module_global(PyObject* name) {
    // The dict lends the value and the Ref takes a reference of its own. On a miss the result is a
    // null Ref with NameError set; an error from the lookup itself is left as it is.
    PyObject* value = PyDict_GetItemWithError(S.module_globals, name);
    if (value == nullptr && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return Ref::borrow(value);
}

PyObject* call_op_function(int op, PyObject* a, PyObject* b) {
    // The node methods call the module-level function by name, so a replaced
    // one is honoured.
    Ref fn = module_global(S.op_names[op]);
    if (!fn) return nullptr;
    // While the global is still the function seen at registration, its work is done here without a
    // Python call. A replacement gets the operands as positional arguments, just one for
    // OP_ATOM_NOT, where `b` is null.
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

// ---------------------------------------------------------------- literals

PyObject* number_from_text(PyObject* text) {
    // Decides between int and float as `text.isdigit()` would; the ASCII loop finds the answer
    // without a method call. 42 becomes an int, 4.2 and 1e3 become floats, and an empty text,
    // which has no digits, ends in the ValueError of the float parser.
    bool digits;
    if (PyUnicode_Check(text) && PyUnicode_IS_ASCII(text)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(text);
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(text);
        digits = n > 0;
        for (Py_ssize_t i = 0; i < n && digits; ++i) digits = s[i] >= '0' && s[i] <= '9';
    } else {
        // Non-ASCII text can hold digits too, so the method itself is asked. The value need not be
        // a str here, merely something with an `isdigit`.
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

// Behaves as `name[1:-1]` and does not check that the outer characters are quotes. A text of two
// characters or fewer gives an empty one, as the slice would. Anything but a str is sliced through
// its own subscript.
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

// ---------------------------------------------------------------- calls

// The text the host uses to name a callable in its call errors: its
// qualified name with the module in front (unless built in) and "()".
PyObject* callable_text(PyObject* fn) {
    // A callable without `__qualname__`, such as a functools.partial object, is named by its str.
    // Only AttributeError counts as a missing name; other errors are passed on.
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
    // A function f of module m is named m.f(), while the builtin len is just len(). A module that
    // is missing or None is left out as well.
    if (module != nullptr && module != Py_None) {
        Ref builtins(PyUnicode_FromString("builtins"));
        if (!builtins) return nullptr;
        int other = PyObject_RichCompareBool(module, builtins.get(), Py_NE);
        if (other < 0) return nullptr;
        if (other) return PyUnicode_FromFormat("%S.%S()", module, qualname);
    }
    return PyUnicode_FromFormat("%S()", qualname);
}

// fn(*args), with the host's own refusal of arguments that cannot be spread.
PyObject* spread_call(PyObject* fn, PyObject* args) {
    // arguments_list and lark's default rule yield a fresh list, whose items are passed on
    // directly without building a tuple. The caller's Ref keeps the list alive during the call.
    if (PyList_CheckExact(args)) {
        return PyObject_Vectorcall(fn, reinterpret_cast<PyListObject*>(args)->ob_item,
                                   static_cast<size_t>(PyList_GET_SIZE(args)), nullptr);
    }
    // Checked ahead of PySequence_Tuple, whose own TypeError would not name the function.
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

// ---------------------------------------------------------------- mode detection

// The type's version tag, which changes whenever one of its attributes (or
// a base's) does; 0 when it has none that may be trusted.
unsigned int version_tag(PyTypeObject* type) {
#ifdef Py_TPFLAGS_VALID_VERSION_TAG
    // Without this flag the tag is out of date and must not be compared.
    if ((type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) == 0) return 0;
#endif
    return type->tp_version_tag;
}

// True when each name in S.check_names resolves on `type` to the object Eval had at registration,
// or is missing in both places, so a subclass that only adds other attributes passes. When
// `*error` is 1 the Python error stays set and the return value means nothing.
bool type_is_pristine(PyTypeObject* type, int* error) {
    *error = 0;
    unsigned int tag = version_tag(type);
    if (tag != 0) {
        for (const auto& v : S.verdicts) {
            if (v.type == type && v.tag == tag) return v.fast;
        }
    }
    bool fast = true;
    Py_ssize_t n = PyTuple_GET_SIZE(S.check_names);
    for (Py_ssize_t i = 0; i < n && fast; ++i) {
        PyObject* name = PyTuple_GET_ITEM(S.check_names, i);
        // Looked up through the type, so an override inherited from a class between `type` and
        // Eval is found too.
        PyObject* attr = PyObject_GetAttr(reinterpret_cast<PyObject*>(type), name);
        PyObject* orig = PyDict_GetItem(S.originals, name);  // borrowed, no error
        if (attr == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                *error = 1;
                return false;
            }
            PyErr_Clear();
            // A name that Eval also lacked does not count against the type; one that Eval had and
            // this type has lost does.
            fast = orig == nullptr;
        } else {
            fast = attr == orig;
            Py_DECREF(attr);
        }
    }
    // Read again after the loop, because the attribute lookups can make the host assign a tag to a
    // type that had none.
    tag = version_tag(type);
    if (tag != 0) {
        // Clearing bounds the list at 32 entries. The lost verdicts are just worked out again.
        if (S.verdicts.size() >= 32) S.verdicts.clear();
        S.verdicts.push_back({type, tag, fast});
    }
    return fast;
}

// The instance's own attributes must not shadow a method.
bool instance_is_plain(PyObject* self, int* error) {
    *error = 0;
    // Without an instance dict there is nowhere to store a shadowing attribute.
    if (Py_TYPE(self)->tp_dictoffset == 0) return true;
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (dict == nullptr) {
        // A dict that cannot be read selects the faithful mode and is no error for the caller.
        PyErr_Clear();
        return false;
    }
    Ref d(dict);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        // originals holds the names Eval had at registration, while kind_map also covers rule
        // names without a method, such as `arguments`. The data attributes `functions` and
        // `variables` are in neither table and do not turn the fast mode off.
        if (PyDict_GetItem(S.originals, key) != nullptr) return false;
        if (PyDict_GetItem(S.kind_map, key) != nullptr) return false;
    }
    return true;
}

// ---------------------------------------------------------------- node kinds

// The operation behind each operator kind, shared by both walks.
int comparison_op(int kind) {
    // Any kind not listed counts as K_GT, so callers filter the kinds first. op_function below
    // treats K_LOGICAL_AND the same way, and division_ufunc K_MOD.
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

PyObject* division_ufunc(int kind) {
    return kind == K_DIV ? S.uf_true_divide : kind == K_FLOOR_DIV ? S.uf_floor_divide : S.uf_mod;
}

// `step()` one level deeper into a formula. The walk's own bound keeps the
// C stack safe even under a raised host recursion limit.
template <typename Step>
PyObject* one_level_deeper(int& depth, Step step) {
    // Two limits apply: this count per walk, and the host's recursion counter, which raises
    // RecursionError by itself. The count goes back down after a failure too, as `step` reports
    // one by returning null.
    if (depth >= kMaxNativeDepth) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while evaluating a formula");
        return nullptr;
    }
    if (Py_EnterRecursiveCall(" while evaluating a formula")) return nullptr;
    ++depth;
    PyObject* r = step();
    --depth;
    Py_LeaveRecursiveCall();
    return r;
}

// ---------------------------------------------------------------- the walk

struct Walker {
    PyObject* self;  // borrowed; null until needed when the walk was started without an instance
    // Set only by ensure_self; keeps alive the instance that `self` then points to.
    Ref owned_self;
    bool fast = false;
    int depth = 0;
    // Filled on first use by get_functions and get_variables, or in advance by py_evaluate. Once
    // set they serve the rest of the walk, so an attribute rebound on the instance meanwhile is
    // not seen by it.
    Ref functions;
    Ref variables;

    explicit Walker(PyObject* s) : self(s) {}

    // A walk started without an evaluator instance makes one on demand (only
    // node kinds without a native operation need it).
    PyObject* ensure_self() {
        if (self == nullptr) {
            // Relies on `variables` having been set by py_evaluate, which starts its Walker
            // without an instance. A failed construction leaves `self` null with the error set.
            owned_self = Ref(PyObject_CallOneArg(reinterpret_cast<PyObject*>(S.eval_type), variables.get()));
            self = owned_self.get();
        }
        return self;
    }

    // Has to run before the first visit of a Walker that has an instance, because `fast` starts as
    // false. py_evaluate skips it: it has no `self` to examine and checks the class on its own.
    int init() {
        if (S.eval_type == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "the evaluator is not registered");
            return -1;
        }
        int err = 0;
        // An object that is no Eval is accepted too, but walked in the faithful mode through its
        // own attributes.
        fast = PyObject_TypeCheck(self, S.eval_type) && type_is_pristine(Py_TYPE(self), &err);
        if (err) return -1;
        if (fast) {
            fast = instance_is_plain(self, &err);
            if (err) return -1;
        }
        return 0;
    }

    PyObject* get_variables() {
        // Reads `self`, so with a null `self` the field must be filled already; the same goes for
        // get_functions. On failure the Ref stays empty and null is returned with the error set.
        if (!variables) variables = Ref(PyObject_GetAttr(self, S.s_variables));
        return variables.get();
    }
    PyObject* get_functions() {
        if (!functions) functions = Ref(PyObject_GetAttr(self, S.s_functions));
        return functions.get();
    }

    // self.visit(node)
    PyObject* visit(PyObject* node);
    // evaluates `node` with the operation of `kind`
    PyObject* eval_kind(int kind, PyObject* node);

    PyObject* visit_guarded(PyObject* node) {
        return one_level_deeper(depth, [&] { return visit(node); });
    }

    // ------------------------------------------------------------ helpers
    PyObject* unary_value(PyObject* node) {
        // An override of `_unary_op_visit` has to be called by name. The fast mode goes straight
        // to first_child_value, which is also what py_unary_op_visit runs.
        if (!fast) return PyObject_CallMethodOneArg(self, S.s_unary, node);
        return first_child_value(node);
    }

    PyObject* first_child_value(PyObject* node) {
        Ref children(PyObject_GetAttr(node, S.s_children));
        if (!children) return nullptr;
        Ref first(child_at(children.get(), 0));
        if (!first) return nullptr;
        return visit_guarded(first.get());
    }

    // (left, right) values of a two-operand node.
    int binary_values(PyObject* node, Ref& left, Ref& right) {
        if (!fast) {
            Ref pair(PyObject_CallMethodOneArg(self, S.s_binary, node));
            if (!pair) return -1;
            Ref values[2];
            if (!unpack(pair.get(), values)) return -1;
            left = std::move(values[0]);
            right = std::move(values[1]);
            return 0;
        }
        return visit_pair(node, left, right);
    }

    int visit_pair(PyObject* node, Ref& left, Ref& right) {
        Ref children(PyObject_GetAttr(node, S.s_children));
        if (!children) return -1;
        Ref nodes[2];
        if (!unpack(children.get(), nodes)) return -1;
        // Left before right, and the right operand is not evaluated once the left has failed, so
        // the first error in reading order is the one reported.
        left = Ref(visit_guarded(nodes[0].get()));
        if (!left) return -1;
        right = Ref(visit_guarded(nodes[1].get()));
        if (!right) return -1;
        return 0;
    }

    // Reads `node.children[0].value`. The child is a token and not a subtree, so it is not
    // visited.
    PyObject* token_text(PyObject* node) {
        Ref children(PyObject_GetAttr(node, S.s_children));
        if (!children) return nullptr;
        Ref tok(child_at(children.get(), 0));
        if (!tok) return nullptr;
        return PyObject_GetAttr(tok.get(), S.s_value);
    }

    PyObject* lookup_variable(PyObject* name) {
        if (!fast) return PyObject_CallMethodOneArg(self, S.s_cpp_var, name);
        PyObject* vars = get_variables();
        if (vars == nullptr) return nullptr;
        return guarded_lookup(vars, name, "Variable not found: '%S'");
    }

    PyObject* unquote(PyObject* text) {
        if (!fast) return PyObject_CallMethodOneArg(self, S.s_str, text);
        return strip_quotes(text);
    }

    PyObject* to_number(PyObject* text) {
        if (!fast) return PyObject_CallMethodOneArg(self, S.s_number, text);
        return number_from_text(text);
    }

    PyObject* divide(PyObject* fn, PyObject* left, PyObject* right) {
        if (!fast) {
            // The first argument is the receiver of the method, so the count of 4 includes `self`.
            PyObject* args[4] = {self, fn, left, right};
            return PyObject_VectorcallMethod(S.s_fix, args, 4, nullptr);
        }
        return fix_div_by_zero(fn, left, right);
    }

    // The values of every child, in order. lark's default rule
    // (`only_trees_visited`) hands anything but a tree back as it is.
    PyObject* children_values(PyObject* node, bool only_trees_visited) {
        Ref children(PyObject_GetAttr(node, S.s_children));
        if (!children) return nullptr;
        Ref seq(iterated(children.get()));
        if (!seq) return nullptr;
        Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
        // The slots start out null and are filled in order. When a child fails, the Ref frees the
        // partial list, which may still hold nulls.
        Ref out(PyList_New(n));
        if (!out) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref child = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
            PyObject* v;
            if (only_trees_visited && !is_tree(child.get())) {
                v = Py_NewRef(child.get());
            } else {
                v = visit_guarded(child.get());
                if (v == nullptr) return nullptr;
            }
            PyList_SET_ITEM(out.get(), i, v);
        }
        return out.release();
    }
};

// Node kinds seen recently, by object identity.  Each slot keeps its kind
// text alive, so an address in the table can never belong to another object.
struct KindSlot {
    PyObject* data = nullptr;
    int kind = -1;
};
KindSlot g_kind_slots[64];

int kind_of(PyObject* data) {
    // Objects are aligned, so the low four address bits say little; the next six choose one of 64
    // slots. Two texts that share a slot evict each other, which costs a new lookup but gives no
    // wrong kind.
    KindSlot& slot = g_kind_slots[(reinterpret_cast<uintptr_t>(data) >> 4) & 63];
    if (slot.data == data) return slot.kind;
    // Data that is no text gives -1, as an unknown name does, and no error is left set. The caller
    // decides what that means.
    if (!PyUnicode_Check(data)) return -1;
    // Attribute lookup reads the characters, whatever a text subclass says of
    // its own equality.
    Ref text(PyUnicode_FromObject(data));
    if (!text) {
        PyErr_Clear();
        return -1;
    }
    int kind = -1;
    PyObject* k = PyDict_GetItemWithError(S.kind_map, text.get());
    if (k == nullptr) {
        if (PyErr_Occurred()) PyErr_Clear();
    } else {
        kind = static_cast<int>(PyLong_AsLong(k));
    }
    // Unknown names are not stored, so they cannot push known kinds out of the table.
    if (kind < 0) return kind;
    Py_XSETREF(slot.data, Py_NewRef(data));
    slot.kind = kind;
    return kind;
}

PyObject* Walker::visit(PyObject* node) {
    // In the faithful mode even the dispatch belongs to the Python `visit`, so the node's kind is
    // not read here.
    if (!fast) return PyObject_CallMethodOneArg(self, S.s_visit, node);
    Ref data(PyObject_GetAttr(node, S.s_data));
    if (!data) return nullptr;
    int kind = kind_of(data.get());
    // A node whose rule name is outside the table is left to the evaluator's Python `visit`. A
    // walk begun by py_evaluate has no instance yet, so one is made first.
    if (kind < 0) {
        if (ensure_self() == nullptr) return nullptr;
        return PyObject_CallMethodOneArg(self, S.s_visit, node);
    }
    return eval_kind(kind, node);
}

// The cases get their operands through helpers such as binary_values and unary_value, which choose
// between the Python methods and the native path, and then apply the operation. Runner::step
// repeats these cases for compiled nodes, so a change of behaviour here has to be made there too.
PyObject* Walker::eval_kind(int kind, PyObject* node) {
    switch (kind) {
        case K_NULL: return Py_NewRef(Py_None);
        case K_TRUE: return Py_NewRef(Py_True);
        case K_FALSE: return Py_NewRef(Py_False);
        case K_NUMBER: {
            Ref text(token_text(node));
            if (!text) return nullptr;
            return to_number(text.get());
        }
        case K_STRING: {
            Ref text(token_text(node));
            if (!text) return nullptr;
            return unquote(text.get());
        }
        case K_CPP_VAR: {
            Ref text(token_text(node));
            if (!text) return nullptr;
            return lookup_variable(text.get());
        }
        case K_STR_VAR: {
            Ref text(token_text(node));
            if (!text) return nullptr;
            Ref name(unquote(text.get()));
            if (!name) return nullptr;
            return lookup_variable(name.get());
        }
        case K_ADD:
        case K_SUB:
        case K_MUL: {
            // In the fast mode these Refs are the only holders of an intermediate array, which is
            // what lets `arithmetic` see a reference count of one and reuse its memory.
            Ref l, r;
            if (binary_values(node, l, r) < 0) return nullptr;
            return arithmetic(kind, l, r);
        }
        case K_DIV:
        case K_FLOOR_DIV:
        case K_MOD: {
            Ref l, r;
            if (binary_values(node, l, r) < 0) return nullptr;
            return divide(division_ufunc(kind), l.get(), r.get());
        }
        case K_EQ:
        case K_NE:
        case K_LE:
        case K_LT:
        case K_GE:
        case K_GT: {
            Ref l, r;
            if (binary_values(node, l, r) < 0) return nullptr;
            return PyObject_RichCompare(l.get(), r.get(), comparison_op(kind));
        }
        case K_WITHIN_IN:
        case K_WITHIN_NOT_IN:
        case K_LOGICAL_OR:
        case K_LOGICAL_AND: {
            Ref l, r;
            // Both sides are evaluated before the operator is applied, so an error in the right
            // operand of `or` surfaces even when the left one is true.
            if (binary_values(node, l, r) < 0) return nullptr;
            return call_op_function(op_function(kind), l.get(), r.get());
        }
        case K_ATOM_NOT: {
            Ref v(unary_value(node));
            if (!v) return nullptr;
            return call_op_function(OP_ATOM_NOT, v.get(), nullptr);
        }
        case K_ATOM_NEG: {
            Ref v(unary_value(node));
            if (!v) return nullptr;
            return negate(v);
        }
        case K_ATOM_POS: {
            Ref v(unary_value(node));
            if (!v) return nullptr;
            return PyNumber_Positive(v.get());
        }
        case K_CONDITIONAL: {
            Ref children(PyObject_GetAttr(node, S.s_children));
            if (!children) return nullptr;
            Ref nodes[3];  // the true branch, the condition, the false branch
            if (!unpack(children.get(), nodes)) return nullptr;
            // The condition sits in the middle, as in `a if c else b`, and is evaluated first.
            // Only the chosen branch is visited, so an error in the other one does not arise.
            Ref cond_val(visit_guarded(nodes[1].get()));
            if (!cond_val) return nullptr;
            int t = PyObject_IsTrue(cond_val.get());
            if (t < 0) return nullptr;
            return visit_guarded(nodes[t ? 0 : 2].get());
        }
        case K_ARGUMENTS_LIST:
            return children_values(node, false);
        case K_ARRAY: {
            Ref cells(first_child_value(node));
            if (!cells) return nullptr;
            return PyObject_CallOneArg(S.np_array, cells.get());
        }
        case K_FUNCTION: {
            Ref children(PyObject_GetAttr(node, S.s_children));
            if (!children) return nullptr;
            Ref name_tok(child_at(children.get(), 0));
            if (!name_tok) return nullptr;
            Ref name(PyObject_GetAttr(name_tok.get(), S.s_value));
            if (!name) return nullptr;
            PyObject* table = get_functions();
            if (table == nullptr) return nullptr;
            // The function is looked up before its arguments are evaluated, so an unknown name is
            // reported ahead of an error inside them.
            Ref fn(guarded_lookup(table, name.get(), "Function not found: '%S'"));
            if (!fn) return nullptr;
            Ref args_node(child_at(children.get(), 1));
            if (!args_node) return nullptr;
            Ref args(visit_guarded(args_node.get()));
            if (!args) return nullptr;
            return spread_call(fn.get(), args.get());
        }
        case K_ARGUMENTS:
            // No method of that name: lark's default rule.
            return children_values(node, true);
        default:
            PyErr_SetString(PyExc_SystemError, "unknown node kind");
            return nullptr;
    }
}

// ---------------------------------------------------------------- parsed formulas

// A parse tree handed out by the parse cache is shared and never changed, so
// what the walk reads from it (kinds, token texts, literal values) is read
// once per tree and kept beside it.  Nodes with anything unusual (another
// child count, a kind without a native operation, a literal that does not
// convert) stay `K_GENERIC` and are walked as they are, so their errors arise
// exactly where the plain walk raises them.
constexpr int K_GENERIC = K_COUNT;
// Bounds the recursion of the compiler itself, which does not go through one_level_deeper. A
// deeper tree gets no Program and is walked directly.
constexpr int kMaxCompileDepth = 800;

struct CNode {
    int kind;
    // The children of a node are `count` consecutive entries of kids from here on, each an index
    // into nodes. Indexes stay right when the vectors grow, where pointers would not.
    int first;  // index of the first child in Program::kids
    int count;  // number of compiled children
    PyObject* value;  // owned: literal value, input or function name, or the node itself (generic)
};

struct Program {
    PyObject* root = nullptr;  // owned: keeps the identity valid
    // nodes[0] is the root. For 1 + 2 * 3 the nodes are add, 1, mul, 2, 3 and kids is [3, 4, 1,
    // 2]: mul writes its run first, then add follows with first = 2.
    std::vector<CNode> nodes;
    std::vector<int> kids;

    // Also frees a half-built program, since a node's value is owned from the moment the node is
    // pushed.
    ~Program() {
        for (auto& n : nodes) Py_XDECREF(n.value);
        Py_XDECREF(root);
    }
};

constexpr size_t kProgramSlots = 64;
// Shared so that a walk keeps its program even when a nested evaluation
// (from inside a library function) evicts it.
// Never destroyed: the table outlives the interpreter at process exit.
std::shared_ptr<Program>* const g_programs = new std::shared_ptr<Program>[kProgramSlots];
// Next slot to overwrite. The slots are refilled in a ring, so the program stored longest ago goes
// first.
size_t g_program_next = 0;

class Compiler {
public:
    explicit Compiler(Program& p) : p_(p) {}

    // Index of the compiled node, or -1 when the tree is too deep to keep.
    int compile(PyObject* node, int depth) {
        if (depth > kMaxCompileDepth) return -1;
        Ref data(PyObject_GetAttr(node, S.s_data));
        Ref children = data ? Ref(PyObject_GetAttr(node, S.s_children)) : Ref();
        // A failed read is cleared, because compiling must leave no error behind. The generic node
        // makes the walk read the same attributes again and raise at its own time.
        if (!data || !children || !PyList_CheckExact(children.get())) {
            PyErr_Clear();
            return generic(node);
        }
        int kind = kind_of(data.get());
        PyObject* list = children.get();
        Py_ssize_t n = PyList_GET_SIZE(list);
        switch (kind) {
            case K_NULL:
            case K_TRUE:
            case K_FALSE:
                return leaf(kind, nullptr);
            case K_NUMBER:
            case K_STRING:
            case K_CPP_VAR:
            case K_STR_VAR: {
                if (n < 1) return generic(node);
                Ref text(PyObject_GetAttr(PyList_GET_ITEM(list, 0), S.s_value));
                // Only a str is converted ahead of time, since its text cannot change. Other
                // objects are left to the walk.
                if (!text || !PyUnicode_Check(text.get())) {
                    PyErr_Clear();
                    return generic(node);
                }
                Ref value;
                // The conversion is done once and reused by later runs of the same tree: 12 is
                // kept as an int, a quoted string without its first and last character. It repeats
                // what Walker does in the fast mode, the only one in which programs run.
                if (kind == K_NUMBER) value = Ref(number_from_text(text.get()));
                else if (kind == K_CPP_VAR) value = std::move(text);
                else value = Ref(strip_quotes(text.get()));
                if (!value) {
                    PyErr_Clear();
                    return generic(node);
                }
                return leaf(kind, value.release());
            }
            case K_FUNCTION: {
                if (n < 2) return generic(node);
                Ref name(PyObject_GetAttr(PyList_GET_ITEM(list, 0), S.s_value));
                if (!name) {
                    PyErr_Clear();
                    return generic(node);
                }
                // Child 0 is the name and becomes the node's value; child 1, the arguments, is the
                // single compiled child. Further children are ignored, as in eval_kind.
                return with_children(kind, name.release(), list, 1, 2, depth);
            }
            case K_ATOM_NOT:
            case K_ATOM_NEG:
            case K_ATOM_POS:
            case K_ARRAY:
                if (n < 1) return generic(node);
                return with_children(kind, nullptr, list, 0, 1, depth);
            case K_CONDITIONAL:
                if (n != 3) return generic(node);
                return with_children(kind, nullptr, list, 0, 3, depth);
            case K_ARGUMENTS_LIST:
                return with_children(kind, nullptr, list, 0, n, depth);
            case K_ARGUMENTS:
                for (Py_ssize_t i = 0; i < n; ++i) {
                    // lark's default rule passes tokens through unvisited, which a compiled child
                    // cannot express, so a single non-tree sends the whole node to the plain walk.
                    if (!is_tree(PyList_GET_ITEM(list, i))) return generic(node);
                }
                return with_children(kind, nullptr, list, 0, n, depth);
            case -1:
                return generic(node);
            default:  // two operands
                // The plain walk unpacks exactly two children. Staying generic leaves a wrong
                // count to be reported when the node is evaluated, which does not happen if it
                // lies in a branch that is not chosen.
                if (n != 2) return generic(node);
                return with_children(kind, nullptr, list, 0, 2, depth);
        }
    }

private:
    int leaf(int kind, PyObject* value) {
        // Takes over the reference in `value`. The zeros for first and count stand until
        // with_children fills them in.
        p_.nodes.push_back({kind, 0, 0, value});
        return static_cast<int>(p_.nodes.size()) - 1;
    }
    int generic(PyObject* node) { return leaf(K_GENERIC, Py_NewRef(node)); }

    int with_children(int kind, PyObject* value, PyObject* list, Py_ssize_t from, Py_ssize_t to, int depth) {
        // The parent is pushed before its children, so the root gets index 0, which program_for
        // checks and py_evaluate starts from.
        int self = leaf(kind, value);
        std::vector<int> ids;
        ids.reserve(static_cast<size_t>(to - from));
        for (Py_ssize_t i = from; i < to; ++i) {
            int id = compile(PyList_GET_ITEM(list, i), depth + 1);
            // One branch that is too deep refuses the whole tree. The nodes pushed so far are
            // freed with the Program.
            if (id < 0) return -1;
            ids.push_back(id);
        }
        // Written by index once the children are done: pushing them may have moved `nodes`, so a
        // reference taken earlier could dangle. The ids are collected first because the children
        // append runs of their own to `kids`, which would split this one.
        p_.nodes[self].first = static_cast<int>(p_.kids.size());
        p_.nodes[self].count = static_cast<int>(ids.size());
        p_.kids.insert(p_.kids.end(), ids.begin(), ids.end());
        return self;
    }

    Program& p_;
};

// The compiled form of `root`, or null when it cannot be kept (too deep).
std::shared_ptr<Program> program_for(PyObject* root) {
    for (size_t i = 0; i < kProgramSlots; ++i) {
        // The identity of the tree is the key. A program holds a reference to its root, so a
        // stored address cannot come to name another tree.
        if (g_programs[i] && g_programs[i]->root == root) return g_programs[i];
    }
    auto p = std::make_shared<Program>();
    p->root = Py_NewRef(root);
    Compiler c(*p);
    // 0 is the index of the root and -1 means too deep. Nothing is stored in that case, so such a
    // tree is tried again at each evaluation.
    if (c.compile(root, 0) != 0) return nullptr;
    g_programs[g_program_next] = p;
    g_program_next = (g_program_next + 1) % kProgramSlots;
    return p;
}

struct Runner {
    // Runs a compiled program with the Walker's depth count, functions and variables. It does not
    // look at `fast`, so it may be used only when no method is overridden, which py_evaluate
    // checks beforehand. Both objects have to outlive the Runner.
    Walker& w;
    const Program& p;

    PyObject* run(int id) {
        return one_level_deeper(w.depth, [&] { return step(id); });
    }

    int kid(const CNode& n, int i) const { return p.kids[static_cast<size_t>(n.first + i)]; }

    int pair(const CNode& n, Ref& left, Ref& right) {
        // As in Walker::visit_pair, a failure on the left leaves the right operand unevaluated.
        // The caller may use the values only when 0 is returned.
        left = Ref(run(kid(n, 0)));
        if (!left) return -1;
        right = Ref(run(kid(n, 1)));
        return right ? 0 : -1;
    }

    PyObject* list_of(const CNode& n) {
        Ref out(PyList_New(n.count));
        if (!out) return nullptr;
        for (int i = 0; i < n.count; ++i) {
            PyObject* v = run(kid(n, i));
            if (v == nullptr) return nullptr;
            PyList_SET_ITEM(out.get(), i, v);
        }
        return out.release();
    }

    PyObject* step(int id) {
        // Refers into a vector that no longer grows once the program is compiled. py_evaluate
        // holds the program for the whole run, even if a nested evaluation takes over its cache
        // slot.
        const CNode& n = p.nodes[static_cast<size_t>(id)];
        switch (n.kind) {
            case K_NULL: return Py_NewRef(Py_None);
            case K_TRUE: return Py_NewRef(Py_True);
            case K_FALSE: return Py_NewRef(Py_False);
            case K_NUMBER:
            // The stored object itself is handed out at each run. Ints, floats and texts are
            // immutable, so no later operation can alter the literal.
            case K_STRING: return Py_NewRef(n.value);
            case K_CPP_VAR:
            case K_STR_VAR: {
                // The name was fixed at compile time but its value is looked up at each run, so
                // one program serves different variables.
                PyObject* vars = w.get_variables();
                if (vars == nullptr) return nullptr;
                return guarded_lookup(vars, n.value, "Variable not found: '%S'");
            }
            case K_ADD:
            case K_SUB:
            case K_MUL: {
                Ref l, r;
                if (pair(n, l, r) < 0) return nullptr;
                return arithmetic(n.kind, l, r);
            }
            case K_DIV:
            case K_FLOOR_DIV:
            case K_MOD: {
                Ref l, r;
                if (pair(n, l, r) < 0) return nullptr;
                return fix_div_by_zero(division_ufunc(n.kind), l.get(), r.get());
            }
            case K_EQ:
            case K_NE:
            case K_LE:
            case K_LT:
            case K_GE:
            case K_GT: {
                Ref l, r;
                if (pair(n, l, r) < 0) return nullptr;
                return PyObject_RichCompare(l.get(), r.get(), comparison_op(n.kind));
            }
            case K_WITHIN_IN:
            case K_WITHIN_NOT_IN:
            case K_LOGICAL_OR:
            case K_LOGICAL_AND: {
                Ref l, r;
                if (pair(n, l, r) < 0) return nullptr;
                return call_op_function(op_function(n.kind), l.get(), r.get());
            }
            case K_ATOM_NOT: {
                Ref v(run(kid(n, 0)));
                if (!v) return nullptr;
                return call_op_function(OP_ATOM_NOT, v.get(), nullptr);
            }
            case K_ATOM_NEG: {
                Ref v(run(kid(n, 0)));
                if (!v) return nullptr;
                return negate(v);
            }
            case K_ATOM_POS: {
                Ref v(run(kid(n, 0)));
                if (!v) return nullptr;
                return PyNumber_Positive(v.get());
            }
            case K_CONDITIONAL: {
                Ref cond(run(kid(n, 1)));
                if (!cond) return nullptr;
                int t = PyObject_IsTrue(cond.get());
                if (t < 0) return nullptr;
                // Kids keep the order of the tree: 0 is the true branch, 1 the condition, 2 the
                // false branch.
                return run(kid(n, t ? 0 : 2));
            }
            case K_ARGUMENTS_LIST:
            case K_ARGUMENTS:
                // Both kinds give a list of all children's values here, because the compiler left
                // an `arguments` node with tokens generic.
                return list_of(n);
            case K_ARRAY: {
                Ref cells(run(kid(n, 0)));
                if (!cells) return nullptr;
                return PyObject_CallOneArg(S.np_array, cells.get());
            }
            case K_FUNCTION: {
                PyObject* table = w.get_functions();
                if (table == nullptr) return nullptr;
                Ref fn(guarded_lookup(table, n.value, "Function not found: '%S'"));
                if (!fn) return nullptr;
                Ref args(run(kid(n, 0)));
                if (!args) return nullptr;
                return spread_call(fn.get(), args.get());
            }
            default:
                // A generic node goes back to the plain walk, which visits its subtrees
                // uncompiled. `run` has counted this level already, so visit is called without its
                // guard.
                return w.visit(n.value);
        }
    }
};

// ---------------------------------------------------------------- entry points

// eval_node(self, tree, kind): the operation `kind` of Eval applied to `tree`.
PyObject* py_node(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_node", 3, nargs)) return nullptr;
    int kind = kind_of(args[2]);
    // `arguments` is a known kind, but Eval has no method for it to forward from, so it is refused
    // like an unknown one.
    if (kind < 0 || kind == K_ARGUMENTS) {
        PyErr_SetString(PyExc_ValueError, "unknown node kind");
        return nullptr;
    }
    // A new Walker per call: the mode, the depth and the looked-up fields are worked out afresh,
    // and nothing carries over from an enclosing walk.
    Walker w(args[0]);
    if (w.init() < 0) return nullptr;
    if (Py_EnterRecursiveCall(" while evaluating a formula")) return nullptr;
    // Goes to eval_kind and not to visit. In the faithful mode visit would call the Python `visit`
    // on the same node again, and an Eval method that forwards here would not come to an end.
    PyObject* r = w.eval_kind(kind, args[1]);
    Py_LeaveRecursiveCall();
    return r;
}

PyObject* py_unary_op_visit(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_unary_op_visit", 2, nargs)) return nullptr;
    Walker w(args[0]);
    if (w.init() < 0) return nullptr;
    // Not unary_value, which in the faithful mode calls `_unary_op_visit`, the method that
    // forwards to this entry. The same reason makes py_binary_op_visit use visit_pair.
    return w.first_child_value(args[1]);
}

PyObject* py_binary_op_visit(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_binary_op_visit", 2, nargs)) return nullptr;
    Walker w(args[0]);
    if (w.init() < 0) return nullptr;
    Ref l, r;
    if (w.visit_pair(args[1], l, r) < 0) return nullptr;
    return PyTuple_Pack(2, l.get(), r.get());
}

PyObject* py_cpp_var(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_cpp_var", 2, nargs)) return nullptr;
    // Needs just the `variables` attribute, so neither a Walker nor a registered class is
    // required.
    Ref vars(PyObject_GetAttr(args[0], S.s_variables));
    if (!vars) return nullptr;
    return guarded_lookup(vars.get(), args[1], "Variable not found: '%S'");
}

PyObject* py_strip_quotes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_strip_quotes", 1, nargs)) return nullptr;
    return strip_quotes(args[0]);
}

PyObject* py_to_number(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_to_number", 1, nargs)) return nullptr;
    return number_from_text(args[0]);
}

PyObject* py_fix_div_by_zero(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_fix_div_by_zero", 3, nargs)) return nullptr;
    return fix_div_by_zero(args[0], args[1], args[2]);
}

// This and the next four entries expose the operator functions directly. They do not consult the
// module's globals, so a replacement function can call them without being led back to itself.
PyObject* py_within_in(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_within_in", 2, nargs)) return nullptr;
    return membership(args[0], args[1], false);
}

PyObject* py_within_not_in(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_within_not_in", 2, nargs)) return nullptr;
    return membership(args[0], args[1], true);
}

PyObject* py_logical_or(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_logical_or", 2, nargs)) return nullptr;
    return logical(args[0], args[1], false);
}

PyObject* py_logical_and(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_logical_and", 2, nargs)) return nullptr;
    return logical(args[0], args[1], true);
}

PyObject* py_atom_not(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_atom_not", 1, nargs)) return nullptr;
    return negation(args[0]);
}

// eval_expression(expr_str, variables): Eval(variables).visit(parse_expression(expr_str)).
// While Eval is as defined, the evaluator's two fields are all the walk
// needs, so no instance is made unless a node asks for one.
PyObject* py_evaluate(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_expression", 2, nargs)) return nullptr;
    if (S.eval_type == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the evaluator is not registered");
        return nullptr;
    }
    Ref parse = module_global(S.s_parse_expression);
    if (!parse) return nullptr;
    // Parsing comes first, so a formula that does not parse is reported before the class or the
    // function table is touched.
    Ref tree(PyObject_CallOneArg(parse.get(), args[0]));
    if (!tree) return nullptr;
    Ref cls = module_global(S.s_Eval);
    if (!cls) return nullptr;
    int err = 0;
    // Both tests are needed: the global `Eval` may have been rebound to another class, or the
    // registered class may have had a method replaced.
    bool pristine = cls.get() == reinterpret_cast<PyObject*>(S.eval_type) && type_is_pristine(S.eval_type, &err);
    if (err) return nullptr;
    if (!pristine) {
        Ref ev(PyObject_CallOneArg(cls.get(), args[1]));
        if (!ev) return nullptr;
        return PyObject_CallMethodOneArg(ev.get(), S.s_visit, tree.get());
    }
    Ref get = module_global(S.s_get_functions);
    if (!get) return nullptr;
    // Without an instance, functions and variables must both be filled in before the walk, because
    // get_functions and get_variables would otherwise read them from the null `self`. Setting
    // `fast` takes the place of init().
    Walker w(nullptr);
    w.fast = true;
    w.functions = Ref(PyObject_CallNoArgs(get.get()));
    if (!w.functions) return nullptr;
    w.variables = Ref::borrow(args[1]);
    std::shared_ptr<Program> prog = program_for(tree.get());
    if (!prog) {
        // A null program without an error means a tree too deep to compile, which is walked
        // directly.
        if (PyErr_Occurred()) return nullptr;
        return w.visit_guarded(tree.get());
    }
    Runner r{w, *prog};
    return r.run(0);
}

// eval_register(Eval, module_globals): remembers the class and its methods as
// defined, and the module's operator functions, for the fast mode.
PyObject* py_register(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!expect_arguments("eval_register", 2, nargs)) return nullptr;
    if (!PyType_Check(args[0]) || !PyDict_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "register(type, dict)");
        return nullptr;
    }
    // The new values are gathered in locals and moved into S at the end, so a failure on the way
    // leaves an earlier registration as it was.
    Ref names(PyList_New(0));
    if (!names) return nullptr;
    for (int k = 0; k < K_COUNT; ++k) {
        Ref s(PyUnicode_InternFromString(kKindNames[k]));
        if (!s || PyList_Append(names.get(), s.get()) < 0) return nullptr;
    }
    for (const char* h : kHelperNames) {
        Ref s(PyUnicode_InternFromString(h));
        if (!s || PyList_Append(names.get(), s.get()) < 0) return nullptr;
    }
    Ref originals(PyDict_New());
    if (!originals) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(names.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* name = PyList_GET_ITEM(names.get(), i);
        PyObject* attr = PyObject_GetAttr(args[0], name);
        if (attr == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
            // A missing attribute is left out of `originals` but stays in the list of names, so
            // type_is_pristine notices if it turns up later.
            continue;
        }
        int rc = PyDict_SetItem(originals.get(), name, attr);
        Py_DECREF(attr);
        if (rc < 0) return nullptr;
    }
    PyObject* ops[OP_COUNT];
    for (int i = 0; i < OP_COUNT; ++i) {
        // Borrowed from the globals dict, which the caller's argument keeps alive. References are
        // taken when the values are stored below.
        ops[i] = PyDict_GetItemString(args[1], kOpNames[i]);
        if (ops[i] == nullptr) {
            PyErr_Format(PyExc_ValueError, "module defines no '%s'", kOpNames[i]);
            return nullptr;
        }
    }
    Ref check(PyList_AsTuple(names.get()));
    if (!check) return nullptr;
    Py_XSETREF(S.check_names, check.release());
    Py_XSETREF(S.originals, originals.release());
    for (int i = 0; i < OP_COUNT; ++i) Py_XSETREF(S.op_originals[i], Py_NewRef(ops[i]));
    Py_XSETREF(S.module_globals, Py_NewRef(args[1]));
    PyTypeObject* old = S.eval_type;
    // The new class is in place before the old one is released, since the release may run code
    // that reads eval_type.
    S.eval_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(args[0]));
    Py_XDECREF(reinterpret_cast<PyObject*>(old));
    // The old verdicts were judged against the previous originals.
    S.verdicts.clear();
    Py_RETURN_NONE;
}

// The entries take a plain argument array with its length, so each function checks the count
// itself through expect_arguments. The null entry ends the table.
PyMethodDef kMethods[] = {
    {"eval_node", fastcall::slot(py_node), METH_FASTCALL,
     "eval_node(evaluator, tree, kind): the evaluator's operation `kind` applied to `tree`."},
    {"eval_unary_op_visit", fastcall::slot(py_unary_op_visit), METH_FASTCALL,
     "eval_unary_op_visit(evaluator, tree): the value of the first child."},
    {"eval_binary_op_visit", fastcall::slot(py_binary_op_visit), METH_FASTCALL,
     "eval_binary_op_visit(evaluator, tree): the values of the two children."},
    {"eval_cpp_var", fastcall::slot(py_cpp_var), METH_FASTCALL, "eval_cpp_var(evaluator, name): the named input."},
    {"eval_strip_quotes", fastcall::slot(py_strip_quotes), METH_FASTCALL,
     "eval_strip_quotes(text): the text without its first and last character."},
    {"eval_to_number", fastcall::slot(py_to_number), METH_FASTCALL,
     "eval_to_number(text): the integer or float spelled by the text."},
    {"eval_fix_div_by_zero", fastcall::slot(py_fix_div_by_zero), METH_FASTCALL,
     "eval_fix_div_by_zero(div_func, left, right): division with non-finite results as 0.0."},
    {"eval_within_in", fastcall::slot(py_within_in), METH_FASTCALL, "eval_within_in(left, right)"},
    {"eval_within_not_in", fastcall::slot(py_within_not_in), METH_FASTCALL, "eval_within_not_in(left, right)"},
    {"eval_logical_or", fastcall::slot(py_logical_or), METH_FASTCALL, "eval_logical_or(left, right)"},
    {"eval_logical_and", fastcall::slot(py_logical_and), METH_FASTCALL, "eval_logical_and(left, right)"},
    {"eval_atom_not", fastcall::slot(py_atom_not), METH_FASTCALL, "eval_atom_not(value)"},
    {"eval_expression", fastcall::slot(py_evaluate), METH_FASTCALL,
     "eval_expression(expr_str, variables): the value of the formula over the inputs."},
    {"eval_register", fastcall::slot(py_register), METH_FASTCALL, "eval_register(Eval, module_globals)"},
    {nullptr, nullptr, 0, nullptr}};

// Returns a new reference, or null with the import or attribute error set.
PyObject* module_attr(const char* module, const char* name) {
    Ref mod(PyImport_ImportModule(module));
    if (!mod) return nullptr;
    return PyObject_GetAttrString(mod.get(), name);
}

void init_state() {
    // The numpy C API works through a table of function pointers that this call loads, so
    // PyArray_Check and its kin must not be used before it.
    if (_import_array() < 0) throw py::error_already_set();
    // Both lambdas turn a null into a C++ exception that carries the Python error, so the
    // assignments below need no checks of their own.
    auto intern = [](const char* s) {
        PyObject* o = PyUnicode_InternFromString(s);
        if (o == nullptr) throw py::error_already_set();
        return o;
    };
    auto need = [](PyObject* o) {
        if (o == nullptr) throw py::error_already_set();
        return o;
    };
    S.s_data = intern("data");
    S.s_children = intern("children");
    S.s_value = intern("value");
    S.s_visit = intern("visit");
    S.s_functions = intern("functions");
    S.s_variables = intern("variables");
    S.s_unary = intern("_unary_op_visit");
    S.s_binary = intern("_binary_op_visit");
    S.s_cpp_var = intern("_cpp_var");
    S.s_str = intern("_str");
    S.s_number = intern("_number");
    S.s_fix = intern("_fix_div_by_zero");
    S.s_isdigit = intern("isdigit");
    S.s_astype = intern("astype");
    S.s_parse_expression = intern("parse_expression");
    S.s_get_functions = intern("get_functions");
    S.s_Eval = intern("Eval");
    for (int i = 0; i < OP_COUNT; ++i) S.op_names[i] = intern(kOpNames[i]);
    S.kw_out = need(PyTuple_Pack(1, intern("out")));
    S.zero = need(PyFloat_FromDouble(0.0));
    S.kind_map = need(PyDict_New());
    for (int k = 0; k < K_COUNT; ++k) {
        // The number stored is the Kind value itself, which kind_of casts back.
        Ref v(need(PyLong_FromLong(k)));
        if (PyDict_SetItem(S.kind_map, intern(kKindNames[k]), v.get()) < 0) throw py::error_already_set();
    }
    S.np_array = need(module_attr("numpy", "array"));
    S.uf_true_divide = need(module_attr("numpy", "true_divide"));
    S.uf_floor_divide = need(module_attr("numpy", "floor_divide"));
    S.uf_mod = need(module_attr("numpy", "mod"));
    S.uf_logical_and = need(module_attr("numpy", "logical_and"));
    S.uf_logical_or = need(module_attr("numpy", "logical_or"));
    S.uf_logical_not = need(module_attr("numpy", "logical_not"));
    S.uf_isfinite = need(module_attr("numpy", "isfinite"));
    S.uf_add = need(module_attr("numpy", "add"));
    S.uf_subtract = need(module_attr("numpy", "subtract"));
    S.uf_multiply = need(module_attr("numpy", "multiply"));
    S.uf_negative = need(module_attr("numpy", "negative"));
    S.errstate = need(module_attr("numpy", "errstate"));
    S.tree_type = need(module_attr("lark", "Tree"));
    // numpy keeps its error state in a context variable; errstate sets it.
    S.extobj_var = module_attr("numpy._core._ufunc_config", "_extobj_contextvar");
    S.make_extobj = S.extobj_var ? module_attr("numpy._core._ufunc_config", "_make_extobj") : nullptr;
    // These are private names of numpy and need not exist. Both must be there and the variable
    // must be a real ContextVar; otherwise both are dropped and call_divide_ignored uses errstate.
    // The clear removes the error that a failed import left set.
    if (S.extobj_var == nullptr || S.make_extobj == nullptr || !PyContextVar_CheckExact(S.extobj_var)) {
        PyErr_Clear();
        Py_CLEAR(S.extobj_var);
        Py_CLEAR(S.make_extobj);
    }
    S.divide_ignore_kw = need(PyDict_New());
    Ref ignore(need(PyUnicode_FromString("ignore")));
    if (PyDict_SetItemString(S.divide_ignore_kw, "divide", ignore.get()) < 0) throw py::error_already_set();
}

}  // namespace

void init_eval(py::module_& m) {
    // The state has to be ready before the functions become reachable from Python, since they use
    // its interned names and numpy objects without a check.
    init_state();
    if (PyModule_AddFunctions(m.ptr(), kMethods) < 0) throw py::error_already_set();
}
