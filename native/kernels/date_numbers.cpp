#include "kernels/date_numbers.hpp"

#include <cmath>

#include "kernels/civil.hpp"

namespace zentrim::date_numbers {

namespace {

constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000LL;
constexpr int64_t kEpochDay = 719163;  // 1 January 1970
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFirstSecond = (calendar::kMinOrdinal - kEpochDay) * kSecondsPerDay;
constexpr int64_t kLastSecond = (calendar::kMaxOrdinal + 1 - kEpochDay) * kSecondsPerDay - 1;

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

bool day_after(double days, int64_t& day) {
    // Past these bounds no fraction brings the day back into the calendar:
    // the host raises, for the span or for the sum.
    if (!(days > -2.0 && days < static_cast<double>(calendar::kMaxOrdinal) + 1.0)) return false;
    // The span's microseconds: the whole days exactly, then the fraction's
    // whole microseconds, then what is left of them rounded half to even
    // against the parity of the count so far.
    double whole_days = 0.0;
    const double fraction = std::modf(days, &whole_days);
    int64_t micro = static_cast<int64_t>(whole_days) * kMicrosecondsPerDay;
    if (fraction != 0.0) {
        double whole_micro = 0.0;
        const double left = std::modf(static_cast<double>(kMicrosecondsPerDay) * fraction, &whole_micro);
        micro += static_cast<int64_t>(whole_micro);
        if (left != 0.0) {
            double rounded = std::round(left);
            if (std::fabs(rounded - left) == 0.5) {
                const double odd = (micro & 1) != 0 ? 1.0 : 0.0;
                rounded = 2.0 * std::round((left + odd) * 0.5) - odd;
            }
            micro += static_cast<int64_t>(rounded);
        }
    }
    day = calendar::kMinOrdinal + floor_div(micro, kMicrosecondsPerDay);
    return calendar::valid_ordinal(day);
}

bool timestamp_parts(double timestamp, int64_t& second, int32_t& microsecond) {
    if (!(timestamp > static_cast<double>(kFirstSecond) - 2.0 && timestamp < static_cast<double>(kLastSecond) + 2.0))
        return false;
    double whole = 0.0;
    double part = std::modf(timestamp, &whole) * 1e6;
    double rounded = std::round(part);
    if (std::fabs(part - rounded) == 0.5) rounded = 2.0 * std::round(part / 2.0);
    if (rounded >= 1e6) {
        rounded -= 1e6;
        whole += 1.0;
    } else if (rounded < 0.0) {
        rounded += 1e6;
        whole -= 1.0;
    }
    second = static_cast<int64_t>(whole);
    microsecond = static_cast<int32_t>(rounded);
    return second >= kFirstSecond && second <= kLastSecond;
}

}  // namespace zentrim::date_numbers
