// Width bookkeeping of fixed-width unicode text arrays.
#include "kernels/string_chars.hpp"

#include <algorithm>
#include <cstring>

namespace zentrim::text {

std::size_t text_length(const std::uint32_t* cell, std::size_t width) {
    std::size_t length = width;
    while (length > 0 && cell[length - 1] == 0) --length;
    return length;
}

std::size_t longest_text(const std::uint32_t* cells, std::size_t count, std::size_t width) {
    std::size_t longest = 0;
    // Only the units past the longest text so far can make a cell's text longer.
    const auto widen = [&](const std::uint32_t* cell) {
        std::size_t length = width;
        while (length > longest && cell[length - 1] == 0) --length;
        longest = length;
    };
    // From both ends at once, stopping at a full cell: arrays of numbered,
    // generated or sorted texts tend to hold their longest at one end.
    std::size_t front = 0;
    std::size_t back = count;
    while (front < back && longest < width) {
        widen(cells + front * width);
        ++front;
        if (front < back && longest < width) {
            --back;
            widen(cells + back * width);
        }
    }
    return longest;
}

void text_lengths(const std::uint32_t* cells, std::size_t count, std::size_t width, std::int64_t* lengths) {
    if (width == 0) {
        std::fill(lengths, lengths + count, std::int64_t{0});
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A full cell, the common case of a narrow array, costs one read.
        const std::uint32_t* cell = cells + i * width;
        lengths[i] = static_cast<std::int64_t>(cell[width - 1] != 0 ? width : text_length(cell, width - 1));
    }
}

void copy_texts(const std::uint32_t* from, std::size_t count, std::size_t from_width, std::uint32_t* to,
                std::size_t to_width) {
    if (from_width == to_width) {
        if (count > 0) std::memcpy(to, from, count * to_width * sizeof(std::uint32_t));
        return;
    }
    const std::size_t kept = std::min(from_width, to_width);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t* source = from + i * from_width;
        std::uint32_t* target = to + i * to_width;
        std::copy_n(source, kept, target);
        std::fill(target + kept, target + to_width, 0u);
    }
}

}  // namespace zentrim::text
