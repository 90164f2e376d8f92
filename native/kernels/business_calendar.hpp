// Business days over a sorted set of holidays.
//
// A business day is a Monday to Friday that is not a holiday. Every query is
// answered from the weekday arithmetic of civil.hpp plus binary searches over
// the sorted holidays, so its cost grows with the logarithm of the number of
// holidays and never with the span of days it covers. Nothing here knows Python.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zentrim::calendar {

class BusinessCalendar {
public:
    // Holidays as day numbers, in any order, duplicates allowed; every one
    // must be a valid day number (the caller checks).
    explicit BusinessCalendar(std::vector<int64_t> holidays);

    std::size_t size() const { return all_.size(); }
    const std::vector<int32_t>& holidays() const { return all_; }

    bool is_holiday(int64_t day) const;
    bool is_business_day(int64_t day) const;

    // Business days in [a, b); 0 when b <= a. a and b may lie one day past
    // either end of the representable range.
    int64_t count(int64_t a, int64_t b) const;

    // The n-th business day strictly after day (n > 0) or strictly before it
    // (n < 0); day itself may be 0 or one past the last day. Empty when the
    // answer would leave the representable range. n must not be 0.
    std::optional<int64_t> shift(int64_t day, int64_t n) const;

    // The earliest / latest day of [a, b] that qualifies: a business day when
    // bizdays is set, otherwise any day that is not a holiday.
    std::optional<int64_t> first_qualifying(int64_t a, int64_t b, bool bizdays) const;
    std::optional<int64_t> last_qualifying(int64_t a, int64_t b, bool bizdays) const;

    // The n-th (n >= 1) business day falling on the weekday wd (0 = Monday),
    // counted from day itself onwards, or strictly before day going back.
    std::optional<int64_t> weekday_on_or_after(int64_t day, int wd, int64_t n) const;
    std::optional<int64_t> weekday_before(int64_t day, int wd, int64_t n) const;

private:
    std::vector<int32_t> all_;
    // Holidays that fall on a Monday to Friday, and those split by weekday.
    std::vector<int32_t> weekday_;
    std::array<std::vector<int32_t>, 5> by_weekday_;
};

}  // namespace zentrim::calendar
