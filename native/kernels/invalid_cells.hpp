// Marking of the cells that a numeric routine left invalid, without Python types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::functions {

// Sets mask[i] to 1 for each not-a-number cell of `data` (and each infinite
// one when `with_infinities`), to 0 otherwise; returns how many were marked.
std::size_t mark_invalid(const double* data, std::size_t count, bool with_infinities, std::uint8_t* mask);

// Copies `data` into `out`, writing `replacement` where `mask` is set.
void copy_replacing(const double* data, std::size_t count, const std::uint8_t* mask, double replacement, double* out);

}  // namespace zentrim::functions
