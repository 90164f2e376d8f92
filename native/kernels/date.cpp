// Whole-array kernels of the date functions over the calendar core.

#include "kernels/date.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace zentrim::dates {

namespace cal = zentrim::calendar;

namespace {

// The -1 lets callers tell a character that is no digit from the value 0.
inline int digit(uint32_t c) { return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1; }

// The holidays as one flag per day over their span: a lookup without a search,
// for the short walks below.
class DenseHolidays {
public:
    explicit DenseHolidays(const cal::BusinessCalendar& holidays) {
        const auto& all = holidays.holidays();
        // Without holidays the flags stay empty, and every day then counts as outside the span.
        if (all.empty()) return;
        first_ = all.front();
        // One byte per day from the first holiday to the last, so the memory follows the span and
        // not the number of holidays. The list is sorted, so front and back are its extremes.
        flags_.assign(static_cast<std::size_t>(all.back() - first_ + 1), 0);
        for (int32_t h : all) flags_[static_cast<std::size_t>(h - first_)] = 1;
    }
    bool is_business_day(int64_t day) const {
        if (cal::weekday(day) >= 5) return false;
        const int64_t at = day - first_;
        // Days outside the span are no holidays; the two range tests must come first, as they
        // guard the index.
        return at < 0 || at >= static_cast<int64_t>(flags_.size()) || flags_[static_cast<std::size_t>(at)] == 0;
    }

private:
    int64_t first_ = 0;
    std::vector<uint8_t> flags_;
};

// Moves of at most this many business days walk day by day; a walk gives up
// after a bounded number of days (a run of holidays) and the search of the
// calendar core answers instead.
constexpr int64_t kShortMove = 64;
// 320 days. Without holidays, 64 business days take about 90, so only long runs of holidays or the
// end of the calendar stop a walk early.
constexpr int64_t kWalkLimit = 4 * kShortMove + 64;

std::optional<int64_t> business_shift(int64_t day, int64_t n, const cal::BusinessCalendar& holidays,
                                      const DenseHolidays& dense) {
    // A zero move does not arrive here, since move answers it first; the countdown below would not
    // end at zero for it.
    if (n >= -kShortMove && n <= kShortMove) {
        const int64_t step = n > 0 ? 1 : -1;
        int64_t remaining = n > 0 ? n : -n;
        int64_t at = day;
        for (int64_t walked = 0; walked < kWalkLimit; ++walked) {
            at += step;
            if (!cal::valid_ordinal(at)) break;  // the core search tells past-the-end apart
            // The order of the tests matters: remaining goes down only on a business day, so
            // weekends and holidays are passed without being counted.
            if (dense.is_business_day(at) && --remaining == 0) return at;
        }
    }
    // Starts afresh from day with the full n; whatever the walk had counted is dropped.
    return holidays.shift(day, n);
}

// The move of one day, or nothing when it leaves the calendar (the date
// service raises its overflow error there).
std::optional<int64_t> move(int64_t day, int64_t period, Periodicity p, const cal::BusinessCalendar& holidays,
                            const DenseHolidays& dense) {
    // A zero period returns the day as it is, even when it is a weekend or a holiday and the
    // periodicity is Business.
    if (period == 0) return day;
    int64_t found = 0;
    switch (p) {
        case Periodicity::Day:
        case Periodicity::Week: {
            const int64_t step = p == Periodicity::Week ? 7 : 1;
            // Bounded before the multiplication, which could otherwise overflow; the exact range
            // is settled by the check at the end.
            if (period > cal::kMaxOrdinal || period < -cal::kMaxOrdinal) return std::nullopt;
            found = day + period * step;
            break;
        }
        case Periodicity::Business: {
            // Keeps n small enough for the index sums inside the calendar's shift.
            if (period > cal::kMaxOrdinal || period < -cal::kMaxOrdinal) return std::nullopt;
            const auto r = business_shift(day, period, holidays, dense);
            if (!r) return std::nullopt;
            found = *r;
            break;
        }
        case Periodicity::Month:
        case Periodicity::Year: {
            const int64_t bound = 12 * int64_t{cal::kMaxYear};
            // Tested once before the factor 12 is applied, so that it cannot overflow, and again
            // afterwards for years: 10000 years pass here but make 120000 months, above the bound
            // of 119988.
            if (period > bound || period < -bound) return std::nullopt;
            const int64_t months = p == Periodicity::Year ? period * 12 : period;
            if (months > bound || months < -bound) return std::nullopt;
            try {
                found = cal::add_months(day, months);
            } catch (const std::exception&) {
                // The exception of add_months becomes an empty result, so that the callers have a
                // single kind of failure to handle.
                return std::nullopt;
            }
            break;
        }
    }
    // Days and weeks rely on this check: day 1 moved back by one gives 0, which is no day.
    if (!cal::valid_ordinal(found)) return std::nullopt;
    return found;
}

}  // namespace

