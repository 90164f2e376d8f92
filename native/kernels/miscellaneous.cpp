// Check digits of registry numbers and security codes over UCS4 texts.

#include "kernels/miscellaneous.hpp"

namespace zentrim::misc {

namespace {

bool is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool is_capital(std::uint32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_alphanumeric(std::uint32_t c) { return is_digit(c) || is_capital(c); }

// Only zeros at the right end are dropped. A zero with text after it still counts towards the
// length and then fails the character tests, and a cell of nothing but zeros has length 0.
std::size_t text_length(const std::uint32_t* cell, std::size_t width) {
    while (width > 0 && cell[width - 1] == 0) --width;
    return width;
}

// One Luhn step over digit `d`, doubling every other digit from the right.
void luhn_add(unsigned d, bool& doubled, unsigned& total) {
    if (doubled) {
        d *= 2;
        // Subtracting 9 adds the two digits of the doubled value: 7 becomes 14, then 5, which is 1
        // + 4.
        if (d > 9) d -= 9;
    }
    total += d;
    doubled = !doubled;
}

// Sums the first `length` characters from right to left, the weight running from 2 to 9 and
// starting again at 2. Over twelve characters the leftmost one gets weight 5. The characters must
// already have passed the form test, because a code point below '0' would wrap around in the
// unsigned subtraction.
unsigned cnpj_digit(const std::uint32_t* text, std::size_t length) {
    unsigned total = 0;
    unsigned weight = 2;
    for (std::size_t i = length; i-- > 0;) {
        total += (text[i] - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const unsigned remainder = total % 11;
    // Remainders 0 and 1 would give 11 and 10, which are not single digits, so both give 0; a
    // remainder of 4 gives 7.
    return remainder < 2 ? 0 : 11 - remainder;
}

}  // namespace

bool isin_valid(const std::uint32_t* text, std::size_t length, bool check_digit) {
    // The length is tested first, so the fixed positions are read only when twelve characters
    // exist.
    if (length != 12 || !is_capital(text[0]) || !is_capital(text[1]) || !is_digit(text[11])) return false;
    for (std::size_t i = 2; i < 11; ++i) {
        if (!is_alphanumeric(text[i])) return false;
    }
    if (!check_digit) return true;
    // The expanded digit string is walked from its right end, where the first
    // digit (next to the check digit) is doubled.
    unsigned total = 0;
    // The walk leaves out the check digit itself, so its left neighbour is the first digit seen
    // and has to be doubled.
    bool doubled = true;
    for (std::size_t i = 11; i-- > 0;) {
        const std::uint32_t c = text[i];
        if (is_digit(c)) {
            luhn_add(c - '0', doubled, total);
        } else {
            const unsigned value = c - 'A' + 10;
            // The units go in before the tens because the walk runs from the right: Z, worth 35,
            // adds 5 and then 3. The two steps flip `doubled` twice, as two separate digits would.
            luhn_add(value % 10, doubled, total);
            luhn_add(value / 10, doubled, total);
        }
    }
    // The outer modulo turns 10 into 0: a total of 43 asks for 7, a total of 40 for 0.
    return (10 - total % 10) % 10 == text[11] - '0';
}

bool cnpj_valid(const std::uint32_t* text, std::size_t length, bool check_dv) {
    if (length != 14 || !is_digit(text[12]) || !is_digit(text[13])) return false;
    for (std::size_t i = 0; i < 12; ++i) {
        if (!is_alphanumeric(text[i])) return false;
    }
    if (!check_dv) return true;
    // The second sum runs over thirteen characters and so includes the first check digit, which
    // the left comparison has already confirmed.
    return cnpj_digit(text, 12) == text[12] - '0' && cnpj_digit(text, 13) == text[13] - '0';
}

void isin_valid_cells(const std::uint32_t* cells, std::size_t count, std::size_t width, bool check_digit, bool* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t* cell = cells + i * width;
        out[i] = isin_valid(cell, text_length(cell, width), check_digit);
    }
}

void cnpj_valid_cells(const std::uint32_t* cells, std::size_t count, std::size_t width, bool check_dv, bool* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t* cell = cells + i * width;
        out[i] = cnpj_valid(cell, text_length(cell, width), check_dv);
    }
}

namespace {

// The host's blanks among the ASCII characters: the four separators 0x1C to
// 0x1F count as blanks too.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

bool has_cnpj_form(const std::string& text) {
    // The size test guards the fixed positions 12 and 13 read after it.
    if (text.size() != 14 || !is_digit(static_cast<unsigned char>(text[12])) ||
        !is_digit(static_cast<unsigned char>(text[13]))) {
        return false;
    }
    for (std::size_t i = 0; i < 12; ++i) {
        if (!is_alphanumeric(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

void sanitize_cnpj(const char* text, std::size_t length, bool zfill, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '.' || c == '-' || c == '/' || is_blank(c)) continue;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (!zfill || out.size() >= 14) return;
    // As the host's zfill: the zeros go after a leading sign.
    const std::size_t at = !out.empty() && (out[0] == '+' || out[0] == '-') ? 1 : 0;
    // "+12" becomes "+", eleven zeros and "12". That fills the fourteen places, but the sign still
    // fails has_cnpj_form.
    out.insert(at, 14 - out.size(), '0');
}

}  // namespace

CnpjAnswer cnpj_text(const char* text, std::size_t length, CnpjOperation operation, bool zfill, bool coerce,
                     std::string& out) {
    // Formatting never zero-fills, so a short number fails the form test below instead of being
    // padded.
    sanitize_cnpj(text, length, operation != CnpjOperation::format && zfill, out);
    // Sanitizing returns before the form test, so its text may have any length and any other
    // characters.
    if (operation == CnpjOperation::sanitize) return CnpjAnswer::text;
    if (!has_cnpj_form(out)) return coerce ? CnpjAnswer::none : CnpjAnswer::ask;
    if (operation == CnpjOperation::format) {
        const std::string bare = out;
        // AB123456CDEF01 becomes AB.123.456/CDEF-01, eighteen characters.
        out = bare.substr(0, 2) + "." + bare.substr(2, 3) + "." + bare.substr(5, 3) + "/" + bare.substr(8, 4) + "-" +
              bare.substr(12, 2);
    }
    return CnpjAnswer::text;
}

}  // namespace zentrim::misc
