#include "kernels/text_units.hpp"

namespace zentrim::text_units {

namespace {

template <class Unit>
bool any_surrogate(const Unit* units, std::size_t length) {
    // One test per unit, no early exit within a block of 64, so that the loop vectorises.
    constexpr std::size_t kBlock = 64;
    std::size_t at = 0;
    for (; at + kBlock <= length; at += kBlock) {
        bool found = false;
        for (std::size_t i = 0; i < kBlock; ++i) found |= (units[at + i] & 0xFFFFF800U) == 0xD800U;
        if (found) return true;
    }
    for (; at < length; ++at) {
        if ((units[at] & 0xFFFFF800U) == 0xD800U) return true;
    }
    return false;
}

}  // namespace

bool holds_surrogate(const std::uint16_t* units, std::size_t length) { return any_surrogate(units, length); }

bool holds_surrogate(const std::uint32_t* units, std::size_t length) { return any_surrogate(units, length); }

}  // namespace zentrim::text_units
