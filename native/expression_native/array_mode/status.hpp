// The floating-point status flags as the array mode's loops read them. On
// x86-64 every step runs on the SSE/AVX units, whose flags live in MXCSR:
// reading and writing that one register costs a few cycles, where the
// <cfenv> functions also save and reload the x87 unit's whole environment.
#pragma once

#include <cfenv>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZENTRIM_FUSED_MXCSR 1
#endif

#include "expression_native/array_mode/plan.hpp"

namespace zentrim::expression_native::array_mode {
namespace {

#ifdef ZENTRIM_FUSED_MXCSR
constexpr unsigned kMxInvalid = 0x01, kMxDivide = 0x04, kMxOverflow = 0x08, kMxUnderflow = 0x10;
constexpr unsigned kMxFlags = 0x3f;

inline void clear_status() { _mm_setcsr(_mm_getcsr() & ~kMxFlags); }

inline unsigned status_conditions() {
    const unsigned f = _mm_getcsr();
    return ((f & kMxInvalid) != 0 ? kInvalid : 0u) | ((f & kMxOverflow) != 0 ? kOverflow : 0u) |
           ((f & kMxUnderflow) != 0 ? kUnderflow : 0u);
}

// The calling thread's floating-point control (rounding, flush-to-zero),
// handed to the workers so that every thread computes as the caller would.
using Control = unsigned;
inline Control current_control() { return _mm_getcsr() & ~kMxFlags; }
inline void use_control(Control c) { _mm_setcsr((_mm_getcsr() & kMxFlags) | c); }

// Runs `body`, keeping the invalid-operation flag as it was before it.
template <class Body>
inline void keeping_invalid_flag(Body body) {
    const unsigned before = _mm_getcsr() & kMxInvalid;
    body();
    _mm_setcsr((_mm_getcsr() & ~kMxInvalid) | before);
}
#else
inline void clear_status() { std::feclearexcept(FE_ALL_EXCEPT); }

inline unsigned status_conditions() {
    const int f = std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW);
    return ((f & FE_INVALID) != 0 ? kInvalid : 0u) | ((f & FE_OVERFLOW) != 0 ? kOverflow : 0u) |
           ((f & FE_UNDERFLOW) != 0 ? kUnderflow : 0u);
}

using Control = int;
inline Control current_control() { return std::fegetround(); }
inline void use_control(Control c) { std::fesetround(c); }

template <class Body>
inline void keeping_invalid_flag(Body body) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_INVALID);
    body();
    std::fesetexceptflag(&saved, FE_INVALID);
}
#endif

}  // namespace
}  // namespace zentrim::expression_native::array_mode
