// Assembly of a formatted amount from the plain text of a rounded decimal
// number, without Python types.
#pragma once

#include <cstddef>
#include <string_view>

namespace zentrim::format {

// The caller's texts, UTF-8, each written unchanged where it belongs.
struct AmountPieces {
    std::string_view curr;
    std::string_view sep;
    std::string_view dp;
    std::string_view pos;
    std::string_view neg;
    std::string_view trailneg;
};

// A rounded amount read from its plain text: views into that text.
struct Amount {
    bool negative = false;
    std::string_view integer;
    std::string_view fraction;
};

// Reads `plain`, the fixed-point text of a finite decimal number already
// rounded to `places` fraction digits: an optional "-", the integer digits (a
// single "0" below one), and for `places` above 0 a "." and exactly `places`
// digits; for `places` of 0 or less, no point at all. Returns false for any
// other text: an exponent form, a not-a-number or infinity, a fraction of
// another length.
bool read_amount(std::string_view plain, long long places, Amount& amount);

// The length in bytes of the amount's text (see write_amount).
std::size_t amount_length(const Amount& amount, const AmountPieces& pieces);

// Writes exactly amount_length bytes to `out`, from left to right: `neg` for
// a negative number or else `pos`, `curr`, the integer digits in groups of
// three joined by `sep` (the leftmost group one to three digits), `dp`
// (always, also without fraction digits), the fraction digits, and
// `trailneg` for a negative number.
void write_amount(const Amount& amount, const AmountPieces& pieces, char* out);

}  // namespace zentrim::format
