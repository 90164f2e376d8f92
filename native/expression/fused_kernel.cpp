// The loops of the array mode. Built with floating-point contraction off and
// without fast-math (see CMakeLists.txt): `a * b + c` stays one rounded
// product and one rounded sum, as numpy's two loops give it.
//
// The steps raise exactly the floating-point conditions numpy's loops
// raise: comparisons and truth tests are quiet (a NaN raises nothing), a
// finiteness test reads the bits, and integer division tests its divisor
// instead of trapping.

#include "expression/fused_kernel.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <memory>
#include <new>

#include "common/integer_division.hpp"
#include "expression/fused_threads.hpp"

namespace zentrim::fused {

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;
using u8 = std::uint8_t;

// Infinities and NaNs are the doubles whose exponent bits are all set, so masking and comparing as
// integers finds both without touching the floating-point flags.
inline bool finite(double x) {
    constexpr u64 exponent = 0x7ff0000000000000ull;
    return (std::bit_cast<u64>(x) & exponent) != exponent;
}

// One operand over one block: its cells, or one value for every cell.
template <class T>
struct Src {
    // A null `p` marks a constant held in `v`; the loops below choose their form by that test
    // alone.
    const T* p = nullptr;
    T v{};
};

// The block buffers of one share: the plan's buffers, then two for the
// operands converted to the step's type.
struct Work {
    std::unique_ptr<u64[]> memory;
    int buffers = 0;
    // Memory is counted in 8-byte cells, so a buffer can hold a block of any of the three types.
    // With 3 plan buffers, 5 blocks are allocated, and scratch sides 0 and 1 are buffers 3 and 4.
    // Failure is answered as false, because this runs inside a share's task.
    bool allocate(int count) {
        buffers = count;
        memory.reset(new (std::nothrow) u64[static_cast<std::size_t>(count + 2) * kBlock]);
        return memory != nullptr;
    }
    void* buffer(int k) const { return memory.get() + static_cast<std::size_t>(k) * kBlock; }
    void* scratch(int side) const { return buffer(buffers + side); }
};

// Conversion to u8 is a truth test, not a cast: 0.5 and 256 both become 1, where a cast would give
// 0.
template <class T>
T constant_as(const Operand& o) {
    switch (o.type) {
        case Type::Bool:
            if constexpr (std::is_same_v<T, u8>) return o.b != 0;
            return static_cast<T>(o.b != 0);
        case Type::Int:
            if constexpr (std::is_same_v<T, u8>) return o.i != 0;
            return static_cast<T>(o.i);
        default:
            if constexpr (std::is_same_v<T, u8>) return o.f != 0.0;
            if constexpr (std::is_same_v<T, i64>) return 0;  // never planned: floats never narrow
            return static_cast<T>(o.f);
    }
}

template <class S, class T>
void convert(const S* __restrict from, T* __restrict to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, u8>) {
            to[i] = from[i] != 0;
        } else if constexpr (std::is_same_v<S, u8>) {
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
    // A column covers the whole length and is entered at `start`, while a buffer holds just the
    // current block and is read from its beginning.
    const void* cells = o.where == Where::Column
                            ? static_cast<const char*>(o.column) + start * (o.type == Type::Bool ? 1 : 8)
                            : w.buffer(o.buffer);
    if ((o.type == Type::Bool && std::is_same_v<T, u8>) || (o.type == Type::Int && std::is_same_v<T, i64>) ||
        (o.type == Type::Float && std::is_same_v<T, double>)) {
        s.p = static_cast<const T*>(cells);
        return s;
    }
    // Each side has its own scratch buffer, so converting the right operand cannot overwrite the
    // converted left one.
    T* to = static_cast<T*>(w.scratch(side));
    switch (o.type) {
        case Type::Bool: convert(static_cast<const u8*>(cells), to, n); break;
        case Type::Int: convert(static_cast<const i64*>(cells), to, n); break;
        default: convert(static_cast<const double*>(cells), to, n); break;
    }
    s.p = to;
    return s;
}

// Choosing the form once per block keeps the test for constants out of the loops. `__restrict`
// promises that the output overlaps no operand, so a step must not write to a buffer it also
// reads. Two constants are computed once and the result is repeated.
template <class T, class R, class F>
void binary(Src<T> a, Src<T> b, R* __restrict o, std::size_t n, F f) {
    if (a.p != nullptr && b.p != nullptr) {
        const T* __restrict x = a.p;
        const T* __restrict y = b.p;
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], y[i]);
    } else if (a.p != nullptr) {
        const T* __restrict x = a.p;
        const T y = b.v;
        for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i], y);
    } else if (b.p != nullptr) {
        const T x = a.v;
        const T* __restrict y = b.p;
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
    for (std::size_t i = 0; i < n; ++i) o[i] = f(x[i]);
}

