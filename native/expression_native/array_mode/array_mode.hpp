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
#include "expression_native/program/program.hpp"

namespace zentrim::expression_native {

// A run of instructions [start, end) that computes one value.
struct FusedSegment {
    std::size_t start;
    std::size_t end;
    std::vector<std::size_t> inputs;  // the instructions that load an input
    // Its inputs were plain numbers at its last run: the next run goes
    // instruction by instruction without looking, and looks again once a run
    // ends with an array. Read and written only under the interpreter lock.
    mutable bool plain_last = false;
};

struct FusedSegments {
    std::vector<FusedSegment> list;
    std::vector<int> at;                  // per instruction: the segment starting there, or -1
    std::vector<std::size_t> next_start;  // per instruction: the first segment start at or after it
};

// On unless turned off from Python (the tests compare both routes).
inline bool array_mode_on = true;
// Passes completed so far, for the tests that check the mode is taken, and
// those of them that ran on the tile path (every block of the pass).
inline std::size_t array_mode_passes = 0;
inline std::size_t array_mode_tile_passes = 0;

// The segments of `code` that the array mode may run, or null when none.
std::unique_ptr<FusedSegments> find_fused_segments(const std::vector<Instruction>& code);

// The value of `segment` over the inputs `variables` as one pass, or null
// when the segment must run instruction by instruction.
pybind11::object run_fused(const Program& program, const FusedSegment& segment, PyObject* variables);

// The array mode during one run of a program. The runner asks `due` at
// every instruction (one comparison), and the rest only when it answers yes.
class ArrayModeRun {
public:
    // Without a mapping (the inputs were read beforehand, all of them plain
    // scalars) there is no array for the mode to take, and it stays off.
    ArrayModeRun(const Program& program, PyObject* variables)
        : program_(program), segments_(variables != nullptr ? program.fused.get() : nullptr), variables_(variables) {
        if (segments_ != nullptr && !segments_->list.empty()) next_ = segments_->list.front().start;
    }

    bool due(std::size_t pc) const { return pc >= next_; }

    // Whether the segment run instruction by instruction ends before `pc`;
    // `value` is then its value.
    bool ends_at(std::size_t pc) const { return pc == watch_end_; }
    void ended(PyObject* value);

    // At `*pc`: the value of the segment starting there, as one pass (`*pc`
    // then moved past it), or null.
    pybind11::object at(std::size_t* pc);

private:
    void plan_next(std::size_t pc);

    static constexpr std::size_t kNever = ~std::size_t{0};
    const Program& program_;
    const FusedSegments* segments_;
    PyObject* variables_;
    const FusedSegment* watched_ = nullptr;
    std::size_t watch_end_ = kNever;
    std::size_t next_ = kNever;
};

}  // namespace zentrim::expression_native
