// The one-byte cases of the text functions, without Python types: a text
// whose every character is below 256 (Latin-1, ASCII among it) changes case
// by a fixed map and strips by a fixed set of blanks, exactly as Python's str
// methods do for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zentrim::text::one_byte {

enum class Case { upper, lower, swap };

// Python's str.isspace of a Latin-1 character: blank, \t \n \v \f \r, the
// four separators \x1c to \x1f, the next line \x85 and the no-break space \xa0.
constexpr bool is_space(std::uint8_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0;
}

constexpr std::uint8_t changed(std::uint8_t c, Case how) {
    // Latin-1's letters: A-Z and À-Þ (but ×) against a-z and à-þ (but ÷), 32 apart.
    const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xe0 && c <= 0xfe && c != 0xf7);
    switch (how) {
        case Case::upper: return lower ? static_cast<std::uint8_t>(c - 32) : c;
        case Case::lower: return upper ? static_cast<std::uint8_t>(c + 32) : c;
        case Case::swap:
            return upper ? static_cast<std::uint8_t>(c + 32) : (lower ? static_cast<std::uint8_t>(c - 32) : c);
    }
    return c;
}

// Whether the case of `text` changes within one byte a character: only µ, ß
// and ÿ have an upper case outside Latin-1 (ß's two characters long); every
// lower case lies within it.
inline bool changes_within(const std::uint8_t* text, std::size_t length, Case how) {
    if (how == Case::lower) return true;
    // The three lie past 127 and set the top bit: whole words without it are passed at once.
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + i, sizeof(word));
        if ((word & 0x8080808080808080ULL) == 0) continue;
        for (std::size_t j = i; j < i + 8; ++j) {
            if (text[j] == 0xb5 || text[j] == 0xdf || text[j] == 0xff) return false;
        }
    }
    for (; i < length; ++i) {
        if (text[i] == 0xb5 || text[i] == 0xdf || text[i] == 0xff) return false;
    }
    return true;
}
// Each byte's changed case, one table per direction: a lookup per character
// instead of the tests and a branch on the direction.
struct CaseMap {
    std::uint8_t to[256];
};
constexpr CaseMap case_map(Case how) {
    CaseMap map{};
    for (unsigned c = 0; c < 256; ++c) map.to[c] = changed(static_cast<std::uint8_t>(c), how);
    return map;
}
inline constexpr CaseMap kUpperMap = case_map(Case::upper);
inline constexpr CaseMap kLowerMap = case_map(Case::lower);
inline constexpr CaseMap kSwapMap = case_map(Case::swap);

constexpr const CaseMap& map_of(Case how) {
    switch (how) {
        case Case::upper: return kUpperMap;
        case Case::lower: return kLowerMap;
        case Case::swap: return kSwapMap;
    }
    return kSwapMap;
}

// Writes the `length` characters of `from` with their case changed into `to`
// (bytes or UCS4 units), which holds at least `length`.
template <class Unit>
void change_case(const std::uint8_t* from, std::size_t length, Case how, Unit* to) {
    const std::uint8_t* map = map_of(how).to;
    for (std::size_t i = 0; i < length; ++i) to[i] = static_cast<Unit>(map[from[i]]);
}

// Whether `text` has a title case and a capitalisation by the maps above:
// every character but ª, µ, º, ß and ÿ, whose title case lies outside
// Latin-1 or which are cased without a case pair.
inline bool titles_within(const std::uint8_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = text[i];
        if (c == 0xaa || c == 0xb5 || c == 0xba || c == 0xdf || c == 0xff) return false;
    }
    return true;
}

// Of the characters titles_within passes, the cased ones are those with a case pair.
constexpr bool is_cased(std::uint8_t c) { return kUpperMap.to[c] != c || kLowerMap.to[c] != c; }

// Python's str.title of a text titles_within passes: a cased character
// after a cased one in lower case, any other in upper (its title case).
template <class Unit>
void title_case(const std::uint8_t* from, std::size_t length, Unit* to) {
    bool after_cased = false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = from[i];
        to[i] = static_cast<Unit>(after_cased ? kLowerMap.to[c] : kUpperMap.to[c]);
        after_cased = is_cased(c);
    }
}

// Python's str.capitalize of a text titles_within passes: the first
// character in title (here upper) case, the rest in lower.
template <class Unit>
void capitalized(const std::uint8_t* from, std::size_t length, Unit* to) {
    for (std::size_t i = 0; i < length; ++i) {
        to[i] = static_cast<Unit>(i == 0 ? kUpperMap.to[from[i]] : kLowerMap.to[from[i]]);
    }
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

}  // namespace zentrim::text::one_byte
