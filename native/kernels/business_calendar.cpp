// Business days over a sorted set of holidays.

#include "kernels/business_calendar.hpp"

#include <algorithm>

#include "kernels/civil.hpp"

namespace zentrim::calendar {

namespace {

// Number of elements <= value.
std::size_t upto(const std::vector<int32_t>& v, int64_t value) {
    // The clamp has to come before the cast: a value outside int32 would wrap to an unrelated day,
    // while here it counts none or all of the elements.
    if (value < INT32_MIN) return 0;
    if (value > INT32_MAX) return v.size();
    return static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), static_cast<int32_t>(value)) - v.begin());
}

// Number of elements < value.
std::size_t below(const std::vector<int32_t>& v, int64_t value) { return upto(v, value - 1); }

// Minimal j in [lo, hi] with pred(j), pred monotone (false...true); hi must satisfy it.
template <typename Pred>
int64_t first_true(int64_t lo, int64_t hi, Pred pred) {
    // The answer stays inside [lo, hi] throughout, and pred(hi) itself is not tested when the
    // range shrinks to hi, so each caller must first make sure that hi qualifies.
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

}  // namespace

BusinessCalendar::BusinessCalendar(std::vector<int64_t> holidays) {
    all_.reserve(holidays.size());
    for (int64_t h : holidays) all_.push_back(static_cast<int32_t>(h));
    std::sort(all_.begin(), all_.end());
    // Duplicates must go before anything is counted: a holiday listed twice would be subtracted
    // twice by count and would break the run arithmetic of first_qualifying.
    all_.erase(std::unique(all_.begin(), all_.end()), all_.end());
    for (int32_t h : all_) {
        const int wd = weekday(h);
        // Weekend holidays stay in all_ only. The counts below start from weekdays, so a Saturday
        // holiday in weekday_ would be taken off although it was not counted. The split lists
        // inherit the sorted order of all_.
        if (wd < 5) {
            weekday_.push_back(h);
            by_weekday_[static_cast<std::size_t>(wd)].push_back(h);
        }
    }
}

bool BusinessCalendar::is_holiday(int64_t day) const {
    return std::binary_search(all_.begin(), all_.end(), static_cast<int32_t>(day));
}

bool BusinessCalendar::is_business_day(int64_t day) const { return weekday(day) < 5 && !is_holiday(day); }

int64_t BusinessCalendar::count(int64_t a, int64_t b) const {
    if (b <= a) return 0;
    // Both terms are prefix counts, so the length of the span does not matter. For [1, 8) with a
    // holiday on day 3 this is 5 - 0 weekdays less 1 - 0 holidays, giving 4.
    const int64_t weekdays = weekdays_before(b) - weekdays_before(a);
    const int64_t off = static_cast<int64_t>(below(weekday_, b)) - static_cast<int64_t>(below(weekday_, a));
    return weekdays - off;
}

std::optional<int64_t> BusinessCalendar::shift(int64_t day, int64_t n) const {
    if (n > 0) {
        // Candidates are the weekdays after day, indexed from day 1; j counts
        // the extra weekdays that holidays in (day, candidate] make us skip.
        const int64_t base = weekdays_before(day + 1) + n;
        const int64_t last_index = weekdays_before(kMaxOrdinal + 1);
        // Even without holidays the n-th weekday would lie past the last day; the test also keeps
        // jmax from going negative.
        if (base > last_index) return std::nullopt;
        const int64_t held_before = static_cast<int64_t>(upto(weekday_, day));
        const int64_t remaining = static_cast<int64_t>(weekday_.size()) - held_before;
        // No more weekdays can be skipped than there are holidays left, nor more than the calendar
        // still has.
        const int64_t jmax = std::min(remaining, last_index - base);
        auto skipped = [&](int64_t j) {
            return static_cast<int64_t>(upto(weekday_, kth_weekday(base + j))) - held_before;
        };
        // Fails only when the end of the calendar cut jmax short, and it establishes what
        // first_true demands of its upper bound.
        if (skipped(jmax) > jmax) return std::nullopt;
        // Each further weekday adds at most one holiday, so x - skipped(x) does not fall and the
        // search may bisect; the smallest x lands on a day that is no holiday. From Friday, day 5,
        // with n = 1 and a holiday on day 8: base is 6 (day 8), skipped(0) is 1, so j = 1 and the
        // answer is day 9.
        const int64_t j = first_true(0, jmax, [&](int64_t x) { return x >= skipped(x); });
        return kth_weekday(base + j);
    }
    // The mirror of the branch above: indexes run downwards, and index 1, the first weekday of the
    // calendar, is the limit instead of last_index.
    const int64_t m = -n;
    const int64_t base = weekdays_before(day) - m + 1;  // index of the m-th weekday back
    if (base < 1) return std::nullopt;
    const int64_t held_before = static_cast<int64_t>(below(weekday_, day));
    const int64_t jmax = std::min(held_before, base - 1);
    auto skipped = [&](int64_t j) {
        return held_before - static_cast<int64_t>(below(weekday_, kth_weekday(base - j)));
    };
    if (skipped(jmax) > jmax) return std::nullopt;
    const int64_t j = first_true(0, jmax, [&](int64_t x) { return x >= skipped(x); });
    return kth_weekday(base - j);
}

