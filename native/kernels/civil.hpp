// Proleptic Gregorian calendar arithmetic over day numbers.
//
// Day numbers are the host's ordinals: 1 January of year 1 is day 1, and the
// last representable day is 31 December 9999. Nothing here knows Python.
#pragma once

#include <cstdint>

namespace zentrim::calendar {

constexpr int64_t kMinOrdinal = 1;
constexpr int64_t kMaxOrdinal = 3652059;  // 9999-12-31
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

struct Civil {
    int year;
    int month;
    int day;
};

bool is_leap(int year);
int days_in_month(int year, int month);

// Day number of a valid civil date (no range check on the year beyond int).
int64_t ordinal_from_civil(int year, int month, int day);
Civil civil_from_ordinal(int64_t ordinal);

// 0 for Monday ... 6 for Sunday, as the host numbers weekdays.
int weekday(int64_t ordinal);
// 0 for Sunday ... 6 for Saturday: the position inside a Sunday-to-Saturday week.
int sunday_index(int64_t ordinal);

// Number of Mondays to Fridays in [1, ordinal); valid for ordinal >= 1.
int64_t weekdays_before(int64_t ordinal);
// Day number of the k-th Monday-to-Friday counted from day 1 (k >= 1).
int64_t kth_weekday(int64_t k);

// Easter Sunday of a Gregorian year (anonymous Gregorian computus).
int64_t easter(int year);

// Moves by whole months keeping the day of the month, clamped to the target
// month's length. Throws std::overflow_error outside years 1..9999.
int64_t add_months(int64_t ordinal, int64_t months);
// Signed count of whole months from a to b: the largest n with
// add_months(a, n) <= b when a <= b, and the negated count from b to a otherwise.
int64_t months_between(int64_t a, int64_t b);

// Week of the year with weeks running Sunday to Saturday; the week holding
// 1 January is week 1.
int week_of_year(int64_t ordinal);
// Week of the month as seven-day blocks from the 1st: days 1-7 are week 1,
// 8-14 week 2, ..., 29-31 week 5.
int week_of_month(int64_t ordinal);

enum class Period { Week, Month, Quarter, Year };

struct Bounds {
    int64_t first;
    int64_t last;
};

// First and last day of the period holding the day, clamped to the
// representable range (the week of 1 January of year 1 starts on that day).
Bounds period_bounds(int64_t ordinal, Period period);

inline bool valid_ordinal(int64_t ordinal) { return ordinal >= kMinOrdinal && ordinal <= kMaxOrdinal; }

}  // namespace zentrim::calendar
