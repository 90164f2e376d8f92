// The evaluation of a formula: the native program of its parse tree while
// `Eval` and the names the program stands for are unreplaced, otherwise
// Python's walk. Both `evaluate_expression` and the native route of `solve`
// come here.
#pragma once

#include <Python.h>

#include "common/python_ref.hpp"

namespace zentrim::expression_native {

// `evaluate_expression(text, variables)`: the value of the formula, as
// `Eval(variables).visit(parse_expression(text))` computes it.
pybind11::object evaluate(PyObject* text, PyObject* variables);

// The inputs that `solve` chose for a formula, read without building their
// mapping unless Python's walk needs it.
class ChosenInputs {
public:
    virtual ~ChosenInputs() = default;
    // The mapping that `evaluate_expression` would be handed; borrowed,
    // held by this object.
    virtual PyObject* mapping() = 0;
    // The value of the input `name` in that mapping, or null when it holds
    // none; borrowed. No Python code runs.
    virtual PyObject* value(PyObject* name) = 0;
};

// `evaluate(text, inputs.mapping())`.
pybind11::object evaluate_chosen(PyObject* text, ChosenInputs& inputs);

// Whether `evaluate_expression` would still reach `evaluate`: the names its
// body reads hold what they held when the evaluator was bound.
bool entry_unreplaced();

// Whether an evaluation walks a formula by the interpreter's own evaluator
// class, untouched.
bool own_walk();

// The function table an evaluation now looks its calls up in, while the
// evaluator class and the table's maker are the interpreter's own and
// untouched; an empty object otherwise.
pybind11::object own_function_table();

// `parse(text)`. The interpreter's own cached parse answers a text with the
// same tree every time, so while it and everything else in its namespace
// stand as bound, the trees of recent texts are remembered here and the
// call is skipped.
pybind11::object parse_text(PyObject* parse, PyObject* text);
// Drops the remembered trees (the namespace is bound anew).
void forget_parsed_texts();

}  // namespace zentrim::expression_native
