// Marking and replacing the cells a numeric routine left invalid.

#include "kernels/invalid_cells.hpp"

#include <cmath>

namespace zentrim::functions {

// Flags bad cells in a byte mask, which a second pass can read to substitute one value, so mask
// and data must line up cell for cell.
std::size_t mark_invalid(const double* data, std::size_t count, bool with_infinities, std::uint8_t* mask) {
    std::size_t marked = 0;
    if (with_infinities) {
        for (std::size_t i = 0; i < count; ++i) {
            const bool bad = !std::isfinite(data[i]);
            mask[i] = bad ? 1 : 0;
            marked += bad ? 1 : 0;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const bool bad = std::isnan(data[i]);
            mask[i] = bad ? 1 : 0;
            marked += bad ? 1 : 0;
        }
    }
    return marked;
}

void copy_replacing(const double* data, std::size_t count, const std::uint8_t* mask, double replacement, double* out) {
    // Any nonzero mask byte selects the replacement; each cell is read before its own slot is
    // written.
    for (std::size_t i = 0; i < count; ++i) out[i] = mask[i] ? replacement : data[i];
}

}  // namespace zentrim::functions
