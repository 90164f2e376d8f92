// Date texts in a fixed layout: the formats callers ask for most ("%Y%m%d",
// "%d/%m/%Y", "%B %d, %Y", "%Y-%m-%dT%H:%M:%S"...), made of the fields of a
// date and a time of day as the C library writes them under its "C" locale
// (English names of months and weekdays, "AM" and "PM") and of plain ASCII
// characters, written and read without the C library's strftime or the host's
// strptime. Nothing here knows Python.
//
// Every field but the names has one width (the year four digits, the day of
// the year three, the weekday's number one, the others two); a name is as
// long as it is. A text is read only in its full form, each number in its
// full width and each name spelt in ASCII letters of any case; any other
// spelling the host's reader might accept ("2023-7-4", a tab for a space,
// other digits than ASCII ones) is no text of the layout here, and the
// caller asks the host for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/civil.hpp"

namespace zentrim::date_text {

enum class Field : uint8_t {
    Literal,
    Year,          // %Y
    Month,         // %m
    Day,           // %d
    Hour,          // %H
    Minute,        // %M
    Second,        // %S
    ShortWeekday,  // %a
    Weekday,       // %A
    ShortMonth,    // %b
    MonthName,     // %B
    YearDay,       // %j
    ShortYear,     // %y
    Hour12,        // %I
    AmPm,          // %p
    SundayWeek,    // %U
    MondayWeek,    // %W
    WeekdayDigit,  // %w
    SpacedDay,     // %e
};
inline constexpr int kFieldCount = 19;

struct Piece {
    Field field;
    char literal;  // the character of a Literal piece
};

struct Layout {
    std::vector<Piece> pieces;
    std::size_t width = 0;      // characters of its longest text
    std::size_t min_width = 0;  // characters of its shortest text
    // Whether `read` takes texts of it: a year (%Y or %y), a month (%m, %b
    // or %B) and a day (%d) each once, an hour (%H or %I) and each other
    // field it reads at most once (the host's reader refuses a field given
    // twice, lets the last of two kinds of one field win, and fills a
    // missing date field in ways of its own). The day of the year and the
    // week numbers, which the host's reader combines with the other fields
    // by rules of its own, and %e, which it does not know, are never read.
    bool readable = false;
};

inline constexpr int kSecondsPerDay = 86400;

// The layout of `format` (code points): the directives of Field, "%%" and
// printable ASCII characters other than "%"; false for any other format
// (a lone "%" at its end included), and for one of more than `most_pieces`
// pieces.
bool parse_layout(const uint32_t* format, std::size_t length, std::size_t most_pieces, Layout& out);

// The text of a day (1 to calendar::kMaxOrdinal) at a second of its day (0 to
// 86399) in `layout`: at most layout.width characters into `out`, how many
// the answer.
std::size_t write(const Layout& layout, int64_t day, int32_t second, uint32_t* out);

// The characters of that text, written nowhere.
std::size_t text_width(const Layout& layout, int64_t day);

// English names as the C locale writes them: weekdays from Sunday, months
// from January.
extern const char* const kWeekdayNames[7];
extern const char* const kMonthNames[12];

namespace detail {

template <class Char>
inline int two_digits(const Char* text) {
    const uint32_t a = static_cast<uint32_t>(text[0]) - '0';
    const uint32_t b = static_cast<uint32_t>(text[1]) - '0';
    return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
}

inline uint32_t ascii_lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Which of `names` (`count` of them, `letters` long when non-zero, else
// whole) `text` spells at its start in ASCII letters of any case, and its
// length; -1 when none. No name is the start of another of its list, so at
// most one fits.
template <class Char>
int name_at(const Char* text, std::size_t left, const char* const* names, int count, std::size_t letters,
            std::size_t& length) {
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        std::size_t n = 0;
        while (name[n] != '\0' && (letters == 0 || n < letters)) ++n;
        if (n > left) continue;
        std::size_t j = 0;
        while (j < n && ascii_lower(static_cast<uint32_t>(text[j])) == ascii_lower(static_cast<uint32_t>(name[j]))) ++j;
        if (j == n) {
            length = n;
            return i;
        }
    }
    return -1;
}

}  // namespace detail

// Reads `text` (`length` code points) in a readable `layout`: true with its
// day and the second of its day when it is the layout's full form naming a
// real day (years 1 to 9999) and time of day (hours to 23, minutes and
// seconds to 59). A weekday's name is read and left unchecked against the
// day, and "AM" or "PM" counts only with a 12-hour clock, as the host's
// reader does.
template <class Char>
bool read(const Layout& layout, const Char* text, std::size_t length, int64_t& day, int32_t& second) {
    if (!layout.readable || length < layout.min_width || length > layout.width) return false;
    int year = -1, month = 1, mday = 1, hour = 0, minute = 0, sec = 0, hour12 = -1, pm = -1;
    std::size_t at = 0;
    const auto digits = [&](int& out) {
        if (at + 2 > length) return false;
        out = detail::two_digits(text + at);
        at += 2;
        return out >= 0;
    };
    const auto name = [&](const char* const* names, int count, std::size_t letters, int& out) {
        std::size_t n = 0;
        out = detail::name_at(text + at, length - at, names, count, letters, n);
        at += n;
        return out >= 0;
    };
    for (const Piece& piece : layout.pieces) {
        int ignored = 0;
        switch (piece.field) {
            case Field::Literal:
                if (at >= length || static_cast<uint32_t>(text[at]) != static_cast<uint32_t>(piece.literal))
                    return false;
                at += 1;
                break;
            case Field::Year: {
                int high = 0, low = 0;
                if (!digits(high) || !digits(low)) return false;
                year = high * 100 + low;
                break;
            }
            case Field::ShortYear:
                if (!digits(year)) return false;
                year += year <= 68 ? 2000 : 1900;
                break;
            case Field::Month:
                if (!digits(month)) return false;
                break;
            case Field::ShortMonth:
            case Field::MonthName:
                if (!name(kMonthNames, 12, piece.field == Field::ShortMonth ? 3 : 0, month)) return false;
                month += 1;
                break;
            case Field::ShortWeekday:
            case Field::Weekday:
                if (!name(kWeekdayNames, 7, piece.field == Field::ShortWeekday ? 3 : 0, ignored)) return false;
                break;
            case Field::Day:
                if (!digits(mday)) return false;
                break;
            case Field::Hour:
                if (!digits(hour)) return false;
                break;
            case Field::Hour12:
                if (!digits(hour12) || hour12 < 1 || hour12 > 12) return false;
                break;
            case Field::AmPm: {
                static const char* const kAmPm[2] = {"AM", "PM"};
                if (!name(kAmPm, 2, 0, pm)) return false;
                break;
            }
            case Field::Minute:
                if (!digits(minute)) return false;
                break;
            case Field::Second:
                if (!digits(sec)) return false;
                break;
            case Field::YearDay:
            case Field::SundayWeek:
            case Field::MondayWeek:
            case Field::WeekdayDigit:
            case Field::SpacedDay: return false;  // never read: no such layout is readable
        }
    }
    if (at != length) return false;
    if (hour12 >= 0) hour = hour12 % 12 + (pm == 1 ? 12 : 0);
    if (year < calendar::kMinYear || month < 1 || month > 12 || mday < 1) return false;
    if (mday > calendar::days_in_month(year, month)) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || sec < 0 || sec > 59) return false;
    day = calendar::ordinal_from_civil(year, month, mday);
    second = static_cast<int32_t>(hour * 3600 + minute * 60 + sec);
    return true;
}

}  // namespace zentrim::date_text
