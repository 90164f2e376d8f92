// Bindings of the date module's kernels: whole arrays of date texts read into
// day numbers and run through the calendar core. Every function answers None
// where its kernel declines, and the date functions then walk the array cell
// by cell through the date service.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/date.hpp"

namespace py = pybind11;

namespace zentrim::functions_kernels {

namespace {

namespace cal = zentrim::calendar;
namespace dk = zentrim::dates;

using DayArray = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// The code is cast straight to the enum, so callers' numbers 0 to 4 are the enumerators' own
// values. Renumbering or inserting a periodicity changes what existing callers ask for, and a new
// last one needs the bound raised.
dk::Periodicity periodicity_of(int code) {
    if (code < 0 || code > 4) raise_error(PyExc_ValueError, "unknown periodicity code: " + std::to_string(code));
    return static_cast<dk::Periodicity>(code);
}

// Unlike the periodicity, the period is mapped case by case, so the enum may be reordered without
// changing the callers' codes. The default branch has no return: it relies on raise_error
// throwing.
cal::Period period_of(int code) {
    switch (code) {
        case 0: return cal::Period::Week;
        case 1: return cal::Period::Month;
        case 2: return cal::Period::Quarter;
        case 3: return cal::Period::Year;
        default: raise_error(PyExc_ValueError, "unknown period code: " + std::to_string(code));
    }
}

// Copies the holidays into a vector that is moved into the calendar, so the kernels can use it
// without the GIL and without touching the numpy array again. An empty array gives a calendar with
// no holidays. Order and duplicates are not checked here.
cal::BusinessCalendar calendar_of(const DayArray& holidays) {
    if (holidays.ndim() != 1) raise_error(PyExc_ValueError, "holidays must be one-dimensional");
    const int64_t* data = holidays.data();
    std::vector<int64_t> days(data, data + holidays.size());
    for (int64_t day : days) {
        if (!cal::valid_ordinal(day))
            raise_error(PyExc_ValueError, "holiday day number out of range: " + std::to_string(day));
    }
    return cal::BusinessCalendar(std::move(days));
}

// Runs before a kernel starts, while the GIL is still held, because raising a Python error needs
// it. The array type forces C order, so a plain index reaches each day even when the caller passed
// a strided view. The first day out of range stops the call; an empty array passes.
void check_days(const DayArray& days) {
    if (days.ndim() != 1) raise_error(PyExc_ValueError, "day numbers must be one-dimensional");
    const int64_t* data = days.data();
    for (py::ssize_t i = 0; i < days.size(); ++i) {
        if (!cal::valid_ordinal(data[i]))
            raise_error(PyExc_ValueError, "day number out of range: " + std::to_string(data[i]));
    }
}

// Day number of one cell of an object array: a text of eight characters or a
// value of exactly the date class; 0 for anything else. Texts are taken only
// of exactly the host's text type or numpy's: a subclass may answer its own
// length to the date cast, which then refuses a text read here.
int64_t day_of_object(PyObject* cell, PyTypeObject* date_type, PyTypeObject* numpy_text_type) {
    if (PyUnicode_CheckExact(cell) || Py_TYPE(cell) == numpy_text_type) {
        const Py_ssize_t length = PyUnicode_GetLength(cell);
        // Any other length, the empty text and a date with a time included, answers 0, which makes
        // read_days give up the whole array.
        if (length != 8) return 0;
        uint32_t chars[8];
        for (Py_ssize_t i = 0; i < 8; ++i) {
            const Py_UCS4 c = PyUnicode_ReadChar(cell, i);
            // PyUnicode_ReadChar reports failure as -1, which is no code point, and sets an error.
            // Both are tested before the value is used as a character.
            if (c == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) throw py::error_already_set();
            chars[i] = c;
        }
        return dk::day_from_text(chars, 8);
    }
    // The type must match exactly. With datetime.date as the class, a datetime value is a subclass
    // and answers 0, since its toordinal would silently drop the time of day.
    if (Py_TYPE(cell) == date_type) {
        const py::handle toordinal = python::interned<"toordinal">();
        const int64_t day = steal_or_throw(PyObject_CallMethodNoArgs(cell, toordinal.ptr())).cast<int64_t>();
        return cal::valid_ordinal(day) ? day : 0;
    }
    return 0;
}

// All or nothing: one cell that cannot be read makes the answer None, and the days already written
// are dropped with their array. read_cells is the variant that keeps the readable cells and lists
// the others.
py::object read_days(const py::array& values, const py::object& date_type) {
    if (!PyType_Check(date_type.ptr())) raise_error(PyExc_TypeError, "date_type must be a class");
    if (values.ndim() != 1) return py::none();
    const auto n = static_cast<std::size_t>(values.shape(0));
    const py::dtype dtype = values.dtype();
    const char kind = dtype.kind();
    DayArray days(static_cast<py::ssize_t>(n));
    int64_t* out = days.mutable_data();
    const char* data = static_cast<const char*>(values.data());
    // The array is taken as it comes, so the step between cells need not be the cell size. A U8
    // cell is 32 bytes, but in a view of every second cell the stride is 64; a reversed view has a
    // negative one.
    const std::ptrdiff_t stride = values.strides(0);
    if (kind == 'U') {
        const py::handle isnative = python::interned<"isnative">();
        const bool native = py::cast<bool>(dtype.attr(isnative));
        // The kernel reads each character as a 32-bit number in the machine's byte order, so a
        // byte-swapped array is declined instead of being read as wrong characters.
        if (!native || dtype.itemsize() % 4 != 0) return py::none();
        const auto width = static_cast<std::size_t>(dtype.itemsize() / 4);
        bool ok;
        // Only raw character and integer buffers are touched here, so the GIL can be released. The
        // object branch below keeps it, because it inspects Python objects and calls their
        // methods.
        zentrim::without_gil([&] { ok = dk::read_ucs4_days(data, n, stride, width, out); });
        return ok ? py::object(days) : py::none();
    }
    if (kind == 'O') {
        auto* type = reinterpret_cast<PyTypeObject*>(date_type.ptr());
        PyTypeObject* text_type = &PyUnicodeArrType_Type;  // numpy.str_
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* cell;
            // The pointer is copied out bytewise because a view with an unusual stride, such as
            // one field of a packed record array, may leave it unaligned. The copy is a borrowed
            // reference; the array keeps the cell alive.
            std::memcpy(&cell, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof(PyObject*));
            if (cell == nullptr) return py::none();
            const int64_t day = day_of_object(cell, type, text_type);
            if (day == 0) return py::none();
            out[i] = day;
        }
        return days;
    }
    return py::none();
}

// The moment of one cell of an object array: a text of exactly the host's
// type or numpy's (a subclass may answer its own length to the date cast) in
// one of the kit's default formats, or a value of exactly the date class.
// Only one-byte texts can hold the ASCII digits read; any other cell is left
// to the date service.
dk::Moment moment_of_object(PyObject* cell, PyTypeObject* date_type, PyTypeObject* numpy_text_type) {
    if (PyUnicode_CheckExact(cell) || Py_TYPE(cell) == numpy_text_type) {
#if PY_VERSION_HEX < 0x030C0000
        // Before Python 3.12 a text made through the old C API may not have its compact form yet,
        // and the kind and data macros below are valid only once it does.
        if (PyUnicode_READY(cell) < 0) throw py::error_already_set();
#endif
        if (PyUnicode_KIND(cell) != PyUnicode_1BYTE_KIND) return {};
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(cell));
        // The characters are read in place, without a copy. The length is handed on unfiltered,
        // unlike in day_of_object, because texts with a time are longer than eight characters.
        return dk::moment_from_text(PyUnicode_1BYTE_DATA(cell), length);
    }
    if (Py_TYPE(cell) == date_type) {
        const py::handle toordinal = python::interned<"toordinal">();
        const int64_t day = steal_or_throw(PyObject_CallMethodNoArgs(cell, toordinal.ptr())).cast<int64_t>();
        // The -1 marks a value without a time, so it stays distinct from midnight, which is second
        // 0. The empty Moment stands for a cell not read, and read_cells recognises it by its day
        // 0.
        return cal::valid_ordinal(day) ? dk::Moment{day, -1} : dk::Moment{};
    }
    return {};
}

