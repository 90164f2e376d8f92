// The integer a text of plain decimal digits spells, as a math function reads such a text alone.
//
// Plain memory in, a plain value out; nothing here knows Python or numpy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::digit_texts {

// A 64-bit integer holds every number of this many decimal digits.
inline constexpr std::size_t most_digits = 18;

// The number the `length` code units of `text` spell when each is an ASCII
// digit and there are 1 to `most_digits` of them; -1 for any other text.
template <typename Unit>
std::int64_t number_of(const Unit* text, std::size_t length) {
    if (length == 0 || length > most_digits) return -1;
    std::int64_t number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        if (unit < '0' || unit > '9') return -1;
        number = number * 10 + static_cast<std::int64_t>(unit - '0');
    }
    return number;
}

}  // namespace zentrim::digit_texts