int64_t day_from_text(const uint32_t* chars, std::size_t length) {
    // The result 0 stands for unreadable text throughout; it cannot be mistaken for a date, as day
    // numbers start at 1.
    if (length < 8) return 0;
    for (std::size_t i = 8; i < length; ++i) {
        // A wider cell is accepted only when the rest is NUL padding, so a date followed by a time
        // is refused here.
        if (chars[i] != 0) return 0;
    }
    int value[8];
    for (int i = 0; i < 8; ++i) {
        value[i] = digit(chars[i]);
        if (value[i] < 0) return 0;
    }
    const int year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
    const int month = value[4] * 10 + value[5];
    const int day = value[6] * 10 + value[7];
    // The month must be checked before days_in_month is called, because that function throws on a
    // month outside 1 to 12.
    if (year < cal::kMinYear || month < 1 || month > 12 || day < 1) return 0;
    if (day > cal::days_in_month(year, month)) return 0;
    return cal::ordinal_from_civil(year, month, day);
}

bool read_ucs4_days(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width, int64_t* out) {
    // Cells this narrow cannot hold a date, so the read succeeds only for an empty array.
    if (width < 8) return n == 0;
    std::vector<uint32_t> cell(width);
    for (std::size_t i = 0; i < n; ++i) {
        // Copied out because a cell may lie at an unaligned address; the stride is in bytes and
        // signed, so a reversed array works too.
        std::memcpy(cell.data(), data + static_cast<std::ptrdiff_t>(i) * stride, width * sizeof(uint32_t));
        const int64_t day = day_from_text(cell.data(), width);
        // Stops at the first unreadable cell, leaving out filled only up to the one before it.
        if (day == 0) return false;
        out[i] = day;
    }
    return true;
}

namespace {

template <class Char>
int two_digits(const Char* chars) {
    const int high = digit(chars[0]);
    const int low = digit(chars[1]);
    return high < 0 || low < 0 ? -1 : high * 10 + low;
}

template <class Char>
Moment read_moment(const Char* chars, std::size_t length) {
    // Every refusal returns this untouched value; its fields are set only once the whole text has
    // been checked.
    Moment found;
    if (length != kDateTextLength && length != kDateTextLength + kTimeTextLength) return found;
    int value[8];
    for (int i = 0; i < 8; ++i) {
        value[i] = digit(chars[i]);
        if (value[i] < 0) return found;
    }
    const int year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
    const int month = value[4] * 10 + value[5];
    const int day = value[6] * 10 + value[7];
    if (year < cal::kMinYear || month < 1 || month > 12 || day < 1) return found;
    if (day > cal::days_in_month(year, month)) return found;
    if (length == kDateTextLength) {
        found.day = cal::ordinal_from_civil(year, month, day);
        return found;
    }
    const Char* time = chars + kDateTextLength;
    // Offsets within the time part: blank at 0, hour at 1, colon at 3, minute at 4, colon at 6,
    // second at 7. write_time_text produces the same layout.
    if (time[0] != ' ' || time[3] != ':' || time[6] != ':') return found;
    const int hour = two_digits(time + 1);
    const int minute = two_digits(time + 4);
    const int second = two_digits(time + 7);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return found;
    // Set after the time is checked, so a good date with a bad time is not half accepted.
    found.day = cal::ordinal_from_civil(year, month, day);
    // 23:59:59 gives 82800 + 3540 + 59 = 86399, the largest value possible, since a second of 60
    // is refused above.
    found.seconds = static_cast<int64_t>(hour) * 3600 + minute * 60 + second;
    return found;
}

}  // namespace

