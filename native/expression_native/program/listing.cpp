// Pre-order listing of the subtrees of a parse tree.
//
// The engine lists every node of a formula on each request (to find the
// inputs it names), so this walk is on the hot path. It is iterative: a
// formula nested a hundred thousand levels deep is listed without touching
// the C stack, where lark's recursive visitor gives up with RecursionError.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/owned_stack.hpp"
#include "common/bound.hpp"
#include "common/fastcall.hpp"
#include "expression_native/module_parts.hpp"

namespace py = pybind11;

namespace zentrim::expression_native::listing {

namespace {

// lark's node and token classes, handed over by the interpreter module
// when it is imported, and the attribute name read from every node.
struct TreeApi {
    py::object tree_type;
    py::object token_type;
    py::object children_name;
};

zentrim::Bound<TreeApi> g_tree_api("the node types are not bound");

const TreeApi& tree_api() { return g_tree_api.get(); }

void bind_node_types(py::handle tree_type, py::handle token_type) {
    g_tree_api.publish(
        new TreeApi{python::borrow(tree_type), python::borrow(token_type), python::intern_name("children")});
}

// Owns one strong reference per pending object, so a hand-built tree whose
// lists are changed by Python code during the walk cannot free what is
// still queued. Formulas are short: the stack's own cells, or one
// allocation past them, cover the usual walk.
using PendingStack = zentrim::python::OwnedStack;
constexpr std::size_t kPendingReserve = 64;

bool is_tree(PyObject* obj, PyObject* tree_type) { return python::is_instance(obj, tree_type); }

// Queues the children right to left so that they come off the stack left to
// right. Tokens are the bulk of the leaves and can never be trees, so they
// are dropped here without a type test.
void push_children(PendingStack& pending, PyObject* children, PyObject* token_type) {
    py::object copy;
    if (!PyList_CheckExact(children) && !PyTuple_CheckExact(children)) {
        // Anything else is walked the way Python iterates it (a list
        // subclass may define its own iteration).
        PyObject* items = PySequence_List(children);
        if (items == nullptr) {
            throw py::error_already_set();
        }
        copy = python::steal(items);
        children = items;
    }
    // Nothing in this loop runs Python code, but the size is read again on
    // every step all the same: no index is ever taken on trust.
    for (Py_ssize_t i = PySequence_Fast_GET_SIZE(children); i-- > 0;) {
        if (i >= PySequence_Fast_GET_SIZE(children)) {
            continue;
        }
        PyObject* child = PySequence_Fast_GET_ITEM(children, i);
        if (Py_TYPE(child) == reinterpret_cast<PyTypeObject*>(token_type)) {
            continue;
        }
        pending.push(zentrim::python::borrow(child));
    }
}

py::list list_subtrees(const py::handle& root) {
    const TreeApi& api = tree_api();
    PyObject* tree_type = api.tree_type.ptr();
    PyObject* token_type = api.token_type.ptr();
    PyObject* children_name = api.children_name.ptr();

    if (!is_tree(root.ptr(), tree_type)) {
        raise_error(PyExc_TypeError, std::string("expected a lark Tree, got ") + Py_TYPE(root.ptr())->tp_name);
    }

    py::list nodes;
    PendingStack pending(kPendingReserve);
    pending.push(zentrim::python::borrow(root.ptr()));
    std::size_t visited = 0;
    while (!pending.empty()) {
        py::object node = pending.pop();
        if (!is_tree(node.ptr(), tree_type)) {
            continue;
        }
        if (PyList_Append(nodes.ptr(), node.ptr()) < 0) {
            throw py::error_already_set();
        }
        PyObject* children = PyObject_GetAttr(node.ptr(), children_name);
        if (children == nullptr) {
            throw py::error_already_set();
        }
        py::object children_owner = python::steal(children);
        push_children(pending, children, token_type);

        // Parse trees are finite, but a hand-built tree may hold a cycle:
        // keep such a walk interruptible rather than spinning silently.
        if ((++visited & 0xFFFF) == 0 && PyErr_CheckSignals() < 0) {
            throw py::error_already_set();
        }
    }
    return nodes;
}

}  // namespace

}  // namespace zentrim::expression_native::listing

namespace zentrim::expression_native {

namespace {

PyMethodDef listing_functions[] = {
    fastcall::entry<"bind_node_types", &listing::bind_node_types>(
        "bind_node_types(tree_type, token_type): hands over lark's node and token classes."),
    fastcall::entry<"list_subtrees", &listing::list_subtrees>(
        "list_subtrees(tree): every subtree of `tree` (lark Tree objects, tokens skipped) exactly once, "
        "in pre-order with children left to right, as a new list."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void register_listing(py::module_& m) { fastcall::add_functions(m, listing_functions); }

}  // namespace zentrim::expression_native
