#include "format.hpp"

#include <cstddef>

namespace zentrim::format {

namespace {

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool assemble_amount(std::string_view plain, long long places, const AmountPieces& pieces, std::string& out) {
    bool negative = false;
    if (!plain.empty() && plain.front() == '-') {
        negative = true;
        plain.remove_prefix(1);
    }
    std::string_view integer = plain;
    std::string_view fraction;
    const std::size_t point = plain.find('.');
    if (point != std::string_view::npos) {
        integer = plain.substr(0, point);
        fraction = plain.substr(point + 1);
    }
    if (integer.empty() || !all_digits(integer) || !all_digits(fraction)) return false;
    if (places > 0) {
        if (point == std::string_view::npos || fraction.size() != static_cast<unsigned long long>(places)) {
            return false;
        }
    } else if (point != std::string_view::npos) {
        return false;
    }

    const std::size_t groups = (integer.size() - 1) / 3;
    const std::string_view sign = negative ? pieces.neg : pieces.pos;
    out.clear();
    out.reserve(sign.size() + pieces.curr.size() + integer.size() + groups * pieces.sep.size() +
                pieces.dp.size() + fraction.size() + (negative ? pieces.trailneg.size() : 0));
    out.append(sign);
    out.append(pieces.curr);
    const std::size_t lead = integer.size() - 3 * groups;
    out.append(integer.substr(0, lead));
    for (std::size_t at = lead; at < integer.size(); at += 3) {
        out.append(pieces.sep);
        out.append(integer.substr(at, 3));
    }
    out.append(pieces.dp);
    out.append(fraction);
    if (negative) out.append(pieces.trailneg);
    return true;
}

}  // namespace zentrim::format
