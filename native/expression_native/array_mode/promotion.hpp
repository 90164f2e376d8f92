// The element types of the array mode's steps: numpy's promotion for the
// operators the mode covers, over bool, int64 and float64 cells.
#pragma once

#include <optional>

#include "expression_native/array_mode/plan.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

// The step of a program's operator kind, read once where the array mode
// meets the program: none for a kind the mode does not cover (or a value
// that names no kind), and every switch past this point is over the steps.
std::optional<array_mode::Step> binary_step_of(Kind kind);
std::optional<array_mode::Step> unary_step_of(Kind kind);

// Step `step` over values of types `l` and `r` (one at least a column; a
// plain int of 64 bits counts as int64, a float as float64, a bool as bool):
// the type its operands are converted to and its result's type. False when
// numpy's loops for those types are not the ones the steps have (bool
// arithmetic, float floor division and remainder, ...).
bool binary_step(array_mode::Step step, array_mode::Type l, array_mode::Type r, array_mode::Instruction* in);
bool unary_step(array_mode::Step step, array_mode::Type t, array_mode::Instruction* in);

}  // namespace zentrim::expression_native