// Days and seconds of the day of every cell of a one-dimensional unicode or
// object array, with the ascending positions of the cells not read; the days
// of those cells hold the first day read, so that every day is a real one.
// None for another array, and when no cell is read.
py::object read_cells(const py::array& values, const py::object& date_type) {
    if (!PyType_Check(date_type.ptr())) raise_error(PyExc_TypeError, "date_type must be a class");
    if (values.ndim() != 1) return py::none();
    const auto n = static_cast<std::size_t>(values.shape(0));
    const py::dtype dtype = values.dtype();
    const char kind = dtype.kind();
    DayArray days(static_cast<py::ssize_t>(n));
    DayArray seconds(static_cast<py::ssize_t>(n));
    int64_t* day_out = days.mutable_data();
    int64_t* second_out = seconds.mutable_data();
    const char* data = static_cast<const char*>(values.data());
    const std::ptrdiff_t stride = values.strides(0);
    if (kind == 'U') {
        const py::handle isnative = python::interned<"isnative">();
        const bool native = py::cast<bool>(dtype.attr(isnative));
        if (!native || dtype.itemsize() % 4 != 0) return py::none();
        const auto width = static_cast<std::size_t>(dtype.itemsize() / 4);
        // Nothing is returned to say which cells failed. The pass below finds them by day 0, so
        // the kernel has to write that for every cell it cannot read.
        zentrim::without_gil([&] { dk::read_ucs4_moments(data, n, stride, width, day_out, second_out); });
    } else if (kind == 'O') {
        auto* type = reinterpret_cast<PyTypeObject*>(date_type.ptr());
        PyTypeObject* text_type = &PyUnicodeArrType_Type;  // numpy.str_
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* cell;
            std::memcpy(&cell, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof(PyObject*));
            // A null slot counts as one unread cell here, whereas in read_days it declines the
            // whole array.
            const dk::Moment m = cell == nullptr ? dk::Moment{} : moment_of_object(cell, type, text_type);
            day_out[i] = m.day;
            second_out[i] = m.seconds;
        }
    } else {
        return py::none();
    }
    // The cells not read are counted here, where their positions are written.
    std::size_t unread_count = 0;
    // Day 0 marks an unread cell, so 0 can also mean that no filler has been found yet. For days
    // 0, 738000, 0, 738001 the filler becomes 738000 and the count 2; the result is days 738000,
    // 738000, 738000, 738001 with declined positions 0 and 2.
    int64_t filler = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (day_out[i] == 0) {
            ++unread_count;
        } else if (filler == 0) {
            filler = day_out[i];
        }
    }
    // An empty array ends here too, since it has no day to use as filler.
    if (filler == 0) return py::none();
    py::array_t<int64_t> declined(static_cast<py::ssize_t>(unread_count));
    int64_t* unread = declined.mutable_data();
    zentrim::without_gil([&] {
        std::size_t at = 0;
        // The second condition ends the walk once the last unread cell is written, and at once
        // when every cell was read.
        for (std::size_t i = 0; i < n && at < unread_count; ++i) {
            if (day_out[i] != 0) continue;
            // Only the day is replaced; the cell's second stays as the reading left it. Callers
            // must therefore tell unread cells by the declined positions, never by their day or
            // second.
            day_out[i] = filler;
            unread[at++] = static_cast<int64_t>(i);
        }
    });
    return py::make_tuple(days, seconds, declined);
}