Moment moment_from_text(const uint8_t* chars, std::size_t length) { return read_moment(chars, length); }

Moment moment_from_text(const uint32_t* chars, std::size_t length) { return read_moment(chars, length); }

std::size_t read_ucs4_moments(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width, int64_t* days,
                              int64_t* seconds) {
    std::vector<uint32_t> cell(width);
    std::size_t read = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // With width 0 the vector is empty and its data pointer may be null, which memcpy must not
        // be given; the length is then 0 as well.
        if (width > 0) {
            std::memcpy(cell.data(), data + static_cast<std::ptrdiff_t>(i) * stride, width * sizeof(uint32_t));
        }
        std::size_t length = width;
        while (length > 0 && cell[length - 1] == 0) --length;
        const Moment m = read_moment(cell.data(), length);
        days[i] = m.day;
        seconds[i] = m.seconds;
        // Unlike read_ucs4_days, a bad cell does not end the loop: it leaves day 0 in its place,
        // and the returned count tells the caller whether all cells were read.
        if (m.day != 0) ++read;
    }
    return read;
}

bool shift(const int64_t* days, std::size_t n, const int64_t* periods, std::size_t period_step, Periodicity p,
           const cal::BusinessCalendar& holidays, int64_t covered_first, int64_t covered_last, int64_t* out) {
    const cal::BusinessCalendar none({});
    // The table of flags is needed for business moves only, so the other periodicities build it
    // from the empty calendar at no cost.
    const DenseHolidays dense(p == Periodicity::Business ? holidays : none);
    for (std::size_t i = 0; i < n; ++i) {
        // A step of 0 applies the first period to every day; a step of 1 pairs each day with its
        // own.
        const int64_t period = periods[i * period_step];
        const auto found = move(days[i], period, p, holidays, dense);
        if (!found) return false;
        // A business move must land inside the covered days or the whole call fails. Only the
        // landing day is tested, not the start, and a zero period is exempt. After a failure, out
        // holds the results before this one.
        if (p == Periodicity::Business && period != 0 && (*found < covered_first || *found > covered_last)) {
            return false;
        }
        out[i] = *found;
    }
    return true;
}

void diff(const int64_t* a, std::size_t a_step, const int64_t* b, std::size_t b_step, std::size_t n, Periodicity p,
          const cal::BusinessCalendar& holidays, int64_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t start = a[i * a_step];
        const int64_t end = b[i * b_step];
        switch (p) {
            case Periodicity::Day: out[i] = end - start; break;
            // Truncates towards zero, so 10 days give 1 week and -10 give -1; swapping the dates
            // only changes the sign.
            case Periodicity::Week: out[i] = (end - start) / 7; break;
            case Periodicity::Business:
                // Counts the days after the earlier date up to and including the later one, hence
                // the + 1 on both bounds. From Friday, day 5, to Monday, day 8, the range is [6,
                // 9) and the result 1; the other way round it is -1.
                out[i] = end >= start ? holidays.count(start + 1, end + 1) : -holidays.count(end + 1, start + 1);
                break;
            case Periodicity::Month: out[i] = cal::months_between(start, end); break;
            // Whole years only: 23 months give 1, and -23 give -1.
            case Periodicity::Year: out[i] = cal::months_between(start, end) / 12; break;
        }
    }
}

void is_business_day(const int64_t* days, std::size_t n, const cal::BusinessCalendar& holidays, uint8_t* out) {
    // Built once per call, so each day afterwards costs a lookup instead of a search.
    const DenseHolidays dense(holidays);
    for (std::size_t i = 0; i < n; ++i) out[i] = dense.is_business_day(days[i]) ? 1 : 0;
}

void period_bounds(const int64_t* days, std::size_t n, cal::Period period, int64_t* first, int64_t* last) {
    for (std::size_t i = 0; i < n; ++i) {
        const cal::Bounds b = cal::period_bounds(days[i], period);
        first[i] = b.first;
        last[i] = b.last;
    }
}

