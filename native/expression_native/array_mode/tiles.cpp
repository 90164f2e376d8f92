// The tile path of the array mode: a block run 32 cells at a time through
// every step of the plan, each step's tile left in the first level of cache
// for the next, where the block loops (loops.cpp) pass whole blocks from
// step to step through the second. Each cell still goes through the same
// IEEE operations in the same order, so the bits and the floating-point
// flags are those of the block loops.
//
// Built for AVX2 and AVX-512 only (see CMakeLists.txt): with the baseline's
// two cells per operation the calls per tile cost more than the cache saves.
// The plan picks it (tiles_of in plan.cpp) for plans of float arithmetic
// alone and for plans of float comparisons, `and`, `or` and `not` alone.

#include <cstdint>
#include <cstring>

#include "expression_native/array_mode/loops.hpp"
#include "expression_native/array_mode/status.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

namespace zentrim::expression_native::array_mode {

namespace {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

// Cells of one unrolled run of a step (a few vector registers per operand),
// and cells per call of a step: a span of tiles, so that the call costs
// little per cell while the spans of a formula's live values stay in the
// first level cache.
constexpr std::size_t kTile = 32;
constexpr std::size_t kSpan = 8 * kTile;

// One step of the plan as the tiles run it: its operands' cells at span t
// start at `x + t * x_stride` (a column moves on, a span's slot stays).
struct TileStep {
    void (*run)(const TileStep&, std::size_t t, std::size_t m);
    const char* x;
    const char* y;
    char* out;
    std::size_t x_stride, y_stride, out_stride;
    double cx, cy;  // constants, for the sides that are one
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

template <Step S>
inline double apply(double x, double y) {
    if constexpr (S == Step::Add) return x + y;
    if constexpr (S == Step::Sub) return x - y;
    if constexpr (S == Step::Mul) return x * y;
    if constexpr (S == Step::Div) return keep_finite(x / y);
    if constexpr (S == Step::Neg) return -x;
    if constexpr (S == Step::Pos) return x;
    return 0.0;
}

template <Step S, Sides K>
inline void arithmetic_cells(const TileStep& s, const double* __restrict x, const double* __restrict y,
                             double* __restrict o, std::size_t m) {
    for (std::size_t i = 0; i < m; ++i) {
        if constexpr (K == Sides::LeftConstant) {
            o[i] = apply<S>(s.cx, y[i]);
        } else if constexpr (K == Sides::RightConstant) {
            o[i] = apply<S>(x[i], s.cy);
        } else {
            o[i] = apply<S>(x[i], y[i]);
        }
    }
}

// Whole tiles with their length known to the compiler, unrolled into a few
// vector operations; the last span of a block may end in a shorter one.
template <Step S, Sides K>
void arithmetic(const TileStep& s, std::size_t t, std::size_t m) {
    const double* x = reinterpret_cast<const double*>(s.x + t * s.x_stride);
    const double* y = reinterpret_cast<const double*>(s.y + t * s.y_stride);
    double* o = reinterpret_cast<double*>(s.out + t * s.out_stride);
    std::size_t i = 0;
    for (; i + kTile <= m; i += kTile) arithmetic_cells<S, K>(s, x + i, y + i, o + i, kTile);
    if (i < m) arithmetic_cells<S, K>(s, x + i, y + i, o + i, m - i);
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
    if constexpr (S == Step::Eq) return _CMP_EQ_OQ;
    if constexpr (S == Step::Ne) return _CMP_NEQ_UQ;
    if constexpr (S == Step::Lt) return _CMP_LT_OQ;
    if constexpr (S == Step::Le) return _CMP_LE_OQ;
    if constexpr (S == Step::Gt) return _CMP_GT_OQ;
    return _CMP_GE_OQ;
}

template <Step S>
inline u8 compare_cell(double x, double y) {
    if constexpr (S == Step::Eq) return x == y;
    if constexpr (S == Step::Ne) return x != y;
    if constexpr (S == Step::Lt) return x < y;
    if constexpr (S == Step::Le) return x <= y;
    if constexpr (S == Step::Gt) return x > y;
    return x >= y;
}

// Truth bytes 0 or 1 of a float comparison (the caller keeps the invalid
// flag as it was, as numpy's comparison loops do).
template <Step S, Sides K>
void comparison(const TileStep& s, std::size_t t, std::size_t m) {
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
            r = S == Step::And ? _mm256_and_si256(a, b) : _mm256_or_si256(a, b);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), r);
    }
    for (std::size_t i = 0; i < m; ++i) {
        const bool a = x[i] != 0;
        if constexpr (S == Step::Not) {
            o[i] = !a;
        } else if constexpr (S == Step::And) {
            o[i] = a && y[i] != 0;
        } else {
            o[i] = a || y[i] != 0;
        }
    }
}

