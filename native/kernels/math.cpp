// Kernels of the math functions over blocks of numbers.

#include "kernels/math.hpp"

#include <cfenv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace zentrim::math {

namespace {

constexpr int kConditions = FE_OVERFLOW | FE_UNDERFLOW | FE_DIVBYZERO | FE_INVALID;

// Runs `work` with the floating-point condition flags cleared and tells
// whether it raised none of them; the caller's flags are restored afterwards.
template <typename Work>
bool without_conditions(Work&& work) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    work();
    const bool clean = std::fetestexcept(kConditions) == 0;
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return clean;
}

// The whole-array loops are built twice, for the x86-64 baseline and for AVX2,
// and the loader picks the one the processor runs: with AVX2 the rounding is
// one instruction and the cells go four at a time. Each cell still meets the
// same IEEE operations in the same order, so the bits do not depend on the pick.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZENTRIM_MATH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZENTRIM_MATH_CLONES
#endif

// The body of the three rounding loops; inlined into each cloned caller, so
// that every clone builds it for its own instruction set.
template <typename Round>
[[gnu::always_inline]] inline bool scaled_loop(const double* data, std::size_t count, double factor, double* out,
                                               Round round) {
    std::size_t nans = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double result = round(data[i] * factor) / factor;
        nans += std::isnan(result) ? 1 : 0;
        out[i] = result;
    }
    return nans != 0;
}

ZENTRIM_MATH_CLONES
bool floor_loop(const double* data, std::size_t count, double factor, double* out) {
    return scaled_loop(data, count, factor, out, [](double x) { return std::floor(x); });
}

ZENTRIM_MATH_CLONES
bool ceil_loop(const double* data, std::size_t count, double factor, double* out) {
    return scaled_loop(data, count, factor, out, [](double x) { return std::ceil(x); });
}

ZENTRIM_MATH_CLONES
bool trunc_loop(const double* data, std::size_t count, double factor, double* out) {
    return scaled_loop(data, count, factor, out, [](double x) { return std::trunc(x); });
}

ZENTRIM_MATH_CLONES
std::size_t replace_loop(const double* data, std::size_t count, double replacement, double* out) {
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double cell = data[i];
        const bool bad = !std::isfinite(cell);
        out[i] = bad ? replacement : cell;
        replaced += bad ? 1 : 0;
    }
    return replaced;
}

ZENTRIM_MATH_CLONES
void difference_loop(const double* left, const double* right, std::size_t count, double* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const double difference = left[i] - right[i];
        out[i] = std::isfinite(difference) ? difference : 0.0;
    }
}

// Sums the upper and lower 32-bit halves of every cell apart, each in 64
// bits: for fewer than 2**31 cells neither can overflow, the loop runs in
// vector registers, and the two give the exact total.
template <typename T>
[[gnu::always_inline]] inline void split_sums_of(const T* data, std::size_t count, T& high, T& low) {
    T highs = 0;
    T lows = 0;
    for (std::size_t i = 0; i < count; ++i) {
        highs += data[i] >> 32;  // for signed cells an arithmetic shift: the signed upper half
        lows += data[i] & 0xffffffff;
    }
    high = highs;
    low = lows;
}

ZENTRIM_MATH_CLONES
void split_sums(const std::int64_t* data, std::size_t count, std::int64_t& high, std::int64_t& low) {
    split_sums_of(data, count, high, low);
}

ZENTRIM_MATH_CLONES
void split_sums(const std::uint64_t* data, std::size_t count, std::uint64_t& high, std::uint64_t& low) {
    split_sums_of(data, count, high, low);
}

// The exact total, in a wider type; only it must fit, since numpy's wrapped
// partial sums come back to it exactly then.
template <typename T, typename Wide>
bool sum_of(const T* data, std::size_t count, T& out) {
    constexpr std::size_t block = std::size_t{1} << 30;
    Wide total = 0;
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t size = count - start < block ? count - start : block;
        T high = 0;
        T low = 0;
        split_sums(data + start, size, high, low);
        total += static_cast<Wide>(high) * (Wide{1} << 32) + static_cast<Wide>(low);
    }
    if (total < static_cast<Wide>(std::numeric_limits<T>::min()) ||
        total > static_cast<Wide>(std::numeric_limits<T>::max())) {
        return false;
    }
    out = static_cast<T>(total);
    return true;
}

