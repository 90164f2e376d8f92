// One part of each cell's split, picked by position, without Python types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/string.hpp"

namespace zentrim::text {

// The characters the part arrays of split_cells' parts hold in all: each
// cell's parts as wide as its longest, at least one.
unsigned long long part_array_chars(const std::vector<TextView>& parts, const std::vector<std::size_t>& first,
                                    std::size_t count) noexcept;

// The part at `position` of each cell (from the end where negative, as the
// host indexes) as a part array gives it back: without its trailing NULs.
// found[i] is 0 where cell i has no part there.
void pick_parts(const std::vector<TextView>& parts, const std::vector<std::size_t>& first, std::size_t count,
                std::int64_t position, std::vector<TextView>& picked, std::vector<std::uint8_t>& found);

}  // namespace zentrim::text
