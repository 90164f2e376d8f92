// Integer division rounded toward negative infinity, as Python's `//` and
// `%` (and numpy's integer loops) define it. Plain C++, shared by the
// calendar core and the evaluator; the caller rules out a zero divisor and
// the one quotient that overflows (the smallest value over -1).
#pragma once

#include <cstdint>

namespace zentrim::integers {

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    std::int64_t m = a % b;
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

}  // namespace zentrim::integers