// A zero makes the product 0 whatever came before. Without one, every factor
// has magnitude 1 or more, so once a partial product leaves T's range so does
// the final one; partials are kept in a wider type so that a product that
// only passes the edge (-2**63 times -1) is followed exactly.
template <typename T, typename Wide>
bool prod_of(const T* data, std::size_t count, T& out) {
    for (std::size_t i = 0; i < count; ++i) {
        if (data[i] == 0) {
            out = 0;
            return true;
        }
    }
    const Wide low = static_cast<Wide>(std::numeric_limits<T>::min());
    const Wide high = static_cast<Wide>(std::numeric_limits<T>::max());
    Wide total = 1;
    for (std::size_t i = 0; i < count; ++i) {
        total *= static_cast<Wide>(data[i]);
        // |total| <= 2**64 * 2**63 here: no overflow of Wide.
        if (total > high + 1) return false;
        if constexpr (std::is_signed_v<T>) {
            if (total < low - 1) return false;
        }
    }
    if (total < low || total > high) return false;
    out = static_cast<T>(total);
    return true;
}

template <typename T>
bool running_sum(const T* data, std::size_t count, T* out) {
    T total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (__builtin_add_overflow(total, data[i], &total)) return false;
        out[i] = total;
    }
    return true;
}

template <typename T>
bool running_prod(const T* data, std::size_t count, T* out) {
    T total = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (__builtin_mul_overflow(total, data[i], &total)) return false;
        out[i] = total;
    }
    return true;
}

}  // namespace

std::size_t replace_non_finite(const double* data, std::size_t count, double replacement, double* out) {
    return replace_loop(data, count, replacement, out);
}

bool scaled_round(const double* data, std::size_t count, double factor, Rounding round, double* out, bool& any_nan) {
    return without_conditions([&] {
        switch (round) {
            case Rounding::floor: any_nan = floor_loop(data, count, factor, out); break;
            case Rounding::ceil: any_nan = ceil_loop(data, count, factor, out); break;
            case Rounding::trunc: any_nan = trunc_loop(data, count, factor, out); break;
        }
    });
}

bool window_difference(const double* data, std::size_t count, std::int64_t window, double* out) {
    return without_conditions([&] {
        // |window| as an unsigned count, safe for the most negative window.
        const std::uint64_t magnitude =
            window < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(window) : static_cast<std::uint64_t>(window);
        const std::size_t span = magnitude >= count ? count : static_cast<std::size_t>(magnitude);
        // The cells without a partner would meet a not-a-number fill: 0.0.
        if (window >= 0) {
            for (std::size_t i = 0; i < span; ++i) out[i] = 0.0;
            difference_loop(data + span, data, count - span, out + span);
        } else {
            difference_loop(data, data + span, count - span, out);
            for (std::size_t i = count - span; i < count; ++i) out[i] = 0.0;
        }
    });
}

using Wide = __int128;
using WideUnsigned = unsigned __int128;

bool checked_sum(const std::int64_t* data, std::size_t count, std::int64_t& out) {
    return sum_of<std::int64_t, Wide>(data, count, out);
}
bool checked_sum(const std::uint64_t* data, std::size_t count, std::uint64_t& out) {
    return sum_of<std::uint64_t, WideUnsigned>(data, count, out);
}
bool checked_prod(const std::int64_t* data, std::size_t count, std::int64_t& out) {
    return prod_of<std::int64_t, Wide>(data, count, out);
}
bool checked_prod(const std::uint64_t* data, std::size_t count, std::uint64_t& out) {
    return prod_of<std::uint64_t, WideUnsigned>(data, count, out);
}
bool checked_cumsum(const std::int64_t* data, std::size_t count, std::int64_t* out) {
    return running_sum(data, count, out);
}
bool checked_cumsum(const std::uint64_t* data, std::size_t count, std::uint64_t* out) {
    return running_sum(data, count, out);
}
bool checked_cumprod(const std::int64_t* data, std::size_t count, std::int64_t* out) {
    return running_prod(data, count, out);
}
bool checked_cumprod(const std::uint64_t* data, std::size_t count, std::uint64_t* out) {
    return running_prod(data, count, out);
}

}  // namespace zentrim::math
