// The loops of the array mode, one block at a time.
//
// Built once per instruction set (see CMakeLists.txt: the machine's baseline
// here, AVX2 and AVX-512 as separate objects, ZENTRIM_FUSED_ISA naming each),
// always with floating-point contraction off and without fast-math: `a * b
// + c` stays one rounded product and one rounded sum, as numpy's two loops
// give it. Every function here has internal linkage or lives in the
// instruction set's own namespace, so no copy built for a wider set can be
// picked by the linker for a narrower one.
//
// The steps raise exactly the floating-point conditions that numpy's loops
// raise, or more, never fewer: a comparison of floats raises nothing (numpy's
// comparison loops clear what the hardware raised, and the vector compares
// the compiler picks may signal), a finiteness test reads the bits, and
// integer division tests its divisor instead of trapping.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "expression_native/array_mode/loops.hpp"
#include "expression_native/array_mode/status.hpp"

#ifndef ZENTRIM_FUSED_ISA
#define ZENTRIM_FUSED_ISA baseline
#endif

namespace zentrim::expression_native::array_mode {

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;
using u8 = std::uint8_t;

template <class T>
struct Src {
    const T* p = nullptr;
    T v{};
};

// The block buffers of one share: the plan's buffers, then two for the
// operands converted to a step's type.
struct Work {
    u64* memory;
    int buffers;
    void* buffer(int k) const { return memory + static_cast<std::size_t>(k) * kBlock; }
    void* scratch(int side) const { return buffer(buffers + side); }
};

template <class T>
T constant_as(const Operand& o) {
    switch (o.type) {
        case Type::Bool: return static_cast<T>(o.b != 0);
        case Type::Int:
            if constexpr (std::is_same_v<T, u8>) return o.i != 0;
            return static_cast<T>(o.i);
        case Type::Float:
            if constexpr (std::is_same_v<T, u8>) return o.f != 0.0;
            if constexpr (std::is_same_v<T, i64>) return 0;  // never planned: floats never narrow
            return static_cast<T>(o.f);
    }
    return T{};
}

template <class S, class T>
void convert(const S* __restrict from, T* __restrict to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, u8> || std::is_same_v<S, u8>) {
            to[i] = static_cast<T>(from[i] != 0);
        } else {
            to[i] = static_cast<T>(from[i]);
        }
    }
}

// The operand's cells [start, start + n) as T: read in place when stored as
// T, else converted into the scratch buffer of its side.
template <class T>
Src<T> source(const Operand& o, std::size_t start, std::size_t n, const Work& w, int side) {
    Src<T> s;
    if (o.where == Where::Constant) {
        s.v = constant_as<T>(o);
        return s;
    }
    const void* cells = o.where == Where::Column
                            ? static_cast<const char*>(o.column) + start * (o.type == Type::Bool ? 1 : 8)
                            : w.buffer(o.buffer);
    if ((o.type == Type::Bool && std::is_same_v<T, u8>) || (o.type == Type::Int && std::is_same_v<T, i64>) ||
        (o.type == Type::Float && std::is_same_v<T, double>)) {
        s.p = static_cast<const T*>(cells);
        return s;
    }
    T* to = static_cast<T*>(w.scratch(side));
    switch (o.type) {
        case Type::Bool: convert(static_cast<const u8*>(cells), to, n); break;
        case Type::Int: convert(static_cast<const i64*>(cells), to, n); break;
        // Only a truth value is ever taken from a float: its quiet test
        // against zero flags an invalid value for a signalling NaN alone,
        // where numpy's logical_not and casts to bool report one too (the
        // pass then gives way to them).
        case Type::Float: convert(static_cast<const double*>(cells), to, n); break;
    }
    s.p = to;
    return s;
}

// The baseline build's loops run four vectors per turn: a turn of one is so
// short that where the linker happens to place it (across a 64-byte fetch
// window or not) moved its speed by a tenth.
#if defined(__AVX2__)
#define ZENTRIM_FUSED_UNROLL
#else
#define ZENTRIM_FUSED_UNROLL _Pragma("GCC unroll 4")
#endif

