// `at`, `first` and `last` of a `split` call, compiled as one instruction:
// where both functions are the library's own, the part each cell asks for is
// cut without the part arrays split makes; otherwise both are called in turn.
#pragma once

#include <pybind11/pybind11.h>

#include "expression_native/program/program.hpp"

namespace zentrim::expression_native {

// The instruction of `outer(split(...))` or `at(split(...), literal)` (an
// integer, or one under a single minus) at the end of `code`, in place of the calls compiled there (`lookup`, the
// index of the outer function's lookup); false, with `code` unchanged, for
// any other call.
bool fuse_split_part(std::vector<Instruction>& code, std::size_t lookup);

// Runs the instruction `in` over split's function and argument list and the
// outer function below them.
pybind11::object run_split_part(const Instruction& in, const pybind11::object& outer, const pybind11::object& split,
                                const pybind11::object& args);

}  // namespace zentrim::expression_native
