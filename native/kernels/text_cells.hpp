// One kernel per text-cell operation (the rows of
// functions_native/text_cells/cell_table.hpp), written once over a cell's
// code units: 1-, 2- or 4-byte, as a host text or numpy's "<U" cell holds
// them. Without Python types: the character classes the host's str methods
// read come in as `Classes` (static space, alpha, decimal, digit, numeric,
// lower, upper, title of a code point).
//
// Every kernel reads the `length` units of one text (its trailing NULs
// already dropped, as a cell gives it back) and the call's `Args`, and
// either answers a number or truth, or writes its text into `out` (`room`
// units of the result's unit: a cell of numpy's "<U", or a one-byte
// host text's room where every unit and fill fits in a byte) and answers
// the length written; kDeclined where the text needs the host's own step
// (a case map outside the byte maps, a result that does not fit). The
// strips and the cast, whose result is a span of their text, take a null
// `out` to answer its length alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/one_byte_text.hpp"

namespace zentrim::text::cell_kernels {

inline constexpr long long kDeclined = -(1LL << 62);

// A call's arguments, read once: the text sought or replaced and its
// replacement (as code points), find's bounds as str.find reads them, a
// padding's width and fill.
struct Args {
    const std::uint32_t* sought = nullptr;
    std::size_t sought_length = 0;
    const std::uint32_t* put = nullptr;
    std::size_t put_length = 0;
    std::ptrdiff_t start = 0;
    std::ptrdiff_t end = PTRDIFF_MAX;
    std::size_t width = 0;  // a padding's width, none below 0
    std::uint32_t fill = U' ';
};

// `Classes` with the answers for the first 256 code points read once into a
// table: most texts ask only those, and a table read costs no call.
template <class Classes>
struct Latin1Classes {
    enum : std::uint8_t {
        kSpace = 1,
        kAlpha = 2,
        kDecimal = 4,
        kDigit = 8,
        kNumeric = 16,
        kLower = 32,
        kUpper = 64,
        kTitle = 128
    };
    static const std::uint8_t* table() {
        static const auto flags = [] {
            std::array<std::uint8_t, 256> made{};
            for (std::uint32_t c = 0; c < 256; ++c) {
                made[c] =
                    static_cast<std::uint8_t>((Classes::space(c) ? kSpace : 0) | (Classes::alpha(c) ? kAlpha : 0) |
                                              (Classes::decimal(c) ? kDecimal : 0) | (Classes::digit(c) ? kDigit : 0) |
                                              (Classes::numeric(c) ? kNumeric : 0) | (Classes::lower(c) ? kLower : 0) |
                                              (Classes::upper(c) ? kUpper : 0) | (Classes::title(c) ? kTitle : 0));
            }
            return made;
        }();
        return flags.data();
    }
    template <bool (*Slow)(std::uint32_t)>
    static bool is(std::uint32_t c, std::uint8_t flag) {
        return c < 256 ? (table()[c] & flag) != 0 : Slow(c);
    }
    static bool space(std::uint32_t c) { return is<Classes::space>(c, kSpace); }
    static bool alpha(std::uint32_t c) { return is<Classes::alpha>(c, kAlpha); }
    static bool decimal(std::uint32_t c) { return is<Classes::decimal>(c, kDecimal); }
    static bool digit(std::uint32_t c) { return is<Classes::digit>(c, kDigit); }
    static bool numeric(std::uint32_t c) { return is<Classes::numeric>(c, kNumeric); }
    static bool lower(std::uint32_t c) { return is<Classes::lower>(c, kLower); }
    static bool upper(std::uint32_t c) { return is<Classes::upper>(c, kUpper); }
    static bool title(std::uint32_t c) { return is<Classes::title>(c, kTitle); }
};

namespace detail {

template <class Classes>
inline bool space(std::uint32_t c) {
    return c < 256 ? one_byte::is_space(static_cast<std::uint8_t>(c)) : Classes::space(c);
}

template <class U>
bool same_at(const U* text, const std::uint32_t* sought, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<std::uint32_t>(text[i]) != sought[i]) return false;
    }
    return true;
}

// Copies the `count` units at `from` into `to`, which never overlap. Units
// of one size move 16 bytes at a time, the last block laid over the one
// before it: a short span, most cells', costs no call of the library's copy.
template <class U, class O>
void copy_units(const U* from, std::size_t count, O* to) {
#if defined(__SSE2__)
    if constexpr (sizeof(U) == sizeof(O)) {
        constexpr std::size_t kBlock = 16 / sizeof(U);
        if (count >= kBlock) {
            const auto move = [&](std::size_t at) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
            };
            for (std::size_t at = 0; at + kBlock < count; at += kBlock) move(at);
            move(count - kBlock);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<O>(from[i]);
        return;
    }
#endif
    std::copy_n(from, count, to);
}

