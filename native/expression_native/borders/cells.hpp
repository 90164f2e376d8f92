// Plain computations on the cells of numpy arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::cells {

// numpy drops the trailing NUL code points of a fixed-width text cell.
inline std::ptrdiff_t text_length(const std::uint32_t* cell, std::ptrdiff_t width) {
    while (width > 0 && cell[width - 1] == 0) --width;
    return width;
}

}  // namespace zentrim::cells
