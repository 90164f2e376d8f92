// Check digits of the registry numbers and security codes the formula
// functions validate, over fixed-width UCS4 texts, without Python types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// The CNPJ operations of the kit's class over one ASCII text (its bytes).
enum class CnpjOperation { sanitize, normalize, format };

// What one text gives: a text (written into `out`), none, or an answer the
// class must give itself (the error "raise" makes it raise).
enum class CnpjAnswer { text, none, ask };

// `sanitize(zfill)`: the text without ".", "-", "/" and the characters the
// host counts as blanks, in capitals, zero-filled to fourteen places (after a
// leading sign) with `zfill`; `normalize(zfill, errors)`: that text where it
// is a bare number, else none under "coerce" (`coerce`) and the class's error
// otherwise; `format(errors)`: the bare number without zero-filling written
// NN.NNN.NNN/NNNN-NN, under the same rule.
CnpjAnswer cnpj_text(const char* text, std::size_t length, CnpjOperation operation, bool zfill, bool coerce,
                     std::string& out);

}  // namespace zentrim::misc
