// Python bindings of the calendar arithmetic: day numbers in, day numbers out.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "kernels/business_calendar.hpp"
#include "kernels/civil.hpp"

namespace py = pybind11;
namespace cal = zentrim::calendar;

namespace zentrim::datetime_native {

namespace {

// Returns the day unchanged, so a binding can wrap an argument in place and a bad one raises
// ValueError before the kernel is called.
int64_t checked_day(int64_t day) {
    if (!cal::valid_ordinal(day)) raise_error(PyExc_ValueError, "day number out of range: " + std::to_string(day));
    return day;
}

// The match is exact and case-sensitive: "month" is found, "Month" raises ValueError.
cal::Period period_of(const std::string& name) {
    if (name == "week") return cal::Period::Week;
    if (name == "month") return cal::Period::Month;
    if (name == "quarter") return cal::Period::Quarter;
    if (name == "year") return cal::Period::Year;
    raise_error(PyExc_ValueError, "unknown period: " + name);
}

// Shifts and counts are bounded by the size of the calendar: a larger
// distance cannot land on a representable day.
int64_t checked_distance(int64_t n) {
    // Compares with both signs of the bound instead of negating n, which would overflow for the
    // smallest int64. A distance of exactly kMaxOrdinal still passes. The error is OverflowError,
    // as Python's own date arithmetic raises, while a bad day number is a ValueError.
    if (n > cal::kMaxOrdinal || n < -cal::kMaxOrdinal) raise_error(PyExc_OverflowError, "date value out of range");
    return n;
}

}  // namespace

void register_calendar(py::module_& m) {
    m.attr("MIN_DAY") = cal::kMinOrdinal;
    m.attr("MAX_DAY") = cal::kMaxOrdinal;

    m.def(
        "easter",
        [](int year) {
            // A number too large for a C int never gets here: pybind11 refuses the conversion with
            // TypeError.
            if (year < cal::kMinYear || year > cal::kMaxYear) raise_error(PyExc_ValueError, "year out of range");
            return cal::easter(year);
        },
        py::arg("year"), "Day number of Easter Sunday of a Gregorian year.");

    m.def("year_of", [](int64_t day) { return cal::civil_from_ordinal(checked_day(day)).year; }, py::arg("day"));

    // Because of the clamping, adding months and taking them away again need not return to the
    // start: 31 January plus one month is 28 February in a common year, and one month back from
    // there is 28 January.
    m.def(
        "add_months", [](int64_t day, int64_t months) { return cal::add_months(checked_day(day), months); },
        py::arg("day"), py::arg("months"),
        "Moves by whole months, keeping the day of the month clamped to the target month.");

    // C++ leaves the order of the two checks open, so when both days are bad the error may name
    // either.
    m.def(
        "months_between", [](int64_t a, int64_t b) { return cal::months_between(checked_day(a), checked_day(b)); },
        py::arg("a"), py::arg("b"), "Signed count of whole months from a to b.");

    m.def("week_of_year", [](int64_t day) { return cal::week_of_year(checked_day(day)); }, py::arg("day"));
    m.def("week_of_month", [](int64_t day) { return cal::week_of_month(checked_day(day)); }, py::arg("day"));

    m.def(
        "period_bounds",
        [](int64_t day, const std::string& period) {
            // The last day belongs to the period, whereas count leaves out its end: to count a
            // whole period, pass last + 1 as b.
            const cal::Bounds b = cal::period_bounds(checked_day(day), period_of(period));
            return py::make_tuple(b.first, b.last);
        },
        py::arg("day"), py::arg("period"), "First and last day of the week, month, quarter or year of a day.");

    // The lambdas put the range checks in front of the kernel's methods; size and holidays take no
    // day and are bound directly. As __len__ is bound and __bool__ is not, Python treats a
    // calendar of length 0 as false, so test for a missing calendar with "is None".
    py::class_<cal::BusinessCalendar>(m, "BusinessCalendar",
                                      "Business days (Monday to Friday, holidays excluded) over day numbers.")
        .def(py::init([](const std::vector<int64_t>& holidays) {
                 // All holidays are checked before the calendar is built, so one bad day refuses
                 // the whole list.
                 for (int64_t h : holidays) checked_day(h);
                 return cal::BusinessCalendar(holidays);
             }),
             py::arg("holidays"))
        .def("__len__", &cal::BusinessCalendar::size)
        .def("holidays", &cal::BusinessCalendar::holidays)
        .def(
            "is_holiday", [](const cal::BusinessCalendar& c, int64_t day) { return c.is_holiday(checked_day(day)); },
            py::arg("day"))
        .def(
            "is_business_day",
            [](const cal::BusinessCalendar& c, int64_t day) { return c.is_business_day(checked_day(day)); },
            py::arg("day"))
        .def(
            "count",
            [](const cal::BusinessCalendar& c, int64_t a, int64_t b) {
                // Half-open: either end may be one past the last valid day, no further.
                if (a != cal::kMaxOrdinal + 1) checked_day(a);
                // With b = kMaxOrdinal + 1 the last valid day itself can be counted.
                if (b != cal::kMaxOrdinal + 1) checked_day(b);
                return c.count(a, b);
            },
            py::arg("a"), py::arg("b"), "Business days in [a, b).")
        .def(
            "shift",
            [](const cal::BusinessCalendar& c, int64_t day, int64_t n) -> std::optional<int64_t> {
                // One day outside either end is let through, so that a shift can start there and
                // still reach the first or last valid day: from kMaxOrdinal + 1 with n = -1,
                // kMaxOrdinal is the first candidate.
                if (day < cal::kMinOrdinal - 1 || day > cal::kMaxOrdinal + 1) checked_day(day);
                // A zero shift returns the day as given, even a Sunday, a holiday or a day just
                // outside the calendar.
                if (checked_distance(n) == 0) return day;
                // An empty optional reaches Python as None, so running past the ends is an
                // ordinary answer here, while a distance beyond kMaxOrdinal has already raised
                // OverflowError.
                return c.shift(day, n);
            },
            py::arg("day"), py::arg("n"),
            "The n-th business day after (n > 0) or before (n < 0) day, or None past the calendar's ends.")
        .def(
            "first_qualifying",
            [](const cal::BusinessCalendar& c, int64_t a, int64_t b, bool bizdays) {
                // Both ends must be valid days; the one-past-the-end value that count accepts is
                // refused here.
                return c.first_qualifying(checked_day(a), checked_day(b), bizdays);
            },
            py::arg("a"), py::arg("b"), py::arg("bizdays"))
        .def(
            "last_qualifying",
            [](const cal::BusinessCalendar& c, int64_t a, int64_t b, bool bizdays) {
                return c.last_qualifying(checked_day(a), checked_day(b), bizdays);
            },
            py::arg("a"), py::arg("b"), py::arg("bizdays"))
        .def(
            "weekday_on_or_after",
            [](const cal::BusinessCalendar& c, int64_t day, int wd, int64_t n) {
                // Unlike shift, n = 0 has no shortcut here and goes to the kernel.
                return c.weekday_on_or_after(checked_day(day), wd, checked_distance(n));
            },
            py::arg("day"), py::arg("weekday"), py::arg("n"))
        .def(
            "weekday_before",
            [](const cal::BusinessCalendar& c, int64_t day, int wd, int64_t n) {
                return c.weekday_before(checked_day(day), wd, checked_distance(n));
            },
            py::arg("day"), py::arg("weekday"), py::arg("n"));
}

}  // namespace zentrim::datetime_native