// numpy's strip of a cell: blanks from the front, blanks and NULs (a NUL
// being the cell's end to it) from the back.
template <class Classes, class U, class O>
long long stripped(const U* text, std::size_t length, bool front, bool back, O* out, std::size_t room) {
    std::size_t begin = 0;
    std::size_t end = length;
    if (front) {
        while (begin < end && space<Classes>(text[begin])) ++begin;
    }
    while (end > begin && (text[end - 1] == 0 || (back && space<Classes>(text[end - 1])))) --end;
    // No room given: only the length asked, which tells whether the text is left whole.
    if (out == nullptr) return static_cast<long long>(end - begin);
    if (end - begin > room) return kDeclined;
    copy_units(text + begin, end - begin, out);
    return static_cast<long long>(end - begin);
}

// The bytes whose case the byte maps do not hold, flagged `kOutside`:
// `upper` (for an upper case or a swap) µ, ß and ÿ, whose upper case lies
// outside Latin-1; `titled` (for a title case or a capitalisation) those and
// ª and º, cased without a case pair, the bytes with a case pair also
// flagged `kCased`. A walk ORs the flags of its units as it maps them, so
// that the test costs no second walk.
struct ByteFlags {
    static constexpr std::uint8_t kCased = 1;
    static constexpr std::uint8_t kOutside = 2;
    std::uint8_t upper[256];
    std::uint8_t titled[256];
};
constexpr ByteFlags byte_flags() {
    ByteFlags made{};
    for (unsigned c = 0; c < 256; ++c) {
        made.titled[c] = one_byte::is_cased(static_cast<std::uint8_t>(c)) ? ByteFlags::kCased : 0;
    }
    for (const std::uint8_t c : {0xb5, 0xdf, 0xff}) {
        made.upper[c] = ByteFlags::kOutside;
        made.titled[c] |= ByteFlags::kOutside;
    }
    for (const std::uint8_t c : {0xaa, 0xba}) made.titled[c] |= ByteFlags::kOutside;
    return made;
}
inline constexpr ByteFlags kByteFlags = byte_flags();

// A case map by the Latin-1 byte maps, where they are the host's: only µ, ß
// and ÿ have an upper case outside Latin-1; every lower case lies within it.
// Written as it is tested, in one walk; declined, what it wrote is no result.
template <class U, class O>
long long mapped(const U* text, std::size_t length, one_byte::Case how, O* out, std::size_t room) {
    static constexpr std::uint8_t kNoneOutside[256] = {};
    if (length > room) return kDeclined;
    const std::uint8_t* map = one_byte::map_of(how).to;
    const std::uint8_t* outside = how == one_byte::Case::lower ? kNoneOutside : kByteFlags.upper;
    std::uint32_t any = 0;
    std::uint8_t unmapped = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        any |= unit;
        unmapped |= outside[unit & 0xff];
        out[i] = static_cast<O>(map[unit & 0xff]);
    }
    return any < 256 && unmapped == 0 ? static_cast<long long>(length) : kDeclined;
}

// A title case (`title`) or capitalisation by the byte maps, where they are
// the host's: every character but ª, µ, º, ß and ÿ, whose title case lies
// outside Latin-1 or which are cased without a case pair.
template <class U, class O>
long long titled(const U* text, std::size_t length, bool title, O* out, std::size_t room) {
    if (length > room) return kDeclined;
    bool after_cased = false;
    std::uint32_t any = 0;
    std::uint8_t unmapped = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        any |= unit;
        const auto byte = static_cast<std::uint8_t>(unit);
        const std::uint8_t flags = kByteFlags.titled[byte];
        unmapped |= flags;
        const bool lower = title ? after_cased : i > 0;
        out[i] = static_cast<O>(lower ? one_byte::kLowerMap.to[byte] : one_byte::kUpperMap.to[byte]);
        after_cased = (flags & ByteFlags::kCased) != 0;
    }
    return any < 256 && (unmapped & ByteFlags::kOutside) == 0 ? static_cast<long long>(length) : kDeclined;
}

