// Dates from the host's floats, as its date-and-time type makes them: a day
// number moved by a span of days, and a POSIX timestamp. Nothing here knows
// Python; each answer is what the host's own arithmetic gives, rounding
// included, or false where the host raises (not a number, an infinity, a
// result outside years 1 to 9999).
#pragma once

#include <cstdint>

namespace zentrim::date_numbers {

// The day (1 to calendar::kMaxOrdinal) that midnight of day 1 reaches when a
// span of `days` days, made as the host makes a span of a float number of
// days (whole days exact, the fraction's microseconds rounded half to even),
// is added to it.
bool day_after(double days, int64_t& day);

// The second (as a POSIX timestamp, whole) and microsecond the host reads
// from `timestamp` (the fraction's microseconds rounded half to even), when
// that second falls in years 1 to 9999 at UTC.
bool timestamp_parts(double timestamp, int64_t& second, int32_t& microsecond);

}  // namespace zentrim::date_numbers
