// The division rule of `/`, `//` and `%`.
//
// Plain Python numbers are divided here the way numpy's loops divide them
// where that provably gives numpy's answer; integers beyond 64 bits take
// Python's exact arithmetic; everything else goes to numpy's function under
// an error state that ignores division by zero, and every quotient that is
// not finite becomes 0.0.

#include "expression_native/operators/division.hpp"
#include "expression_native/operators/operators.hpp"

#include <cfenv>
#include <cmath>
#include <cstdint>

#include "common/capi_checked.hpp"
#include "common/integer_division.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/private_fast.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

using pybind11::object;
using python::restore_error;
using python::take_error;

namespace {

// Calls fn(left, right) with numpy's division-by-zero condition ignored and
// every other setting as the caller has it; the previous state is restored on
// every path, the call's own error set aside meanwhile.
pybind11::object call_divide_ignored(PyObject* fn, PyObject* left, PyObject* right, PyObject* out) {
    State& S = state();
    PyObject* args[3] = {left, right, out};
    PyObject* kwnames = out != nullptr ? S.kw_out.ptr() : nullptr;
    if (private_fast::enabled && S.error_state_var.ptr() != nullptr) {
        // The private fast path: numpy's own context variable, set the way
        // errstate sets it.
        PyObject* cur = nullptr;
        status_or_throw(PyContextVar_Get(S.error_state_var.ptr(), nullptr, &cur));
        pybind11::object cur_ref = python::steal(cur);
        if (cur == nullptr || cur != S.cached_state.ptr()) {
            pybind11::object empty = steal_or_throw(PyTuple_New(0));
            pybind11::object derived =
                steal_or_throw(PyObject_Call(S.make_error_state.ptr(), empty.ptr(), S.divide_ignore_kw.ptr()));
            S.cached_derived = std::move(derived);
            S.cached_state = python::borrow(cur);
        }
        pybind11::object token = steal_or_throw(PyContextVar_Set(S.error_state_var.ptr(), S.cached_derived.ptr()));
        pybind11::object result = python::steal(PyObject_Vectorcall(fn, args, 2, kwnames));
        pybind11::object err = python::steal(result ? nullptr : take_error());
        status_or_throw(PyContextVar_Reset(S.error_state_var.ptr(), token.ptr()));
        restore_error(err.release().ptr());
        return steal_or_throw(result.release().ptr());
    }
    // The public route: numpy.errstate as a context manager.
    pybind11::object empty = steal_or_throw(PyTuple_New(0));
    pybind11::object ctx = steal_or_throw(PyObject_Call(S.errstate.ptr(), empty.ptr(), S.divide_ignore_kw.ptr()));
    const pybind11::handle enter = python::interned<"__enter__">();
    const pybind11::handle exit = python::interned<"__exit__">();
    steal_or_throw(PyObject_CallMethodNoArgs(ctx.ptr(), enter.ptr()));
    pybind11::object result = python::steal(PyObject_Vectorcall(fn, args, 2, kwnames));
    pybind11::object err = python::steal(result ? nullptr : take_error());
    steal_or_throw(PyObject_CallMethodObjArgs(ctx.ptr(), exit.ptr(), Py_None, Py_None, Py_None, nullptr));
    restore_error(err.release().ptr());
    return steal_or_throw(result.release().ptr());
}

}  // namespace

bool long_fits_int64(PyObject* v, long long* out) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (x == -1) {
        // An integer that cannot be read is one that does not fit.
        try {
            throw_if_error();
        } catch (pybind11::error_already_set&) {
            return false;
        }
    }
    if (overflow != 0) return false;
    *out = x;
    return true;
}

namespace {

// float(value), or 0.0 when the value is too large for a float.
pybind11::object float_or_zero(PyObject* value) {
    State& S = state();
    try {
        return steal_or_throw(PyNumber_Float(value));
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_OverflowError)) throw;
        return python::borrow(S.zero.ptr());
    }
}

