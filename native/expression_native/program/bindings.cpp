// The evaluator's Python functions (METH_FASTCALL, called on every solve)
// and its binding to the objects the Python side hands over.

#include <pybind11/pybind11.h>

#include <memory>

#define ZENTRIM_NUMPY_IMPORT_ARRAY
#include "common/numpy_api_table.hpp"
#include "common/private_fast.hpp"
#include "common/capi_checked.hpp"
#include "expression_native/operators/division.hpp"
#include "expression_native/program/evaluation.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/held_bound.hpp"
#include "expression_native/program/state.hpp"
#include "common/fastcall.hpp"
#include "expression_native/module_parts.hpp"
#include "expression_native/operators/operators.hpp"
#include "expression_native/program/program.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/guard.hpp"

namespace py = pybind11;

namespace zentrim::expression_native {

using pybind11::object;
using python::attribute_or_none;
using python::bound_item;

namespace {

// The operators `*` and `+` as the interpreter's methods call them: a
// repetition or text concatenation past the limit refused first.
object multiply(PyObject* left, PyObject* right) {
    check_repetition(left, right);
    check_broadcast(left, right);
    return steal_or_throw(PyNumber_Multiply(left, right));
}

object add(PyObject* left, PyObject* right) {
    check_concatenation(left, right);
    check_broadcast(left, right);
    return steal_or_throw(PyNumber_Add(left, right));
}

// Nothing, or the limit's refusal of a broadcast past it: for the operators
// the walk applies as Python's own (`-` and the comparisons).
object weigh_broadcast(PyObject* left, PyObject* right) {
    check_broadcast(left, right);
    return python::borrow(Py_None);
}

// Nothing, or the limit's refusal of the list `items` written in a formula,
// made one array: for `Eval.array`.
object weigh_list(PyObject* items) {
    check_list_items(items);
    return python::borrow(Py_None);
}

// The size of the data the running evaluation was given, or None outside
// any evaluation: the size limit's allowance, read where a size has passed
// the bare limit.
object evaluation_given_size() {
    const long long size = given_data_size();
    return size < 0 ? python::borrow(Py_None) : steal_or_throw(PyLong_FromLongLong(size));
}

// Counts `bytes` of host texts a function made against the running
// evaluation's bound (hold_host_bytes); None.
object evaluation_hold(PyObject* bytes) {
    if (!PyLong_Check(bytes)) raise_error(PyExc_TypeError, "evaluation_hold takes a number of bytes");
    const unsigned long long size = PyLong_AsUnsignedLongLong(bytes);
    if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw pybind11::error_already_set();
    hold_host_bytes(size);
    return python::borrow(Py_None);
}

// Whether `value` is an input of the running evaluation, or a view of one;
// None outside any evaluation.
object evaluation_given_part(PyObject* value) {
    const int given = given_part(value);
    if (given < 0) return python::borrow(Py_None);
    return python::borrow(given ? Py_True : Py_False);
}

// Whether the evaluation running on this thread is `walker`'s walk: its
// nested visits need no record of their own.
object walking(PyObject* walker) {
    GivenData* current = current_given_data();
    return python::borrow(current != nullptr && current->walker == walker ? Py_True : Py_False);
}

// `visit(tree)` for the walk of `walker` over `variables`, recorded as the
// data the walk was given and counted against the evaluation's bound: the
// evaluation that made `walker` over the same inputs on this thread (Python's
// walk of a program) is taken over, any other walk (one built and visited by
// hand, another thread's) gets its own record.
object walk_given(PyObject* walker, PyObject* variables, PyObject* visit, PyObject* tree) {
    PyObject* const mapping = variables == Py_None ? nullptr : variables;
    GivenData* current = current_given_data();
    if (current != nullptr && current->walker == nullptr && current->mapping() == mapping) {
        current->walker = walker;
        struct Release {
            GivenData* record;
            ~Release() { record->walker = nullptr; }
        } release{current};
        return steal_or_throw(PyObject_CallOneArg(visit, tree));
    }
    GivenData given(mapping, nullptr);
    given.walker = walker;
    return run_held(given, given.holding, true, [&] { return steal_or_throw(PyObject_CallOneArg(visit, tree)); });
}

object within_in(PyObject* left, PyObject* right) { return membership(left, right, false); }
object within_not_in(PyObject* left, PyObject* right) { return membership(left, right, true); }
object logical_or(PyObject* left, PyObject* right) { return logical(left, right, false); }
object logical_and(PyObject* left, PyObject* right) { return logical(left, right, true); }

// A new state from what the interpreter module hands over, published once
// it is whole.
void bind_evaluator(PyObject* ns, PyObject* roles, PyObject* eval_type, PyObject* watched, PyObject* numpy,
                    PyObject* tree_type, PyObject* settings, PyObject* limit_name, PyObject* texts) {
    if (!PyDict_Check(ns) || !PyDict_Check(roles) || !PyType_Check(eval_type) || !PyTuple_Check(watched) ||
        !PyDict_Check(numpy) || !PyUnicode_Check(limit_name) || !PyDict_Check(texts)) {
        raise_error(PyExc_TypeError, "bind_evaluator(dict, dict, type, tuple, dict, type, object, str, dict)");
    }
    pybind11::object refuse = bound_item(texts, "refuse");
    pybind11::object refuse_held = bound_item(texts, "refuse_held");
    pybind11::object refuse_logged = bound_item(texts, "refuse_logged");
    pybind11::object note_where = bound_item(texts, "where");
    pybind11::object note_single_quoted_name = bound_item(texts, "single_quoted_name");
    pybind11::object note_not = bound_item(texts, "not");
    pybind11::object note_missing_operand = bound_item(texts, "missing_operand");
    if (!PyCallable_Check(refuse.ptr()) || !PyCallable_Check(refuse_held.ptr()) ||
        !PyCallable_Check(refuse_logged.ptr()) || !PyUnicode_Check(note_where.ptr()) ||
        !PyUnicode_Check(note_single_quoted_name.ptr()) || !PyUnicode_Check(note_not.ptr()) ||
        !PyUnicode_Check(note_missing_operand.ptr())) {
        raise_error(PyExc_TypeError, "bind_evaluator's texts: callable refusals and notes of str");
    }
    pybind11::object originals = steal_or_throw(PyDict_New());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(watched); ++i) {
        PyObject* name = PyTuple_GET_ITEM(watched, i);
        pybind11::object attr = attribute_or_none(eval_type, name);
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
        raise_format(PyExc_KeyError, "the namespace holds no '%U'", n_native.ptr());
    }
    pybind11::object native_evaluate_original =
        steal_or_throw(PyObject_GetAttr(native_original, n_native_evaluate.ptr()));
    pybind11::object n_ops[kOpFunctionCount], op_originals[kOpFunctionCount];
    for (int i = 0; i < kOpFunctionCount; ++i) {
        n_ops[i] = bound_item(roles, op_role(static_cast<OpFunction>(i)));
        PyObject* original = PyDict_GetItemWithError(ns, n_ops[i].ptr());
        if (original == nullptr) {
            throw_if_error();
            raise_format(PyExc_KeyError, "the namespace holds no '%U'", n_ops[i].ptr());
        }
        op_originals[i] = python::borrow(original);
    }
    auto fresh = std::make_unique<State>();
    State& S = *fresh;
    make_names(S);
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
    S.n_native = std::move(n_native);
    S.native_original = python::borrow(native_original);
    S.n_native_evaluate = std::move(n_native_evaluate);
    S.native_evaluate_original = std::move(native_evaluate_original);
    for (int i = 0; i < kOpFunctionCount; ++i) {
        S.n_ops[i] = std::move(n_ops[i]);
        S.op_originals[i] = std::move(op_originals[i]);
    }
    S.watched = python::borrow(watched);
    S.originals = std::move(originals);
    S.tree_type = python::borrow(tree_type);
    S.settings = python::borrow(settings);
    S.n_limit = python::borrow(limit_name);
    S.refuse = std::move(refuse);
    S.refuse_held = std::move(refuse_held);
    S.refuse_logged = std::move(refuse_logged);
    S.note_where = std::move(note_where);
    S.note_single_quoted_name = std::move(note_single_quoted_name);
    S.note_not = std::move(note_not);
    S.note_missing_operand = std::move(note_missing_operand);
    S.eval_type = python::borrow(eval_type);
    // The last state is never freed: a call running on it finishes on it.
    bound_state.publish(fresh.release());
}

// With a flag, turns the private fast paths on or off and forgets every
// verdict reached with the other setting; answers whether they are on.
PyObject* py_use_private(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return python_boundary([&] {
        if (nargs > 1) fastcall::expect_arguments("use_private_fast_paths", 1, nargs);
        if (nargs == 1) {
            private_fast::enabled = truth(args[0]);
            if (State* bound = bound_state.find()) bound->pristine_types.clear();
        }
        return python::borrow(private_fast::enabled ? Py_True : Py_False);
    });
}

PyMethodDef kMethods[] = {
    fastcall::entry<"eval_strip_quotes", &strip_quotes>(
        "eval_strip_quotes(text): the text without its first and last character."),
    fastcall::entry<"eval_to_number", &number_from_text>(
        "eval_to_number(text): the integer or float spelled by the text."),
    fastcall::entry<"eval_fix_div_by_zero", &fix_div_by_zero>(
        "eval_fix_div_by_zero(div_func, left, right): division with non-finite results as 0.0."),
    fastcall::entry<"eval_multiply", &multiply>(
        "eval_multiply(left, right): left * right, a repetition past the limit refused."),
    fastcall::entry<"eval_add", &add>(
        "eval_add(left, right): left + right, a text array joined past the limit refused."),
    fastcall::entry<"eval_weigh_broadcast", &weigh_broadcast>(
        "eval_weigh_broadcast(left, right): refuses a broadcast of the two past the limit, before numpy builds it."),
    fastcall::entry<"eval_weigh_list", &weigh_list>(
        "eval_weigh_list(items): refuses the list written in a formula, made one array, past the limit."),
    fastcall::entry<"eval_within_in", &within_in>("eval_within_in(left, right)"),
    fastcall::entry<"eval_within_not_in", &within_not_in>("eval_within_not_in(left, right)"),
    fastcall::entry<"eval_logical_or", &logical_or>("eval_logical_or(left, right)"),
    fastcall::entry<"eval_logical_and", &logical_and>("eval_logical_and(left, right)"),
    fastcall::entry<"eval_atom_not", &negation>("eval_atom_not(value)"),
    fastcall::entry<"eval_expression", &evaluate>(
        "eval_expression(expr_str, variables): the value of the formula over the inputs."),
    fastcall::entry<"evaluation_given_size", &evaluation_given_size>(
        "evaluation_given_size(): characters and cells the running evaluation was given, or None outside one."),
    fastcall::entry<"evaluation_hold", &evaluation_hold>(
        "evaluation_hold(bytes): counts bytes of host texts a function made against the running evaluation's "
        "bound, refused past it; nothing outside one."),
    fastcall::entry<"evaluation_given_part", &evaluation_given_part>(
        "evaluation_given_part(value): whether value is (a view of) an input of the running evaluation, or None "
        "outside one."),
    fastcall::entry<"walking", &walking>(
        "walking(walker): whether the evaluation running on this thread is walker's walk."),
    fastcall::entry<"walk_given", &walk_given>(
        "walk_given(walker, variables, visit, tree): visit(tree), variables recorded as the data the walk was "
        "given."),
    fastcall::entry<"forget_parsed_texts", &forget_parsed_texts>(
        "forget_parsed_texts(): drops the trees of recent texts remembered beside the parse cache."),
    fastcall::entry<"bind_evaluator", &bind_evaluator>(
        "bind_evaluator(namespace, roles, Eval, watched, numpy, Tree, settings, limit_name, texts)"),
    {"use_private_fast_paths", fastcall::slot(py_use_private), METH_FASTCALL,
     "use_private_fast_paths([flag]): whether private interpreter and numpy fields may be read for speed."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void register_evaluator(py::module_& m) {
    status_or_throw(_import_array());
    fastcall::add_functions(m, zentrim::expression_native::kMethods);
    // The node kinds the program knows, (name, shape) in the order of
    // `Kind`: `interpreter.py` checks its walk against them at import.
    m.attr("node_kinds") = kinds_table();
}

}  // namespace zentrim::expression_native
