// The array mode of the compiled program: the parts of a formula made only of
// element-wise operators over inputs and number literals run as one pass
// over their numeric columns, block by block, instead of one numpy call per
// operator. Which parts qualify is settled when the program is compiled;
// whether the inputs do, on every run. A part whose inputs do not qualify,
// or whose pass raises a floating-point condition that numpy's error state
// does not ignore, runs its instructions as before (which then warn or raise
// as numpy does).
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "common/python_ref.hpp"
#include "expression/program.hpp"

namespace zentrim::evaluator {

// A run of instructions [start, end) that computes one value.
struct FusedSegment {
    std::size_t start;
    std::size_t end;
};

struct FusedSegments {
    std::vector<FusedSegment> list;
    std::vector<int> at;  // per instruction: the segment starting there, or -1
};

// On unless turned off from Python (the tests compare both routes).
inline bool array_mode = true;
// Passes completed so far, for the tests that check the mode is taken.
inline std::size_t array_mode_passes = 0;

// The segments of `code` that the array mode may run, or null when none.
std::unique_ptr<FusedSegments> find_fused_segments(const std::vector<Instruction>& code);

// The value of `segment` over the inputs `variables` as one pass, or null
// when the segment must run instruction by instruction.
python::Ref run_fused(const Program& program, const FusedSegment& segment, PyObject* variables);

}  // namespace zentrim::evaluator
