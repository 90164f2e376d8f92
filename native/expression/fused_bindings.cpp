// The array mode's Python functions: its binding to numpy's error state and
// the settings, and its switch.

#include <pybind11/pybind11.h>

#include <climits>

#include "common/capi_checked.hpp"
#include "expression/fastcall.hpp"
#include "expression/fused.hpp"
#include "expression/fused_state.hpp"
#include "expression/module_parts.hpp"

namespace zentrim::evaluator {

using python::Ref;

// Every pointer here is null until bind_array_mode has run, so the binding has to come before the
// first call of configured_threads.
FusedState F;

int configured_threads() {
    Ref setting = own_or_throw(PyObject_GetAttr(F.settings, F.n_threads));
    int overflow = 0;
    // A setting that is not an int becomes 0 and so meets the same ValueError as a real 0.
    const long long n = PyLong_Check(setting.get()) ? PyLong_AsLongLongAndOverflow(setting.get(), &overflow) : 0;
    // -1 may be a stored -1, an overflow or a failed conversion; only the last leaves a Python
    // error set, which is thrown as it stands.
    if (n == -1) throw_if_error();
    if (n < 1 || overflow != 0) {
        PyErr_Format(PyExc_ValueError, "settings.%U must be a positive integer, not %R", F.n_threads, setting.get());
        throw pybind11::error_already_set();
    }
    // The cast would wrap a count such as 3000000000, so it is capped at INT_MAX.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

namespace {

// bind_array_mode(geterr, settings, threads_name)
PyObject* py_bind(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return fastcall::guarded<3>("bind_array_mode", nargs, [&] {
        if (!PyCallable_Check(args[0]) || !PyUnicode_Check(args[2])) {
            PyErr_SetString(PyExc_TypeError, "bind_array_mode(callable, object, str)");
            throw pybind11::error_already_set();
        }
        // The arguments are borrowed from the caller, hence the new references; binding again
        // releases the objects held before.
        Py_XSETREF(F.geterr, Py_NewRef(args[0]));
        Py_XSETREF(F.settings, Py_NewRef(args[1]));
        Py_XSETREF(F.n_threads, Py_NewRef(args[2]));
        return Ref::borrow(Py_None);
    });
}

// With a flag, turns the array mode on or off; answers whether it is on.
PyObject* py_use(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return python_boundary([&] {
        if (nargs > 1) fastcall::expect_arguments("use_array_mode", 1, nargs);
        // If the truth test throws, the assignment never happens and the mode keeps its former
        // setting.
        if (nargs == 1) array_mode = truth(args[0]);
        return Ref::borrow(array_mode ? Py_True : Py_False);
    });
}

// Python's function objects keep pointers into this table, so it must have static storage; the
// null entry ends it.
PyMethodDef kMethods[] = {
    {"bind_array_mode", fastcall::slot(py_bind), METH_FASTCALL,
     "bind_array_mode(geterr, settings, threads_name): what the array mode of formulas reads."},
    {"use_array_mode", fastcall::slot(py_use), METH_FASTCALL,
     "use_array_mode([flag]): whether element-wise formulas over numeric arrays run as one pass."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

}  // namespace zentrim::evaluator

namespace zentrim::bindings {

void init_array_mode(pybind11::module_& m) {
    status_or_throw(PyModule_AddFunctions(m.ptr(), zentrim::evaluator::kMethods));
}

}  // namespace zentrim::bindings
