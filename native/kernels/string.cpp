// Text kernels of the string functions over UCS4 code points.

#include "kernels/string.hpp"

#include <algorithm>

namespace zentrim::text {

namespace {

// The first code points are compared alone first: most positions of a row
// differ there, and the whole comparison costs a call.
bool starts_with(const char32_t* data, std::size_t size, std::size_t at, TextView what) noexcept {
    // Requires `at` <= `size`, otherwise the subtraction wraps around.
    if (what.size > size - at) return false;
    // An empty `what` matches before its first code point would be read.
    return what.size == 0 ||
           (data[at] == what.data[0] && std::equal(what.data + 1, what.data + what.size, data + at + 1));
}

// Position of the first `what` in `hay` at or after `from`, or npos.
std::size_t find(TextView hay, TextView what, std::size_t from) noexcept {
    // The first test keeps the subtraction in the second from wrapping when `what` is the longer
    // text.
    if (what.size > hay.size || from > hay.size - what.size) return std::u32string::npos;
    if (what.size == 0) return from;
    const char32_t* end = hay.data + hay.size;
    const char32_t* at = what.size == 1 ? std::find(hay.data + from, end, what.data[0])
                                        : std::search(hay.data + from, end, what.data, what.data + what.size);
    return at == end ? std::u32string::npos : static_cast<std::size_t>(at - hay.data);
}

// Appends `text` with every run of copies of `delim` made one copy.
void append_collapsed(std::u32string& out, const std::u32string& text, TextView delim) {
    // `delim` must not be empty: it would match everywhere without moving `i`, and the loop would
    // not end. The scan is literal, so with "--" the text "a-----b" loses one whole copy and keeps
    // the odd dash, giving "a---b".
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (starts_with(text.data(), n, i, delim)) {
            out.append(delim.data, delim.size);
            i += delim.size;
            while (starts_with(text.data(), n, i, delim)) i += delim.size;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
}

// A blank is held back until a character follows it, so trailing whitespace is never written.
// `wrote` covers this text alone, because `out` may already hold earlier rows.
void append_sanitized(std::u32string& out, const char32_t* data, std::size_t size) {
    bool pending_blank = false;
    bool wrote = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (is_space(data[i])) {
            // Before the first written character this stays false, which drops leading whitespace.
            pending_blank = wrote;
        } else {
            if (pending_blank) out.push_back(U' ');
            pending_blank = false;
            out.push_back(data[i]);
            wrote = true;
        }
    }
}

}  // namespace

bool is_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    // Nothing from 0x21 to 0x84 is whitespace, so these characters skip the switch.
    if (c < 0x85) return false;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// The view points into the cell, which must outlive it.
TextView cell_text(const char32_t* cell, std::size_t width) noexcept {
    std::size_t size = width;
    while (size > 0 && cell[size - 1] == 0) --size;
    return TextView{cell, size};
}

void concat_rows(const std::vector<Column>& columns, std::size_t rows, TextView delimiter, bool trim, bool sanitize,
                 std::u32string& out, std::vector<std::size_t>& ends) {
    out.clear();
    ends.clear();
    ends.reserve(rows);
    std::u32string joined;
    std::u32string collapsed;
    for (std::size_t r = 0; r < rows; ++r) {
        // Clearing the scratch strings instead of making new ones lets later rows reuse their
        // memory.
        joined.clear();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // Empty texts get their delimiters as well: "a", "" and "b" join to "a,,b", which the
            // collapse below turns into "a,b".
            if (c > 0) joined.append(delimiter.data, delimiter.size);
            const Column& column = columns[c];
            TextView part;
            switch (column.kind) {
                case Column::Kind::fixed: part = cell_text(column.cells + r * column.width, column.width); break;
                case Column::Kind::views: part = column.views[r]; break;
                case Column::Kind::repeated: part = column.views[0]; break;
            }
            joined.append(part.data, part.size);
        }
        const char32_t* text = joined.data();
        std::size_t size = joined.size();
        // An empty delimiter has to skip this block, as append_collapsed cannot handle one.
        if (delimiter.size > 0) {
            collapsed.clear();
            append_collapsed(collapsed, joined, delimiter);
            text = collapsed.data();
            size = collapsed.size();
            if (trim) {
                if (starts_with(text, size, 0, delimiter)) {
                    text += delimiter.size;
                    size -= delimiter.size;
                }
                // The size is tested again because the cut at the start may have left less than
                // one delimiter: a row of just "," is empty by now.
                if (size >= delimiter.size && starts_with(text, size, size - delimiter.size, delimiter)) {
                    size -= delimiter.size;
                }
            }
        }
        // Whitespace goes after the trim, so a delimiter behind a leading blank survives: " ,a"
        // ends up as ",a".
        if (sanitize) {
            append_sanitized(out, text, size);
        } else {
            out.append(text, size);
        }
        ends.push_back(out.size());
    }
}

// The parts are views into `cells`, so that block must outlive them. A given separator must not be
// empty, or the search would find it at `start` again and again without advancing.
void split_cells(const char32_t* cells, std::size_t count, std::size_t width, const TextView* separator,
                 std::int64_t max_split, std::vector<TextView>& parts, std::vector<std::size_t>& first) {
    parts.clear();
    // The leading 0 lets cell i end where cell i + 1 begins, for count + 1 entries in all.
    first.assign(1, 0);
    first.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const TextView text = cell_text(cells + i * width, width);
        const char32_t* data = text.data;
        const std::size_t n = text.size;
        // A negative limit is never decremented, so it never reaches the 0 that stops the cutting.
        std::int64_t cuts_left = max_split;
        if (separator != nullptr) {
            std::size_t start = 0;
            while (cuts_left != 0) {
                const std::size_t at = find(text, *separator, start);
                if (at == std::u32string::npos) break;
                // Neighbouring separators give empty parts: ",a" splits into "" and "a".
                parts.push_back(TextView{data + start, at - start});
                start = at + separator->size;
                if (cuts_left > 0) --cuts_left;
            }
            // This runs for every cell, so an empty text still gives one empty part; without a
            // separator, a blank cell gives none.
            parts.push_back(TextView{data + start, n - start});
        } else {
            std::size_t j = 0;
            while (true) {
                while (j < n && is_space(data[j])) ++j;
                if (j == n) break;
                // Leading blanks are already skipped here: "a b  c " with one cut gives "a" and "b
                // c ".
                if (cuts_left == 0) {
                    // The rest, trailing whitespace included, is the last part.
                    parts.push_back(TextView{data + j, n - j});
                    break;
                }
                const std::size_t start = j;
                while (j < n && !is_space(data[j])) ++j;
                parts.push_back(TextView{data + start, j - start});
                if (cuts_left > 0) --cuts_left;
            }
        }
        first.push_back(parts.size());
    }
}

void contains_each(const char32_t* cells, std::size_t count, std::size_t width, TextView text, bool text_in_cells,
                   bool* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const TextView cell = cell_text(cells + i * width, width);
        // An empty needle is found at position 0, so an empty cell counts as occurring in `text`.
        out[i] =
            text_in_cells ? find(cell, text, 0) != std::u32string::npos : find(text, cell, 0) != std::u32string::npos;
    }
}

}  // namespace zentrim::text
