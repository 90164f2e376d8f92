#include "kernels/list.hpp"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/math.hpp"

namespace zentrim::list {

namespace {

void fill_rows(unsigned char* dst, std::size_t row_count, std::size_t row_bytes, const unsigned char* fill_cell,
               std::size_t cell_bytes) {
    const std::size_t total = row_count * row_bytes;
    if (total == 0) return;
    if (cell_bytes == 0) return;
    // Lay one cell down, then double the filled prefix until the block is full.
    std::memcpy(dst, fill_cell, std::min(cell_bytes, total));
    std::size_t filled = std::min(cell_bytes, total);
    while (filled < total) {
        const std::size_t chunk = std::min(filled, total - filled);
        std::memcpy(dst + filled, dst, chunk);
        filled += chunk;
    }
}

template <typename Cell, typename Differs>
Runs runs_of(const Cell* cells, std::size_t count, Differs differs) {
    std::size_t front = 0;
    while (front < count && !differs(cells[front])) ++front;
    if (front == count) return {count, count};
    std::size_t back = 0;
    while (!differs(cells[count - 1 - back])) ++back;
    return {front, back};
}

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

// --- aggregating groups -----------------------------------------------------------------------

constexpr std::size_t kPairwiseBlock = 128;

// Runs `work` with the floating-point flags cleared and tells whether it
// raised none of the conditions the array library reports (underflow only
// when it is not quiet); the caller's flags are restored afterwards.
template <typename Work>
bool without_conditions(bool quiet_underflow, Work&& work) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    work();
    const int watched = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID | (quiet_underflow ? 0 : FE_UNDERFLOW);
    const bool clean = std::fetestexcept(watched) == 0;
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return clean;
}

// The library's pairwise sum of `count` floats: eight running sums over
// blocks of at most 128 cells, halves (cut at a multiple of eight) above.
double pairwise_sum(const double* cells, std::size_t count) {
    if (count < 8) {
        // Starting from -0.0 keeps the sign of a run of negative zeros.
        double total = -0.0;
        for (std::size_t i = 0; i < count; ++i) total += cells[i];
        return total;
    }
    if (count <= kPairwiseBlock) {
        double r[8];
        for (std::size_t k = 0; k < 8; ++k) r[k] = cells[k];
        std::size_t i = 8;
        for (; i < count - count % 8; i += 8) {
            for (std::size_t k = 0; k < 8; ++k) r[k] += cells[i + k];
        }
        double total = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < count; ++i) total += cells[i];
        return total;
    }
    // The depth is the logarithm of the count.
    std::size_t half = count / 2;
    half -= half % 8;
    return pairwise_sum(cells, half) + pairwise_sum(cells + half, count - half);
}

// The library's float sum of `count` values, added to its zero start:
// pairwise over blocks of `block` cells (0: one block), block sums in turn.
double library_sum(const double* values, std::size_t count, std::size_t block) {
    double total = 0.0;
    std::size_t at = 0;
    while (at < count) {
        const std::size_t step = block == 0 || count - at < block ? count - at : block;
        total += pairwise_sum(values + at, step);
        at += step;
    }
    return total;
}

double library_product(const double* values, std::size_t count) {
    double total = 1.0;
    for (std::size_t i = 0; i < count; ++i) total *= values[i];
    return total;
}

// The library's median of `count` cells: it partitions them and takes the
// float mean of the middle one or two. Zeros of both signs come out as +0.0
// either way, so which one the partition picks does not matter; `cells` is
// reordered.
template <typename Stored>
double library_median(Stored* cells, std::size_t count) {
    const std::size_t middle = count / 2;
    std::nth_element(cells, cells + middle, cells + count);
    const double upper = static_cast<double>(cells[middle]);
    if (count % 2 == 1) return (0.0 + (-0.0 + upper)) / 1.0;
    const double lower = static_cast<double>(*std::max_element(cells, cells + middle));
    return (0.0 + ((-0.0 + lower) + upper)) / 2.0;
}

