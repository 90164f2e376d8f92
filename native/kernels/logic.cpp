// Membership of one array's cells among another's: the hash-set walk of is_in.

#include "kernels/logic.hpp"

#include <cmath>
#include <string_view>
#include <unordered_set>

namespace zentrim::logic {

namespace {

// Drops only the trailing zeros, so cells of different widths compare by text: {97, 98, 0, 0} and
// {97, 98} both give length 2. A zero between other units stays, and an all-zero cell gives an
// empty view. The view points into the cell and copies nothing.
std::u32string_view text_of(const std::uint32_t* cell, std::size_t width) {
    std::size_t length = width;
    while (length > 0 && cell[length - 1] == 0) --length;
    return {reinterpret_cast<const char32_t*>(cell), length};
}

}  // namespace

void is_in_ucs4(const std::uint32_t* source, std::size_t count, std::size_t source_width, const std::uint32_t* target,
                std::size_t target_count, std::size_t target_width, bool* out) {
    // The members are views into `target`, which must stay unchanged until the last look-up.
    std::unordered_set<std::u32string_view> members;
    members.reserve(target_count * 2);
    for (std::size_t j = 0; j < target_count; ++j) members.insert(text_of(target + j * target_width, target_width));
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = members.count(text_of(source + i * source_width, source_width)) != 0;
    }
}

void is_in_int64(const std::int64_t* source, std::size_t count, const std::int64_t* target, std::size_t target_count,
                 bool* out) {
    // Repeated target values collapse into one member, and an empty target makes every answer
    // false.
    std::unordered_set<std::int64_t> members(target, target + target_count);
    for (std::size_t i = 0; i < count; ++i) out[i] = members.count(source[i]) != 0;
}

void is_in_double(const double* source, std::size_t count, const double* target, std::size_t target_count, bool* out) {
    std::unordered_set<double> members;
    members.reserve(target_count * 2);
    for (std::size_t j = 0; j < target_count; ++j) {
        const double cell = target[j];
        // A not-a-number differs even from itself, so each one stored would add an entry no
        // look-up could match.
        if (std::isnan(cell)) continue;
        // Both zeros go in as 0.0, and the look-up below maps its cell likewise.
        members.insert(cell == 0.0 ? 0.0 : cell);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double cell = source[i];
        out[i] = !std::isnan(cell) && members.count(cell == 0.0 ? 0.0 : cell) != 0;
    }
}

bool within_text(const std::uint32_t* part, std::size_t length, const std::uint32_t* text, std::size_t text_length) {
    if (length > text_length) return false;
    // An empty part is found at position 0, even in an empty text.
    return std::u32string_view(reinterpret_cast<const char32_t*>(text), text_length)
               .find(std::u32string_view(reinterpret_cast<const char32_t*>(part), length)) != std::u32string_view::npos;
}

}  // namespace zentrim::logic
