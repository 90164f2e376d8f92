// The evaluator's Python functions (METH_FASTCALL, called on every solve)
// and its binding to the objects the Python side hands over.

#include <pybind11/pybind11.h>

#define ZENTRIM_NUMPY_IMPORT_ARRAY
#include "common/numpy_api_table.hpp"
#include "common/private_fast.hpp"
#include "common/capi_checked.hpp"
#include "expression_native/operators/division.hpp"
#include "expression_native/program/evaluation.hpp"
#include "expression_native/program/state.hpp"
#include "common/fastcall.hpp"
#include "expression_native/module_parts.hpp"
#include "expression_native/operators/operators.hpp"
#include "expression_native/program/program.hpp"
#include "expression_native/program/guard.hpp"

namespace py = pybind11;

namespace zentrim::expression_native {

using fastcall::guarded;
using pybind11::object;
using python::attribute_or_none;
using python::bound_item;

namespace {

PyObject* py_strip_quotes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<1>("eval_strip_quotes", nargs, [&] { return strip_quotes(args[0]); });
}

PyObject* py_to_number(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<1>("eval_to_number", nargs, [&] { return number_from_text(args[0]); });
}

PyObject* py_fix_div_by_zero(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<3>("eval_fix_div_by_zero", nargs, [&] { return fix_div_by_zero(args[0], args[1], args[2]); });
}

PyObject* py_multiply(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<2>("eval_multiply", nargs, [&] {
        check_repetition(args[0], args[1]);
        return steal_or_throw(PyNumber_Multiply(args[0], args[1]));
    });
}

PyObject* py_add(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<2>("eval_add", nargs, [&] {
        check_concatenation(args[0], args[1]);
        return steal_or_throw(PyNumber_Add(args[0], args[1]));
    });
}

PyObject* py_within_in(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<2>("eval_within_in", nargs, [&] { return membership(args[0], args[1], false); });
}

PyObject* py_within_not_in(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<2>("eval_within_not_in", nargs, [&] { return membership(args[0], args[1], true); });
}

PyObject* py_logical_or(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<2>("eval_logical_or", nargs, [&] { return logical(args[0], args[1], false); });
}

PyObject* py_logical_and(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<2>("eval_logical_and", nargs, [&] { return logical(args[0], args[1], true); });
}

PyObject* py_atom_not(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<1>("eval_atom_not", nargs, [&] { return negation(args[0]); });
}

PyObject* py_evaluate(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<2>("eval_expression", nargs, [&] { return evaluate(args[0], args[1]); });
}

// bind_evaluator(namespace, roles, Eval, watched, numpy, Tree, settings, limit_name)
pybind11::object bind(PyObject* const* args) {
    PyObject* ns = args[0];
    PyObject* roles = args[1];
    PyObject* numpy = args[4];
    if (!PyDict_Check(ns) || !PyDict_Check(roles) || !PyType_Check(args[2]) || !PyTuple_Check(args[3]) ||
        !PyDict_Check(numpy) || !PyUnicode_Check(args[7])) {
        PyErr_SetString(PyExc_TypeError, "bind_evaluator(dict, dict, type, tuple, dict, type, object, str)");
        throw py::error_already_set();
    }
    static const char* const op_roles[kOpFunctionCount] = {"within_in", "within_not_in", "logical_or", "logical_and",
                                                           "atom_not"};
    pybind11::object originals = steal_or_throw(PyDict_New());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args[3]); ++i) {
        PyObject* name = PyTuple_GET_ITEM(args[3], i);
        pybind11::object attr = attribute_or_none(args[2], name);
        if (attr) status_or_throw(PyDict_SetItem(originals.ptr(), name, attr.ptr()));
    }
    pybind11::object n_evaluator = bound_item(roles, "evaluator");
    pybind11::object n_parse = bound_item(roles, "parse");
    pybind11::object n_functions = bound_item(roles, "functions");
    pybind11::object n_native = bound_item(roles, "native");
    pybind11::object n_native_evaluate = bound_item(roles, "native_evaluate");
    PyObject* native_original = PyDict_GetItemWithError(ns, n_native.ptr());
    if (native_original == nullptr) {
        throw_if_error();
        PyErr_Format(PyExc_KeyError, "the namespace holds no '%U'", n_native.ptr());
        throw py::error_already_set();
    }
    pybind11::object native_evaluate_original =
        steal_or_throw(PyObject_GetAttr(native_original, n_native_evaluate.ptr()));
    pybind11::object n_ops[kOpFunctionCount], op_originals[kOpFunctionCount];
    for (int i = 0; i < kOpFunctionCount; ++i) {
        n_ops[i] = bound_item(roles, op_roles[i]);
        PyObject* original = PyDict_GetItemWithError(ns, n_ops[i].ptr());
        if (original == nullptr) {
            throw_if_error();
            PyErr_Format(PyExc_KeyError, "the namespace holds no '%U'", n_ops[i].ptr());
            throw py::error_already_set();
        }
        op_originals[i] = python::borrow(original);
    }
    struct NumpyRole {
        pybind11::object* slot;
        const char* key;
    };
    const NumpyRole numpy_roles[] = {{&S.np_array, "array"},
                                     {&S.uf_true_divide, "true_divide"},
                                     {&S.uf_floor_divide, "floor_divide"},
                                     {&S.uf_mod, "mod"},
                                     {&S.uf_logical_and, "logical_and"},
                                     {&S.uf_logical_or, "logical_or"},
                                     {&S.uf_logical_not, "logical_not"},
                                     {&S.uf_isfinite, "isfinite"},
                                     {&S.uf_add, "add"},
                                     {&S.uf_subtract, "subtract"},
                                     {&S.uf_multiply, "multiply"},
                                     {&S.uf_negative, "negative"},
                                     {&S.np_isin, "isin"},
                                     {&S.errstate, "errstate"}};
    for (const auto& role : numpy_roles) {
        *role.slot = bound_item(numpy, role.key);
    }
    // numpy's private error state: a (context variable, maker) pair, or None.
    PyObject* error_state = PyDict_GetItemString(numpy, "error_state");
    S.error_state_var = pybind11::object();
    S.make_error_state = pybind11::object();
    S.cached_state = pybind11::object();
    S.cached_derived = pybind11::object();
    if (error_state != nullptr && PyTuple_Check(error_state) && PyTuple_GET_SIZE(error_state) == 2 &&
        PyContextVar_CheckExact(PyTuple_GET_ITEM(error_state, 0))) {
        S.error_state_var = python::borrow(PyTuple_GET_ITEM(error_state, 0));
        S.make_error_state = python::borrow(PyTuple_GET_ITEM(error_state, 1));
    }
    S.namespace_ = python::borrow(ns);
    S.n_evaluator = std::move(n_evaluator);
    S.n_parse = std::move(n_parse);
    S.n_functions = std::move(n_functions);
    // The originals, whose answers may be remembered while they stand.
    PyObject* parse_original = PyDict_GetItemWithError(ns, S.n_parse.ptr());
    throw_if_error();
    PyObject* functions_original = PyDict_GetItemWithError(ns, S.n_functions.ptr());
    throw_if_error();
    S.parse_original = python::borrow(parse_original);
    S.functions_original = python::borrow(functions_original);
    S.functions_collected = false;
    S.n_native = std::move(n_native);
    S.native_original = python::borrow(native_original);
    S.n_native_evaluate = std::move(n_native_evaluate);
    S.native_evaluate_original = std::move(native_evaluate_original);
    S.entry_namespace_tag = 0;
    S.entry_extension_tag = 0;
    forget_parsed_texts();
    forget_module_attributes();
    for (int i = 0; i < kOpFunctionCount; ++i) {
        S.n_ops[i] = std::move(n_ops[i]);
        S.op_originals[i] = std::move(op_originals[i]);
    }
    S.watched = python::borrow(args[3]);
    S.originals = std::move(originals);
    S.tree_type = python::borrow(args[5]);
    S.settings = python::borrow(args[6]);
    S.n_limit = python::borrow(args[7]);
    S.eval_type = python::borrow(args[2]);
    S.pristine_types.clear();
    return python::borrow(Py_None);
}

