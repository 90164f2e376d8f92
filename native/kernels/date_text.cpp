/*
 * Turns a format string into a list of pieces once, then writes any number of days through that
 * list. parse_layout builds the Layout: its pieces, its longest and shortest text lengths, and
 * whether the header's read may accept it. write and text_width then walk the same pieces, one
 * storing characters and the other only counting them. fixed_width feeds both the parsed widths
 * and text_width, while write advances by amounts of its own, so the two must agree for every
 * field or a buffer sized from the layout would be overrun. The name tables are the only shared
 * data, and they are constant.
 */
#include "kernels/date_text.hpp"

#include <cstring>

namespace zentrim::date_text {

// Indexed by calendar::sunday_index here and matched by position in the header's read, so the
// order matters. The month table is indexed by month less one.
const char* const kWeekdayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

namespace {

// Needs a value from 0 to 99, and zero-pads it: 7 gives "07". A larger value would make the first
// character something other than a digit.
void put_two(int value, uint32_t* out) {
    out[0] = static_cast<uint32_t>('0' + value / 10);
    out[1] = static_cast<uint32_t>('0' + value % 10);
}

// Characters of a field of one width; 0 for the names.
std::size_t fixed_width(Field field) {
    switch (field) {
        case Field::Literal:
        case Field::WeekdayDigit: return 1;
        case Field::Year: return 4;
        case Field::YearDay: return 3;
        // Zero tells parse_layout and text_width that the length depends on the day, so each works
        // it out in its own way.
        case Field::Weekday:
        case Field::MonthName: return 0;
        case Field::ShortWeekday:
        case Field::ShortMonth: return 3;
        case Field::Month:
        case Field::Day:
        case Field::Hour:
        case Field::Minute:
        case Field::Second:
        case Field::ShortYear:
        case Field::Hour12:
        case Field::AmPm:
        case Field::SundayWeek:
        case Field::MondayWeek:
        case Field::SpacedDay: return 2;
    }
    // Reached only by a value that is none of the enumerators, since the switch covers them all.
    return 2;
}

// Leaves `field` unset when it answers false, so the caller must not use it then.
bool field_of(uint32_t c, Field& field) {
    switch (c) {
        case 'Y': field = Field::Year; return true;
        case 'm': field = Field::Month; return true;
        case 'd': field = Field::Day; return true;
        case 'H': field = Field::Hour; return true;
        case 'M': field = Field::Minute; return true;
        case 'S': field = Field::Second; return true;
        case 'a': field = Field::ShortWeekday; return true;
        case 'A': field = Field::Weekday; return true;
        case 'b': field = Field::ShortMonth; return true;
        case 'B': field = Field::MonthName; return true;
        case 'j': field = Field::YearDay; return true;
        case 'y': field = Field::ShortYear; return true;
        case 'I': field = Field::Hour12; return true;
        case 'p': field = Field::AmPm; return true;
        case 'U': field = Field::SundayWeek; return true;
        case 'W': field = Field::MondayWeek; return true;
        case 'w': field = Field::WeekdayDigit; return true;
        case 'e': field = Field::SpacedDay; return true;
        default: return false;
    }
}

// The day of the year counted from 0 and the weekday counted from Sunday, as
// the C library's time structure holds them.
struct DayOf {
    calendar::Civil civil;
    int year_day;
    int week_day;
};

// Subtracting the ordinal of 1 January makes that day 0, and 31 December of a leap year 365.
DayOf day_of(int64_t day) {
    const calendar::Civil c = calendar::civil_from_ordinal(day);
    return {c, static_cast<int>(day - calendar::ordinal_from_civil(c.year, 1, 1)), calendar::sunday_index(day)};
}

// Copies the whole name when `letters` is 0, else at most that many characters, and returns how
// many were stored. No terminator is written.
std::size_t put_name(const char* name, std::size_t letters, uint32_t* out) {
    std::size_t n = 0;
    for (; name[n] != '\0' && (letters == 0 || n < letters); ++n) out[n] = static_cast<uint32_t>(name[n]);
    return n;
}

}  // namespace

// `out` is reset first and filled along the way, so after a false answer it may hold part of a
// layout and must not be used.
bool parse_layout(const uint32_t* format, std::size_t length, std::size_t most_pieces, Layout& out) {
    out = Layout{};
    int seen[kFieldCount] = {};
    std::size_t at = 0;
    while (at < length) {
        // Tested before each piece is added, so a format of exactly `most_pieces` pieces still
        // passes.
        if (out.pieces.size() >= most_pieces) return false;
        const uint32_t c = format[at];
        // "%%" joins the literal branch with c still '%': it becomes one literal piece but uses up
        // two characters of the format.
        if (c != '%' || (at + 1 < length && format[at + 1] == '%')) {
            if (c < 0x20 || c > 0x7e) return false;
            out.pieces.push_back({Field::Literal, static_cast<char>(c)});
            out.width += 1;
            out.min_width += 1;
            at += c == '%' ? 2 : 1;
            continue;
        }
        // A '%' with nothing after it; the check also keeps the next lookup inside the format.
        if (at + 1 >= length) return false;
        Field field;
        if (!field_of(format[at + 1], field)) return false;
        out.pieces.push_back({field, '\0'});
        const std::size_t width = fixed_width(field);
        // The longest names: "Wednesday" and "September", nine letters; the shortest "Monday"... and "May".
        out.width += width != 0 ? width : 9;
        // For "%B %d, %Y" the names and digits give a width of 9 + 1 + 2 + 2 + 4 = 18 and a
        // min_width of 3 + 1 + 2 + 2 + 4 = 12.
        out.min_width += width != 0 ? width : (field == Field::Weekday ? 6 : 3);
        seen[static_cast<int>(field)] += 1;
        at += 2;
    }
    const auto count = [&](Field f) { return seen[static_cast<int>(f)]; };
    const bool unread = count(Field::YearDay) + count(Field::SundayWeek) + count(Field::MondayWeek) +
                            count(Field::WeekdayDigit) + count(Field::SpacedDay) >
                        0;
    // Starts at 1 because index 0 is Field::Literal, which may repeat freely.
    bool at_most_once = true;
    for (int f = 1; f < kFieldCount; ++f) at_most_once = at_most_once && seen[f] <= 1;
    // The sums treat two kinds of one field as a repeat: "%Y %b %B %d" has two months and is not
    // readable, though write still handles it.
    out.readable = !unread && at_most_once && count(Field::Year) + count(Field::ShortYear) == 1 &&
                   count(Field::Month) + count(Field::ShortMonth) + count(Field::MonthName) == 1 &&
                   count(Field::Day) == 1 && count(Field::Hour) + count(Field::Hour12) <= 1;
    return true;
}

std::size_t text_width(const Layout& layout, int64_t day) {
    std::size_t width = 0;
    // Worked out on first need and kept, so a layout without full names makes no calendar call.
    int weekday = -1, month = -1;
    for (const Piece& piece : layout.pieces) {
        const std::size_t fixed = fixed_width(piece.field);
        if (fixed != 0) {
            width += fixed;
        } else if (piece.field == Field::Weekday) {
            if (weekday < 0) weekday = calendar::sunday_index(day);
            width += std::strlen(kWeekdayNames[weekday]);
        } else {
            if (month < 0) month = calendar::civil_from_ordinal(day).month;
            width += std::strlen(kMonthNames[month - 1]);
        }
    }
    return width;
}

// Does not check its arguments: `second` outside 0 to 86399 would break the two-digit fields. For
// 45296 the fields come out as 12, 34 and 56.
std::size_t write(const Layout& layout, int64_t day, int32_t second, uint32_t* out) {
    const DayOf d = day_of(day);
    const calendar::Civil& c = d.civil;
    const int hour = second / 3600;
    uint32_t* const start = out;
    for (const Piece& piece : layout.pieces) {
        switch (piece.field) {
            case Field::Literal: *out++ = static_cast<uint32_t>(static_cast<unsigned char>(piece.literal)); break;
            case Field::Year:
                put_two(c.year / 100, out);
                put_two(c.year % 100, out + 2);
                out += 4;
                break;
            case Field::ShortYear:
                put_two(c.year % 100, out);
                out += 2;
                break;
            case Field::Month:
                put_two(c.month, out);
                out += 2;
                break;
            case Field::Day:
                put_two(c.day, out);
                out += 2;
                break;
            case Field::SpacedDay:
                put_two(c.day, out);
                // Replaces the leading zero with a space, so the 4th is " 4" and the width stays
                // two.
                if (c.day < 10) out[0] = ' ';
                out += 2;
                break;
            case Field::Hour:
                put_two(hour, out);
                out += 2;
                break;
            case Field::Hour12:
                // Hours 0 and 12 both show as 12, and 13 shows as 01.
                put_two(hour % 12 == 0 ? 12 : hour % 12, out);
                out += 2;
                break;
            case Field::AmPm:
                out[0] = hour < 12 ? 'A' : 'P';
                out[1] = 'M';
                out += 2;
                break;
            case Field::Minute:
                put_two(second / 60 % 60, out);
                out += 2;
                break;
            case Field::Second:
                put_two(second % 60, out);
                out += 2;
                break;
            case Field::ShortWeekday: out += put_name(kWeekdayNames[d.week_day], 3, out); break;
            case Field::Weekday: out += put_name(kWeekdayNames[d.week_day], 0, out); break;
            case Field::ShortMonth: out += put_name(kMonthNames[c.month - 1], 3, out); break;
            case Field::MonthName: out += put_name(kMonthNames[c.month - 1], 0, out); break;
            case Field::YearDay:
                // year_day counts from 0 and the text from 001, hence the added one: year_day 59
                // gives "060".
                out[0] = static_cast<uint32_t>('0' + (d.year_day + 1) / 100);
                put_two((d.year_day + 1) % 100, out + 1);
                out += 3;
                break;
            case Field::SundayWeek:
                // Days before the year's first Sunday are week 00. With 1 January a Monday, that
                // day gives (0 - 1 + 7) / 7 = 0 and the Sunday after it (6 - 0 + 7) / 7 = 1.
                // Adding 7 keeps the dividend positive, so the division never cuts a negative
                // number toward zero.
                put_two((d.year_day - d.week_day + 7) / 7, out);
                out += 2;
                break;
            case Field::MondayWeek:
                // The same count with weeks from Monday: (week_day + 6) % 7 renumbers Monday as 0
                // and Sunday as 6.
                put_two((d.year_day - (d.week_day + 6) % 7 + 7) / 7, out);
                out += 2;
                break;
            case Field::WeekdayDigit: *out++ = static_cast<uint32_t>('0' + d.week_day); break;
        }
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace zentrim::date_text
