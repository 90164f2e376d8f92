// Width bookkeeping of fixed-width unicode text arrays.
#include "kernels/string_chars.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/cell_measure.hpp"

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

void rows_holding(const std::uint32_t* cells, std::size_t count, std::size_t width, const std::uint8_t* bits,
                  std::size_t codes, std::vector<std::int64_t>& rows) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t* cell = cells + i * width;
        const std::size_t length = text_length(cell, width);
        for (std::size_t j = 0; j < length; ++j) {
            const std::uint32_t code = cell[j];
            if (code < codes && ((bits[code >> 3] >> (code & 7)) & 1) != 0) {
                rows.push_back(static_cast<std::int64_t>(i));
                break;
            }
        }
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

namespace {

std::uint32_t unit_at(const unsigned char* at, std::size_t i) {
    std::uint32_t unit = 0;
    std::memcpy(&unit, at + i * sizeof(unit), sizeof(unit));
    return unit;
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 4;  // units in one 16-byte load

__m128i block_at(const unsigned char* at, std::size_t i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i * sizeof(std::uint32_t)));
}
#endif

}  // namespace

std::size_t cell_extent(const void* cell, std::size_t width, std::uint32_t& any) {
    if (width <= kMaskedWidth) return masked_extent<true>(cell, width, any);
    const auto* at = static_cast<const unsigned char*>(cell);
    std::size_t length = width;
    std::uint32_t seen = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Whole blocks of NUL from the back; in the first block that is not, the
    // highest clear bit of the NUL mask (four bits a unit) lies in the last
    // unit of the text.
    while (length >= kBlock) {
        const __m128i units = block_at(at, length - kBlock);
        const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(units, _mm_setzero_si128())));
        if (nul != 0xffffu) {
            length -= kBlock - (31u - static_cast<unsigned>(__builtin_clz(~nul & 0xffffu))) / kBlock - 1;
            break;
        }
        length -= kBlock;
    }
#endif
    // The units short of a block, or the last unit found above.
    while (length > 0 && unit_at(at, length - 1) == 0) --length;
#if defined(__SSE2__)
    __m128i ored = _mm_setzero_si128();
    for (; i + kBlock <= length; i += kBlock) ored = _mm_or_si128(ored, block_at(at, i));
    ored = _mm_or_si128(ored, _mm_shuffle_epi32(ored, 0x4e));
    ored = _mm_or_si128(ored, _mm_shuffle_epi32(ored, 0xb1));
    seen = static_cast<std::uint32_t>(_mm_cvtsi128_si32(ored));
#endif
    for (; i < length; ++i) seen |= unit_at(at, i);
    any = seen;
    return length;
}

void narrow_units(const void* from, std::size_t count, std::uint8_t* to) {
    const auto* at = static_cast<const unsigned char*>(from);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Below 256 each unit packs through both saturating packs unchanged.
    const auto sixteen = [&](std::size_t k) {
        const __m128i low = _mm_packs_epi32(block_at(at, k), block_at(at, k + kBlock));
        const __m128i high = _mm_packs_epi32(block_at(at, k + 2 * kBlock), block_at(at, k + 3 * kBlock));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_packus_epi16(low, high));
    };
    const auto four = [&](std::size_t k) {
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(block_at(at, k), block_at(at, k)), _mm_setzero_si128());
        const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(to + k, &bytes, sizeof(bytes));
    };
    // Most texts are short: whole blocks, the last laid over the one before
    // (the same units written twice), so that no unit is left to a walk.
    if (count >= 4 * kBlock) {
        for (; i + 4 * kBlock < count; i += 4 * kBlock) sixteen(i);
        sixteen(count - 4 * kBlock);
        return;
    }
    if (count >= kBlock) {
        for (; i + kBlock < count; i += kBlock) four(i);
        four(count - kBlock);
        return;
    }
#endif
    for (; i < count; ++i) to[i] = static_cast<std::uint8_t>(unit_at(at, i));
}

void narrow_units(const void* from, std::size_t count, std::uint16_t* to) {
    const auto* at = static_cast<const unsigned char*>(from);
    std::size_t i = 0;
#if defined(__SSE2__)
    // The signed pack saturates above 32767: the units are moved down by
    // 32768 into its range and the sum wraps back when they are moved up.
    const __m128i shift32 = _mm_set1_epi32(0x8000);
    const __m128i shift16 = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; i + 2 * kBlock <= count; i += 2 * kBlock) {
        const __m128i low = _mm_sub_epi32(block_at(at, i), shift32);
        const __m128i high = _mm_sub_epi32(block_at(at, i + kBlock), shift32);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_add_epi16(_mm_packs_epi32(low, high), shift16));
    }
#endif
    for (; i < count; ++i) to[i] = static_cast<std::uint16_t>(unit_at(at, i));
}

}  // namespace zentrim::text
