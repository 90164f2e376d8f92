// Proleptic Gregorian calendar arithmetic over day numbers.

#include "kernels/civil.hpp"

#include <stdexcept>

#include "common/integer_division.hpp"

namespace zentrim::calendar {

namespace {

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the previous year, which puts the leap day last,
    // where it shifts no later month.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are moved down first: year -1 belongs to
    // era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Months are numbered from March = 0, and (153 * month + 2) / 5 is the number of days before
    // that month: 0, 31, 61 and so on.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days lie between 1 March of year 0 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

constexpr int64_t kUnixEpochOrdinal = 719163;  // ordinal of 1970-01-01

using integers::floor_div;

}  // namespace

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The check protects the table access, so a caller that wants no exception has to test the
    // month beforehand.
    if (month < 1 || month > 12) throw std::invalid_argument("month must be in 1..12");
    if (month == 2 && is_leap(year)) return 29;
    return kDays[month - 1];
}

int64_t ordinal_from_civil(int year, int month, int day) {
    return days_from_civil(year, month, day) + kUnixEpochOrdinal;
}

Civil civil_from_ordinal(int64_t ordinal) {
    // Undoes days_from_civil step by step, counting again from 1 March of year 0.
    int64_t z = ordinal - kUnixEpochOrdinal + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

int weekday(int64_t ordinal) {
    // Day 1 (0001-01-01) is a Monday.
    int64_t r = (ordinal - 1) % 7;
    // Day 0 and earlier leave a negative remainder; day 0 becomes 6, the Sunday before day 1.
    if (r < 0) r += 7;
    return static_cast<int>(r);
}

int sunday_index(int64_t ordinal) { return (weekday(ordinal) + 1) % 7; }

int64_t weekdays_before(int64_t ordinal) {
    const int64_t z = ordinal - 1;
    const int64_t weeks = floor_div(z, 7);
    const int64_t rest = z - weeks * 7;
    // A started week adds its days so far, but at most five. Ordinal 10 has z = 9: one week and
    // two days, so 5 + 2 = 7.
    return weeks * 5 + (rest < 5 ? rest : 5);
}

int64_t kth_weekday(int64_t k) {
    // The inverse of the count above: k = 7 gives one full week and remainder 1, which is day 9, a
    // Tuesday.
    const int64_t q = floor_div(k - 1, 5);
    const int64_t r = (k - 1) - q * 5;
    return q * 7 + r + 1;
}

int64_t easter(int year) {
    const int a = year % 19;
    const int b = year / 100;
    const int c = year % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    // The sum carries month and day together. For 2024, h = 4, l = 5 and m = 0 give 123: 123 / 31
    // is month 3 and 123 % 31 + 1 is day 31.
    const int month = (h + l - 7 * m + 114) / 31;
    const int day = ((h + l - 7 * m + 114) % 31) + 1;
    return ordinal_from_civil(year, month, day);
}

int64_t add_months(int64_t ordinal, int64_t months) {
    const Civil c = civil_from_ordinal(ordinal);
    // Bounded first so the month index below cannot overflow.
    if (months > 12 * int64_t{kMaxYear} || months < -12 * int64_t{kMaxYear}) {
        throw std::overflow_error("date value out of range");
    }
    // Months are counted from 0 so that division yields the year and the remainder the month;
    // floor_div keeps that remainder in 0 to 11 even for a negative index.
    const int64_t index = int64_t{c.year} * 12 + (c.month - 1) + months;
    const int64_t year = floor_div(index, 12);
    const int month = static_cast<int>(index - year * 12) + 1;
    if (year < kMinYear || year > kMaxYear) throw std::overflow_error("date value out of range");
    const int y = static_cast<int>(year);
    const int dim = days_in_month(y, month);
    // 31 January 2024 plus one month becomes 29 February; without the clamp the day would spill
    // into March.
    return ordinal_from_civil(y, month, c.day < dim ? c.day : dim);
}

int64_t months_between(int64_t a, int64_t b) {
    if (b < a) return -months_between(b, a);
    const Civil ca = civil_from_ordinal(a);
    const Civil cb = civil_from_ordinal(b);
    int64_t n = (int64_t{cb.year} - ca.year) * 12 + (cb.month - ca.month);
    // The move by n months lands in b's month; one month less lands before b.
    if (n > 0 && add_months(a, n) > b) --n;
    return n;
}

int week_of_year(int64_t ordinal) {
    const Civil c = civil_from_ordinal(ordinal);
    const int64_t jan1 = ordinal_from_civil(c.year, 1, 1);
    // Adding the position of 1 January in its week aligns the division to Sundays. In 2024 that
    // day is a Monday (1): 6 January gives (5 + 1) / 7 + 1 = 1 and 7 January gives 2.
    return static_cast<int>((ordinal - jan1 + sunday_index(jan1)) / 7 + 1);
}

int week_of_month(int64_t ordinal) { return (civil_from_ordinal(ordinal).day - 1) / 7 + 1; }

Bounds period_bounds(int64_t ordinal, Period period) {
    const Civil c = civil_from_ordinal(ordinal);
    Bounds b{};
    switch (period) {
        case Period::Week:
            b.first = ordinal - sunday_index(ordinal);
            b.last = b.first + 6;
            break;
        case Period::Month:
            b.first = ordinal_from_civil(c.year, c.month, 1);
            b.last = ordinal_from_civil(c.year, c.month, days_in_month(c.year, c.month));
            break;
        case Period::Quarter: {
            // First month of the quarter: for August, (8 - 1) / 3 * 3 + 1 = 7.
            const int m0 = ((c.month - 1) / 3) * 3 + 1;
            b.first = ordinal_from_civil(c.year, m0, 1);
            b.last = ordinal_from_civil(c.year, m0 + 2, days_in_month(c.year, m0 + 2));
            break;
        }
        case Period::Year:
            b.first = ordinal_from_civil(c.year, 1, 1);
            b.last = ordinal_from_civil(c.year, 12, 31);
            break;
    }
    // Only the week can cross the ends: the one holding day 1 would start on day 0, and the one
    // holding 31 December 9999, a Friday, would end a day later.
    if (b.first < kMinOrdinal) b.first = kMinOrdinal;
    if (b.last > kMaxOrdinal) b.last = kMaxOrdinal;
    return b;
}

}  // namespace zentrim::calendar
