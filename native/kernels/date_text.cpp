#include "kernels/date_text.hpp"

namespace zentrim::date_text {

namespace {

void put_two(int value, uint32_t* out) {
    out[0] = static_cast<uint32_t>('0' + value / 10);
    out[1] = static_cast<uint32_t>('0' + value % 10);
}

}  // namespace

bool parse_layout(const uint32_t* format, std::size_t length, std::size_t most_pieces, Layout& out) {
    out = Layout{};
    int seen[7] = {0, 0, 0, 0, 0, 0, 0};
    std::size_t at = 0;
    while (at < length) {
        if (out.pieces.size() >= most_pieces) return false;
        const uint32_t c = format[at];
        if (c != '%') {
            if (c < 0x20 || c > 0x7e) return false;
            out.pieces.push_back({Field::Literal, static_cast<char>(c)});
            out.width += 1;
            at += 1;
            continue;
        }
        if (at + 1 >= length) return false;
        Field field;
        switch (format[at + 1]) {
            case 'Y': field = Field::Year; break;
            case 'm': field = Field::Month; break;
            case 'd': field = Field::Day; break;
            case 'H': field = Field::Hour; break;
            case 'M': field = Field::Minute; break;
            case 'S': field = Field::Second; break;
            default: return false;
        }
        out.pieces.push_back({field, '\0'});
        out.width += field == Field::Year ? 4 : 2;
        seen[static_cast<int>(field)] += 1;
        at += 2;
    }
    const auto once = [&](Field f) { return seen[static_cast<int>(f)] == 1; };
    const auto at_most_once = [&](Field f) { return seen[static_cast<int>(f)] <= 1; };
    out.readable = once(Field::Year) && once(Field::Month) && once(Field::Day) && at_most_once(Field::Hour) &&
                   at_most_once(Field::Minute) && at_most_once(Field::Second);
    return true;
}

void write(const Layout& layout, int64_t day, int32_t second, uint32_t* out) {
    const calendar::Civil c = calendar::civil_from_ordinal(day);
    for (const Piece& piece : layout.pieces) {
        switch (piece.field) {
            case Field::Literal: *out++ = static_cast<uint32_t>(static_cast<unsigned char>(piece.literal)); break;
            case Field::Year:
                put_two(c.year / 100, out);
                put_two(c.year % 100, out + 2);
                out += 4;
                break;
            case Field::Month:
                put_two(c.month, out);
                out += 2;
                break;
            case Field::Day:
                put_two(c.day, out);
                out += 2;
                break;
            case Field::Hour:
                put_two(second / 3600, out);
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
        }
    }
}

}  // namespace zentrim::date_text
