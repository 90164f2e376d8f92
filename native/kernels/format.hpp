// Assembly of a formatted amount from the plain text of a rounded decimal
// number, without Python types.
#pragma once

#include <cstddef>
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

// Amounts written straight from numbers, digit for digit as the decimal
// route writes them: the number enters with its exact value (a float's exact
// binary value), is rounded half to even at `places` fraction digits, and
// must then hold at most `precision` significant digits (the decimal
// context's precision; a rounded zero counts one). `places` is 0 to
// kMaxPlaces; a negative number of places rounds as 0 does.
inline constexpr long long kMaxPlaces = 40;

// What writing one number found.
struct Written {
    bool taken = false;    // false: too many digits for the precision, nothing appended
    bool inexact = false;  // digits other than zero were rounded away
};

// Appends the amount text of `value` (finite) to `out`.
Written append_double_amount(double value, long long places, long long precision, const AmountPieces& pieces,
                             std::string& out);

// Appends the amount text of `value` to `out`; an integer is never inexact.
Written append_integer_amount(long long value, long long places, long long precision, const AmountPieces& pieces,
                              std::string& out);

// Appends the percentage text of a finite `percentage`: its fixed text at
// two places and "%"; a percentage farther than 1e-08 from zero whose two
// places read as zero is written in exponent form at two places ("1.00e-06%")
// instead, so that it does not pass for nothing.
void append_percent(double percentage, std::string& out);

// The abbreviated form: a number divided by `kilo` while the quotient's
// magnitude is 1 or more, at most kMaxScalings times, in floating point, each
// quotient computed as the host's division computes it. Answers the number
// of divisions; `value` becomes the last quotient.
inline constexpr int kMaxScalings = 5;
int scale_by_thousands(double& value, double kilo);

}  // namespace zentrim::format
