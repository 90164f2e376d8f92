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

// Whether the `length` code points at `part` lie within the `text_length` code
// points at `text`, as the host's substring test finds them (an empty part lies
// within every text).
bool within_text(const std::uint32_t* part, std::size_t length, const std::uint32_t* text, std::size_t text_length);

}  // namespace zentrim::logic
