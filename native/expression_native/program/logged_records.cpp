// The count of the records logged against the running evaluation (and the
// evaluations it is nested in), or against `apply` called on its own outside
// any evaluation; the record past a bound is refused in the limit's words by
// the refusal the evaluator was bound with.

#include "expression_native/program/logged_records.hpp"

#include <pybind11/pybind11.h>

#include <climits>

#include "common/capi_checked.hpp"
#include "common/fastcall.hpp"
#include "common/integer_setting.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

using pybind11::object;

unsigned long long logged_bound(unsigned long long cells) {
    unsigned long long extra = 0;
    unsigned long long bound = 0;
    if (__builtin_mul_overflow(cells, settings::kLoggedPerCell, &extra) ||
        __builtin_add_overflow(extra, settings::kLoggedFloor, &bound)) {
        return ULLONG_MAX;
    }
    return bound;
}

namespace {

unsigned long long saturating_add(unsigned long long a, unsigned long long b) {
    unsigned long long sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? ULLONG_MAX : sum;
}

// The records of `apply` called on its own on this thread, counted against
// the cells of its arguments (it calls a function once for each cell with
// the same further arguments, so its records may multiply those cells by
// the further ones'). Plain numbers: a thread's end frees nothing of Python.
struct CallRecords {
    bool open = false;
    unsigned long long logged = 0;
    unsigned long long cells = 0;
};
thread_local CallRecords t_call;

// The size limit, read once by the first count past the floor.
class LimitRead {
public:
    long long get() {
        if (cap_ < 0) {
            State& S = state();
            cap_ = settings::read_integer_setting(S.settings.ptr(), S.n_limit.ptr(), settings::kSizeLimit);
        }
        return cap_;
    }

private:
    long long cap_ = -1;
};

// Refuses the `records`-th record when it passes the bound for `cells`
// cells given while the limit is set.
void weigh(unsigned long long records, unsigned long long cells, LimitRead& limit) {
    if (records <= settings::kLoggedFloor) return;
    const long long cap = limit.get();
    if (cap == settings::kUnbounded) return;
    const unsigned long long bound = logged_bound(cells);
    if (records <= bound) return;
    State& S = state();
    S.refuse_logged(records, bound, static_cast<unsigned long long>(cap));
    raise_error(PyExc_SystemError, "the logged records' refusal returned");
}

// Counts one record about to be logged; None, or the bound's MemoryError.
object count_logged_record() {
    GivenData* current = current_given_data();
    LimitRead limit;
    if (current == nullptr) {
        if (!t_call.open) return python::borrow(Py_None);
        t_call.logged = saturating_add(t_call.logged, 1);
        weigh(t_call.logged, t_call.cells, limit);
        return python::borrow(Py_None);
    }
    // The record counts in every evaluation it runs in, also when one of
    // them refuses it, so that take_back_logged_records takes back exactly
    // what was counted.
    for (GivenData* at = current; at != nullptr; at = at->outer()) at->logged = saturating_add(at->logged, 1);
    for (GivenData* at = current; at != nullptr; at = at->outer()) {
        if (at->logged > settings::kLoggedFloor) weigh(at->logged, at->cells(), limit);
    }
    return python::borrow(Py_None);
}

unsigned long long count_argument(PyObject* value, const char* refusal) {
    if (!PyLong_Check(value)) raise_error(PyExc_TypeError, refusal);
    const unsigned long long count = PyLong_AsUnsignedLongLong(value);
    if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw pybind11::error_already_set();
    return count;
}

// Takes back `records` records counted by count_logged_record that were
// never written after all (and are made again); None.
object take_back_logged_records(PyObject* records) {
    const unsigned long long count = count_argument(records, "take_back_logged_records takes a number of records");
    GivenData* current = current_given_data();
    if (current == nullptr) {
        if (t_call.open) t_call.logged = t_call.logged > count ? t_call.logged - count : 0;
        return python::borrow(Py_None);
    }
    for (GivenData* at = current; at != nullptr; at = at->outer())
        at->logged = at->logged > count ? at->logged - count : 0;
    return python::borrow(Py_None);
}

// Opens the count of `apply` called on its own over arguments of `cells`
// cells: True, or False where an evaluation or an open count already
// counts its records.
object open_call_records(PyObject* cells) {
    const unsigned long long count = count_argument(cells, "open_call_records takes a number of cells");
    if (t_call.open || current_given_data() != nullptr) return python::borrow(Py_False);
    t_call = {true, 0, count};
    return python::borrow(Py_True);
}

// Closes the count open_call_records opened; None.
object close_call_records() {
    t_call = {};
    return python::borrow(Py_None);
}

// The records allowed for `cells` cells given, the limit set.
object logged_records_bound(PyObject* cells) {
    const unsigned long long count = count_argument(cells, "logged_bound takes a number of cells");
    return steal_or_throw(PyLong_FromUnsignedLongLong(logged_bound(count)));
}

PyMethodDef kMethods[] = {
    fastcall::entry<"count_logged_record", &count_logged_record>(
        "count_logged_record(): counts one record about to be logged against the running evaluation (or apply "
        "called on its own); raises the bound's MemoryError for the record past it."),
    fastcall::entry<"take_back_logged_records", &take_back_logged_records>(
        "take_back_logged_records(records): takes back records counted by count_logged_record, never written "
        "after all."),
    fastcall::entry<"open_call_records", &open_call_records>(
        "open_call_records(cells): opens the count of apply called on its own outside any evaluation; whether "
        "it opened one."),
    fastcall::entry<"close_call_records", &close_call_records>(
        "close_call_records(): closes the count open_call_records opened."),
    fastcall::entry<"logged_bound", &logged_records_bound>(
        "logged_bound(cells): the records allowed for cells cells given, the limit set."),
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void register_logged_records(pybind11::module_& m) {
    fastcall::add_functions(m, kMethods);
    // The numbers the bounds share with Python, defined once in
    // common/integer_setting.hpp.
    m.attr("GIVEN_TIMES") = pybind11::int_(settings::kGivenTimes);
    m.attr("FIXED_WIDTH_TIMES") = pybind11::int_(settings::kFixedWidthTimes);
    m.attr("FIXED_WIDTH_FLOOR") = pybind11::int_(settings::kFixedWidthFloor);
    m.attr("LOGGED_FLOOR") = pybind11::int_(settings::kLoggedFloor);
    m.attr("LOGGED_PER_CELL") = pybind11::int_(settings::kLoggedPerCell);
}

}  // namespace zentrim::expression_native