// Quiet for floats: a NaN operand raises no condition, as in numpy's loops.
template <class T>
inline bool less(T x, T y) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::isless(x, y);
    } else {
        return x < y;
    }
}

// This cannot be written as `!less(y, x)`, which would answer true when either operand is NaN.
template <class T>
inline bool less_equal(T x, T y) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::islessequal(x, y);
    } else {
        return x <= y;
    }
}

// Integers wrap as numpy's loops wrap them.
inline i64 wrap_add(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b)); }
// Signed overflow is undefined in C++, so the arithmetic goes through unsigned: INT64_MIN - 1
// gives INT64_MAX, and 0 - INT64_MIN gives INT64_MIN again.
inline i64 wrap_sub(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) - static_cast<u64>(b)); }
inline i64 wrap_mul(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) * static_cast<u64>(b)); }

// A step whose operands are of type T; answers the conditions it raised
// that the hardware flags do not show.
template <class T>
unsigned execute(const Instruction& in, std::size_t start, std::size_t n, const Work& w, const Plan& plan) {
    const Src<T> a = source<T>(in.left, start, n, w, 0);
    const Src<T> b = in.right.where == Where::None ? Src<T>{} : source<T>(in.right, start, n, w, 1);
    // A negative `out` sends the step to the plan's final result, at the block's own offset, so
    // shares with separate ranges write separate cells.
    void* out = in.out < 0 ? static_cast<char*>(plan.result) + start * (in.result == Type::Bool ? 1 : 8)
                           : w.buffer(in.out);
    u8* flags = static_cast<u8*>(out);
    T* cells = static_cast<T*>(out);
    // Comparisons come first because they write one byte per cell whatever T is; the remaining
    // steps write cells of type T.
    switch (in.step) {
        case Step::Eq: binary(a, b, flags, n, [](T x, T y) -> u8 { return x == y; }); return 0;
        case Step::Ne: binary(a, b, flags, n, [](T x, T y) -> u8 { return x != y; }); return 0;
        case Step::Lt: binary(a, b, flags, n, [](T x, T y) -> u8 { return less(x, y); }); return 0;
        case Step::Le: binary(a, b, flags, n, [](T x, T y) -> u8 { return less_equal(x, y); }); return 0;
        case Step::Gt: binary(a, b, flags, n, [](T x, T y) -> u8 { return less(y, x); }); return 0;
        case Step::Ge: binary(a, b, flags, n, [](T x, T y) -> u8 { return less_equal(y, x); }); return 0;
        default: break;
    }
    if constexpr (std::is_same_v<T, u8>) {
        switch (in.step) {
            // Both sides are reduced to 0 or 1 before the bitwise operator, since a stored byte
            // may be another nonzero value: 2 & 1 would give 0.
            case Step::And: binary(a, b, flags, n, [](u8 x, u8 y) -> u8 { return (x != 0) & (y != 0); }); break;
            case Step::Or: binary(a, b, flags, n, [](u8 x, u8 y) -> u8 { return (x != 0) | (y != 0); }); break;
            case Step::Not: unary(a, flags, n, [](u8 x) -> u8 { return x == 0; }); break;
            default: break;
        }
        return 0;
    } else if constexpr (std::is_same_v<T, i64>) {
        // Integer overflow sets no floating-point flag, so the lambda for floor division records
        // it here.
        unsigned raised = 0;
        switch (in.step) {
            case Step::Add: binary(a, b, cells, n, wrap_add); break;
            case Step::Sub: binary(a, b, cells, n, wrap_sub); break;
            case Step::Mul: binary(a, b, cells, n, wrap_mul); break;
            case Step::Neg: unary(a, cells, n, [](i64 x) { return wrap_sub(0, x); }); break;
            case Step::Pos: unary(a, cells, n, [](i64 x) { return x; }); break;
            case Step::FloorDiv:
                // numpy gives 0 for a zero divisor (the division rule silences
                // its report) and wraps the smallest value over -1, reporting
                // an overflow.
                binary(a, b, cells, n, [&raised](i64 x, i64 y) -> i64 {
                    if (y == 0) return 0;
                    // INT64_MIN / -1 does not fit in 64 bits and can trap, so a divisor of -1 is
                    // turned into a wrapping negation: 7 gives -7.
                    if (y == -1) {
                        if (x == INT64_MIN) raised |= kOverflow;
                        return wrap_sub(0, x);
                    }
                    return integers::floor_div(x, y);
                });
                break;
            case Step::Mod:
                binary(a, b, cells, n, [](i64 x, i64 y) -> i64 {
                    // Any integer modulo -1 is 0; answering directly avoids the trap that
                    // INT64_MIN % -1 can cause.
                    if (y == 0 || y == -1) return 0;
                    return integers::floor_mod(x, y);
                });
                break;
            default: break;
        }
        return raised;
    } else {
        switch (in.step) {
            case Step::Add: binary(a, b, cells, n, [](double x, double y) { return x + y; }); break;
            case Step::Sub: binary(a, b, cells, n, [](double x, double y) { return x - y; }); break;
            case Step::Mul: binary(a, b, cells, n, [](double x, double y) { return x * y; }); break;
            // Div has a case only among the doubles, so an integer division must be planned with a
            // Float compute type: 7 / 2 is converted and gives 3.5.
            case Step::Div:
                binary(a, b, cells, n, [](double x, double y) {
                    const double q = x / y;
                    // Every non-finite quotient becomes 0.0, be it from 1 / 0, 0 / 0 or an
                    // infinite operand. The flags set by the division itself remain for
                    // hardware_conditions to read.
                    return finite(q) ? q : 0.0;
                });
                break;
            // Negation flips the sign bit, so 0.0 becomes -0.0; `0 - x` would give 0.0.
            case Step::Neg: unary(a, cells, n, [](double x) { return -x; }); break;
            case Step::Pos: unary(a, cells, n, [](double x) { return x; }); break;
            default: break;
        }
        return 0;
    }
}

