// The grouping of text labels, and group_by's aggregation of each group's
// cells once they are laid out group after group (the reductions themselves
// are in group_reductions.cpp).

#include "kernels/list.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/group_reductions.hpp"

namespace zentrim::list {

namespace {

// 64-bit hash of a block of code units, taken eight bytes at a time and
// finished with a multiply-xorshift so that short keys spread over the table.
std::uint64_t hash_units(const std::uint32_t* units, std::size_t width) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(units);
    const std::size_t size = width * sizeof(std::uint32_t);
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ size;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        h = ((h << 5 | h >> 59) ^ word) * 0xBF58476D1CE4E5B9ULL;
    }
    if (at < size) {
        std::uint32_t tail;
        std::memcpy(&tail, bytes + at, 4);
        h = ((h << 5 | h >> 59) ^ tail) * 0xBF58476D1CE4E5B9ULL;
    }
    h ^= h >> 31;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 29;
    return h;
}

// --- grouping texts ---------------------------------------------------------------------------

// The slot of the row this many rows ahead is fetched early: with many groups
// the table outgrows the caches, and the look-ups of neighbouring rows then
// wait for memory side by side instead of in turn.
constexpr std::size_t kAhead = 16;

// A text of at most sixteen code units, each below 256, one byte per unit
// (zero bytes for the padding); two such texts are equal exactly when their
// keys are.
struct PackedKey {
    std::uint64_t low;
    std::uint64_t high;
};
static_assert(sizeof(PackedKey) == 16, "a key is the sixteen bytes of its text");

#if defined(__SSE2__)
// Sixteen units in four 128-bit lanes: packed to bytes when each is below 256.
bool pack_sixteen(const std::uint32_t* units, PackedKey& key) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 12));
    const __m128i high = _mm_andnot_si128(_mm_set1_epi32(0xff), _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    // Units below 256 pass both saturating packs unchanged.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&key), bytes);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) == 0xffff;
}
#else
bool pack_sixteen(const std::uint32_t* units, PackedKey& key) {
    unsigned char bytes[16];
    std::uint32_t wide = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        wide |= units[k] >> 8;
        bytes[k] = static_cast<unsigned char>(units[k]);
    }
    std::memcpy(&key, bytes, 16);
    return wide == 0;
}
#endif

bool pack_text(const std::uint32_t* units, std::size_t width, PackedKey& key) {
    if (width < 16) {
        std::uint32_t padded[16] = {};
        if (width > 0) std::memcpy(padded, units, width * sizeof(std::uint32_t));
        return pack_sixteen(padded, key);
    }
    if (!pack_sixteen(units, key)) return false;
    std::uint32_t beyond = 0;
    for (std::size_t k = 16; k < width; ++k) beyond |= units[k];
    return beyond == 0;
}

