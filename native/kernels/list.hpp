// Kernels of the list functions: shifting, trimming runs and grouping rows.
//
// Plain memory in, plain values out; nothing here knows Python or numpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrim::list {

// Fills `dst` (rows of `row_bytes` bytes, `rows` of them) with the rows of
// `src` moved `window` rows toward the end (toward the start when negative);
// each vacated row takes `fill_cell` (`cell_bytes` bytes) in every cell.
// A window of `rows` or more, either way, fills every row.
void shift_rows(const unsigned char* src, unsigned char* dst, std::size_t rows, std::size_t row_bytes,
                std::int64_t window, const unsigned char* fill_cell, std::size_t cell_bytes);

// The two runs at the ends of a block of cells that equal a value, compared as
// the array library compares them (`cell != value`; not-a-number differs from
// everything). `front` is the position of the first differing cell and `back`
// the number of equal cells after the last differing one; when no cell
// differs both are the count.
struct Runs {
    std::size_t front;
    std::size_t back;
};

Runs equal_runs(const double* cells, std::size_t count, double value);
Runs equal_runs(const std::int64_t* cells, std::size_t count, std::int64_t value);
// Integer cells against a floating value, compared after widening the cell to double.
Runs equal_runs(const std::int64_t* cells, std::size_t count, double value);
Runs equal_runs(const bool* cells, std::size_t count, bool value);

// Groups the `count` fixed-width texts of `cells` (each `width` code units,
// shorter texts padded with zero units) by equality, in order of first
// appearance. `order` (room for `count` positions) receives the row positions
// group after group, each group's rows in their input order; `bounds`
// receives the start of each group in `order` followed by `count`.
void group_texts(const std::uint32_t* cells, std::size_t count, std::size_t width, std::int64_t* order,
                 std::vector<std::int64_t>& bounds);

}  // namespace zentrim::list
