// The plan of the array mode and its runner: plain C++ over pointers, lengths
// and plain values, no Python type anywhere, so that a plan may run with the
// interpreter lock released and on several threads at once.
//
// A plan is a list of element-wise steps over cells [0, n): each step reads
// two (or one) operands of one element type, each an input column, a
// constant or the block buffer of an earlier step, and writes one block. The
// last step writes into the result column. Every step computes what numpy's
// loop of the same operator computes for the same element types, with the
// same IEEE operations in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrim::expression_native::array_mode {

enum class Type : std::uint8_t { Bool, Int, Float };

enum class Step : std::uint8_t {
    Add,
    Sub,
    Mul,
    Div,       // true division, a quotient that is not finite made 0.0
    FloorDiv,  // integers only
    Mod,       // integers only
    Eq,
    Ne,
    Le,
    Lt,
    Ge,
    Gt,
    And,  // booleans only
    Or,   // booleans only
    Not,  // booleans only
    Neg,
    Pos,
};

enum class Where : std::uint8_t { Column, Constant, Buffer, None };

// A value as a step reads it: a column (its cells from `column`, of `type`),
// a constant, or the buffer of an earlier step.
struct Operand {
    const void* column = nullptr;
    double f = 0.0;
    std::int64_t i = 0;
    int buffer = 0;
    Where where = Where::None;
    Type type = Type::Float;
    std::uint8_t b = 0;
};

struct Instruction {
    Step step;
    Type compute;  // both operands are converted to this type first
    Type result;
    Operand left;
    Operand right;  // Where::None for one-operand steps
    int out;        // the buffer written, or -1 for the result column
};

struct Plan {
    std::vector<Instruction> code;
    int buffers = 0;
    std::size_t length = 0;
    void* result = nullptr;  // `length` cells of the last step's result type
};

// Conditions that the steps raise, as numpy names them (division by zero is
// never reported: the division rule silences it).
enum Condition : unsigned {
    kInvalid = 1u,
    kOverflow = 2u,
    kUnderflow = 4u,
    // Not a condition of numpy's: a step the loops have no loop for, whose
    // segment then runs operator by operator.
    kNotRun = 8u,
    kAnyCondition = 15u,
};

// Cells per block: the blocks of every live value of a formula stay in cache.
inline constexpr std::size_t kBlock = 2048;

// The plans that the tile path (tiles.cpp) runs: arithmetic over float and
// int64 cells (no floor division or remainder), float comparisons, and
// `and`, `or` and `not` over truth values of comparisons and bool columns;
// at most kMostTileSteps steps, each buffer a span of cells in the first
// level cache. Truth: comparisons and logic alone (the invalid flag kept
// around a whole block); Mixed: with arithmetic too (kept around each call
// of a comparison, so that the arithmetic's own stays seen).
enum class Tiles : std::uint8_t { None, Arithmetic, Truth, Mixed };
inline constexpr std::size_t kMostTileSteps = 32;
Tiles tiles_of(const Plan& plan);

// Cells per block on the tile path: its buffers are tiles, so a longer block
// costs no memory and reads the flags less often.
inline constexpr std::size_t kTileBlock = 8 * kBlock;

// One share of the cells, run block by block from `next` to `end`.
struct Share {
    std::size_t next;
    std::size_t end;
};

// Runs the plan over its shares on up to `threads` threads (the caller's
// among them), block by block. A share stops after a block that raised a
// condition in `stop`; the others stop at their next block. Answers every
// condition raised; a stopped share's `next` is where it would go on.
// `*on_tiles` tells whether the blocks went to the tile path (a block it
// declines raises kNotRun).
unsigned run_plan(const Plan& plan, std::vector<Share>& shares, int threads, unsigned stop, bool* on_tiles);

// The builds of the loops that this processor runs ("baseline" first, then
// wider instruction sets), the one in use (the widest unless chosen), and
// the choice of another (false for a name not runnable here).
std::vector<const char*> loop_builds();
const char* loop_build();
bool choose_loop_build(const char* name);

// The shares of `length` cells among `threads` threads: one share unless the
// column is long enough to gain from more.
std::vector<Share> split(std::size_t length, int threads);

}  // namespace zentrim::expression_native::array_mode
