// The host's text of a float64 (float_texts.hpp), built from the shortest
// round-trip digits that std::to_chars gives, laid out by the host's rule.
#include "kernels/float_texts.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zentrim::text {
namespace {

// Stores no terminator; callers go by the returned length.
std::size_t copy_word(const char* word, char* out) {
    const std::size_t length = std::strlen(word);
    std::memcpy(out, word, length);
    return length;
}

}  // namespace

// Writes at most 24 characters, without a terminator: a sign, 17 digits, a point and a four- or
// five-character exponent such as "e-308".
std::size_t float_text(double value, char* out) {
    if (std::isnan(value)) return copy_word("nan", out);
    if (std::isinf(value)) return copy_word(value < 0 ? "-inf" : "inf", out);
    // Negative zero compares equal to zero, so only signbit can tell which text is due.
    if (value == 0) return copy_word(std::signbit(value) ? "-0.0" : "0.0", out);
    // The shortest digits, as "[-]d[.ddd]e<sign><exponent>".
    char scientific[32];
    const std::to_chars_result written =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char* read = scientific;
    std::size_t at = 0;
    if (*read == '-') {
        out[at++] = '-';
        ++read;
    }
    // A double's shortest round-trip form has at most 17 significant digits, so 20 places are
    // enough.
    char digits[20];
    int count = 0;
    for (; read < written.ptr && *read != 'e'; ++read) {
        if (*read != '.') digits[count++] = *read;
    }
    ++read;  // the 'e'
    const bool negative_exponent = *read == '-';
    ++read;
    int exponent = 0;
    for (; read < written.ptr; ++read) exponent = exponent * 10 + (*read - '0');
    if (negative_exponent) exponent = -exponent;
    // The host writes a point position (digits 0.ddd times ten to it) from
    // -3 to 16 without an exponent.
    const int point = exponent + 1;
    // 0.0001 has exponent -4 and point -3, so it stays "0.0001", while 0.00001 has point -4 and
    // becomes "1e-05". At the other end 1e15 is written out in full and 1e16 becomes "1e+16".
    if (point <= -4 || point > 16) {
        out[at++] = digits[0];
        if (count > 1) {
            out[at++] = '.';
            for (int i = 1; i < count; ++i) out[at++] = digits[i];
        }
        out[at++] = 'e';
        out[at++] = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // The exponent takes at least two digits, and a third only from 100 up.
        if (magnitude >= 100) out[at++] = static_cast<char>('0' + magnitude / 100);
        out[at++] = static_cast<char>('0' + magnitude / 10 % 10);
        out[at++] = static_cast<char>('0' + magnitude % 10);
        return at;
    }
    // For 0.0015 the digits are "15" and point is -2: "0.", two zeros, then "15".
    if (point <= 0) {
        out[at++] = '0';
        out[at++] = '.';
        for (int i = 0; i < -point; ++i) out[at++] = '0';
        for (int i = 0; i < count; ++i) out[at++] = digits[i];
        return at;
    }
    // With digits "12" and point 3 the loops give "12", then "0", and the text ends as "120.0".
    // With "125" and point 2 it is "12", the point, then "5".
    for (int i = 0; i < count && i < point; ++i) out[at++] = digits[i];
    for (int i = count; i < point; ++i) out[at++] = '0';
    out[at++] = '.';
    if (point >= count) {
        out[at++] = '0';
        return at;
    }
    for (int i = point; i < count; ++i) out[at++] = digits[i];
    return at;
}

// Returns 0 for no values. It formats each value just as write_float_texts does, so its answer is
// a `width` that cuts none of them short.
std::size_t longest_float_text(const char* data, std::ptrdiff_t stride, std::size_t count) {
    std::size_t longest = 0;
    char text[kFloatTextMost];
    for (std::size_t i = 0; i < count; ++i) {
        double value = 0;
        // Copied bytewise because a strided address need not be aligned for a double. The signed
        // index lets the stride be negative.
        std::memcpy(&value, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
        const std::size_t length = float_text(value, text);
        if (length > longest) longest = length;
    }
    return longest;
}

// Cells lie `width` code units apart. A longer text is cut at `width`, and units after a shorter
// one are left as they were, so any padding must already be in place.
void write_float_texts(const char* data, std::ptrdiff_t stride, std::size_t count, std::uint32_t* cells,
                       std::size_t width) {
    char text[kFloatTextMost];
    for (std::size_t i = 0; i < count; ++i) {
        double value = 0;
        std::memcpy(&value, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
        const std::size_t length = float_text(value, text);
        std::uint32_t* cell = cells + i * width;
        for (std::size_t c = 0; c < length && c < width; ++c) cell[c] = static_cast<unsigned char>(text[c]);
    }
}

}  // namespace zentrim::text
