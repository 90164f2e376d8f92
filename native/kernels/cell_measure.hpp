// The measure of a narrow fixed-width text cell (numpy's "<U" of at most
// 64 code points), at any address: its length without trailing NULs and,
// where asked, the OR of its units. Shared by the text-cell passes' reader of
// a caller's cells and the border's list of a result's texts, so that both
// measure a cell as one mask, with no branch per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentrim::text {

// The widest cell measured by one mask: a bit per unit in 64 bits.
inline constexpr std::size_t kMaskedWidth = 64;

// The length of the `width` units (at most kMaskedWidth) at `cell` without
// their trailing NULs; with `Ored`, `any` receives the OR of every unit,
// which the trailing NULs leave as the text's own.
template <bool Ored>
std::size_t masked_extent(const void* cell, std::size_t width, std::uint32_t& any) {
    const auto* at = static_cast<const unsigned char*>(cell);
    std::uint64_t held = 0;  // a bit per unit that is not NUL, whose highest ends the text
    std::uint32_t seen = 0;
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i ored = zero;
    for (; k + 4 <= width; k += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k * sizeof(std::uint32_t)));
        if constexpr (Ored) ored = _mm_or_si128(ored, four);
        const auto nul = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, zero))));
        held |= static_cast<std::uint64_t>(~nul & 0xfU) << k;
    }
    if constexpr (Ored) {
        ored = _mm_or_si128(ored, _mm_shuffle_epi32(ored, 0x4e));
        ored = _mm_or_si128(ored, _mm_shuffle_epi32(ored, 0xb1));
        seen = static_cast<std::uint32_t>(_mm_cvtsi128_si32(ored));
    }
#endif
    for (; k < width; ++k) {
        std::uint32_t unit = 0;
        std::memcpy(&unit, at + k * sizeof(std::uint32_t), sizeof(unit));
        seen |= unit;
        held |= static_cast<std::uint64_t>(unit != 0) << k;
    }
    if constexpr (Ored) any = seen;
    return held == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(held));
}

}  // namespace zentrim::text