py::list years(const DayArray& days, bool neighbours) {
    check_days(days);
    const int64_t* cells = days.data();
    const auto n = static_cast<std::size_t>(days.size());
    std::vector<int> found;
    // The kernel fills a plain C++ vector without the GIL. The Python integers are made only
    // afterwards, when it is held again.
    zentrim::without_gil([&] { found = dk::distinct_years(cells, n, neighbours); });
    py::list out;
    for (int y : found) out.append(y);
    return out;
}

// The sizes, the periodicity and the holidays are all checked before the GIL is released. A move
// the kernel refuses makes the whole answer None, not just that day's cell.
py::object shift_days(const DayArray& days, const DayArray& periods, int code, const DayArray& holidays,
                      int64_t covered_first, int64_t covered_last) {
    check_days(days);
    const auto n = static_cast<std::size_t>(days.size());
    if (periods.ndim() != 1 || (periods.size() != 1 && static_cast<std::size_t>(periods.size()) != n)) {
        raise_error(PyExc_ValueError, "periods must hold one period or one per day");
    }
    const dk::Periodicity p = periodicity_of(code);
    const cal::BusinessCalendar calendar = calendar_of(holidays);
    DayArray out(static_cast<py::ssize_t>(n));
    const int64_t* cells = days.data();
    const int64_t* steps = periods.data();
    // A step of 0 makes the kernel read the same single period for every day: three days with
    // periods [5] all move by 5. With one period per day the step is 1 and the two arrays advance
    // together.
    const std::size_t step_stride = periods.size() == 1 ? 0 : 1;
    int64_t* target = out.mutable_data();
    bool ok;
    zentrim::without_gil(
        [&] { ok = dk::shift(cells, n, steps, step_stride, p, calendar, covered_first, covered_last, target); });
    return ok ? py::object(out) : py::none();
}

