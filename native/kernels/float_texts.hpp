// The host's own text of a float64 (its repr: the shortest digits that read
// back to the same value, positional from 1e-4 up to below 1e16, else with an
// exponent of at least two digits), without Python types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::text {

// The longest text any double takes: "-2.2250738585072014e-308".
inline constexpr std::size_t kFloatTextMost = 24;

// Writes the text of `value` into `out` (room for kFloatTextMost characters)
// and answers its length.
std::size_t float_text(double value, char* out);

// The length of the longest text among `count` doubles `stride` bytes apart.
std::size_t longest_float_text(const char* data, std::ptrdiff_t stride, std::size_t count);

// Writes the text of each of `count` doubles `stride` bytes apart into its
// cell of `width` UCS4 units (at least the longest), which the caller zeroed.
void write_float_texts(const char* data, std::ptrdiff_t stride, std::size_t count, std::uint32_t* cells,
                       std::size_t width);

}  // namespace zentrim::text
