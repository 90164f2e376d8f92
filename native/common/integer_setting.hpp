// The one reader of the engine's integer settings (the thread count of the
// array mode, the size limit), so that every place that reads one takes and
// refuses the same values: Python's and numpy's integers, through
// __index__; None where it lifts the setting; anything else (a bool, a
// float, a text) or an integer below the least the setting allows raises
// ValueError naming the setting.
#pragma once

#include <pybind11/pybind11.h>

#include <climits>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"

namespace zentrim::settings {

struct IntegerRule {
    long long least;     // the smallest value taken
    bool none_lifts;     // whether None is taken, as no bound at all
    const char* wanted;  // what the refusal asks for
};

// A count of threads: one or more.
inline constexpr IntegerRule kThreadCount{1, false, "a positive integer"};
// The size limit: none or more characters or cells, or None for no limit.
inline constexpr IntegerRule kSizeLimit{0, true, "a non-negative integer or None"};

// What a lifted setting reads as. An integer past the 64-bit range reads the
// same: no size or thread count reaches it.
inline constexpr long long kUnbounded = LLONG_MAX;

// A size past the limit is still allowed up to this many times the data the
// call was given (an evaluation's variables, or a function's arguments when
// it is called outside any evaluation): the caller's own data, and what a
// formula makes of it in proportion, is never refused for its size, while a
// size the formula chooses stays bounded by the limit. The one definition:
// the expression extension hands it to Python as `GIVEN_TIMES`
// (functions/_size_limit.py reads it there).
inline constexpr unsigned long long kGivenTimes = 8;

// The records an evaluation may log while the limit is set (warnings,
// deprecation notices, each counted whether or not logging writes it):
// kLoggedFloor, and kLoggedPerCell for each cell of the data it was given
// (expression_native/program/logged_records.hpp holds the bound). A record
// names one cell of a caller's, so the caller's own column, through several
// functions, is always written in full; the records a formula multiplies out
// of a few cells are a size it chose, refused in the limit's words before
// they flood the log. Their own numbers, apart from kGivenTimes: the log's
// allowance and the size limit's change apart. The one definition: the
// expression extension hands them to Python as `LOGGED_FLOOR` and
// `LOGGED_PER_CELL` (functions/_logged_records.py reads them there).
inline constexpr unsigned long long kLoggedFloor = 10000;
inline constexpr unsigned long long kLoggedPerCell = 8;

// The largest size that the limit `cap` lets through for a call given
// `given` characters or cells.
inline unsigned long long allowed_size(unsigned long long cap, unsigned long long given) {
    unsigned long long extra = 0;
    unsigned long long bound = 0;
    if (__builtin_mul_overflow(given, kGivenTimes, &extra) || __builtin_add_overflow(cap, extra, &bound)) {
        return ULLONG_MAX;
    }
    return bound;
}

// A text array is made fixed-width, every cell as wide as its longest text,
// only while that holds little more than its texts: at most
// kFixedWidthTimes the characters they hold, kFixedWidthFloor more, so that
// a small array always is. Past that a text result is an object array of
// host texts, and no fixed-width copy of a caller's texts is made. The one
// definition: the expression extension hands them to Python as
// `FIXED_WIDTH_TIMES` and `FIXED_WIDTH_FLOOR` (functions/_width_rule.py
// reads them there).
inline constexpr unsigned long long kFixedWidthTimes = 4;
inline constexpr unsigned long long kFixedWidthFloor = 1024;

// Whether `cells` texts holding `held` characters may be one array `width` wide.
inline bool fits_fixed_width(unsigned long long cells, unsigned long long width, unsigned long long held) {
    unsigned long long size = 0;
    unsigned long long bound = 0;
    if (__builtin_mul_overflow(cells, width, &size)) return false;
    if (__builtin_mul_overflow(held, kFixedWidthTimes, &bound) ||
        __builtin_add_overflow(bound, kFixedWidthFloor, &bound)) {
        return true;
    }
    return size <= bound;
}

// A text gathered among texts too uneven for one fixed-width array, read as
// a cell of that array would read: without its trailing NULs. A new
// reference; null with the host's error set where the copy fails.
inline PyObject* as_fixed_width_reads(PyObject* text) {
    if (!PyUnicode_Check(text)) return Py_NewRef(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    Py_ssize_t end = length;
    while (end > 0 && PyUnicode_READ_CHAR(text, end - 1) == 0) --end;
    if (end == length) return Py_NewRef(text);
    return PyUnicode_Substring(text, 0, end);
}

// The bytes a host text holds, about as sys.getsizeof counts them: what a
// pass that makes it counts against the evaluation's bound.
inline unsigned long long host_text_bytes(PyObject* text) {
    constexpr unsigned long long kHeader = 64;
    return kHeader + (static_cast<unsigned long long>(PyUnicode_GET_LENGTH(text)) + 1) * PyUnicode_KIND(text);
}

[[noreturn]] inline void refuse_setting(PyObject* name, PyObject* value, const IntegerRule& rule) {
    raise_format(PyExc_ValueError, "settings.%U must be %s, not %R", name, rule.wanted, value);
}

// `settings.<name>` under `rule`, read now (the settings may change between
// any two calls).
inline long long read_integer_setting(PyObject* settings, PyObject* name, const IntegerRule& rule) {
    pybind11::object value = steal_or_throw(PyObject_GetAttr(settings, name));
    PyObject* v = value.ptr();
    if (v == Py_None && rule.none_lifts) return kUnbounded;
    // bool is an int to Python, but True as a count or a limit is a slip;
    // numpy's bool still has an __index__ before numpy 2.2, refused alike.
    if (PyBool_Check(v) || PyArray_IsScalar(v, Bool) || !PyIndex_Check(v)) refuse_setting(name, v, rule);
    PyObject* read = PyNumber_Index(v);
    if (read == nullptr) {
        // An array's __index__ takes only integer arrays of one cell.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw pybind11::error_already_set();
        PyErr_Clear();
        refuse_setting(name, v, rule);
    }
    pybind11::object index = steal_or_throw(read);
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (n == -1) throw_if_error();
    if (overflow > 0) return kUnbounded;
    if (overflow < 0 || n < rule.least) refuse_setting(name, v, rule);
    return n;
}

}  // namespace zentrim::settings