DayArray diff(const DayArray& a, const DayArray& b, int code, const DayArray& holidays) {
    check_days(a);
    check_days(b);
    // The longer side sets the number of pairs. Sizes 3 and 1 give three pairs with the single day
    // repeated; 2 and 3 are refused, and so are 1 and 0, because the empty side is neither 1 nor
    // n. Two empty sides give an empty result.
    const auto n = static_cast<std::size_t>(std::max(a.size(), b.size()));
    if ((a.size() != 1 && static_cast<std::size_t>(a.size()) != n) ||
        (b.size() != 1 && static_cast<std::size_t>(b.size()) != n)) {
        raise_error(PyExc_ValueError, "start and end must hold one day or one per pair");
    }
    const dk::Periodicity p = periodicity_of(code);
    const cal::BusinessCalendar calendar = calendar_of(holidays);
    DayArray out(static_cast<py::ssize_t>(n));
    const int64_t* starts = a.data();
    const std::size_t start_stride = a.size() == 1 ? 0 : 1;
    const int64_t* ends = b.data();
    const std::size_t end_stride = b.size() == 1 ? 0 : 1;
    int64_t* target = out.mutable_data();
    zentrim::without_gil([&] { dk::diff(starts, start_stride, ends, end_stride, n, p, calendar, target); });
    return out;
}

py::array_t<bool> is_business_day(const DayArray& days, const DayArray& holidays) {
    check_days(days);
    const cal::BusinessCalendar calendar = calendar_of(holidays);
    const auto n = static_cast<std::size_t>(days.size());
    py::array_t<bool> out(static_cast<py::ssize_t>(n));
    // The kernel writes one byte per day, while the result is a numpy bool array. The flags pass
    // through this buffer so that any nonzero byte becomes a proper true.
    std::vector<uint8_t> flags(n);
    const int64_t* cells = days.data();
    zentrim::without_gil([&] { dk::is_business_day(cells, n, calendar, flags.data()); });
    bool* target = out.mutable_data();
    for (std::size_t i = 0; i < n; ++i) target[i] = flags[i] != 0;
    return out;
}

DayArray bounds(const DayArray& days, int period_code, bool latest, bool bizdays, bool with_calendar,
                const DayArray& holidays) {
    check_days(days);
    const cal::Period period = period_of(period_code);
    // The holidays are checked and the calendar is built even when with_calendar is false, so a
    // bad holiday number raises in that case as well.
    const cal::BusinessCalendar calendar = calendar_of(holidays);
    const auto n = static_cast<std::size_t>(days.size());
    DayArray out(static_cast<py::ssize_t>(n));
    const int64_t* cells = days.data();
    int64_t* target = out.mutable_data();
    zentrim::without_gil([&] {
        // Two steps share these buffers: the first writes the bounds of each day's period, the
        // second searches between them for the day that qualifies. For a day in May 2024 and the
        // month period, the bounds are 1 and 31 May.
        std::vector<int64_t> first(n), last(n);
        dk::period_bounds(cells, n, period, first.data(), last.data());
        dk::qualifying(first.data(), last.data(), n, latest, bizdays, with_calendar, calendar, target);
    });
    return out;
}

DayArray parts(const DayArray& days, int code) {
    check_days(days);
    // The upper bound is the last enumerator, so WeekOfMonth must stay last. A part added after it
    // would be refused until this test names the new one.
    if (code < 0 || code > static_cast<int>(dk::Part::WeekOfMonth)) {
        raise_error(PyExc_ValueError, "unknown part code: " + std::to_string(code));
    }
    const auto n = static_cast<std::size_t>(days.size());
    DayArray out(static_cast<py::ssize_t>(n));
    const int64_t* cells = days.data();
    int64_t* target = out.mutable_data();
    zentrim::without_gil([&] { dk::parts(cells, n, static_cast<dk::Part>(code), target); });
    return out;
}

