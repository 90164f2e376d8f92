// Date texts in a fixed layout: the formats callers ask for most ("%Y%m%d",
// "%d/%m/%Y", "%Y-%m-%dT%H:%M:%S"...), made of the fields year, month, day,
// hour, minute and second and of plain ASCII separators, written and read
// without the C library's strftime or the host's strptime. Nothing here knows
// Python.
//
// Every field of such a layout has one width (the year four digits, the
// others two), so every text of a layout is as long as the layout's width. A
// text is read only in that full form; any other spelling the host's reader
// might accept ("2023-7-4", a tab for a space, other digits than ASCII ones)
// is no text of the layout here, and the caller asks the host for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/civil.hpp"

namespace zentrim::date_text {

enum class Field : uint8_t { Literal, Year, Month, Day, Hour, Minute, Second };

struct Piece {
    Field field;
    char literal;  // the character of a Literal piece
};

struct Layout {
    std::vector<Piece> pieces;
    std::size_t width = 0;  // characters of every text of the layout
    // Whether `read` takes texts of it: the year, month and day each once,
    // each time field at most once (the host's reader refuses a field given
    // twice, and fills a missing date field in ways of its own).
    bool readable = false;
};

inline constexpr int kSecondsPerDay = 86400;

// The layout of `format` (code points): the directives %Y, %m, %d, %H, %M, %S
// and printable ASCII characters other than "%"; false for any other format,
// and for one of more than `most_pieces` pieces.
bool parse_layout(const uint32_t* format, std::size_t length, std::size_t most_pieces, Layout& out);

// The text of a day (1 to calendar::kMaxOrdinal) at a second of its day (0 to
// 86399) in `layout`: layout.width characters into `out`.
void write(const Layout& layout, int64_t day, int32_t second, uint32_t* out);

namespace detail {

template <class Char>
inline int two_digits(const Char* text) {
    const uint32_t a = static_cast<uint32_t>(text[0]) - '0';
    const uint32_t b = static_cast<uint32_t>(text[1]) - '0';
    return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
}

}  // namespace detail

// Reads `text` (`length` code points) in a readable `layout`: true with its
// day and the second of its day when it is the layout's full form naming a real day (years
// 1 to 9999) and time of day (hours to 23, minutes and seconds to 59).
template <class Char>
bool read(const Layout& layout, const Char* text, std::size_t length, int64_t& day, int32_t& second) {
    if (length != layout.width) return false;
    int year = -1, month = 1, mday = 1, hour = 0, minute = 0, sec = 0;
    std::size_t at = 0;
    for (const Piece& piece : layout.pieces) {
        switch (piece.field) {
            case Field::Literal:
                if (static_cast<uint32_t>(text[at]) != static_cast<uint32_t>(piece.literal)) return false;
                at += 1;
                break;
            case Field::Year: {
                const int high = detail::two_digits(text + at);
                const int low = detail::two_digits(text + at + 2);
                if (high < 0 || low < 0) return false;
                year = high * 100 + low;
                at += 4;
                break;
            }
            case Field::Month:
                month = detail::two_digits(text + at);
                at += 2;
                break;
            case Field::Day:
                mday = detail::two_digits(text + at);
                at += 2;
                break;
            case Field::Hour:
                hour = detail::two_digits(text + at);
                at += 2;
                break;
            case Field::Minute:
                minute = detail::two_digits(text + at);
                at += 2;
                break;
            case Field::Second:
                sec = detail::two_digits(text + at);
                at += 2;
                break;
        }
    }
    if (!layout.readable || year < calendar::kMinYear || month < 1 || month > 12 || mday < 1) return false;
    if (mday > calendar::days_in_month(year, month)) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || sec < 0 || sec > 59) return false;
    day = calendar::ordinal_from_civil(year, month, mday);
    second = static_cast<int32_t>(hour * 3600 + minute * 60 + sec);
    return true;
}

}  // namespace zentrim::date_text
