// The ASCII cases of the text functions, without Python types: a text whose
// every character is below 128 changes case by its letters alone and strips
// by a fixed set of blanks, exactly as Python's str methods do for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::text::ascii {

enum class Case { upper, lower, swap };

// Python's str.isspace of an ASCII character: blank, \t \n \v \f \r and the
// four separators \x1c to \x1f.
constexpr bool is_space(std::uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

constexpr std::uint8_t changed(std::uint8_t c, Case how) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    switch (how) {
        case Case::upper: return lower ? static_cast<std::uint8_t>(c - 32) : c;
        case Case::lower: return upper ? static_cast<std::uint8_t>(c + 32) : c;
        case Case::swap:
            return upper ? static_cast<std::uint8_t>(c + 32) : (lower ? static_cast<std::uint8_t>(c - 32) : c);
    }
    return c;
}

// Writes the `length` characters of `from` with their case changed into `to`
// (bytes or UCS4 units), which holds at least `length`.
template <class Unit>
void change_case(const std::uint8_t* from, std::size_t length, Case how, Unit* to) {
    for (std::size_t i = 0; i < length; ++i) to[i] = static_cast<Unit>(changed(from[i], how));
}

// The span [begin, end) of `text` left by stripping blanks from the front
// (`front`) and the back (`back`).
struct Span {
    std::size_t begin;
    std::size_t end;
};
inline Span stripped(const std::uint8_t* text, std::size_t length, bool front, bool back) {
    std::size_t begin = 0;
    std::size_t end = length;
    if (front) {
        while (begin < end && is_space(text[begin])) ++begin;
    }
    if (back) {
        while (end > begin && is_space(text[end - 1])) --end;
    }
    return {begin, end};
}

}  // namespace zentrim::text::ascii