// The days as values of the date class (None for 0), in a new object array.
py::array make_dates(const DayArray& days, const py::object& date_type) {
    if (!PyType_Check(date_type.ptr())) raise_error(PyExc_TypeError, "date_type must be a class");
    if (days.ndim() != 1) raise_error(PyExc_ValueError, "day numbers must be one-dimensional");
    const int64_t* data = days.data();
    const auto n = static_cast<std::size_t>(days.size());
    // Dates are immutable values: cells of one day share one value, made once.
    std::unordered_map<int64_t, py::object> made;
    // The values are collected in a list first, because calling the class can raise. The list then
    // releases what it holds, and no half-filled array has been created yet.
    py::list cells(static_cast<py::ssize_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t day = data[i];
        // This test comes before the range check because 0 is a legitimate input here: bounds
        // answers 0 for a period without a qualifying day. That is also why check_days is not
        // used.
        if (day == 0) {
            cells[i] = py::none();
            continue;
        }
        if (!cal::valid_ordinal(day)) raise_error(PyExc_ValueError, "day number out of range: " + std::to_string(day));
        auto known = made.find(day);
        // The class is called once per distinct day. A thousand cells spread over three days cost
        // three constructor calls, and equal days come back as the same object.
        if (known == made.end()) {
            const cal::Civil c = cal::civil_from_ordinal(day);
            known = made.emplace(day, date_type(c.year, c.month, c.day)).first;
        }
        cells[i] = known->second;
    }
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n)};
    py::array out(py::dtype("O"), shape);
    auto* target = static_cast<PyObject**>(out.mutable_data());
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* cell = PyList_GET_ITEM(cells.ptr(), static_cast<Py_ssize_t>(i));
        // PyList_GET_ITEM only borrows, so the array needs a reference of its own before the list
        // goes away. Py_XSETREF stores it and then releases whatever the new array held in the
        // slot, null or None.
        Py_INCREF(cell);
        Py_XSETREF(target[i], cell);
    }
    return out;
}

}  // namespace

// The argument types decide what callers may pass. Day arrays are converted on the way in, so
// lists and other number types are accepted and floats lose their fraction before check_days sees
// them. The values of read_days and read_cells must already be a numpy array, whose own dtype
// picks the route.
void register_date(py::module_ m) {
    m.doc() = "Kernels of the date functions.";
    m.def("read_days", &read_days, py::arg("values"), py::arg("date_type"),
          "Day numbers of a one-dimensional unicode or object array of plain date texts (and values of "
          "exactly date_type), or None when any cell is something else.");
    m.def("read_cells", &read_cells, py::arg("values"), py::arg("date_type"),
          "(days, seconds, declined) of a one-dimensional unicode or object array: day numbers, seconds of the day "
          "(-1 for a plain date), and the ascending positions of the cells not read, whose days repeat the first day "
          "read; None for another array or when no cell is read.");
    m.def("years", &years, py::arg("days"), py::arg("neighbours") = false,
          "Distinct years of the days, ascending; with neighbours also the years around them.");
    m.def("shift", &shift_days, py::arg("days"), py::arg("periods"), py::arg("code"), py::arg("holidays"),
          py::arg("covered_first"), py::arg("covered_last"),
          "Days moved by their periods, or None when a move leaves the calendar or the covered span.");
    m.def("diff", &diff, py::arg("a"), py::arg("b"), py::arg("code"), py::arg("holidays"),
          "Signed counts of whole periods from a to b.");
    m.def("is_business_day", &is_business_day, py::arg("days"), py::arg("holidays"));
    m.def("bounds", &bounds, py::arg("days"), py::arg("period"), py::arg("latest"), py::arg("bizdays"),
          py::arg("with_calendar"), py::arg("holidays"),
          "Earliest or latest qualifying day of each day's period; 0 where none qualifies.");
    m.def("parts", &parts, py::arg("days"), py::arg("part"),
          "One part of each day: year, quarter, month, day, weekday, day of the year, week of the year, "
          "week of the month (codes 0 to 7).");
    m.def("make_dates", &make_dates, py::arg("days"), py::arg("date_type"),
          "A new object array of date_type values (None for 0).");
}

}  // namespace zentrim::functions_kernels
