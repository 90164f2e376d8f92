// Two-sided scaling of a block of doubles, without Python types.
#pragma once

#include <cstddef>

namespace zentrim::helpers {

// Rescales `data` in place: cells >= 0 onto [0, upper] by their own minimum and
// maximum, cells < 0 onto [lower - 1e-08, -1e-08] by theirs; a group whose
// extremes are close (numpy's isclose with its default tolerances) becomes its
// limit. Not-a-number cells belong to no group and stay as they are.
//
// Returns false, leaving `data` untouched, when the block holds a cell whose
// handling depends on the array library's own conventions (an infinity, whose
// arithmetic raises floating-point warnings, or a negative zero, whose place
// as a group's extreme is the library's choice), when a limit is not finite, or
// when the arithmetic raises a floating-point condition (underflow, ...) that
// the library's error state decides about; the caller then takes the general
// route.
bool scale_doubles(double* data, std::size_t count, double lower, double upper);

}  // namespace zentrim::helpers