// The aggregates of the groups of `gathered`, laid out group after group
// as `bounds` delimits them.
template <typename T, typename Stored>
Aggregated aggregate_laid_out(std::vector<Stored>& gathered, const std::vector<std::int64_t>& bounds,
                              Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out) {
    constexpr bool floats = std::is_same_v<T, double>;
    constexpr bool booleans = std::is_same_v<T, bool>;
    const std::size_t groups = bounds.size() - 1;
    auto first = [&](std::size_t g) { return static_cast<std::size_t>(bounds[g]); };
    auto size_of = [&](std::size_t g) { return static_cast<std::size_t>(bounds[g + 1] - bounds[g]); };

    if constexpr (floats) {
        // Which not-a-number a reduction passes on is the library's own affair.
        for (const double cell : gathered) {
            if (std::isnan(cell)) return Aggregated::declined;
        }
    }

    if (aggregation == Aggregation::min || aggregation == Aggregation::max) {
        const bool lowest = aggregation == Aggregation::min;
        if constexpr (booleans) {
            out.flags.resize(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                const Stored* group = gathered.data() + first(g);
                unsigned char any = 0;
                unsigned char all = 1;
                for (std::size_t i = 0; i < size_of(g); ++i) {
                    any |= group[i];
                    all &= group[i];
                }
                out.flags[g] = lowest ? all : any;
            }
            return Aggregated::flags;
        } else {
            std::vector<T>& target = [&]() -> std::vector<T>& {
                if constexpr (floats) {
                    return out.reals;
                } else {
                    return out.integers;
                }
            }();
            target.resize(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                const Stored* group = gathered.data() + first(g);
                const std::size_t n = size_of(g);
                T best = group[0];
                for (std::size_t i = 1; i < n; ++i) best = lowest ? std::min(best, group[i]) : std::max(best, group[i]);
                if constexpr (floats) {
                    if (best == 0.0) {
                        // Zeros of both signs compare equal; which one the library keeps is not specified.
                        bool positive = false;
                        bool negative = false;
                        for (std::size_t i = 0; i < n; ++i) {
                            if (group[i] == 0.0) (std::signbit(group[i]) ? negative : positive) = true;
                        }
                        if (positive && negative) return Aggregated::declined;
                    }
                }
                target[g] = best;
            }
            return floats ? Aggregated::reals : Aggregated::integers;
        }
    }

    if (aggregation == Aggregation::sum || aggregation == Aggregation::prod) {
        const bool total = aggregation == Aggregation::sum;
        if constexpr (floats) {
            out.reals.resize(groups);
            const bool clean = without_conditions(quiet_underflow, [&] {
                for (std::size_t g = 0; g < groups; ++g) {
                    const double* group = gathered.data() + first(g);
                    out.reals[g] = total ? 0.0 + pairwise_sum(group, size_of(g)) : library_product(group, size_of(g));
                }
            });
            return clean ? Aggregated::reals : Aggregated::declined;
        } else if constexpr (booleans) {
            out.integers.resize(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                const Stored* group = gathered.data() + first(g);
                std::int64_t trues = 0;
                for (std::size_t i = 0; i < size_of(g); ++i) trues += group[i];
                const auto n = static_cast<std::int64_t>(size_of(g));
                out.integers[g] = total ? trues : (trues == n ? 1 : 0);
            }
            return Aggregated::integers;
        } else {
            // The library's integer arithmetic wraps around; the exact result
            // is kept where it fits, and taken in floats where it does not.
            out.integers.resize(groups);
            std::vector<unsigned char> outside(groups, 0);
            bool any_outside = false;
            for (std::size_t g = 0; g < groups; ++g) {
                const std::int64_t* group = gathered.data() + first(g);
                const bool fits = total ? zentrim::math::checked_sum(group, size_of(g), out.integers[g])
                                        : zentrim::math::checked_prod(group, size_of(g), out.integers[g]);
                outside[g] = fits ? 0 : 1;
                any_outside = any_outside || !fits;
            }
            if (!any_outside) return Aggregated::integers;
            // One float among the aggregates makes the whole answer floats.
            out.reals.resize(groups);
            std::vector<double> values;
            const bool clean = without_conditions(quiet_underflow, [&] {
                for (std::size_t g = 0; g < groups; ++g) {
                    if (!outside[g]) {
                        out.reals[g] = static_cast<double>(out.integers[g]);
                        continue;
                    }
                    const std::int64_t* group = gathered.data() + first(g);
                    values.assign(group, group + size_of(g));
                    out.reals[g] = total ? 0.0 + pairwise_sum(values.data(), values.size())
                                         : library_product(values.data(), values.size());
                }
            });
            out.integers.clear();
            return clean ? Aggregated::reals : Aggregated::declined;
        }
    }

    // mean, median, std, var: float results. Integer and boolean cells reach
    // the float sums in the library's conversion blocks, float cells whole.
    const std::size_t block = floats ? 0 : cast_block;
    out.reals.resize(groups);
    std::vector<double> values;
    std::vector<double> squares;
    const bool clean = without_conditions(quiet_underflow, [&] {
        for (std::size_t g = 0; g < groups; ++g) {
            Stored* group = gathered.data() + first(g);
            const std::size_t n = size_of(g);
            if (aggregation == Aggregation::median) {
                out.reals[g] = library_median(group, n);
                continue;
            }
            const double* numbers = nullptr;
            if constexpr (floats) {
                numbers = group;
            } else {
                values.assign(group, group + n);
                numbers = values.data();
            }
            const double count = static_cast<double>(n);
            const double mean = library_sum(numbers, n, block) / count;
            if (aggregation == Aggregation::mean) {
                out.reals[g] = mean;
                continue;
            }
            squares.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double deviation = numbers[i] - mean;
                squares[i] = deviation * deviation;
            }
            const double variance = library_sum(squares.data(), n, 0) / count;
            out.reals[g] = aggregation == Aggregation::std ? std::sqrt(variance) : variance;
        }
    });
    return clean ? Aggregated::reals : Aggregated::declined;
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

