// Check digits of the registry numbers and security codes the formula
// functions validate, over fixed-width UCS4 texts, without Python types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::misc {

// A text as code points: `length` of them from `text`.
// Whether it is an ISIN: two capital letters, nine digits or capital letters
// and a digit; with `check_digit`, that digit is the ISO 6166 check digit
// (letters expanded to two digits, A = 10 ... Z = 35, then the Luhn sum).
bool isin_valid(const std::uint32_t* text, std::size_t length, bool check_digit);

// Whether it is a bare CNPJ number: twelve digits or capital letters, then two
// digits; with `check_dv`, those are its modulo-11 check digits (a character
// counts as its code point minus 48, weights 2 to 9 repeated from the right).
bool cnpj_valid(const std::uint32_t* text, std::size_t length, bool check_dv);

// The same over numpy's fixed-width cells: `width` code points per cell,
// padded with trailing zeros that are not part of the text.
void isin_valid_cells(const std::uint32_t* cells, std::size_t count, std::size_t width, bool check_digit, bool* out);
void cnpj_valid_cells(const std::uint32_t* cells, std::size_t count, std::size_t width, bool check_dv, bool* out);

}  // namespace zentrim::misc
