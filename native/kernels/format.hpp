// Assembly of a formatted amount from the plain text of a rounded decimal
// number, without Python types.
#pragma once

#include <string>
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

// `plain` is the fixed-point text of a finite decimal number already rounded
// to `places` fraction digits: an optional "-", the integer digits (a single
// "0" below one), and for `places` above 0 a "." and exactly `places` digits;
// for `places` of 0 or less, no point at all.
//
// Writes into `out`, from left to right: `neg` for a negative number or else
// `pos`, `curr`, the integer digits in groups of three joined by `sep` (the
// leftmost group one to three digits), `dp` (always, also without fraction
// digits), the fraction digits, and `trailneg` for a negative number.
//
// Returns false, leaving `out` unspecified, for any other text: an exponent
// form, a not-a-number or infinity, a fraction of another length.
bool assemble_amount(std::string_view plain, long long places, const AmountPieces& pieces, std::string& out);

}  // namespace zentrim::format