void shift_rows(const unsigned char* src, unsigned char* dst, std::size_t rows, std::size_t row_bytes,
                std::int64_t window, const unsigned char* fill_cell, std::size_t cell_bytes) {
    if (window >= 0) {
        const std::size_t moved_by = static_cast<std::size_t>(window) >= rows ? rows : static_cast<std::size_t>(window);
        fill_rows(dst, moved_by, row_bytes, fill_cell, cell_bytes);
        if (moved_by < rows) std::memcpy(dst + moved_by * row_bytes, src, (rows - moved_by) * row_bytes);
    } else {
        // -window cannot overflow once compared against the row count first.
        const std::uint64_t size = static_cast<std::uint64_t>(-(window + 1)) + 1;
        const std::size_t moved_by = size >= rows ? rows : static_cast<std::size_t>(size);
        const std::size_t kept = rows - moved_by;
        if (kept > 0) std::memcpy(dst, src + moved_by * row_bytes, kept * row_bytes);
        fill_rows(dst + kept * row_bytes, moved_by, row_bytes, fill_cell, cell_bytes);
    }
}

Runs equal_runs(const double* cells, std::size_t count, double value) {
    return runs_of(cells, count, [value](double cell) { return cell != value; });
}

Runs equal_runs(const std::int64_t* cells, std::size_t count, std::int64_t value) {
    return runs_of(cells, count, [value](std::int64_t cell) { return cell != value; });
}

Runs equal_runs(const std::int64_t* cells, std::size_t count, double value) {
    return runs_of(cells, count, [value](std::int64_t cell) { return static_cast<double>(cell) != value; });
}

Runs equal_runs(const bool* cells, std::size_t count, bool value) {
    return runs_of(cells, count, [value](bool cell) { return cell != value; });
}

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
