// Text kernels of the string functions, over UCS4 code points (numpy's "<U"
// layout), without Python types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zentrim::text {

// A run of code points that the caller owns.
struct TextView {
    const char32_t* data = nullptr;
    std::size_t size = 0;
};

// Python's str.isspace for one code point: general category Zs or
// bidirectional class WS, B or S.
bool is_space(char32_t c) noexcept;

// The text of one fixed-width cell as numpy reads it: trailing NULs are padding.
TextView cell_text(const char32_t* cell, std::size_t width) noexcept;

// One argument of the row builder: a fixed-width block of `rows` cells, one
// view per row, or a single text repeated in every row.
struct Column {
    enum class Kind { fixed, views, repeated };
    Kind kind = Kind::repeated;
    const char32_t* cells = nullptr;  // fixed: rows * width code points
    std::size_t width = 0;
    const TextView* views = nullptr;  // views: one per row; repeated: one
};

// Builds every row: the column texts joined with `delimiter`; when the
// delimiter is not empty, each run of back-to-back copies becomes one copy
// (literal left-to-right scan) and, with `trim`, one copy goes from the start
// and then one from the end; with `sanitize`, whitespace runs become one blank
// and both ends lose their whitespace. Row r is out[ends[r-1], ends[r]).
void concat_rows(const std::vector<Column>& columns, std::size_t rows, TextView delimiter, bool trim, bool sanitize,
                 std::u32string& out, std::vector<std::size_t>& ends);

// The parts of each fixed-width cell as Python's str.split(separator, max_split)
// gives them (no separator: whitespace runs; max_split < 0: no limit). The
// parts of cell i are parts[first[i], first[i + 1]).
void split_cells(const char32_t* cells, std::size_t count, std::size_t width, const TextView* separator,
                 std::int64_t max_split, std::vector<TextView>& parts, std::vector<std::size_t>& first);

// For each fixed-width cell, whether `text` occurs in it (`text_in_cells`) or
// it occurs in `text`; the empty text occurs in every text.
void contains_each(const char32_t* cells, std::size_t count, std::size_t width, TextView text, bool text_in_cells,
                   bool* out);

}  // namespace zentrim::text
