// Assembly of a formatted amount from the plain text of a rounded number.

#include "format.hpp"

#include <cstring>

namespace zentrim::format {

namespace {

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

char* put(char* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

std::size_t separators(const Amount& amount) { return (amount.integer.size() - 1) / 3; }

}  // namespace

bool read_amount(std::string_view plain, long long places, Amount& amount) {
    amount.negative = !plain.empty() && plain.front() == '-';
    if (amount.negative) plain.remove_prefix(1);
    const std::size_t point = plain.find('.');
    if (point == std::string_view::npos) {
        if (places > 0) return false;
        amount.integer = plain;
        amount.fraction = {};
    } else {
        if (places <= 0) return false;
        amount.integer = plain.substr(0, point);
        amount.fraction = plain.substr(point + 1);
        if (amount.fraction.size() != static_cast<unsigned long long>(places)) return false;
    }
    return !amount.integer.empty() && all_digits(amount.integer) && all_digits(amount.fraction);
}

std::size_t amount_length(const Amount& amount, const AmountPieces& pieces) {
    const std::size_t sign = amount.negative ? pieces.neg.size() + pieces.trailneg.size() : pieces.pos.size();
    return sign + pieces.curr.size() + amount.integer.size() + separators(amount) * pieces.sep.size() +
           pieces.dp.size() + amount.fraction.size();
}

void write_amount(const Amount& amount, const AmountPieces& pieces, char* out) {
    out = put(out, amount.negative ? pieces.neg : pieces.pos);
    out = put(out, pieces.curr);
    const std::string_view integer = amount.integer;
    const std::size_t lead = integer.size() - 3 * separators(amount);
    out = put(out, integer.substr(0, lead));
    for (std::size_t at = lead; at < integer.size(); at += 3) {
        out = put(out, pieces.sep);
        out = put(out, integer.substr(at, 3));
    }
    out = put(out, pieces.dp);
    out = put(out, amount.fraction);
    if (amount.negative) put(out, pieces.trailneg);
}

}  // namespace zentrim::format