unsigned hardware_conditions() {
    // Division by zero is left out of the mask: 1.0 / 0.0 goes unreported, while 0.0 / 0.0 still
    // shows as invalid.
    const int f = std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW);
    return ((f & FE_INVALID) != 0 ? kInvalid : 0u) | ((f & FE_OVERFLOW) != 0 ? kOverflow : 0u) |
           ((f & FE_UNDERFLOW) != 0 ? kUnderflow : 0u);
}

}  // namespace

std::vector<Share> split(std::size_t length, int threads) {
    constexpr std::size_t least = 16 * kBlock;  // fewer cells are not worth a thread
    // Testing `threads > 1` first keeps a negative count from becoming a huge unsigned one.
    std::size_t count = threads > 1 ? std::min<std::size_t>(static_cast<std::size_t>(threads), length / least) : 1;
    if (count < 2) return {{0, length}};
    // Whole blocks per share, the last one taking the rest.
    const std::size_t blocks = (length + kBlock - 1) / kBlock;
    std::vector<Share> shares;
    for (std::size_t k = 0; k < count; ++k) {
        // Multiplying before dividing spreads the remainder: 50 blocks in 3 shares start at blocks
        // 0, 16 and 33. Each share starts where the previous one ends, so no cell is skipped or
        // done twice.
        const std::size_t from = blocks * k / count * kBlock;
        const std::size_t to = k + 1 == count ? length : blocks * (k + 1) / count * kBlock;
        shares.push_back({from, to});
    }
    return shares;
}

// Takes each block through the whole plan before the next, and answers all conditions raised. When
// one of them is in `stop`, the shares halt early and the result is incomplete, so the caller must
// test the answer against `stop`. Each `next` records how far its share got, and another call with
// the same shares goes on from there.
unsigned run_plan(const Plan& plan, std::vector<Share>& shares, int threads, unsigned stop) {
    std::atomic<unsigned> raised{0};
    std::atomic<bool> halt{false};
    std::atomic<bool> no_memory{false};
    auto run_share = [&](std::size_t k) {
        Work w;
        Share& share = shares[k];
        if (share.next >= share.end) return;
        if (!w.allocate(plan.buffers)) {
            // The failure is only noted here and becomes an exception on the calling thread, once
            // for_each_task has returned.
            no_memory = true;
            halt = true;
            return;
        }
        // Relaxed order is enough: seeing `halt` late costs another share an extra block and
        // changes no value.
        while (share.next < share.end && !halt.load(std::memory_order_relaxed)) {
            const std::size_t n = std::min(kBlock, share.end - share.next);
            // The flags are sticky and belong to the thread, so without clearing them a block
            // would report conditions left by earlier work.
            std::feclearexcept(FE_ALL_EXCEPT);
            unsigned found = 0;
            for (const Instruction& in : plan.code) {
                // Dispatch follows the operands' type, not the result's: comparing two doubles
                // runs as double and yields Bool.
                switch (in.compute) {
                    case Type::Bool: found |= execute<u8>(in, share.next, n, w, plan); break;
                    case Type::Int: found |= execute<i64>(in, share.next, n, w, plan); break;
                    default: found |= execute<double>(in, share.next, n, w, plan); break;
                }
            }
            found |= hardware_conditions();
            // The block counts as done before its conditions are judged, so a share stopped here
            // does not repeat it when resumed.
            share.next += n;
            if (found != 0) {
                raised.fetch_or(found);
                if ((found & stop) != 0) {
                    halt = true;
                    return;
                }
            }
        }
    };
    for_each_task(shares.size(), threads, run_share);
    if (no_memory) throw std::bad_alloc();
    return raised.load();
}

}  // namespace zentrim::fused
