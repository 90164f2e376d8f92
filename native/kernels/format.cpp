// Assembly of a formatted amount from the plain text of a rounded number.

#include "format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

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

// The significant digits of an amount: its integer and fraction digits after
// the leading zeros, one for a zero.
std::size_t significant_digits(const Amount& amount) {
    std::size_t digits = amount.integer.size() + amount.fraction.size();
    std::size_t at = 0;
    const auto digit = [&](std::size_t i) {
        return i < amount.integer.size() ? amount.integer[i] : amount.fraction[i - amount.integer.size()];
    };
    while (at + 1 < digits && digit(at) == '0') ++at;
    return digits - at;
}

// Appends the amount of the plain text `plain` when its digits fit.
Written append_plain(std::string_view plain, long long places, long long precision, const AmountPieces& pieces,
                     std::string& out) {
    Amount amount;
    if (!read_amount(plain, places, amount)) return {};
    if (precision < 1 || significant_digits(amount) > static_cast<unsigned long long>(precision)) return {};
    const std::size_t start = out.size();
    out.resize(start + amount_length(amount, pieces));
    write_amount(amount, pieces, out.data() + start);
    return {true, false};
}

// Whether the exact value of a finite `value` has more than `places`
// fraction digits: a float m * 2**-k with m odd and k above 0 is written
// with exactly k fraction digits, the last a 5.
bool has_more_fraction_digits(double value, long long places) {
    if (value == 0.0) return false;
    int exponent = 0;
    // 53 significant bits: the mantissa as an integer times 2**(exponent - 53).
    const double fraction = std::frexp(std::fabs(value), &exponent);
    auto mantissa = static_cast<unsigned long long>(std::ldexp(fraction, 53));
    long long binary_places = 53 - static_cast<long long>(exponent);
    const int zeros = __builtin_ctzll(mantissa);
    mantissa >>= zeros;
    binary_places -= zeros;
    return binary_places > places;
}

using Wide = unsigned __int128;

// The fixed text of `value` rounded half to even at `places` digits, from
// its exact binary value in 128-bit integers: value * 10**places is the
// mantissa times 10**places (below 2**53 * 10**22 < 2**127) shifted by the
// binary exponent. False where that does not fit (more places, a value of
// 2**63 or more, or a value times 10**places of 2**127 or more), for the
// general writer. `inexact` tells whether digits other than zero were
// dropped.
bool fixed_in_integers(double value, long long places, char* out, std::size_t& length, bool& inexact) {
    constexpr long long kWidePlaces = 22;
    if (places > kWidePlaces || !(std::fabs(value) < 0x1p63)) return false;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const auto mantissa = static_cast<unsigned long long>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;  // value = mantissa * 2**-shift
    Wide scaled = mantissa;
    for (long long i = 0; i < places; ++i) scaled *= 10;
    Wide rounded = 0;
    inexact = false;
    if (shift <= 0) {
        // Shifted left it must stay below 2**127: the digits below split it
        // at 10**19 into two 64-bit halves.
        if (scaled >> (127 + shift) != 0) return false;
        rounded = scaled << -shift;
    } else if (shift >= 128) {
        rounded = 0;  // below half a unit of the last place: never a tie
        inexact = scaled != 0;
    } else {
        rounded = scaled >> shift;
        const Wide rest = scaled & ((Wide{1} << shift) - 1);
        const Wide half = Wide{1} << (shift - 1);
        inexact = rest != 0;
        if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
    }
    // The digits of the rounded integer, least significant first, in 64-bit
    // steps: the low 19 digits, then the rest.
    char digits[48];
    std::size_t count = 0;
    constexpr unsigned long long kTenTo19 = 10000000000000000000ULL;
    unsigned long long low = 0;
    unsigned long long high = 0;
    if (rounded >> 64 == 0) {
        low = static_cast<unsigned long long>(rounded);
    } else {
        low = static_cast<unsigned long long>(rounded % kTenTo19);
        high = static_cast<unsigned long long>(rounded / kTenTo19);
    }
    do {
        digits[count++] = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    if (high != 0) {
        while (count < 19) digits[count++] = '0';
        do {
            digits[count++] = static_cast<char>('0' + high % 10);
            high /= 10;
        } while (high != 0);
    }
    // At least one integer digit before the fraction.
    while (count < static_cast<std::size_t>(places) + 1) digits[count++] = '0';
    std::size_t at = 0;
    if (std::signbit(value)) out[at++] = '-';
    for (std::size_t i = count; i-- > 0;) {
        if (i + 1 == static_cast<std::size_t>(places)) out[at++] = '.';
        out[at++] = digits[i];
    }
    length = at;
    return true;
}

// Room for the fixed text of any double at kMaxPlaces places: a sign, 309
// integer digits, a point and the fraction.
constexpr std::size_t kFixedRoom = 1 + 309 + 1 + kMaxPlaces + 8;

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

Written append_double_amount(double value, long long places, long long precision, const AmountPieces& pieces,
                             std::string& out) {
    if (!std::isfinite(value) || places < 0 || places > kMaxPlaces) return {};
    char plain[kFixedRoom];
    std::size_t length = 0;
    bool inexact = false;
    if (!fixed_in_integers(value, places, plain, length, inexact)) {
        // The fixed form rounds the exact binary value half to even, as the
        // decimal rounding of the float's exact value does.
        const std::to_chars_result written =
            std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed, static_cast<int>(places));
        if (written.ec != std::errc()) return {};
        length = static_cast<std::size_t>(written.ptr - plain);
        inexact = has_more_fraction_digits(value, places);
    }
    Written result = append_plain(std::string_view(plain, length), places, precision, pieces, out);
    result.inexact = result.taken && inexact;
    return result;
}

Written append_integer_amount(long long value, long long places, long long precision, const AmountPieces& pieces,
                              std::string& out) {
    if (places < 0 || places > kMaxPlaces) return {};
    char plain[32 + kMaxPlaces];
    const std::to_chars_result written = std::to_chars(plain, plain + 32, value);
    if (written.ec != std::errc()) return {};
    char* end = written.ptr;
    if (places > 0) {
        *end++ = '.';
        std::memset(end, '0', static_cast<std::size_t>(places));
        end += places;
    }
    return append_plain(std::string_view(plain, static_cast<std::size_t>(end - plain)), places, precision, pieces, out);
}

void append_percent(double percentage, std::string& out) {
    constexpr double kNearZero = 1e-08;
    char text[kFixedRoom];
    std::size_t length = 0;
    bool inexact = false;
    if (!fixed_in_integers(percentage, 2, text, length, inexact)) {
        const std::to_chars_result written =
            std::to_chars(text, text + sizeof text, percentage, std::chars_format::fixed, 2);
        length = static_cast<std::size_t>(written.ptr - text);
    }
    const std::string_view fixed(text, length);
    if (std::fabs(percentage) > kNearZero && (fixed == "0.00" || fixed == "-0.00")) {
        const std::to_chars_result written =
            std::to_chars(text, text + sizeof text, percentage, std::chars_format::scientific, 2);
        length = static_cast<std::size_t>(written.ptr - text);
    }
    out.append(text, length);
    out.push_back('%');
}

int scale_by_thousands(double& value, double kilo) {
    int index = 0;
    while (index < kMaxScalings) {
        if (std::fabs(value / kilo) < 1.0) break;
        value = value / kilo;
        ++index;
    }
    return index;
}

}  // namespace zentrim::format
