// From a parse tree to a program, with an explicit stack of pending nodes.

#include <optional>
#include <utility>

#include "common/capi_checked.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/array_mode/array_mode.hpp"
#include "expression_native/operators/operators.hpp"
#include "expression_native/program/program.hpp"
#include "expression_native/program/split_parts.hpp"

namespace zentrim::expression_native {

using pybind11::object;

Program::~Program() {
    for (auto& i : code) Py_XDECREF(i.value);
}

namespace {

// A node being compiled: its children are compiled one at a time, the
// operator's instructions emitted between and after them.
struct Frame {
    pybind11::object children;  // the node's list of children
    Kind kind;
    Py_ssize_t step = 0;
    size_t patch = 0;  // a jump whose target is not known yet
};

class Compiler {
public:
    explicit Compiler(Program& p) : p_(p) {}

    // false: the program cannot cover the tree (Python walks it instead,
    // and meets again any error a node raised here when read).
    bool compile(PyObject* root) {
        try {
            if (!open(root)) return false;
            while (!frames_.empty()) {
                PyObject* child = nullptr;
                if (!advance(frames_.back(), &child)) return false;
                if (child == nullptr) {
                    frames_.pop_back();
                } else if (!open(child)) {
                    return false;
                }
            }
        } catch (pybind11::error_already_set&) {
            return false;
        }
        return true;
    }

private:
    // Emits an instruction, which takes over `value`.
    void emit(Op op, Kind kind = K_NULL, Py_ssize_t arg = 0, pybind11::object value = pybind11::object()) {
        p_.code.push_back({op, kind, arg, value.ptr()});
        value.release();
    }

    // Emits a leaf, or pushes a frame for a node with children.
    bool open(PyObject* node) {
        State& S = state();
        pybind11::object data = steal_or_throw(PyObject_GetAttr(node, S.s_data.ptr()));
        pybind11::object children = steal_or_throw(PyObject_GetAttr(node, S.s_children.ptr()));
        if (!PyList_CheckExact(children.ptr())) return false;
        const std::optional<Kind> known = kind_of(data.ptr());
        if (!known) return false;
        const Kind kind = *known;
        const Py_ssize_t n = PyList_GET_SIZE(children.ptr());
        switch (kind) {
            case K_NULL: emit(Op::push, K_NULL, 0, python::borrow(Py_None)); return true;
            case K_TRUE: emit(Op::push, K_NULL, 0, python::borrow(Py_True)); return true;
            case K_FALSE: emit(Op::push, K_NULL, 0, python::borrow(Py_False)); return true;
            case K_NUMBER:
            case K_STRING:
            case K_CPP_VAR:
            case K_STR_VAR: return literal(kind, children.ptr());
            case K_FUNCTION: {
                if (n < 2) return false;
                pybind11::object name =
                    steal_or_throw(PyObject_GetAttr(PyList_GET_ITEM(children.ptr(), 0), S.s_value.ptr()));
                emit(Op::lookup_function, K_NULL, 0, std::move(name));
                p_.uses_functions = true;
                break;
            }
            case K_ATOM_NOT:
            case K_ATOM_NEG:
            case K_ATOM_POS:
            case K_ARRAY:
                if (n < 1) return false;
                break;
            case K_CONDITIONAL:
                if (n != 3) return false;
                break;
            case K_ARGUMENTS_LIST: break;
            case K_ARGUMENTS:
                for (Py_ssize_t i = 0; i < n; ++i) {
                    if (!python::is_instance(PyList_GET_ITEM(children.ptr(), i), S.tree_type.ptr())) {
                        return false;
                    }
                }
                break;
            case K_ADD:
            case K_SUB:
            case K_MUL:
            case K_DIV:
            case K_FLOOR_DIV:
            case K_MOD:
            case K_LOGICAL_OR:
            case K_LOGICAL_AND:
            case K_EQ:
            case K_NE:
            case K_LE:
            case K_LT:
            case K_GE:
            case K_GT:
            case K_WITHIN_NOT_IN:
            case K_WITHIN_IN:
                if (n != 2) return false;
                break;
        }
        frames_.push_back({std::move(children), kind});
        // A call's frame remembers its lookup, for the split part instruction.
        if (kind == K_FUNCTION) frames_.back().patch = p_.code.size() - 1;
        return true;
    }

    bool literal(Kind kind, PyObject* children) {
        State& S = state();
        if (PyList_GET_SIZE(children) < 1) return false;
        pybind11::object text = steal_or_throw(PyObject_GetAttr(PyList_GET_ITEM(children, 0), S.s_value.ptr()));
        if (!PyUnicode_Check(text.ptr())) return false;
        if (kind == K_CPP_VAR) {
            load_input(std::move(text));
            return true;
        }
        if (kind == K_NUMBER) {
            try {
                emit(Op::push, K_NULL, 0, number_from_text(text.ptr()));
            } catch (pybind11::error_already_set&) {
                // Converted again, and failing, when the program reaches it.
                emit(Op::number, K_NULL, 0, std::move(text));
            }
            return true;
        }
        pybind11::object stripped = strip_quotes(text.ptr());
        if (kind == K_STRING) {
            emit(Op::push, K_NULL, 0, std::move(stripped));
        } else {
            // A name in single quotes is most often a text meant in double ones.
            const bool single = PyUnicode_GET_LENGTH(text.ptr()) > 0 && PyUnicode_READ_CHAR(text.ptr(), 0) == '\'';
            load_input(std::move(stripped), single ? K_STR_VAR : K_NULL);
        }
        return true;
    }