template <class T, class R, class F>
void binary(Src<T> a, Src<T> b, R* __restrict o, std::size_t n, F f) {
    if (a.p != nullptr && b.p != nullptr) {
        const T* __restrict x = a.p;
        const T* __restrict y = b.p;
        ZENTRIM_FUSED_UNROLL
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], y[i]);
    } else if (a.p != nullptr) {
        const T* __restrict x = a.p;
        const T y = b.v;
        ZENTRIM_FUSED_UNROLL
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], y);
    } else if (b.p != nullptr) {
        const T x = a.v;
        const T* __restrict y = b.p;
        ZENTRIM_FUSED_UNROLL
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x, y[i]);
    } else {
        const R r = f(a.v, b.v);
        for (std::size_t i = 0; i < n; ++i) o[i] = r;
    }
}

template <class T, class R, class F>
void unary(Src<T> a, R* __restrict o, std::size_t n, F f) {
    if (a.p == nullptr) {
        const R r = f(a.v);
        for (std::size_t i = 0; i < n; ++i) o[i] = r;
        return;
    }
    const T* __restrict x = a.p;
    ZENTRIM_FUSED_UNROLL
    for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i]);
}

// Integers wrap as numpy's loops wrap them. Passed to the loops inside a
// lambda, never by name: a function pointer is called cell by cell.
i64 wrap_add(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b)); }
i64 wrap_sub(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) - static_cast<u64>(b)); }
i64 wrap_mul(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) * static_cast<u64>(b)); }

