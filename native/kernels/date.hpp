// Whole-array kernels of the date functions: date texts read into day numbers,
// moves and counts by a period, business-day tests and period bounds, all
// over the calendar core. Nothing here knows Python.
//
// A kernel that meets a value it does not cover (a text that is no plain
// date, a result past the calendar or past the holidays it was given) answers
// false, and the caller takes the cell-by-cell route for the whole array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/business_calendar.hpp"
#include "kernels/civil.hpp"

namespace zentrim::dates {

// The periodicity codes "D", "B", "W", "M" and "Y".
enum class Periodicity : int { Day = 0, Business = 1, Week = 2, Month = 3, Year = 4 };

// Day number of a date text of exactly eight ASCII digits naming a real day
// (year 1 to 9999), read from `length` code points of which those past the
// eighth must be zero (the padding of a fixed-width cell); 0 otherwise.
int64_t day_from_text(const uint32_t* chars, std::size_t length);

// Reads n fixed-width cells of `width` UCS-4 code points, `stride` bytes
// apart, into day numbers; false at the first cell that is no plain date text.
bool read_ucs4_days(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width, int64_t* out);

// A cell read by the mixed-column reader: its day number (0 when the text is
// no plain date or date and time) and its second of the day (-1 for a plain
// date, which has no time of day).
struct Moment {
    int64_t day = 0;
    int64_t seconds = -1;
};

// The moment of a text of `length` characters: exactly eight ASCII digits
// naming a real day ("YYYYMMDD"), or those followed by " HH:MM:SS" naming a
// time up to 23:59:59. Anything else is not read (day 0): the date service
// reads some such texts, and it answers them.
Moment moment_from_text(const uint8_t* chars, std::size_t length);
Moment moment_from_text(const uint32_t* chars, std::size_t length);

// Reads n fixed-width cells of `width` UCS-4 code points, `stride` bytes
// apart, trailing zeros being padding, into days and seconds (day 0 where a
// cell is not read); returns how many cells were read.
std::size_t read_ucs4_moments(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width, int64_t* days,
                              int64_t* seconds);

// Each day moved by its period (periods[i * period_step]: a step of 0 repeats
// one period). A Business move must end inside [covered_first, covered_last],
// the span whose holidays the calendar holds. False when any move leaves the
// calendar or that span; out is then unspecified.
bool shift(const int64_t* days, std::size_t n, const int64_t* periods, std::size_t period_step, Periodicity p,
           const calendar::BusinessCalendar& cal, int64_t covered_first, int64_t covered_last, int64_t* out);

// Signed count of whole periods from a[i * a_step] to b[i * b_step]: business
// days after the start up to and including the end; weeks, months and years
// cut toward zero.
void diff(const int64_t* a, std::size_t a_step, const int64_t* b, std::size_t b_step, std::size_t n, Periodicity p,
          const calendar::BusinessCalendar& cal, int64_t* out);

void is_business_day(const int64_t* days, std::size_t n, const calendar::BusinessCalendar& cal, uint8_t* out);

// First and last day of the period holding each day.
void period_bounds(const int64_t* days, std::size_t n, calendar::Period period, int64_t* first, int64_t* last);

// The earliest (or, with `latest`, the latest) qualifying day of each
// [first[i], last[i]]: any day without a calendar or business days, any day
// that is no holiday with a calendar alone, a business day with `bizdays`.
// 0 where no day qualifies. All spans come from one kind of period, so that a
// first day fixes its span: each span is searched once.
void qualifying(const int64_t* first, const int64_t* last, std::size_t n, bool latest, bool bizdays, bool with_calendar,
                const calendar::BusinessCalendar& cal, int64_t* out);

// Parts of a date: the year, quarter (1 to 4), month, day of the month, day of
// the week (0 for Monday), day of the year (from 1), and the weeks of the year
// and of the month as the calendar core numbers them.
enum class Part : int { Year = 0, Quarter, Month, Day, Weekday, DayOfYear, WeekOfYear, WeekOfMonth };

void parts(const int64_t* days, std::size_t n, Part part, int64_t* out);

// The distinct years of the days, ascending; with `neighbours` also the year
// before and after each (inside 1 to 9999).
std::vector<int> distinct_years(const int64_t* days, std::size_t n, bool neighbours);

// The kit's default texts: a day as "YYYYMMDD" (the year always in four
// digits), a time of day as " HH:MM:SS" to follow it. Fields out of range
// (a year past 9999, a negative field) answer false, nothing written.
inline constexpr std::size_t kDateTextLength = 8;
inline constexpr std::size_t kTimeTextLength = 9;
bool write_date_text(int year, int month, int day, char* out);
bool write_time_text(int hour, int minute, int second, char* out);

}  // namespace zentrim::dates