    // An input's name is interned: the caller's keys, mostly interned
    // themselves, then meet it by identity without comparing texts.
    void load_input(pybind11::object name, Kind kind = K_NULL) {
        if (PyUnicode_CheckExact(name.ptr())) name = python::intern_name(std::move(name));
        p_.inputs.push_back(name.ptr());
        emit(Op::load_input, kind, static_cast<Py_ssize_t>(p_.inputs.size() - 1), std::move(name));
    }

    // The next child of `f` to compile into `*child`, or null when `f` is done.
    bool advance(Frame& f, PyObject** child) {
        PyObject* list = f.children.ptr();
        const Py_ssize_t n = PyList_GET_SIZE(list);
        auto item = [&](Py_ssize_t i) -> bool {
            if (i >= n) return false;
            *child = PyList_GET_ITEM(list, i);
            return true;
        };
        const Py_ssize_t step = f.step++;
        switch (f.kind) {
            case K_CONDITIONAL:  // children: the true branch, the test, the false branch
                switch (step) {
                    case 0: return item(1);
                    case 1:
                        f.patch = p_.code.size();
                        emit(Op::jump_if_false);
                        return item(0);
                    case 2:
                        p_.code[f.patch].arg = static_cast<Py_ssize_t>(p_.code.size()) + 1;
                        f.patch = p_.code.size();
                        emit(Op::jump);
                        return item(2);
                    default: p_.code[f.patch].arg = static_cast<Py_ssize_t>(p_.code.size()); return true;
                }
            case K_FUNCTION:
                if (step == 0) return item(1);
                if (!fuse_split_part(p_.code, f.patch)) emit(Op::call);
                return true;
            case K_ATOM_NOT:
            case K_ATOM_NEG:
            case K_ATOM_POS:
                if (step == 0) return item(0);
                emit(Op::unary, f.kind);
                return true;
            case K_ARRAY:
                if (step == 0) return item(0);
                emit(Op::make_array);
                p_.builds_arrays = true;
                return true;
            case K_ARGUMENTS_LIST:
            case K_ARGUMENTS:
                if (step < n) return item(step);
                emit(Op::build_list, K_NULL, n);
                return true;
            case K_ADD:
            case K_SUB:
            case K_MUL:
            case K_DIV:
            case K_FLOOR_DIV:
            case K_MOD:
            case K_LOGICAL_OR:
            case K_LOGICAL_AND:
            case K_EQ:
            case K_NE:
            case K_LE:
            case K_LT:
            case K_GE:
            case K_GT:
            case K_WITHIN_NOT_IN:
            case K_WITHIN_IN:
                if (step < 2) return item(step);
                emit(Op::binary, f.kind);
                return true;
            case K_NUMBER:
            case K_CPP_VAR:
            case K_STR_VAR:
            case K_STRING:
            case K_NULL:
            case K_TRUE:
            case K_FALSE: break;  // leaves: emitted when opened, never framed
        }
        unexpected_kind(f.kind);
    }

    Program& p_;
    std::vector<Frame> frames_;
};

constexpr size_t kProgramSlots = 64;
// Shared so that a run keeps its program even when a nested evaluation
// (from inside a library function) evicts it. Never destroyed: the table
// outlives the interpreter at process exit.
std::shared_ptr<Program>* const g_programs = new std::shared_ptr<Program>[kProgramSlots];
size_t g_program_next = 0;

}  // namespace

std::shared_ptr<Program> program_for(PyObject* root) {
    // A formula evaluated again and again is found at once.
    static size_t last_found = 0;
    if (g_programs[last_found] && g_programs[last_found]->root.ptr() == root) return g_programs[last_found];
    for (size_t i = 0; i < kProgramSlots; ++i) {
        if (g_programs[i] && g_programs[i]->root.ptr() == root) {
            last_found = i;
            return g_programs[i];
        }
    }
    auto p = std::make_shared<Program>();
    p->root = python::borrow(root);
    Compiler c(*p);
    if (!c.compile(root)) {
        for (auto& i : p->code) Py_CLEAR(i.value);
        p->code.clear();
        p->inputs.clear();
        p->needs_python = true;
    } else {
        p->fused = find_fused_segments(p->code);
    }
    g_programs[g_program_next] = p;
    g_program_next = (g_program_next + 1) % kProgramSlots;
    return p;
}

}  // namespace zentrim::expression_native
