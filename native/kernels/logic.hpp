// Membership of the cells of one array among the cells of another, without
// Python types: the hash-set walk behind the formula function is_in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::logic {

// Fixed-width UCS4 texts as numpy stores them: `width` code points per cell,
// padded with trailing zeros that are not part of the text. `out[i]` is true
// when source cell i, read as its text, equals the text of some target cell.
void is_in_ucs4(const std::uint32_t* source, std::size_t count, std::size_t source_width, const std::uint32_t* target,
                std::size_t target_count, std::size_t target_width, bool* out);

// Integers by value.
void is_in_int64(const std::int64_t* source, std::size_t count, const std::int64_t* target, std::size_t target_count,
                 bool* out);

// Doubles by value, as the host's hash set compares floats: -0.0 equals 0.0
// and a not-a-number cell equals nothing.
void is_in_double(const double* source, std::size_t count, const double* target, std::size_t target_count, bool* out);

}  // namespace zentrim::logic
