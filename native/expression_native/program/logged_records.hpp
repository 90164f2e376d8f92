// The bound on the records an evaluation logs, and on those of `apply`
// called on its own: settings::kLoggedFloor records, and
// settings::kLoggedPerCell for each cell given, while the size limit is set.
// The kit's logger counts every record it makes with one call of
// `count_logged_record`, before logging decides whether to write it.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::expression_native {

// The records allowed for `cells` cells given (the one formula of the
// bound); the largest count where it passes the 64-bit range.
unsigned long long logged_bound(unsigned long long cells);

// Adds the record counting functions, and the numbers the bounds share with
// Python, to the expression extension.
void register_logged_records(pybind11::module_& m);

}  // namespace zentrim::expression_native