std::uint64_t hash_key(const PackedKey& key) {
    std::uint64_t h = key.low * 0x9E3779B97F4A7C15ULL ^ (key.high + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
}

// Open addressing at a load of at most one half; the table grows with the
// groups actually met, not with the row count. A slot holds its group's
// number and row count (0: a free slot), so that a row touches one slot
// only; `hash_of(slot)` places it.
template <typename Slot, typename HashOf>
struct Table {
    std::size_t capacity = 1024;
    std::size_t mask = capacity - 1;
    std::size_t groups = 0;
    std::vector<Slot> slots;
    HashOf hash_of;

    explicit Table(HashOf hash) : slots(capacity, Slot{}), hash_of(hash) {}

    // Takes `slot` (a new group) at the free place `at`.
    void add(std::size_t at, const Slot& slot) {
        slots[at] = slot;
        ++groups;
        if (2 * groups > capacity) grow();
    }

    void grow() {
        // Past the size of a core's cache every move misses it: grow in
        // larger steps there, to move each group fewer times.
        const std::size_t new_capacity = capacity * (capacity >= (std::size_t{1} << 16) ? 4 : 2);
        const std::size_t new_mask = new_capacity - 1;
        std::vector<Slot> grown(new_capacity, Slot{});
        for (const Slot& slot : slots) {
            if (slot.count == 0) continue;
            std::size_t at = hash_of(slot) & new_mask;
            while (grown[at].count != 0) at = (at + 1) & new_mask;
            grown[at] = slot;
        }
        slots.swap(grown);
        capacity = new_capacity;
        mask = new_mask;
    }

    // Each group's row count, in group order.
    std::vector<std::int64_t> sizes() const {
        std::vector<std::int64_t> out(groups, 0);
        for (const Slot& slot : slots) {
            if (slot.count != 0) out[static_cast<std::size_t>(slot.group)] = static_cast<std::int64_t>(slot.count);
        }
        return out;
    }
};

// Keys of texts of at most eight such units: one word, and half the table.
struct ShortKey {
    std::uint64_t low;
    static bool from(const PackedKey& key, ShortKey& out) {
        out.low = key.low;
        return key.high == 0;
    }
    bool operator==(const ShortKey& other) const { return low == other.low; }
    std::uint64_t hash() const { return hash_key(PackedKey{low, 0}); }
};

struct LongKey {
    PackedKey key;
    static bool from(const PackedKey& packed, LongKey& out) {
        out.key = packed;
        return true;
    }
    bool operator==(const LongKey& other) const { return key.low == other.key.low && key.high == other.key.high; }
    std::uint64_t hash() const { return hash_key(key); }
};

// Numbers the rows by group in order of first appearance (`group_of`, and
// each group's row count in `sizes`) when every text packs into a `Key`;
// false when one does not.
template <typename Key, typename Id>
bool number_packed_texts(const std::uint32_t* cells, std::size_t count, std::size_t width, Id* group_of,
                         std::vector<std::int64_t>& sizes) {
    struct Slot {
        Key key{};
        Id group = 0;
        Id count = 0;
    };
    Table<Slot, std::uint64_t (*)(const Slot&)> table([](const Slot& slot) { return slot.key.hash(); });

    auto key_of = [&](std::size_t row, Key& key) {
        PackedKey packed;
        return pack_text(cells + row * width, width, packed) && Key::from(packed, key);
    };
    Key keys[kAhead];
    std::uint64_t hashes[kAhead];
    for (std::size_t row = 0; row < count && row < kAhead; ++row) {
        if (!key_of(row, keys[row])) return false;
        hashes[row] = keys[row].hash();
    }
    for (std::size_t row = 0; row < count; ++row) {
        const Key key = keys[row % kAhead];
        const std::uint64_t hash = hashes[row % kAhead];
        if (row + kAhead < count) {
            Key& later = keys[row % kAhead];
            if (!key_of(row + kAhead, later)) return false;
            hashes[row % kAhead] = later.hash();
            __builtin_prefetch(&table.slots[hashes[row % kAhead] & table.mask]);
        }
        std::size_t at = hash & table.mask;
        while (true) {
            Slot& slot = table.slots[at];
            if (slot.count == 0) {
                group_of[row] = static_cast<Id>(table.groups);
                table.add(at, Slot{key, static_cast<Id>(table.groups), 1});
                break;
            }
            if (slot.key == key) {
                group_of[row] = slot.group;
                ++slot.count;
                break;
            }
            at = (at + 1) & table.mask;
        }
    }
    sizes = table.sizes();
    return true;
}

// The same numbering for texts of any width and code units, compared whole.
template <typename Id>
void number_any_texts(const std::uint32_t* cells, std::size_t count, std::size_t width, Id* group_of,
                      std::vector<std::int64_t>& sizes) {
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t row = 0;  // the group's first row
        Id group = 0;
        Id count = 0;
    };
    Table<Slot, std::uint64_t (*)(const Slot&)> table([](const Slot& slot) { return slot.hash; });
    const std::size_t row_bytes = width * sizeof(std::uint32_t);

    std::uint64_t hashes[kAhead];
    for (std::size_t row = 0; row < count && row < kAhead; ++row) hashes[row] = hash_units(cells + row * width, width);
    for (std::size_t row = 0; row < count; ++row) {
        const std::uint64_t hash = hashes[row % kAhead];
        if (row + kAhead < count) {
            hashes[row % kAhead] = hash_units(cells + (row + kAhead) * width, width);
            __builtin_prefetch(&table.slots[hashes[row % kAhead] & table.mask]);
        }
        const std::uint32_t* key = cells + row * width;
        std::size_t at = hash & table.mask;
        while (true) {
            Slot& slot = table.slots[at];
            if (slot.count == 0) {
                group_of[row] = static_cast<Id>(table.groups);
                table.add(at, Slot{hash, row, static_cast<Id>(table.groups), 1});
                break;
            }
            if (slot.hash == hash && (row_bytes == 0 || std::memcmp(key, cells + slot.row * width, row_bytes) == 0)) {
                group_of[row] = slot.group;
                ++slot.count;
                break;
            }
            at = (at + 1) & table.mask;
        }
    }
    sizes = table.sizes();
}

