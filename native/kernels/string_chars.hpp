// Width bookkeeping of fixed-width unicode text arrays, without Python types.
//
// A cell is `width` UCS4 code units (numpy's "<U{width}" element, native byte
// order); its text ends at its last unit that is not NUL, so trailing NULs are
// padding and never part of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrim::text {

// The number of characters of the text held in one cell.
std::size_t text_length(const std::uint32_t* cell, std::size_t width);

// The length of the longest text among `count` cells (0 when there are none).
std::size_t longest_text(const std::uint32_t* cells, std::size_t count, std::size_t width);

// Writes the length of each of `count` cells into `lengths`.
void text_lengths(const std::uint32_t* cells, std::size_t count, std::size_t width, std::int64_t* lengths);

// Appends to `rows` the index of each of `count` cells whose text holds a
// code point of the set `bits` (one bit per code point from 0, `codes` of them;
// the code points from `codes` on are outside it), in order.
void rows_holding(const std::uint32_t* cells, std::size_t count, std::size_t width, const std::uint8_t* bits,
                  std::size_t codes, std::vector<std::int64_t>& rows);

// Copies `count` cells of `from_width` units into cells of `to_width` units:
// a longer text is cut to `to_width` characters, a shorter one padded with NUL.
void copy_texts(const std::uint32_t* from, std::size_t count, std::size_t from_width, std::uint32_t* to,
                std::size_t to_width);

// The length of the text held in the cell of `width` units at `cell`, which
// may lie at any address; `any` receives the OR of the cell's units, which
// the trailing NULs leave as the text's own: the narrowest kind that holds
// the text is the first whose bound lies above it.
std::size_t cell_extent(const void* cell, std::size_t width, std::uint32_t& any);

// Copies `count` units from `from` (any address), each below the bound of
// the target's unit, into the narrower units at `to`.
void narrow_units(const void* from, std::size_t count, std::uint8_t* to);
void narrow_units(const void* from, std::size_t count, std::uint16_t* to);

}  // namespace zentrim::text