// The first (or, `last`, the last) start of the text sought within find's
// bounds, as str.find and str.rfind read them; -1 where there is none.
template <class U>
long long found(const U* text, std::size_t length, const Args& a, bool last) {
    const auto whole = static_cast<std::ptrdiff_t>(length);
    std::ptrdiff_t start = a.start;
    std::ptrdiff_t end = a.end;
    if (end > whole) {
        end = whole;
    } else if (end < 0) {
        end = std::max<std::ptrdiff_t>(end + whole, 0);
    }
    if (start < 0) start = std::max<std::ptrdiff_t>(start + whole, 0);
    const auto size = static_cast<std::ptrdiff_t>(a.sought_length);
    if (end - start < size) return -1;
    if (size == 0) return last ? end : start;
    const std::uint32_t first = a.sought[0];
    if (!last) {
        for (std::ptrdiff_t at = start; at <= end - size; ++at) {
            if (text[at] == first && same_at(text + at, a.sought, a.sought_length)) return at;
        }
        return -1;
    }
    for (std::ptrdiff_t at = end - size; at >= start; --at) {
        if (text[at] == first && same_at(text + at, a.sought, a.sought_length)) return at;
    }
    return -1;
}

// Whether every unit passes `test`, a text of none passing nothing.
template <class U, class Test>
long long all_are(const U* text, std::size_t length, Test test) {
    if (length == 0) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!test(static_cast<std::uint32_t>(text[i]))) return 0;
    }
    return 1;
}

// Python's islower (`lower`) or isupper: a cased character, none of the other case or title case.
template <class Classes, class U>
long long one_case(const U* text, std::size_t length, bool lower) {
    bool cased = false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t c = text[i];
        const bool mine = lower ? Classes::lower(c) : Classes::upper(c);
        const bool other = lower ? Classes::upper(c) : Classes::lower(c);
        if (other || Classes::title(c)) return 0;
        cased = cased || mine;
    }
    return cased ? 1 : 0;
}

// The padding of the text to the width asked by `fill` (a zero fill's
// sign before its zeros), cut there, as the str method makes it.
template <class U, class O>
long long padded(const U* text, std::size_t length, const Args& a, int how, O* out, std::size_t room) {
    const std::size_t width = a.width;
    if (width > room) return kDeclined;
    if (length >= width) {
        std::copy_n(text, width, out);
        return static_cast<long long>(width);
    }
    const std::size_t margin = width - length;
    // how: 0 left-justified, 1 right-justified or zero-filled, 2 centred.
    const std::size_t left = how == 0 ? 0 : (how == 1 ? margin : margin / 2 + (margin & width & 1));
    const auto fill = static_cast<O>(a.fill);
    std::fill_n(out, left, fill);
    std::copy_n(text, length, out + left);
    std::fill_n(out + left + length, margin - left, fill);
    return static_cast<long long>(width);
}

}  // namespace detail

// clang-format off
template <class Classes, class U, class O> long long upper(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::mapped(t, n, one_byte::Case::upper, o, r); }
template <class Classes, class U, class O> long long lower(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::mapped(t, n, one_byte::Case::lower, o, r); }
template <class Classes, class U, class O> long long swapcase(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::mapped(t, n, one_byte::Case::swap, o, r); }
template <class Classes, class U, class O> long long title(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::titled(t, n, true, o, r); }
template <class Classes, class U, class O> long long capitalize(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::titled(t, n, false, o, r); }
template <class Classes, class U, class O> long long strip(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::stripped<Classes>(t, n, true, true, o, r); }
template <class Classes, class U, class O> long long lstrip(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::stripped<Classes>(t, n, true, false, o, r); }
template <class Classes, class U, class O> long long rstrip(const U* t, std::size_t n, const Args&, O* o, std::size_t r) { return detail::stripped<Classes>(t, n, false, true, o, r); }
template <class Classes, class U, class O> long long length(const U*, std::size_t n, const Args&, O*, std::size_t) { return static_cast<long long>(n); }
template <class Classes, class U, class O> long long isalpha(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::all_are(t, n, [](std::uint32_t c) { return Classes::alpha(c); }); }
template <class Classes, class U, class O> long long isalnum(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::all_are(t, n, [](std::uint32_t c) { return Classes::alpha(c) || Classes::decimal(c) || Classes::digit(c) || Classes::numeric(c); }); }
template <class Classes, class U, class O> long long isdecimal(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::all_are(t, n, [](std::uint32_t c) { return Classes::decimal(c); }); }
template <class Classes, class U, class O> long long isdigit(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::all_are(t, n, [](std::uint32_t c) { return Classes::digit(c); }); }
template <class Classes, class U, class O> long long isnumeric(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::all_are(t, n, [](std::uint32_t c) { return Classes::numeric(c); }); }
template <class Classes, class U, class O> long long isspace(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::all_are(t, n, [](std::uint32_t c) { return detail::space<Classes>(c); }); }
template <class Classes, class U, class O> long long islower(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::one_case<Classes>(t, n, true); }
template <class Classes, class U, class O> long long isupper(const U* t, std::size_t n, const Args&, O*, std::size_t) { return detail::one_case<Classes>(t, n, false); }
template <class Classes, class U, class O> long long find(const U* t, std::size_t n, const Args& a, O*, std::size_t) { return detail::found(t, n, a, false); }
template <class Classes, class U, class O> long long rfind(const U* t, std::size_t n, const Args& a, O*, std::size_t) { return detail::found(t, n, a, true); }
template <class Classes, class U, class O> long long ljust(const U* t, std::size_t n, const Args& a, O* o, std::size_t r) { return detail::padded(t, n, a, 0, o, r); }
template <class Classes, class U, class O> long long rjust(const U* t, std::size_t n, const Args& a, O* o, std::size_t r) { return detail::padded(t, n, a, 1, o, r); }
template <class Classes, class U, class O> long long center(const U* t, std::size_t n, const Args& a, O* o, std::size_t r) { return detail::padded(t, n, a, 2, o, r); }
// clang-format on

