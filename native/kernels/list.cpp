#include "kernels/list.hpp"

#include <algorithm>
#include <cstring>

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
    bounds.clear();
    if (count == 0) {
        bounds.push_back(0);
        return;
    }
    // Open addressing over row positions: each slot holds the first row of a
    // group (or -1) and the group's number.
    // The table grows with the groups actually met, not with the row count.
    std::size_t capacity = 1024;
    std::vector<std::int64_t> slot_row(capacity, -1);
    std::vector<std::int64_t> slot_group(capacity, 0);
    std::vector<std::int64_t> group_of(count);
    std::vector<std::int64_t> sizes;
    std::size_t mask = capacity - 1;
    const std::size_t row_bytes = width * sizeof(std::uint32_t);

    auto grow = [&]() {
        const std::size_t new_capacity = capacity * 2;
        std::vector<std::int64_t> new_row(new_capacity, -1);
        std::vector<std::int64_t> new_group(new_capacity, 0);
        const std::size_t new_mask = new_capacity - 1;
        for (std::size_t s = 0; s < capacity; ++s) {
            if (slot_row[s] < 0) continue;
            const std::uint32_t* key = cells + static_cast<std::size_t>(slot_row[s]) * width;
            std::size_t at = hash_units(key, width) & new_mask;
            while (new_row[at] >= 0) at = (at + 1) & new_mask;
            new_row[at] = slot_row[s];
            new_group[at] = slot_group[s];
        }
        slot_row.swap(new_row);
        slot_group.swap(new_group);
        capacity = new_capacity;
        mask = new_mask;
    };

    for (std::size_t row = 0; row < count; ++row) {
        const std::uint32_t* key = cells + row * width;
        std::size_t at = hash_units(key, width) & mask;
        std::int64_t group = -1;
        while (slot_row[at] >= 0) {
            const std::uint32_t* other = cells + static_cast<std::size_t>(slot_row[at]) * width;
            if (row_bytes == 0 || std::memcmp(key, other, row_bytes) == 0) {
                group = slot_group[at];
                break;
            }
            at = (at + 1) & mask;
        }
        if (group < 0) {
            group = static_cast<std::int64_t>(sizes.size());
            sizes.push_back(0);
            slot_row[at] = static_cast<std::int64_t>(row);
            slot_group[at] = group;
            // Keep the load at most one half.
            if (2 * sizes.size() > capacity) grow();
        }
        group_of[row] = group;
        ++sizes[static_cast<std::size_t>(group)];
    }

    // A counting sort by group keeps each group's rows in input order.
    bounds.resize(sizes.size() + 1);
    bounds[0] = 0;
    for (std::size_t g = 0; g < sizes.size(); ++g) bounds[g + 1] = bounds[g] + sizes[g];
    std::vector<std::int64_t> next(bounds.begin(), bounds.end() - 1);
    for (std::size_t row = 0; row < count; ++row) {
        order[static_cast<std::size_t>(next[static_cast<std::size_t>(group_of[row])]++)] =
            static_cast<std::int64_t>(row);
    }
}

}  // namespace zentrim::list
