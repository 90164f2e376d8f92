// Kernels of the list functions: shifting, trimming runs, grouping rows and
// aggregating groups.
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
// receives the start of each group in `order` followed by `count`. False,
// with `order` and `bounds` not to be read, where the labels defeat the
// hashing (labels made to collide), so that no input costs more than a few
// hundred slot visits per row.
bool group_texts(const std::uint32_t* cells, std::size_t count, std::size_t width, std::int64_t* order,
                 std::vector<std::int64_t>& bounds);

// The reductions a group can take, each the array library's function of that
// name with its defaults ("std" and "var" divide by the count).
enum class Aggregation { sum, mean, median, min, max, std, var, size, prod };

// Which of the vectors of `Aggregates` holds the answer, one cell per group;
// `declined` when the kernel cannot promise the array library's own result.
enum class Aggregated { declined, reals, integers, flags };

struct Aggregates {
    std::vector<double> reals;
    std::vector<std::int64_t> integers;
    std::vector<unsigned char> flags;
};

// One aggregate per group of the `count` rows whose labels are the texts of
// `labels` (as `group_texts` reads them), groups in order of first
// appearance: bit for bit what the array library gives when its function is
// applied to each group's `cells` gathered in row order, with the element
// type it gives: floats for float cells and for "mean", "median", "std" and
// "var"; integers for "size" and for the "sum" and "prod" of integer and
// boolean cells; the cells' own type for "min" and "max". An integer "sum"
// or "prod" whose exact value leaves the 64-bit range is taken in floats,
// and then every group is answered in floats.
//
// `cast_block` is the library's buffer size: integer and boolean cells
// summed as floats (for means and variances) are converted, and their
// pairwise sums taken, that many at a time. The answer is declined for no
// rows, for a not-a-number cell, when the float arithmetic raises overflow,
// invalid or division by zero (the library warns or raises then, as its
// error state says), underflow unless `quiet_underflow`, and where the
// library's choice between zeros of both signs for "min" or "max" is not
// specified, and where `group_texts` would give the rows back undone.
Aggregated aggregate_groups(const std::uint32_t* labels, std::size_t count, std::size_t width, const double* cells,
                            Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out);
Aggregated aggregate_groups(const std::uint32_t* labels, std::size_t count, std::size_t width,
                            const std::int64_t* cells, Aggregation aggregation, std::size_t cast_block,
                            bool quiet_underflow, Aggregates& out);
Aggregated aggregate_groups(const std::uint32_t* labels, std::size_t count, std::size_t width, const bool* cells,
                            Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out);

}  // namespace zentrim::list
