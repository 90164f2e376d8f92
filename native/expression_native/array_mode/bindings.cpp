// The array mode's Python functions: its binding to numpy's error state and
// the settings, and its switch.

#include <pybind11/pybind11.h>

#include <climits>

#include "common/capi_checked.hpp"
#include "common/fastcall.hpp"
#include "common/integer_setting.hpp"
#include "expression_native/array_mode/array_mode.hpp"
#include "expression_native/array_mode/plan.hpp"
#include "expression_native/array_mode/state.hpp"
#include "expression_native/module_parts.hpp"

namespace zentrim::expression_native {

zentrim::Bound<FusedObjects> bound_fused("the array mode is not bound");

int configured_threads(const FusedObjects& f) {
    // A count past any machine's takes every thread there is.
    const long long n = settings::read_integer_setting(f.settings.ptr(), f.n_threads.ptr(), settings::kThreadCount);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

namespace {

void bind_array_mode(PyObject* geterr, PyObject* settings, PyObject* threads_name) {
    if (!PyCallable_Check(geterr) || !PyUnicode_Check(threads_name)) {
        raise_error(PyExc_TypeError, "bind_array_mode(callable, object, str)");
    }
    auto* fresh = new FusedObjects{python::borrow(geterr), python::borrow(settings), python::borrow(threads_name)};
    bound_fused.publish(fresh);  // a reloaded module binds anew; the old objects stay alive
}

// With a flag, turns the array mode on or off; answers whether it is on.
PyObject* py_use(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return python_boundary([&] {
        if (nargs > 1) fastcall::expect_arguments("use_array_mode", 1, nargs);
        if (nargs == 1) array_mode_on = truth(args[0]);
        return python::borrow(array_mode_on ? Py_True : Py_False);
    });
}

// The thread count in the settings, read and checked as the array mode reads
// it: the walk of a replaced evaluator reads it where the program would.
pybind11::object threads() { return steal_or_throw(PyLong_FromLong(configured_threads(bound_fused.get()))); }

pybind11::object passes() { return steal_or_throw(PyLong_FromSize_t(array_mode_passes)); }

pybind11::object tile_passes() { return steal_or_throw(PyLong_FromSize_t(array_mode_tile_passes)); }

// With a name, runs the loops of that build (the tests compare them all);
// answers the build in use and the ones this processor runs.
PyObject* py_build(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return python_boundary([&] {
        if (nargs > 1) fastcall::expect_arguments("array_mode_build", 1, nargs);
        if (nargs == 1) {
            const char* name = PyUnicode_Check(args[0]) ? PyUnicode_AsUTF8(args[0]) : nullptr;
            if (name == nullptr || !array_mode::choose_loop_build(name)) {
                PyErr_Clear();
                raise_format(PyExc_ValueError, "no build of the loops named %R runs here", args[0]);
            }
        }
        const std::vector<const char*> names = array_mode::loop_builds();
        pybind11::object runnable = steal_or_throw(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
        for (std::size_t k = 0; k < names.size(); ++k) {
            PyTuple_SET_ITEM(runnable.ptr(), static_cast<Py_ssize_t>(k),
                             steal_or_throw(PyUnicode_FromString(names[k])).release().ptr());
        }
        return steal_or_throw(Py_BuildValue("(sO)", array_mode::loop_build(), runnable.ptr()));
    });
}

PyMethodDef kMethods[] = {
    fastcall::entry<"bind_array_mode", &bind_array_mode>(
        "bind_array_mode(geterr, settings, threads_name): what the array mode of formulas reads."),
    {"use_array_mode", fastcall::slot(py_use), METH_FASTCALL,
     "use_array_mode([flag]): whether element-wise formulas over numeric arrays run as one pass."},
    fastcall::entry<"array_mode_threads", &threads>(
        "array_mode_threads(): the thread count in the settings; anything but a positive integer raises ValueError."),
    fastcall::entry<"array_mode_passes", &passes>(
        "array_mode_passes(): how many formula parts have run as one pass so far."),
    fastcall::entry<"array_mode_tile_passes", &tile_passes>(
        "array_mode_tile_passes(): how many of those passes ran on the tile path."),
    {"array_mode_build", fastcall::slot(py_build), METH_FASTCALL,
     "array_mode_build([name]): the build of the array mode's loops in use and those runnable here."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void register_array_mode(pybind11::module_& m) { fastcall::add_functions(m, zentrim::expression_native::kMethods); }

}  // namespace zentrim::expression_native
