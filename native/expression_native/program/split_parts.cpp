// `at`, `first` and `last` of a `split` call as one instruction (split_parts.hpp).
#include "expression_native/program/split_parts.hpp"

#include <climits>
#include <cstring>
#include <utility>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/python_ref.hpp"
#include "expression_native/operators/operators.hpp"

namespace py = pybind11;

namespace zentrim::expression_native {
namespace {

// The library's own functions, and the pass that stands for the pair,
// handed over by the text functions' module when it is imported.
struct SplitParts {
    py::object split;
    py::object at;
    py::object first;
    py::object last;
    py::object pass;  // pass(split_args, position): the column of parts, or None to call both
};

zentrim::Bound<SplitParts> g_split_parts("the split part pass is not bound");

bool is_lookup_of(const Instruction& in, const char* name) {
    if (in.op != Op::lookup_function || in.value == nullptr || !PyUnicode_Check(in.value)) return false;
    const char* text = PyUnicode_AsUTF8(in.value);
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::strcmp(text, name) == 0;
}

void bind_split_parts(py::object split, py::object at, py::object first, py::object last, py::object pass) {
    g_split_parts.publish(
        new SplitParts{std::move(split), std::move(at), std::move(first), std::move(last), std::move(pass)});
}

}  // namespace

bool fuse_split_part(std::vector<Instruction>& code, std::size_t lookup) {
    const std::size_t size = code.size();
    if (lookup + 1 >= size || !is_lookup_of(code[lookup + 1], "split")) return false;
    const bool at = is_lookup_of(code[lookup], "at");
    Py_ssize_t position = 0;
    if (is_lookup_of(code[lookup], "last")) position = -1;
    if (!at && position == 0 && !is_lookup_of(code[lookup], "first")) return false;
    // The argument list: split's call alone, or with at's position written as
    // an integer, or as an integer under one minus (the parser reads -1 so).
    if (size < lookup + 4) return false;
    const Instruction& list = code[size - 1];
    if (list.op != Op::build_list || list.arg != (at ? 2 : 1)) return false;
    py::object literal = py::none();
    std::size_t position_code = 0;  // the instructions of at's position
    if (at) {
        const bool negated = code[size - 2].op == Op::unary && code[size - 2].kind == K_ATOM_NEG;
        position_code = negated ? 2 : 1;
        if (size < lookup + 3 + position_code + 1) return false;
        const Instruction& index = code[size - 1 - position_code];
        if (index.op != Op::push || index.value == nullptr || !PyLong_CheckExact(index.value)) return false;
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(index.value, &overflow);
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || (negated && value == LLONG_MIN)) return false;
        position = static_cast<Py_ssize_t>(negated ? -value : value);
        // The position the minus gives when run: the host's negation of an int.
        literal = negated ? steal_or_throw(PyNumber_Negative(index.value)) : python::borrow(index.value);
    }
    const std::size_t call = size - 2 - position_code;
    if (code[call].op != Op::call) return false;
    // Between split's lookup and its call no jump: the span is one expression
    // in operand order, so that call is split's, its function the span's first.
    for (std::size_t i = lookup + 2; i < call; ++i) {
        if (code[i].op == Op::jump || code[i].op == Op::jump_if_false) return false;
    }
    py::object value = py::make_tuple(python::borrow(code[lookup].value), std::move(literal));
    for (std::size_t i = call; i < size; ++i) Py_XDECREF(code[i].value);
    code.resize(call);
    code.push_back({Op::split_part, K_NULL, position, value.release().ptr()});
    return true;
}

py::object run_split_part(const Instruction& in, const py::object& outer, const py::object& split,
                          const py::object& args) {
    PyObject* name = PyTuple_GET_ITEM(in.value, 0);
    PyObject* literal = PyTuple_GET_ITEM(in.value, 1);
    if (const SplitParts* bound = g_split_parts.find(); bound != nullptr && split.ptr() == bound->split.ptr()) {
        const char* text = PyUnicode_AsUTF8(name);
        if (text == nullptr) throw py::error_already_set();
        const py::object& own = std::strcmp(text, "at") == 0      ? bound->at
                                : std::strcmp(text, "first") == 0 ? bound->first
                                                                  : bound->last;
        if (outer.ptr() == own.ptr()) {
            py::object answer = bound->pass(args, in.arg);
            if (!answer.is_none()) return answer;
        }
    }
    py::object parts = spread_call(split.ptr(), args.ptr());
    py::list outer_args;
    outer_args.append(parts);
    if (literal != Py_None) outer_args.append(python::borrow(literal));
    return spread_call(outer.ptr(), outer_args.ptr());
}

void register_split_parts(py::module_& m) {
    m.def("bind_split_parts", &bind_split_parts, py::arg("split"), py::arg("at"), py::arg("first"), py::arg("last"),
          py::arg("split_part"),
          "Hands over the library's split, at, first and last, and split_part(split_args, position), the pass "
          "that stands for at(split(...), position) where it answers.");
}

}  // namespace zentrim::expression_native