template <typename Id>
void number_texts(const std::uint32_t* cells, std::size_t count, std::size_t width, Id* group_of,
                  std::vector<std::int64_t>& sizes) {
    sizes.clear();
    if (!number_packed_texts<ShortKey>(cells, count, width, group_of, sizes) &&
        !number_packed_texts<LongKey>(cells, count, width, group_of, sizes)) {
        number_any_texts(cells, count, width, group_of, sizes);
    }
}

// `bounds`: the start of every group in group order, then the row count.
std::vector<std::int64_t> bounds_of(const std::vector<std::int64_t>& sizes) {
    std::vector<std::int64_t> bounds(sizes.size() + 1);
    bounds[0] = 0;
    for (std::size_t g = 0; g < sizes.size(); ++g) bounds[g + 1] = bounds[g] + sizes[g];
    return bounds;
}

// Lays `items(row)` out group after group, each group's rows in input order
// (a counting sort by group).
template <typename Id, typename Out, typename Item>
void lay_out_by_group(const Id* group_of, std::size_t count, const std::vector<std::int64_t>& bounds, Out* out,
                      Item item) {
    std::vector<std::int64_t> next(bounds.begin(), bounds.end() - 1);
    for (std::size_t row = 0; row < count; ++row) {
        out[static_cast<std::size_t>(next[static_cast<std::size_t>(group_of[row])]++)] = item(row);
    }
}

template <typename Id>
void group_texts_as(const std::uint32_t* cells, std::size_t count, std::size_t width, std::int64_t* order,
                    std::vector<std::int64_t>& bounds) {
    std::vector<Id> group_of(count);
    std::vector<std::int64_t> sizes;
    number_texts(cells, count, width, group_of.data(), sizes);
    bounds = bounds_of(sizes);
    lay_out_by_group(group_of.data(), count, bounds, order,
                     [](std::size_t row) { return static_cast<std::int64_t>(row); });
}

template <typename Id, typename T>
Aggregated aggregate_as(const std::uint32_t* labels, std::size_t count, std::size_t width, const T* cells,
                        Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out) {
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> bounds;
    // Booleans are laid out as bytes (a vector of bool packs bits).
    using Stored = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;
    std::vector<Stored> gathered;
    {
        std::vector<Id> group_of(count);
        number_texts(labels, count, width, group_of.data(), sizes);
        if (aggregation == Aggregation::size) {
            out.integers = sizes;
            return Aggregated::integers;
        }
        bounds = bounds_of(sizes);
        gathered.resize(count);
        lay_out_by_group(group_of.data(), count, bounds, gathered.data(),
                         [cells](std::size_t row) { return static_cast<Stored>(cells[row]); });
    }
    return aggregate_laid_out<T>(gathered, bounds, aggregation, cast_block, quiet_underflow, out);
}

template <typename T>
Aggregated aggregate_texts(const std::uint32_t* labels, std::size_t count, std::size_t width, const T* cells,
                           Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out) {
    if (count == 0) return Aggregated::declined;
    // Group numbers take four bytes where they can: less memory to touch.
    if (count <= UINT32_MAX) {
        return aggregate_as<std::uint32_t>(labels, count, width, cells, aggregation, cast_block, quiet_underflow, out);
    }
    return aggregate_as<std::int64_t>(labels, count, width, cells, aggregation, cast_block, quiet_underflow, out);
}

}  // namespace

void group_texts(const std::uint32_t* cells, std::size_t count, std::size_t width, std::int64_t* order,
                 std::vector<std::int64_t>& bounds) {
    if (count <= UINT32_MAX) {
        group_texts_as<std::uint32_t>(cells, count, width, order, bounds);
    } else {
        group_texts_as<std::int64_t>(cells, count, width, order, bounds);
    }
}

Aggregated aggregate_groups(const std::uint32_t* labels, std::size_t count, std::size_t width, const double* cells,
                            Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out) {
    return aggregate_texts(labels, count, width, cells, aggregation, cast_block, quiet_underflow, out);
}

Aggregated aggregate_groups(const std::uint32_t* labels, std::size_t count, std::size_t width,
                            const std::int64_t* cells, Aggregation aggregation, std::size_t cast_block,
                            bool quiet_underflow, Aggregates& out) {
    return aggregate_texts(labels, count, width, cells, aggregation, cast_block, quiet_underflow, out);
}

Aggregated aggregate_groups(const std::uint32_t* labels, std::size_t count, std::size_t width, const bool* cells,
                            Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out) {
    return aggregate_texts(labels, count, width, cells, aggregation, cast_block, quiet_underflow, out);
}

}  // namespace zentrim::list
