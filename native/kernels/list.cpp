// Shifting rows and trimming runs; the grouping kernels are in list_groups.cpp.

#include "kernels/list.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zentrim::list {

namespace {

// Shifts rows inside a flat byte block and measures how far a value runs in from both ends of an
// array. A shift copies the kept rows in one piece and has the vacated ones filled by repeating
// one cell's bytes; the run counts share one template and differ only in their comparison.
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
        // The chunk never exceeds the filled prefix, so the ranges do not overlap; 8-byte cells in
        // 40 bytes grow it 8, 16, 32, 40.
        std::memcpy(dst + filled, dst, chunk);
        filled += chunk;
    }
}

template <typename Cell, typename Differs>
Runs runs_of(const Cell* cells, std::size_t count, Differs differs) {
    std::size_t front = 0;
    while (front < count && !differs(cells[front])) ++front;
    // Without a differing cell both runs span the whole array; past this point one exists, which
    // stops the backward scan before its index underflows.
    if (front == count) return {count, count};
    std::size_t back = 0;
    while (!differs(cells[count - 1 - back])) ++back;
    return {front, back};
}

}  // namespace

void shift_rows(const unsigned char* src, unsigned char* dst, std::size_t rows, std::size_t row_bytes,
                std::int64_t window, const unsigned char* fill_cell, std::size_t cell_bytes) {
    if (window >= 0) {
        const std::size_t moved_by = static_cast<std::size_t>(window) >= rows ? rows : static_cast<std::size_t>(window);
        fill_rows(dst, moved_by, row_bytes, fill_cell, cell_bytes);
        // Window 2 over 5 rows puts source rows 0 to 2 at 2 to 4; memcpy needs separate buffers.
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
    // A not-a-number value differs from every cell, so both runs are 0.
    return runs_of(cells, count, [value](double cell) { return cell != value; });
}

Runs equal_runs(const std::int64_t* cells, std::size_t count, std::int64_t value) {
    return runs_of(cells, count, [value](std::int64_t cell) { return cell != value; });
}

Runs equal_runs(const std::int64_t* cells, std::size_t count, double value) {
    // Beyond 2**53 distinct integers can round to the same double and count as equal.
    return runs_of(cells, count, [value](std::int64_t cell) { return static_cast<double>(cell) != value; });
}

Runs equal_runs(const bool* cells, std::size_t count, bool value) {
    return runs_of(cells, count, [value](bool cell) { return cell != value; });
}

}  // namespace zentrim::list