std::optional<int64_t> BusinessCalendar::first_qualifying(int64_t a, int64_t b, bool bizdays) const {
    if (b < a) return std::nullopt;
    int64_t found;
    if (bizdays) {
        // Searching strictly after a - 1 lets a itself qualify; for a = 1 this passes day 0, which
        // shift accepts.
        const auto r = shift(a - 1, 1);
        if (!r) return std::nullopt;
        found = *r;
    } else {
        const auto it = std::lower_bound(all_.begin(), all_.end(), static_cast<int32_t>(a));
        if (it == all_.end() || *it != a) {
            found = a;
        } else {
            // Length of the run of consecutive holidays starting at a.
            const int64_t i = it - all_.begin();
            const int64_t last = static_cast<int64_t>(all_.size()) - 1;
            // The holidays are sorted and distinct, so a difference equal to j - i means an
            // unbroken run, and once broken it stays broken. The index last + 1 qualifies by the
            // first test, which also guards the access. With holidays 10, 11, 12, 20 and a = 10,
            // end is 3 and the result is 13.
            const int64_t end = first_true(i, last + 1, [&](int64_t j) {
                return j > last || all_[static_cast<std::size_t>(j)] - all_[static_cast<std::size_t>(i)] != j - i;
            });
            found = a + (end - i);
        }
    }
    if (found > b) return std::nullopt;
    return found;
}

std::optional<int64_t> BusinessCalendar::last_qualifying(int64_t a, int64_t b, bool bizdays) const {
    if (b < a) return std::nullopt;
    int64_t found;
    if (bizdays) {
        const auto r = shift(b + 1, -1);
        if (!r) return std::nullopt;
        found = *r;
    } else {
        const auto it = std::lower_bound(all_.begin(), all_.end(), static_cast<int32_t>(b));
        if (it == all_.end() || *it != b) {
            found = b;
        } else {
            // Length of the run of consecutive holidays ending at b.
            const int64_t i = it - all_.begin();
            // Smallest start index s such that all_[s..i] are consecutive days.
            const int64_t start = first_true(0, i, [&](int64_t s) {
                return all_[static_cast<std::size_t>(i)] - all_[static_cast<std::size_t>(s)] == i - s;
            });
            // With holidays 5, 10, 11, 12 and b = 12, i is 3 and start is 1, so the run covers 10
            // to 12 and the result is 9.
            found = b - (i - start) - 1;
        }
    }
    if (found < a) return std::nullopt;
    return found;
}

std::optional<int64_t> BusinessCalendar::weekday_on_or_after(int64_t day, int wd, int64_t n) const {
    if (wd < 0 || wd > 4 || n < 1) return std::nullopt;  // weekends are never business days
    const auto& hs = by_weekday_[static_cast<std::size_t>(wd)];
    // The remainder of a negative number is negative in C++, hence the added 7. From a Friday (4)
    // to Monday (0): -4 + 7 gives 3 days ahead.
    const int64_t first = day + ((wd - weekday(day)) % 7 + 7) % 7;
    if (first > kMaxOrdinal) return std::nullopt;
    const int64_t steps_left = (kMaxOrdinal - first) / 7;  // further weeks that stay in range
    const int64_t held_before = static_cast<int64_t>(below(hs, first));
    const int64_t remaining = static_cast<int64_t>(hs.size()) - held_before;
    // Tested before n - 1 is added to anything, so a huge n cannot overflow the sum below.
    if (n - 1 > steps_left) return std::nullopt;
    const int64_t jmax = std::min(n - 1 + remaining, steps_left);
    // Holidays among the weeks 0..j; week j is the answer when j + 1 - skipped == n.
    auto skipped = [&](int64_t j) { return static_cast<int64_t>(upto(hs, first + 7 * j)) - held_before; };
    if (jmax - skipped(jmax) < n - 1) return std::nullopt;
    // With first = 8, a holiday on day 8 and n = 2, x - skipped(x) runs -1, 0, 1 over weeks 0 to
    // 2, so j = 2 and the answer is day 22.
    const int64_t j = first_true(0, jmax, [&](int64_t x) { return x - skipped(x) >= n - 1; });
    return first + 7 * j;
}

std::optional<int64_t> BusinessCalendar::weekday_before(int64_t day, int wd, int64_t n) const {
    if (wd < 0 || wd > 4 || n < 1) return std::nullopt;
    const auto& hs = by_weekday_[static_cast<std::size_t>(wd)];
    const int64_t prev = day - 1;
    // Starting from day - 1 keeps day itself out; the remainder is the number of days back to the
    // nearest wd, 0 to 6.
    const int64_t last = prev - ((weekday(prev) - wd) % 7 + 7) % 7;
    if (last < kMinOrdinal) return std::nullopt;
    const int64_t steps_left = (last - kMinOrdinal) / 7;
    const int64_t held_upto = static_cast<int64_t>(upto(hs, last));
    if (n - 1 > steps_left) return std::nullopt;
    const int64_t jmax = std::min(n - 1 + held_upto, steps_left);
    auto skipped = [&](int64_t j) { return held_upto - static_cast<int64_t>(below(hs, last - 7 * j)); };
    if (jmax - skipped(jmax) < n - 1) return std::nullopt;
    const int64_t j = first_true(0, jmax, [&](int64_t x) { return x - skipped(x) >= n - 1; });
    return last - 7 * j;
}

}  // namespace zentrim::calendar