// Integer quotients that numpy cannot represent (operands beyond 64 bits, or
// the one quotient that overflows them) are taken with the Python's exact
// integer arithmetic and handed back as the nearest float (in `out`, with
// true; false when numpy can take them).
bool python_integer_division(PyObject* fn, PyObject* left, PyObject* right, pybind11::object& out) {
    State& S = state();
    if (!PyLong_Check(left) || !PyLong_Check(right)) return false;
    if (fn != S.uf_true_divide.ptr() && fn != S.uf_floor_divide.ptr() && fn != S.uf_mod.ptr()) return false;
    long long l = 0, r = 0;
    bool lf = long_fits_int64(left, &l);
    bool rf = long_fits_int64(right, &r);
    if (lf && rf && !(fn == S.uf_floor_divide.ptr() && l == INT64_MIN && r == -1)) return false;
    if (!truth(right)) {
        out = python::borrow(S.zero.ptr());
        return true;
    }
    pybind11::object q;
    try {
        if (fn == S.uf_true_divide.ptr())
            q = steal_or_throw(PyNumber_TrueDivide(left, right));
        else if (fn == S.uf_floor_divide.ptr())
            q = steal_or_throw(PyNumber_FloorDivide(left, right));
        else
            q = steal_or_throw(PyNumber_Remainder(left, right));
    } catch (pybind11::error_already_set& e) {
        if (!e.matches(PyExc_OverflowError)) throw;
        out = python::borrow(S.zero.ptr());
        return true;
    }
    out = float_or_zero(q.ptr());
    return true;
}

// Sets every non-finite cell of the array `result` to 0.0, in place.
void repair_array(PyObject* result) {
    State& S = state();
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(result);
    if (Py_TYPE(result) == &PyArray_Type) {
        int tn = PyArray_TYPE(arr);
        if (PyTypeNum_ISBOOL(tn) || PyTypeNum_ISINTEGER(tn)) return;  // always finite
        if (tn == NPY_DOUBLE && plain_array::readable_block(arr) && PyArray_ISWRITEABLE(arr)) {
            double* p = static_cast<double*>(PyArray_DATA(arr));
            npy_intp n = PyArray_SIZE(arr);
            for (npy_intp i = 0; i < n; ++i) {
                if (!std::isfinite(p[i])) p[i] = 0.0;
            }
            return;
        }
    }
    pybind11::object copy =
        steal_or_throw(PyObject_CallMethodOneArg(result, S.s_astype.ptr(), reinterpret_cast<PyObject*>(&PyFloat_Type)));
    pybind11::object finite = steal_or_throw(PyObject_CallOneArg(S.uf_isfinite.ptr(), copy.ptr()));
    pybind11::object mask = steal_or_throw(PyObject_RichCompare(finite.ptr(), Py_False, Py_EQ));
    status_or_throw(PyObject_SetItem(result, mask.ptr(), S.zero.ptr()));
}

// Plain Python numbers divided the way numpy's loops do it, without the
// round trip through numpy.  Taken only where numpy would raise no condition
// but the silenced division by zero (the hardware flags tell), so results,
// warnings and errors cannot differ; anything else returns false and numpy
// does the work.
bool scalar_division(PyObject* fn, PyObject* left, PyObject* right, double* out) {
    State& S = state();
    bool lf = PyFloat_CheckExact(left), rf = PyFloat_CheckExact(right);
    bool li = !lf && PyLong_CheckExact(left), ri = !rf && PyLong_CheckExact(right);
    if (!(lf || li) || !(rf || ri)) return false;
    long long l = 0, r = 0;
    if (li && !long_fits_int64(left, &l)) return false;
    if (ri && !long_fits_int64(right, &r)) return false;
    if (fn == S.uf_true_divide.ptr()) {
        volatile double x = lf ? PyFloat_AS_DOUBLE(left) : static_cast<double>(l);
        volatile double y = rf ? PyFloat_AS_DOUBLE(right) : static_cast<double>(r);
        std::feclearexcept(FE_ALL_EXCEPT);
        volatile double q = x / y;
        if (std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW)) return false;
        *out = q;
        return true;
    }
    // Integer floor division and remainder: numpy gives 0 for a zero divisor.
    if (!(li && ri) || (l == INT64_MIN && r == -1)) return false;
    if (fn == S.uf_floor_divide.ptr()) {
        if (r == 0) {
            *out = 0.0;
            return true;
        }
        *out = static_cast<double>(integers::floor_div(l, r));
        return true;
    }
    if (fn == S.uf_mod.ptr()) {
        if (r == 0) {
            *out = 0.0;
            return true;
        }
        *out = static_cast<double>(integers::floor_mod(l, r));
        return true;
    }
    return false;
}

}  // namespace

