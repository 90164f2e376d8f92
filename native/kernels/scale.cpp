// Two-sided scaling of a block of doubles.

#include "kernels/scale.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <vector>

namespace zentrim::helpers {

namespace {

// numpy.isclose(a, b) with rtol 1e-05 and atol 1e-08, for finite a and b.
bool is_close(double a, double b) { return std::fabs(a - b) <= 1e-08 + 1e-05 * std::fabs(b) || a == b; }

struct Extremes {
    bool any = false;
    double min = 0.0;
    double max = 0.0;

    void add(double x) {
        if (!any) {
            any = true;
            min = max = x;
            return;
        }
        if (x < min) min = x;
        if (x > max) max = x;
    }
};

}  // namespace

bool scale_doubles(double* data, std::size_t count, double lower, double upper) {
    if (!std::isfinite(lower) || !std::isfinite(upper)) return false;

    Extremes pos;
    Extremes neg;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = data[i];
        if (std::isinf(x) || (x == 0.0 && std::signbit(x))) return false;
        // Quiet comparisons: a not-a-number cell must raise no invalid flag.
        if (std::isgreaterequal(x, 0.0)) {
            pos.add(x);
        } else if (std::isless(x, 0.0)) {
            neg.add(x);
        }
    }

    // The array library reports floating-point conditions (an underflow of a
    // tiny cell, say) through its error state; a block that raises any of them
    // is left to it, so that every error setting is honoured.
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);

    // Each step is its own double operation, left to right, exactly as the
    // array expression that defines the mapping.
    const double pos_span = upper - 0.0;
    const double neg_span = 0.0 - lower;
    const bool pos_flat = pos.any && is_close(pos.max, pos.min);
    const bool neg_flat = neg.any && is_close(neg.max, neg.min);
    std::vector<double> scaled(data, data + count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = scaled[i];
        if (std::isgreaterequal(x, 0.0)) {
            scaled[i] = pos_flat ? upper : (x - pos.min) / (pos.max - pos.min) * pos_span;
        } else if (std::isless(x, 0.0)) {
            scaled[i] = neg_flat ? lower : (x - neg.max) / (neg.max - neg.min) * neg_span - 1e-08;
        }
    }
    const bool clean = std::fetestexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_DIVBYZERO | FE_INVALID) == 0;
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    if (!clean) return false;
    std::copy(scaled.begin(), scaled.end(), data);
    return true;
}

}  // namespace zentrim::helpers