// Rounded toward negative infinity, as numpy's integer loops do; the caller
// has ruled out a zero divisor and -1.
i64 floor_div(i64 a, i64 b) {
    const i64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
i64 floor_mod(i64 a, i64 b) {
    const i64 m = a % b;
    return (m != 0 && ((m < 0) != (b < 0))) ? m + b : m;
}

// A bool cell as numpy's comparisons read it: any byte but 0 is true (a
// bool array viewed from other bytes may hold 2 or 255).
template <class T>
T truth_of(T x) {
    if constexpr (std::is_same_v<T, u8>) {
        return x != 0;
    } else {
        return x;
    }
}

// Answers false for a step that is no comparison.
template <class T>
bool compare(Step step, Src<T> a, Src<T> b, u8* __restrict o, std::size_t n) {
    switch (step) {
        case Step::Eq: binary(a, b, o, n, [](T x, T y) -> u8 { return truth_of(x) == truth_of(y); }); break;
        case Step::Ne: binary(a, b, o, n, [](T x, T y) -> u8 { return truth_of(x) != truth_of(y); }); break;
        case Step::Lt: binary(a, b, o, n, [](T x, T y) -> u8 { return truth_of(x) < truth_of(y); }); break;
        case Step::Le: binary(a, b, o, n, [](T x, T y) -> u8 { return truth_of(x) <= truth_of(y); }); break;
        case Step::Gt: binary(a, b, o, n, [](T x, T y) -> u8 { return truth_of(x) > truth_of(y); }); break;
        case Step::Ge: binary(a, b, o, n, [](T x, T y) -> u8 { return truth_of(x) >= truth_of(y); }); break;
        case Step::Add:
        case Step::Sub:
        case Step::Mul:
        case Step::Div:
        case Step::FloorDiv:
        case Step::Mod:
        case Step::And:
        case Step::Or:
        case Step::Not:
        case Step::Neg:
        case Step::Pos: return false;
    }
    return true;
}

bool is_comparison(Step s) {
    switch (s) {
        case Step::Eq:
        case Step::Ne:
        case Step::Le:
        case Step::Lt:
        case Step::Ge:
        case Step::Gt: return true;
        case Step::Add:
        case Step::Sub:
        case Step::Mul:
        case Step::Div:
        case Step::FloorDiv:
        case Step::Mod:
        case Step::And:
        case Step::Or:
        case Step::Not:
        case Step::Neg:
        case Step::Pos: return false;
    }
    return false;
}

// A step whose operands are of type T; answers the conditions it raised
// that the hardware flags do not show.
template <class T>
unsigned execute(const Instruction& in, std::size_t start, std::size_t n, const Work& w, const Plan& plan) {
    const Src<T> a = source<T>(in.left, start, n, w, 0);
    const Src<T> b = in.right.where == Where::None ? Src<T>{} : source<T>(in.right, start, n, w, 1);
    void* out =
        in.out < 0 ? static_cast<char*>(plan.result) + start * (in.result == Type::Bool ? 1 : 8) : w.buffer(in.out);
    u8* flags = static_cast<u8*>(out);
    T* cells = static_cast<T*>(out);
    if (is_comparison(in.step)) {
        if constexpr (std::is_same_v<T, double>) {
            keeping_invalid_flag([&] { compare(in.step, a, b, flags, n); });
        } else {
            compare(in.step, a, b, flags, n);
        }
        return 0;
    }
    if constexpr (std::is_same_v<T, u8>) {
        switch (in.step) {
            case Step::And: binary(a, b, flags, n, [](u8 x, u8 y) -> u8 { return (x != 0) & (y != 0); }); break;
            case Step::Or: binary(a, b, flags, n, [](u8 x, u8 y) -> u8 { return (x != 0) | (y != 0); }); break;
            case Step::Not: unary(a, flags, n, [](u8 x) -> u8 { return x == 0; }); break;
            case Step::Add:
            case Step::Sub:
            case Step::Mul:
            case Step::Div:
            case Step::FloorDiv:
            case Step::Mod:
            case Step::Neg:
            case Step::Pos:
            case Step::Eq:
            case Step::Ne:
            case Step::Le:
            case Step::Lt:
            case Step::Ge:
            case Step::Gt: return kNotRun;
        }
        return 0;
    } else if constexpr (std::is_same_v<T, i64>) {
        unsigned raised = 0;
        switch (in.step) {
            case Step::Add: binary(a, b, cells, n, [](i64 x, i64 y) { return wrap_add(x, y); }); break;
            case Step::Sub: binary(a, b, cells, n, [](i64 x, i64 y) { return wrap_sub(x, y); }); break;
            case Step::Mul: binary(a, b, cells, n, [](i64 x, i64 y) { return wrap_mul(x, y); }); break;
            case Step::Neg: unary(a, cells, n, [](i64 x) { return wrap_sub(0, x); }); break;
            case Step::Pos: unary(a, cells, n, [](i64 x) { return x; }); break;
            case Step::FloorDiv:
                // numpy gives 0 for a zero divisor (the division rule silences
                // its report) and wraps the smallest value over -1, reporting
                // an overflow.
                binary(a, b, cells, n, [&raised](i64 x, i64 y) -> i64 {
                    if (y == 0) return 0;
                    if (y == -1) {
                        if (x == INT64_MIN) raised |= kOverflow;
                        return wrap_sub(0, x);
                    }
                    return floor_div(x, y);
                });
                break;
            case Step::Mod:
                binary(a, b, cells, n, [](i64 x, i64 y) -> i64 {
                    if (y == 0 || y == -1) return 0;
                    return floor_mod(x, y);
                });
                break;
            case Step::Div:
            case Step::And:
            case Step::Or:
            case Step::Not:
            case Step::Eq:
            case Step::Ne:
            case Step::Le:
            case Step::Lt:
            case Step::Ge:
            case Step::Gt: return kNotRun;
        }
        return raised;
    } else {
        switch (in.step) {
            case Step::Add: binary(a, b, cells, n, [](double x, double y) { return x + y; }); break;
            case Step::Sub: binary(a, b, cells, n, [](double x, double y) { return x - y; }); break;
            case Step::Mul: binary(a, b, cells, n, [](double x, double y) { return x * y; }); break;
            case Step::Div:
                binary(a, b, cells, n, [](double x, double y) { return x / y; });
                // The division rule: a quotient that is not finite becomes 0.0.
                keeping_invalid_flag([&] {
                    for (std::size_t i = 0; i < n; ++i) cells[i] = std::fabs(cells[i]) <= DBL_MAX ? cells[i] : 0.0;
                });
                break;
            case Step::Neg: unary(a, cells, n, [](double x) { return -x; }); break;
            case Step::Pos: unary(a, cells, n, [](double x) { return x; }); break;
            case Step::FloorDiv:
            case Step::Mod:
            case Step::And:
            case Step::Or:
            case Step::Not:
            case Step::Eq:
            case Step::Ne:
            case Step::Le:
            case Step::Lt:
            case Step::Ge:
            case Step::Gt: return kNotRun;
        }
        return 0;
    }
}

}  // namespace

namespace ZENTRIM_FUSED_ISA {

unsigned run_block(const Plan& plan, std::size_t start, std::size_t n, std::uint64_t* memory) {
    const Work w{memory, plan.buffers};
    unsigned found = 0;
    for (const Instruction& in : plan.code) {
        switch (in.compute) {
            case Type::Bool: found |= execute<u8>(in, start, n, w, plan); break;
            case Type::Int: found |= execute<i64>(in, start, n, w, plan); break;
            case Type::Float: found |= execute<double>(in, start, n, w, plan); break;
        }
    }
    return found;
}

}  // namespace ZENTRIM_FUSED_ISA

}  // namespace zentrim::expression_native::array_mode