PyObject* py_forget_parsed_texts(PyObject*, PyObject* const*, Py_ssize_t nargs) {
    return guarded<0>("forget_parsed_texts", nargs, [&] {
        forget_parsed_texts();
        return python::borrow(Py_None);
    });
}

PyObject* py_bind(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<8>("bind_evaluator", nargs, [&] { return bind(args); });
}

// With a flag, turns the private fast paths on or off and forgets every
// verdict reached with the other setting; answers whether they are on.
PyObject* py_use_private(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return python_boundary([&] {
        if (nargs > 1) fastcall::expect_arguments("use_private_fast_paths", 1, nargs);
        if (nargs == 1) {
            private_fast::enabled = truth(args[0]);
            S.pristine_types.clear();
        }
        return python::borrow(private_fast::enabled ? Py_True : Py_False);
    });
}

PyMethodDef kMethods[] = {
    {"eval_strip_quotes", fastcall::slot(py_strip_quotes), METH_FASTCALL,
     "eval_strip_quotes(text): the text without its first and last character."},
    {"eval_to_number", fastcall::slot(py_to_number), METH_FASTCALL,
     "eval_to_number(text): the integer or float spelled by the text."},
    {"eval_fix_div_by_zero", fastcall::slot(py_fix_div_by_zero), METH_FASTCALL,
     "eval_fix_div_by_zero(div_func, left, right): division with non-finite results as 0.0."},
    {"eval_multiply", fastcall::slot(py_multiply), METH_FASTCALL,
     "eval_multiply(left, right): left * right, a repetition past the limit refused."},
    {"eval_add", fastcall::slot(py_add), METH_FASTCALL,
     "eval_add(left, right): left + right, a text array joined past the limit refused."},
    {"eval_within_in", fastcall::slot(py_within_in), METH_FASTCALL, "eval_within_in(left, right)"},
    {"eval_within_not_in", fastcall::slot(py_within_not_in), METH_FASTCALL, "eval_within_not_in(left, right)"},
    {"eval_logical_or", fastcall::slot(py_logical_or), METH_FASTCALL, "eval_logical_or(left, right)"},
    {"eval_logical_and", fastcall::slot(py_logical_and), METH_FASTCALL, "eval_logical_and(left, right)"},
    {"eval_atom_not", fastcall::slot(py_atom_not), METH_FASTCALL, "eval_atom_not(value)"},
    {"eval_expression", fastcall::slot(py_evaluate), METH_FASTCALL,
     "eval_expression(expr_str, variables): the value of the formula over the inputs."},
    {"forget_parsed_texts", fastcall::slot(py_forget_parsed_texts), METH_FASTCALL,
     "forget_parsed_texts(): drops the trees of recent texts remembered beside the parse cache."},
    {"bind_evaluator", fastcall::slot(py_bind), METH_FASTCALL,
     "bind_evaluator(namespace, roles, Eval, watched, numpy, Tree, settings, limit_name)"},
    {"use_private_fast_paths", fastcall::slot(py_use_private), METH_FASTCALL,
     "use_private_fast_paths([flag]): whether private interpreter and numpy fields may be read for speed."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void register_evaluator(py::module_& m) {
    status_or_throw(_import_array());
    zentrim::expression_native::init_state();
    fastcall::add_functions(m, zentrim::expression_native::kMethods);
}

}  // namespace zentrim::expression_native
