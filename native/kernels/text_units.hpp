// Code units of texts that no UTF-8 encoder takes: a lone surrogate
// (U+D800 to U+DFFF), which a host text may hold where no encoding made it.
//
// Plain memory in, a truth out; nothing here knows Python or numpy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrim::text_units {

// Whether any of the `length` code units at `units` is a surrogate.
bool holds_surrogate(const std::uint16_t* units, std::size_t length);
bool holds_surrogate(const std::uint32_t* units, std::size_t length);

}  // namespace zentrim::text_units
