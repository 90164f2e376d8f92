// The block loop of the array mode, built for several instruction sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expression_native/array_mode/plan.hpp"

namespace zentrim::expression_native::array_mode {

// Runs every step of `plan` over the cells [start, start + n), n <= kBlock,
// with `memory` holding (plan.buffers + 2) blocks of 8-byte cells. Answers
// the conditions raised that the hardware flags do not show.
#define ZENTRIM_FUSED_BLOCK_LOOP(isa)                                                                                  \
    namespace isa {                                                                                                    \
    unsigned run_block(const Plan& plan, std::size_t start, std::size_t n, std::uint64_t* memory);                     \
    }
ZENTRIM_FUSED_BLOCK_LOOP(baseline)
#ifdef ZENTRIM_FUSED_WIDE
ZENTRIM_FUSED_BLOCK_LOOP(avx2)
ZENTRIM_FUSED_BLOCK_LOOP(avx512)
#endif
#undef ZENTRIM_FUSED_BLOCK_LOOP

// Runs the steps of a plan that tiles_of answers `kind` for (not None) over
// the cells [start, start + n), a span of tiles at a time through every
// step, with `memory` holding a span of 8-byte cells per buffer of the plan
// (less than a block). Built for the wide instruction sets only.
#define ZENTRIM_FUSED_TILE_LOOP(isa)                                                                                   \
    namespace isa {                                                                                                    \
    unsigned run_tiles(const Plan& plan, Tiles kind, std::size_t start, std::size_t n, std::uint64_t* memory);         \
    }
ZENTRIM_FUSED_TILE_LOOP(avx2)
ZENTRIM_FUSED_TILE_LOOP(avx512)
#undef ZENTRIM_FUSED_TILE_LOOP

}  // namespace zentrim::expression_native::array_mode