template <class Classes, class U, class O>
long long startswith(const U* text, std::size_t length, const Args& a, O*, std::size_t) {
    return a.sought_length <= length && detail::same_at(text, a.sought, a.sought_length) ? 1 : 0;
}

template <class Classes, class U, class O>
long long endswith(const U* text, std::size_t length, const Args& a, O*, std::size_t) {
    return a.sought_length <= length && detail::same_at(text + (length - a.sought_length), a.sought, a.sought_length)
               ? 1
               : 0;
}

// Python's istitle: an upper or title case character only after an uncased
// one, a lower case one only after a cased one, and a cased one at all.
template <class Classes, class U, class O>
long long istitle(const U* text, std::size_t length, const Args&, O*, std::size_t) {
    bool cased = false;
    bool after_cased = false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t c = text[i];
        if (Classes::upper(c) || Classes::title(c)) {
            if (after_cased) return 0;
            after_cased = cased = true;
        } else if (Classes::lower(c)) {
            if (!after_cased) return 0;
            after_cased = cased = true;
        } else {
            after_cased = false;
        }
    }
    return cased ? 1 : 0;
}

// str.replace: every occurrence, left to right and apart, of the text
// sought by the replacement; an empty text sought occurs before every
// character and at the end.
template <class Classes, class U, class O>
long long replace(const U* text, std::size_t length, const Args& a, O* out, std::size_t room) {
    std::size_t written = 0;
    const auto put = [&](const std::uint32_t* from, std::size_t count) {
        if (count > room - written) return false;
        std::copy_n(from, count, out + written);
        written += count;
        return true;
    };
    const auto keep = [&](const U* from, std::size_t count) {
        if (count > room - written) return false;
        std::copy_n(from, count, out + written);
        written += count;
        return true;
    };
    const std::size_t size = a.sought_length;
    if (size == 0) {
        for (std::size_t i = 0; i < length; ++i) {
            if (!put(a.put, a.put_length) || !keep(text + i, 1)) return kDeclined;
        }
        return put(a.put, a.put_length) ? static_cast<long long>(written) : kDeclined;
    }
    std::size_t from = 0;
    std::size_t at = 0;
    while (at + size <= length) {
        if (text[at] == a.sought[0] && detail::same_at(text + at, a.sought, size)) {
            if (!keep(text + from, at - from) || !put(a.put, a.put_length)) return kDeclined;
            at += size;
            from = at;
        } else {
            ++at;
        }
    }
    return keep(text + from, length - from) ? static_cast<long long>(written) : kDeclined;
}

// The text cast: the text itself.
template <class Classes, class U, class O>
long long text(const U* t, std::size_t n, const Args&, O* o, std::size_t r) {
    if (o == nullptr) return static_cast<long long>(n);
    if (n > r) return kDeclined;
    detail::copy_units(t, n, o);
    return static_cast<long long>(n);
}

// str.zfill: zeros before the text, its sign before them.
template <class Classes, class U, class O>
long long zfill(const U* text, std::size_t length, const Args& a, O* out, std::size_t room) {
    Args zeros = a;
    zeros.fill = U'0';
    const long long written = detail::padded(text, length, zeros, 1, out, room);
    if (written >= 0 && length < a.width && length > 0 && (text[0] == '+' || text[0] == '-')) {
        const std::size_t left = a.width - length;
        out[0] = static_cast<O>(text[0]);
        out[left] = U'0';
    }
    return written;
}

}  // namespace zentrim::text::cell_kernels
