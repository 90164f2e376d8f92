// The per-group reductions of group_by, over cells already laid out group
// after group (the grouping itself is in list_groups.cpp). Internal to the
// list kernels.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/list.hpp"

namespace zentrim::list {

// The aggregates of the groups of `gathered`, laid out group after group as
// `bounds` delimits them (the start of every group, then the row count).
// `T` is the element type read (double, std::int64_t or bool) and `Stored`
// the type it is held in (bytes for booleans).
template <typename T, typename Stored>
Aggregated aggregate_laid_out(std::vector<Stored>& gathered, const std::vector<std::int64_t>& bounds,
                              Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out);

}  // namespace zentrim::list
