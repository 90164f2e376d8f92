// A parsed formula compiled into a flat program for a value stack.
//
// A parse tree handed out by the parse cache is shared and never changed,
// so what the evaluation reads from it (kinds, token texts, literal values)
// is read once per tree. The program is a list of instructions in
// evaluation order (operands before their operator, a conditional's test
// before a jump over the branch not taken), so neither compiling nor
// running needs a C stack frame per level of nesting: a formula nests as
// deep as memory allows.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"
#include "expression_native/program/state.hpp"

#include <memory>
#include <vector>

namespace zentrim::expression_native {

enum class Op : int {
    push,             // value
    load_input,       // value: the input's name; arg: its slot among `inputs`; kind: K_STR_VAR if single-quoted
    number,           // value: a literal's text that did not convert; converted (and failing) when run
    binary,           // kind
    unary,            // kind
    lookup_function,  // value: the function's name
    call,             // the function below its argument list
    build_list,       // arg: number of values
    make_array,
    jump_if_false,  // arg: target
    jump,           // arg: target
    split_part,     // at, first or last of split (split_parts.hpp): value: (name, position literal); arg: position
};

struct Instruction {
    Op op;
    Kind kind;  // of `binary` and `unary`
    Py_ssize_t arg;
    PyObject* value;  // owned
};

struct FusedSegments;

struct Program {
    pybind11::object root;  // keeps the identity valid
    std::vector<Instruction> code;
    // The tree holds something the program does not cover (a hand-built
    // node of another shape or kind): Python's walk evaluates it.
    bool needs_python = false;
    // Whether the program looks a function up in the function table.
    bool uses_functions = false;
    // Whether the program writes a list (an array, or a call's arguments).
    bool builds_arrays = false;
    // The names of the load_input instructions, in slot order (held by
    // the instructions).
    std::vector<PyObject*> inputs;
    // The runs that the array mode may take (array_mode/array_mode.hpp), or null.
    std::unique_ptr<FusedSegments> fused;

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();
};

// The program of the tree `root`, compiled once and kept for the next
// evaluation of the same tree.
std::shared_ptr<Program> program_for(PyObject* root);

// Runs `program` over the inputs `variables` with the function table `functions`.
pybind11::object run_program(const Program& program, PyObject* variables, PyObject* functions);
// The same with the inputs read beforehand: `slots[i]` is the value of
// `program.inputs[i]`, null for a name without a value (its lookup fails
// as a dict's would, when the program reaches it).
pybind11::object run_program_on_slots(const Program& program, PyObject* const* slots, PyObject* functions);

}  // namespace zentrim::expression_native