void qualifying(const int64_t* first, const int64_t* last, std::size_t n, bool latest, bool bizdays, bool with_calendar,
                const cal::BusinessCalendar& holidays, int64_t* out) {
    // Many days share a period: each period is searched once.
    std::unordered_map<int64_t, int64_t> found_in;
    for (std::size_t i = 0; i < n; ++i) {
        // With neither a business-day condition nor a calendar every day qualifies, so the bound
        // itself is the answer.
        if (!bizdays && !with_calendar) {
            out[i] = latest ? last[i] : first[i];
            continue;
        }
        // The first day alone is the key, so periods that start on the same day must also end on
        // the same day within one call.
        const auto known = found_in.find(first[i]);
        if (known != found_in.end()) {
            out[i] = known->second;
            continue;
        }
        const auto found = latest ? holidays.last_qualifying(first[i], last[i], bizdays)
                                  : holidays.first_qualifying(first[i], last[i], bizdays);
        // 0 marks a period without a qualifying day. It is remembered like any other answer, so a
        // fruitless search is not repeated.
        out[i] = found ? *found : 0;
        found_in.emplace(first[i], out[i]);
    }
}

void parts(const int64_t* days, std::size_t n, Part part, int64_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t day = days[i];
        const cal::Civil c = cal::civil_from_ordinal(day);
        switch (part) {
            case Part::Year: out[i] = c.year; break;
            case Part::Quarter: out[i] = (c.month - 1) / 3 + 1; break;
            case Part::Month: out[i] = c.month; break;
            case Part::Day: out[i] = c.day; break;
            case Part::Weekday: out[i] = cal::weekday(day); break;
            // Counted from 1, so 1 January gives 1 and 31 December of a leap year 366.
            case Part::DayOfYear: out[i] = day - cal::ordinal_from_civil(c.year, 1, 1) + 1; break;
            case Part::WeekOfYear: out[i] = cal::week_of_year(day); break;
            case Part::WeekOfMonth: out[i] = cal::week_of_month(day); break;
        }
    }
}

std::vector<int> distinct_years(const int64_t* days, std::size_t n, bool neighbours) {
    // Indexed directly by year, which is why days must be valid day numbers.
    std::vector<char> seen(cal::kMaxYear + 2, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const int year = cal::civil_from_ordinal(days[i]).year;
        seen[static_cast<std::size_t>(year)] = 1;
        if (neighbours) {
            // The guards keep the neighbours within 1 to 9999: year 1 marks no year 0, and 9999
            // marks no 10000.
            if (year > cal::kMinYear) seen[static_cast<std::size_t>(year - 1)] = 1;
            if (year < cal::kMaxYear) seen[static_cast<std::size_t>(year + 1)] = 1;
        }
    }
    std::vector<int> years;
    // Walking the flags in order yields the years ascending and without duplicates, however the
    // days were ordered.
    for (int y = cal::kMinYear; y <= cal::kMaxYear; ++y) {
        if (seen[static_cast<std::size_t>(y)]) years.push_back(y);
    }
    return years;
}

namespace {

// `value` (0 to 10**width - 1) in `width` digits, zeros leading.
void put_digits(int value, std::size_t width, char* out) {
    // Fills from the last digit backwards: 7 in width 2 writes '7', then '0'. The test comes
    // before the decrement, so the unsigned index ends the loop properly at 0.
    for (std::size_t i = width; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

bool write_date_text(int year, int month, int day, char* out) {
    // Checks only that each number fits its digits, not that the date exists: month 13 is written.
    // On refusal out is untouched; on success it receives exactly 8 characters and no terminating
    // NUL.
    if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99) return false;
    put_digits(year, 4, out);
    put_digits(month, 2, out + 4);
    put_digits(day, 2, out + 6);
    return true;
}

bool write_time_text(int hour, int minute, int second, char* out) {
    // Again a limit of digits, not of the clock: hour 24 is written here, although read_moment
    // refuses it. Success fills 9 characters, starting with the blank that separates the time from
    // the date.
    if (hour < 0 || hour > 99 || minute < 0 || minute > 99 || second < 0 || second > 99) return false;
    out[0] = ' ';
    put_digits(hour, 2, out + 1);
    out[3] = ':';
    put_digits(minute, 2, out + 4);
    out[6] = ':';
    put_digits(second, 2, out + 7);
    return true;
}

}  // namespace zentrim::dates
