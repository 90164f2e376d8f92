#include "kernels/math.hpp"

#include <cfenv>
#include <cmath>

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

template <Rounding round>
void scaled_round_loop(const double* data, std::size_t count, double factor, double* out, bool& any_nan) {
    bool nan_seen = false;
    for (std::size_t i = 0; i < count; ++i) {
        const double scaled = data[i] * factor;
        double whole;
        if constexpr (round == Rounding::floor) {
            whole = std::floor(scaled);
        } else if constexpr (round == Rounding::ceil) {
            whole = std::ceil(scaled);
        } else {
            whole = std::trunc(scaled);
        }
        const double result = whole / factor;
        nan_seen |= std::isnan(result);
        out[i] = result;
    }
    any_nan = nan_seen;
}

template <typename T>
bool sum_of(const T* data, std::size_t count, T& out) {
    T total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (__builtin_add_overflow(total, data[i], &total)) return false;
    }
    out = total;
    return true;
}

template <typename T>
bool prod_of(const T* data, std::size_t count, T& out) {
    T total = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (__builtin_mul_overflow(total, data[i], &total)) return false;
    }
    out = total;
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
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double cell = data[i];
        const bool bad = !std::isfinite(cell);
        out[i] = bad ? replacement : cell;
        replaced += bad ? 1 : 0;
    }
    return replaced;
}

bool scaled_round(const double* data, std::size_t count, double factor, Rounding round, double* out, bool& any_nan) {
    return without_conditions([&] {
        switch (round) {
            case Rounding::floor:
                scaled_round_loop<Rounding::floor>(data, count, factor, out, any_nan);
                break;
            case Rounding::ceil:
                scaled_round_loop<Rounding::ceil>(data, count, factor, out, any_nan);
                break;
            case Rounding::trunc:
                scaled_round_loop<Rounding::trunc>(data, count, factor, out, any_nan);
                break;
        }
    });
}

bool window_difference(const double* data, std::size_t count, std::int64_t window, double* out) {
    return without_conditions([&] {
        // |window| as an unsigned count, safe for the most negative window.
        const std::uint64_t magnitude =
            window < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(window) : static_cast<std::uint64_t>(window);
        const std::size_t span = magnitude >= count ? count : static_cast<std::size_t>(magnitude);
        if (window >= 0) {
            for (std::size_t i = 0; i < span; ++i) out[i] = 0.0;
            for (std::size_t i = span; i < count; ++i) {
                const double difference = data[i] - data[i - span];
                out[i] = std::isfinite(difference) ? difference : 0.0;
            }
        } else {
            for (std::size_t i = 0; i + span < count; ++i) {
                const double difference = data[i] - data[i + span];
                out[i] = std::isfinite(difference) ? difference : 0.0;
            }
            for (std::size_t i = count - span; i < count; ++i) out[i] = 0.0;
        }
    });
}

bool checked_sum(const std::int64_t* data, std::size_t count, std::int64_t& out) { return sum_of(data, count, out); }
bool checked_sum(const std::uint64_t* data, std::size_t count, std::uint64_t& out) { return sum_of(data, count, out); }
bool checked_prod(const std::int64_t* data, std::size_t count, std::int64_t& out) { return prod_of(data, count, out); }
bool checked_prod(const std::uint64_t* data, std::size_t count, std::uint64_t& out) {
    return prod_of(data, count, out);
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