// An array that only this walk holds, owns its memory and is a plain
// contiguous float64 or int64 block may receive the next result in place.
// Zero-dimensional arrays never qualify: numpy answers them with a scalar,
// while a result written through `out=` would stay an array.
bool reusable_temporary(PyObject* v) {
    if (Py_TYPE(v) != &PyArray_Type || Py_REFCNT(v) != 1) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(v);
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
    if (Py_TYPE(other) == &PyArray_Type) {
        PyArrayObject* o = reinterpret_cast<PyArrayObject*>(other);
        if (PyArray_TYPE(o) != tn || !PyArray_ISNOTSWAPPED(o)) return false;
        if (PyArray_NDIM(o) != PyArray_NDIM(t)) return false;
        for (int i = 0; i < PyArray_NDIM(t); ++i) {
            if (PyArray_DIM(o, i) != PyArray_DIM(t, i)) return false;
        }
        return true;
    }
    if (tn == NPY_DOUBLE) return PyFloat_CheckExact(other) || PyLong_CheckExact(other);
    if (tn == NPY_INT64 && PyLong_CheckExact(other)) {
        long long x;
        return long_fits_int64(other, &x);
    }
    return false;
}

pybind11::object fix_div_by_zero(PyObject* fn, PyObject* left, PyObject* right) {
    State& S = state();
    double quick;
    if (scalar_division(fn, left, right, &quick)) {
        return steal_or_throw(PyFloat_FromDouble(std::isfinite(quick) ? quick : 0.0));
    }
    pybind11::object mended;
    if (python_integer_division(fn, left, right, mended)) return mended;
    check_broadcast(left, right);

    // A temporary operand of the result's dtype and shape receives the quotient.
    PyObject* out = nullptr;
    if (fn == S.uf_true_divide.ptr() || fn == S.uf_floor_divide.ptr() || fn == S.uf_mod.ptr()) {
        auto fits = [fn, &S](PyObject* t, PyObject* o) {
            if (!reusable_temporary(t) || !same_result_layout(t, o)) return false;
            return fn != S.uf_true_divide.ptr() || PyArray_TYPE(reinterpret_cast<PyArrayObject*>(t)) == NPY_DOUBLE;
        };
        if (fits(left, right))
            out = left;
        else if (fits(right, left))
            out = right;
    }
    pybind11::object result = call_divide_ignored(fn, left, right, out);
    PyObject* r = result.ptr();
    if (PyArray_Check(r)) {
        repair_array(r);
        return result;
    }
    if (PyLong_Check(r)) return float_or_zero(r);
    if (PyFloat_Check(r)) {
        if (std::isfinite(PyFloat_AS_DOUBLE(r))) return steal_or_throw(PyNumber_Float(r));
        return python::borrow(S.zero.ptr());
    }
    pybind11::object finite = steal_or_throw(PyObject_CallOneArg(S.uf_isfinite.ptr(), r));
    if (truth(finite.ptr())) return steal_or_throw(PyNumber_Float(r));
    return python::borrow(S.zero.ptr());
}

}  // namespace zentrim::expression_native
