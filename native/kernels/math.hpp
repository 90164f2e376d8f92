// Kernels of the math functions: pure C++ over blocks of numbers, no Python types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::math {

// Copies `data` into `out`, writing `replacement` over every cell that is not a
// finite number; returns how many cells were replaced.
std::size_t replace_non_finite(const double* data, std::size_t count, double replacement, double* out);

enum class Rounding { floor, ceil, trunc };

// out[i] = round(data[i] * factor) / factor, the three IEEE operations in that
// order, `round` being floor, ceil or trunc. `any_nan` tells whether a result
// cell is not-a-number. Returns false when the arithmetic raised a
// floating-point condition (overflow, underflow, invalid, division by zero):
// the array library warns or raises on those as its error state says, so the
// caller must take the library's own route; `out` is then unspecified.
bool scaled_round(const double* data, std::size_t count, double factor, Rounding round, double* out, bool& any_nan);

// out[i] = data[i] - data[i - window]: the partner lies `window` cells earlier
// for a positive window and -window cells later for a negative one. A cell
// without a partner, and a difference that is not finite, gives 0.0. Returns
// false, as scaled_round, when the subtraction raised a floating-point
// condition.
bool window_difference(const double* data, std::size_t count, std::int64_t window, double* out);

// Integer totals and products that report an overflow instead of wrapping
// around: each returns false as soon as a partial result leaves the type's
// range (`out` is then unspecified).
bool checked_sum(const std::int64_t* data, std::size_t count, std::int64_t& out);
bool checked_sum(const std::uint64_t* data, std::size_t count, std::uint64_t& out);
bool checked_prod(const std::int64_t* data, std::size_t count, std::int64_t& out);
bool checked_prod(const std::uint64_t* data, std::size_t count, std::uint64_t& out);
bool checked_cumsum(const std::int64_t* data, std::size_t count, std::int64_t* out);
bool checked_cumsum(const std::uint64_t* data, std::size_t count, std::uint64_t* out);
bool checked_cumprod(const std::int64_t* data, std::size_t count, std::int64_t* out);
bool checked_cumprod(const std::uint64_t* data, std::size_t count, std::uint64_t* out);

}  // namespace zentrim::math
