// The steps of the tile path (tiles.cpp): one tile step's operands and the
// formula of each step kind over a span of cells, as the block loops compute
// it.
//
// Included by tiles.cpp alone. That file is built once for each instruction
// set, so everything here has internal linkage: each build keeps its own
// code, and no build's instructions can stand in for another's at link time.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "expression_native/array_mode/loops.hpp"
#include "expression_native/array_mode/status.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

namespace zentrim::expression_native::array_mode {

namespace {

using u8 = std::uint8_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

// Cells of one unrolled run of a step (a few vector registers per operand),
// and cells per call of a step: a span of tiles, so that the call costs
// little per cell while the spans of a formula's live values stay in the
// first level cache. Measured on AVX2 (spans of 64, 128, 256 and 1024
// cells): longer spans lose at a million cells and more, where the columns
// come from memory in shorter runs per step, shorter ones below that.
constexpr std::size_t kTile = 32;
constexpr std::size_t kSpan = 4 * kTile;

// One step of the plan as the tiles run it: its operands' cells at span t
// start at `x + t * x_stride` (a column moves on, a span's slot stays).
struct TileStep {
    void (*run)(const TileStep&, std::size_t t, std::size_t m);
    const char* x;
    const char* y;
    char* out;
    std::size_t x_stride, y_stride, out_stride;
    double cx, cy;  // constants, for the sides that are one, in a float step
    i64 ix, iy;     // and in an integer step
};

// Which operands are constants.
enum class Sides { Cells, LeftConstant, RightConstant };

// The division rule: a quotient that is not finite becomes 0.0, told by its
// bits so that the test raises no flag of its own.
inline double keep_finite(double q) {
    u64 bits;
    std::memcpy(&bits, &q, sizeof bits);
    constexpr u64 exponent = 0x7ff0000000000000u;
    return (bits & exponent) != exponent ? q : 0.0;
}

// Integers wrap as numpy's loops wrap them.
inline i64 wrapped(u64 v) { return static_cast<i64>(v); }

// A step given a tile loop with no formula here stops the build.
template <Step S>
inline constexpr bool kNoTileFormula = false;

// Step S computed in type C (double or int64), as the block loops compute it.
template <Step S, class C>
inline C apply(C x, C y) {
    if constexpr (std::is_same_v<C, double>) {
        if constexpr (S == Step::Add) {
            return x + y;
        } else if constexpr (S == Step::Sub) {
            return x - y;
        } else if constexpr (S == Step::Mul) {
            return x * y;
        } else if constexpr (S == Step::Div) {
            return keep_finite(x / y);
        } else if constexpr (S == Step::Neg) {
            return -x;
        } else if constexpr (S == Step::Pos) {
            return x;
        } else {
            static_assert(kNoTileFormula<S>, "a tile step of floats with no formula");
        }
    } else {
        if constexpr (S == Step::Add) {
            return wrapped(static_cast<u64>(x) + static_cast<u64>(y));
        } else if constexpr (S == Step::Sub) {
            return wrapped(static_cast<u64>(x) - static_cast<u64>(y));
        } else if constexpr (S == Step::Mul) {
            return wrapped(static_cast<u64>(x) * static_cast<u64>(y));
        } else if constexpr (S == Step::Neg) {
            return wrapped(u64{0} - static_cast<u64>(x));
        } else if constexpr (S == Step::Pos) {
            return x;
        } else {
            static_assert(kNoTileFormula<S>, "a tile step of integers with no formula");
        }
    }
}

template <class C>
inline C constant(const TileStep& s, bool left) {
    if constexpr (std::is_same_v<C, double>) {
        return left ? s.cx : s.cy;
    } else {
        return left ? s.ix : s.iy;
    }
}

// Cells stored as L and R (an int64 cell of a float step converted as the
// block loops convert it), computed as C.
template <Step S, class C, class L, class R, Sides K>
inline void arithmetic_cells(const TileStep& s, const L* __restrict x, const R* __restrict y, C* __restrict o,
                             std::size_t m) {
    for (std::size_t i = 0; i < m; ++i) {
        if constexpr (K == Sides::LeftConstant) {
            o[i] = apply<S, C>(constant<C>(s, true), static_cast<C>(y[i]));
        } else if constexpr (K == Sides::RightConstant) {
            o[i] = apply<S, C>(static_cast<C>(x[i]), constant<C>(s, false));
        } else {
            o[i] = apply<S, C>(static_cast<C>(x[i]), static_cast<C>(y[i]));
        }
    }
}

// Whole tiles with their length known to the compiler, unrolled into a few
// vector operations; the last span of a block may end in a shorter one.
template <Step S, class C, class L, class R, Sides K>
void arithmetic(const TileStep& s, std::size_t t, std::size_t m) {
    const L* x = reinterpret_cast<const L*>(s.x + t * s.x_stride);
    const R* y = reinterpret_cast<const R*>(s.y + t * s.y_stride);
    C* o = reinterpret_cast<C*>(s.out + t * s.out_stride);
    std::size_t i = 0;
    for (; i + kTile <= m; i += kTile) arithmetic_cells<S, C, L, R, K>(s, x + i, y + i, o + i, kTile);
    if (i < m) arithmetic_cells<S, C, L, R, K>(s, x + i, y + i, o + i, m - i);
}

// Four comparisons of doubles as masks of 64 bits, narrowed to bytes as
// numpy narrows them: seven packs, then one lane permute and one in-lane
// shuffle restore the cells' order (packs work within 128-bit lanes).
inline __m256i narrow_masks(const __m256d* m) {
    const __m256i ab = _mm256_packs_epi32(_mm256_castpd_si256(m[0]), _mm256_castpd_si256(m[1]));
    const __m256i cd = _mm256_packs_epi32(_mm256_castpd_si256(m[2]), _mm256_castpd_si256(m[3]));
    const __m256i ef = _mm256_packs_epi32(_mm256_castpd_si256(m[4]), _mm256_castpd_si256(m[5]));
    const __m256i gh = _mm256_packs_epi32(_mm256_castpd_si256(m[6]), _mm256_castpd_si256(m[7]));
    const __m256i abcd = _mm256_packs_epi32(ab, cd);
    const __m256i efgh = _mm256_packs_epi32(ef, gh);
    const __m256i all = _mm256_permute4x64_epi64(_mm256_packs_epi16(abcd, efgh), 0xd8);
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                           11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(all, order);
}

// The predicates keep numpy's answers for NaN: only `!=` is true for it.
template <Step S>
constexpr int predicate() {
    if constexpr (S == Step::Eq) {
        return _CMP_EQ_OQ;
    } else if constexpr (S == Step::Ne) {
        return _CMP_NEQ_UQ;
    } else if constexpr (S == Step::Lt) {
        return _CMP_LT_OQ;
    } else if constexpr (S == Step::Le) {
        return _CMP_LE_OQ;
    } else if constexpr (S == Step::Gt) {
        return _CMP_GT_OQ;
    } else if constexpr (S == Step::Ge) {
        return _CMP_GE_OQ;
    } else {
        static_assert(kNoTileFormula<S>, "a tile comparison with no predicate");
    }
}

template <Step S>
inline u8 compare_cell(double x, double y) {
    if constexpr (S == Step::Eq) {
        return x == y;
    } else if constexpr (S == Step::Ne) {
        return x != y;
    } else if constexpr (S == Step::Lt) {
        return x < y;
    } else if constexpr (S == Step::Le) {
        return x <= y;
    } else if constexpr (S == Step::Gt) {
        return x > y;
    } else if constexpr (S == Step::Ge) {
        return x >= y;
    } else {
        static_assert(kNoTileFormula<S>, "a tile comparison with no formula");
    }
}

// Truth bytes 0 or 1 of a float comparison (the caller keeps the invalid
// flag as it was, as numpy's comparison loops do).
template <Step S, Sides K>
void comparison_cells(const TileStep& s, std::size_t t, std::size_t m) {
    const double* x = reinterpret_cast<const double*>(s.x + t * s.x_stride);
    const double* y = reinterpret_cast<const double*>(s.y + t * s.y_stride);
    u8* o = reinterpret_cast<u8*>(s.out + t * s.out_stride);
    for (; m >= kTile; m -= kTile, x += kTile, y += kTile, o += kTile) {
        __m256d masks[8];
        for (int k = 0; k < 8; ++k) {
            const __m256d a = K == Sides::LeftConstant ? _mm256_set1_pd(s.cx) : _mm256_loadu_pd(x + 4 * k);
            const __m256d b = K == Sides::RightConstant ? _mm256_set1_pd(s.cy) : _mm256_loadu_pd(y + 4 * k);
            masks[k] = _mm256_cmp_pd(a, b, predicate<S>());
        }
        const __m256i truth = _mm256_and_si256(narrow_masks(masks), _mm256_set1_epi8(1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), truth);
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double a = K == Sides::LeftConstant ? s.cx : x[i];
        const double b = K == Sides::RightConstant ? s.cy : y[i];
        o[i] = compare_cell<S>(a, b);
    }
}

// `and`, `or` and `not` over truth bytes; a bool column's cell may hold any
// byte but 0 for true, so every byte is first brought down to 0 or 1.
template <Step S>
void logic(const TileStep& s, std::size_t t, std::size_t m) {
    const u8* x = reinterpret_cast<const u8*>(s.x + t * s.x_stride);
    const u8* y = reinterpret_cast<const u8*>(s.y + t * s.y_stride);
    u8* o = reinterpret_cast<u8*>(s.out + t * s.out_stride);
    for (; m >= kTile; m -= kTile, x += kTile, y += kTile, o += kTile) {
        const __m256i one = _mm256_set1_epi8(1);
        const __m256i a = _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)), one);
        __m256i r;
        if constexpr (S == Step::Not) {
            r = _mm256_xor_si256(a, one);
        } else {
            const __m256i b = _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), one);
            if constexpr (S == Step::And) {
                r = _mm256_and_si256(a, b);
            } else if constexpr (S == Step::Or) {
                r = _mm256_or_si256(a, b);
            } else {
                static_assert(kNoTileFormula<S>, "a tile step of truth values with no formula");
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), r);
    }
    for (std::size_t i = 0; i < m; ++i) {
        const bool a = x[i] != 0;
        if constexpr (S == Step::Not) {
            o[i] = !a;
        } else if constexpr (S == Step::And) {
            o[i] = a && y[i] != 0;
        } else if constexpr (S == Step::Or) {
            o[i] = a || y[i] != 0;
        } else {
            static_assert(kNoTileFormula<S>, "a tile step of truth values with no formula");
        }
    }
}

}  // namespace

}  // namespace zentrim::expression_native::array_mode

#endif