template <Step S>
auto arithmetic_for(Sides k) -> void (*)(const TileStep&, std::size_t, std::size_t) {
    switch (k) {
        case Sides::Cells: return arithmetic<S, Sides::Cells>;
        case Sides::LeftConstant: return arithmetic<S, Sides::LeftConstant>;
        case Sides::RightConstant: return arithmetic<S, Sides::RightConstant>;
    }
    return nullptr;
}

template <Step S>
auto comparison_for(Sides k) -> void (*)(const TileStep&, std::size_t, std::size_t) {
    switch (k) {
        case Sides::Cells: return comparison<S, Sides::Cells>;
        case Sides::LeftConstant: return comparison<S, Sides::LeftConstant>;
        case Sides::RightConstant: return comparison<S, Sides::RightConstant>;
    }
    return nullptr;
}

// The loop of one step; null for a step the tiles do not run (tiles_of has
// already kept such plans on the block loops).
auto loop_of(Step step, Sides k) -> void (*)(const TileStep&, std::size_t, std::size_t) {
    switch (step) {
        case Step::Add: return arithmetic_for<Step::Add>(k);
        case Step::Sub: return arithmetic_for<Step::Sub>(k);
        case Step::Mul: return arithmetic_for<Step::Mul>(k);
        case Step::Div: return arithmetic_for<Step::Div>(k);
        case Step::Neg: return arithmetic<Step::Neg, Sides::Cells>;
        case Step::Pos: return arithmetic<Step::Pos, Sides::Cells>;
        case Step::Eq: return comparison_for<Step::Eq>(k);
        case Step::Ne: return comparison_for<Step::Ne>(k);
        case Step::Le: return comparison_for<Step::Le>(k);
        case Step::Lt: return comparison_for<Step::Lt>(k);
        case Step::Ge: return comparison_for<Step::Ge>(k);
        case Step::Gt: return comparison_for<Step::Gt>(k);
        case Step::And: return logic<Step::And>;
        case Step::Or: return logic<Step::Or>;
        case Step::Not: return logic<Step::Not>;
        case Step::FloorDiv:
        case Step::Mod: return nullptr;
    }
    return nullptr;
}

// A constant as the float steps read it (an int or bool converted).
double constant_value(const Operand& o) {
    switch (o.type) {
        case Type::Bool: return o.b != 0 ? 1.0 : 0.0;
        case Type::Int: return static_cast<double>(o.i);
        case Type::Float: return o.f;
    }
    return 0.0;
}

// Where an operand's cells of this block start and how far they move per
// tile: a column by a tile of cells, a tile slot not at all.
void place(const Operand& o, std::size_t start, const u64* memory, const char** at, std::size_t* stride) {
    const std::size_t width = o.type == Type::Bool ? 1 : 8;
    switch (o.where) {
        case Where::Column:
            *at = static_cast<const char*>(o.column) + start * width;
            *stride = kSpan * width;
            return;
        case Where::Buffer:
            *at = reinterpret_cast<const char*>(memory + static_cast<std::size_t>(o.buffer) * kSpan);
            *stride = 0;
            return;
        case Where::Constant:
        case Where::None:
            *at = reinterpret_cast<const char*>(memory);  // never read
            *stride = 0;
            return;
    }
}

}  // namespace

namespace ZENTRIM_FUSED_ISA {

unsigned run_tiles(const Plan& plan, Tiles kind, std::size_t start, std::size_t n, std::uint64_t* memory) {
    TileStep steps[kMostTileSteps];
    std::size_t count = 0;
    for (const Instruction& in : plan.code) {
        if (count == kMostTileSteps) return kNotRun;
        TileStep& s = steps[count++];
        const Sides k = in.left.where == Where::Constant    ? Sides::LeftConstant
                        : in.right.where == Where::Constant ? Sides::RightConstant
                                                            : Sides::Cells;
        s.run = loop_of(in.step, k);
        if (s.run == nullptr) return kNotRun;
        s.cx = constant_value(in.left);
        s.cy = constant_value(in.right);
        place(in.left, start, memory, &s.x, &s.x_stride);
        place(in.right, start, memory, &s.y, &s.y_stride);
        const std::size_t width = in.result == Type::Bool ? 1 : 8;
        if (in.out < 0) {
            s.out = static_cast<char*>(plan.result) + start * width;
            s.out_stride = kSpan * width;
        } else {
            s.out = reinterpret_cast<char*>(memory + static_cast<std::size_t>(in.out) * kSpan);
            s.out_stride = 0;
        }
    }
    auto run = [&] {
        const std::size_t full = n / kSpan;
        for (std::size_t t = 0; t < full; ++t) {
            for (std::size_t k = 0; k < count; ++k) steps[k].run(steps[k], t, kSpan);
        }
        if (n % kSpan != 0) {
            for (std::size_t k = 0; k < count; ++k) steps[k].run(steps[k], full, n % kSpan);
        }
    };
    if (kind == Tiles::Truth) {
        keeping_invalid_flag(run);
    } else {
        run();
    }
    return 0;
}

}  // namespace ZENTRIM_FUSED_ISA

}  // namespace zentrim::expression_native::array_mode

#endif
