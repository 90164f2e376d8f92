// The tile path of the array mode: a block run a span of 128 cells at a time
// through every step of the plan, each step's span left in the first level
// of cache for the next, where the block loops (loops.cpp) pass whole blocks
// from step to step through the second. Within a span a step runs tiles of
// 32 cells, unrolled into a few vector registers per operand. Each cell
// still goes through the same IEEE operations in the same order, so the
// bits and the floating-point flags are those of the block loops.
//
// Built for AVX2 and AVX-512 only (see CMakeLists.txt): with the baseline's
// two cells per operation it ran slower than the block loops. The plan picks
// it (tiles_of in plan.cpp) for plans of arithmetic over float and int64
// cells alone (no floor division or remainder) and for plans of float
// comparisons, `and`, `or` and `not` alone.

#include "expression_native/array_mode/tile_steps.hpp"

#if defined(__AVX2__)

namespace zentrim::expression_native::array_mode {

namespace {

using Loop = void (*)(const TileStep&, std::size_t, std::size_t);

template <Step S, class C, class L, class R>
Loop arithmetic_sides(Sides k) {
    switch (k) {
        case Sides::Cells: return arithmetic<S, C, L, R, Sides::Cells>;
        case Sides::LeftConstant: return arithmetic<S, C, L, R, Sides::LeftConstant>;
        case Sides::RightConstant: return arithmetic<S, C, L, R, Sides::RightConstant>;
    }
    return nullptr;
}

// The loop of an arithmetic step computed as `compute` over cells stored as
// `l` and `r` (tiles_of admits only float and int64 cells and constants).
template <Step S>
Loop arithmetic_for(Sides k, Type compute, Type l, Type r) {
    if (compute == Type::Int) {
        if constexpr (S == Step::Div) {
            return nullptr;  // a quotient is always a float
        } else {
            return arithmetic_sides<S, i64, i64, i64>(k);
        }
    }
    if (l == Type::Int) {
        return r == Type::Int ? arithmetic_sides<S, double, i64, i64>(k) : arithmetic_sides<S, double, i64, double>(k);
    }
    return r == Type::Int ? arithmetic_sides<S, double, double, i64>(k)
                          : arithmetic_sides<S, double, double, double>(k);
}

// A step of one operand computes in its operand's type.
template <Step S>
Loop sign_for(Type compute) {
    return compute == Type::Int ? arithmetic<S, i64, i64, i64, Sides::Cells>
                                : arithmetic<S, double, double, double, Sides::Cells>;
}

// A comparison that keeps the invalid flag itself, for plans with
// arithmetic (whose flags must stay seen) around it.
template <Step S, Sides K, bool Keep>
void comparison(const TileStep& s, std::size_t t, std::size_t m) {
    if constexpr (Keep) {
        keeping_invalid_flag([&] { comparison_cells<S, K>(s, t, m); });
    } else {
        comparison_cells<S, K>(s, t, m);
    }
}

template <Step S>
Loop comparison_for(Sides k, bool keep) {
    switch (k) {
        case Sides::Cells: return keep ? comparison<S, Sides::Cells, true> : comparison<S, Sides::Cells, false>;
        case Sides::LeftConstant:
            return keep ? comparison<S, Sides::LeftConstant, true> : comparison<S, Sides::LeftConstant, false>;
        case Sides::RightConstant:
            return keep ? comparison<S, Sides::RightConstant, true> : comparison<S, Sides::RightConstant, false>;
    }
    return nullptr;
}

// The loop of one step; null for a step the tiles do not run (tiles_of has
// already kept such plans on the block loops).
Loop loop_of(const Instruction& in, Sides k, bool keep) {
    const Type l = in.left.type, r = in.right.type;
    switch (in.step) {
        case Step::Add: return arithmetic_for<Step::Add>(k, in.compute, l, r);
        case Step::Sub: return arithmetic_for<Step::Sub>(k, in.compute, l, r);
        case Step::Mul: return arithmetic_for<Step::Mul>(k, in.compute, l, r);
        case Step::Div: return arithmetic_for<Step::Div>(k, in.compute, l, r);
        case Step::Neg: return sign_for<Step::Neg>(in.compute);
        case Step::Pos: return sign_for<Step::Pos>(in.compute);
        case Step::Eq: return comparison_for<Step::Eq>(k, keep);
        case Step::Ne: return comparison_for<Step::Ne>(k, keep);
        case Step::Le: return comparison_for<Step::Le>(k, keep);
        case Step::Lt: return comparison_for<Step::Lt>(k, keep);
        case Step::Ge: return comparison_for<Step::Ge>(k, keep);
        case Step::Gt: return comparison_for<Step::Gt>(k, keep);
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
        s.run = loop_of(in, k, kind == Tiles::Mixed);
        if (s.run == nullptr) return kNotRun;
        s.cx = constant_value(in.left);
        s.cy = constant_value(in.right);
        s.ix = in.left.type == Type::Bool ? in.left.b != 0 : in.left.i;
        s.iy = in.right.type == Type::Bool ? in.right.b != 0 : in.right.i;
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
