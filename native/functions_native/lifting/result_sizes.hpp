// The sizes the lifting weighs its results by: each cell's function bounds
// its own result, but the array made of all of them, and the text array an
// object array becomes, are weighed here against the repetition limit before
// they are built.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>

namespace zentrim::functions_native {

using Size = unsigned long long;
inline constexpr Size kNoBound = std::numeric_limits<Size>::max();

// What a cell that is no text is taken to hold when results are weighed
// against what a call was given: a number or a date is written in at most
// this many characters (a float's shortest text takes 24, a date and time
// 17, a grouped amount a few more), so writing values as texts is never
// taken for growth that the formula chose.
inline constexpr Size kValueText = 32;

// Hands over limit() (the limit at this moment, or None), refuse(size,
// cap) (raises the limit's MemoryError) and allowed(cap, given) (the largest
// size the limit lets through, with the allowance for the data the running
// evaluation was given, or `given` outside one), given(value) (whether a value is data the evaluation was given) and
// hold(bytes) (host texts made, counted against the evaluation's bound).
void bind_size_limit(pybind11::object limit, pybind11::object refuse, pybind11::object allowed, pybind11::object given,
                     pybind11::object hold);

// `settings.<name>` read as the size limit: an int, or None when it is lifted.
pybind11::object size_limit_setting(const pybind11::object& settings, const pybind11::str& name);
// The size limit at this moment; kNoBound when it is lifted.
Size read_size_limit();
// The largest size `cap` lets through with the allowance for the data given
// (`given`, the call's arguments, counts only outside an evaluation); read
// only for a size past `cap`.
Size allowed_size(Size cap, Size given);
// Raises the limit's MemoryError for a result of `size` past `cap`.
[[noreturn]] void refuse_size(Size size, Size cap);
// Counts `bytes` of host texts just made against the running evaluation's
// bound (`hold` of the limits module), which refuses past it.
void hold_bytes(Size bytes);
// The bytes of the exact host texts among the cells of an object array, as
// settings::host_text_bytes weighs them; nothing for any other value.
Size object_text_bytes(PyObject* cells);

Size saturating_add(Size a, Size b);
Size saturating_mul(Size a, Size b);
// Characters or cells that one value holds, as the size limit measures them:
// a text's length, an array's cells times their width, one for anything else.
Size held_size(PyObject* value);
// Characters or cells that one given value is taken to hold: as held_size
// measures it, but a number, a date or an array of them by kValueText a cell.
Size given_size(PyObject* value);

// What one call of a Python function for a cell is weighed as against the
// size limit, in the limit's units: a call costs microseconds where a native
// cell costs nanoseconds, so that a formula's own column of the limit's
// cells would run for a minute; weighed so, it is held to about a million
// calls. No more than the allowance for each unit of data given, so that a
// column made from the caller's data cell for cell always passes.
inline constexpr Size kCallCells = 8;
// What calls and the texts they read may weigh at any limit: the weighing is
// of time, and a hundred thousand calls take a fraction of a second however
// low the limit is set for sizes.
inline constexpr Size kCallFloor = 1'000'000;

// Refuses, in the limit's words, the calls of a function for `cells` cells
// of `walked` with the further arguments `args` and `kwargs`, past the limit
// and its allowance. Each call weighs kCallCells where `per_call` (a Python
// call for each cell), nothing for it where `walked` is data given; and each
// text among the further arguments, a format, a pattern or a template read
// again for every cell, weighs its characters past kValueText for each cell,
// nothing where it and `walked` are data given.
void weigh_calls(const pybind11::object& walked, Size cells, const pybind11::tuple& args, const pybind11::dict& kwargs,
                 bool per_call);

// A one-dimensional object array holding the items of `results` (a list), as
// the walk gathers texts too uneven for one fixed-width array.
pybind11::object object_cells(const pybind11::list& results);

// Whether the text array that astype("str") makes of the object array `cells`
// may be made (settings::fits_fixed_width).
bool fits_object_texts(const pybind11::object& cells);

// The running size of the results an element-wise walk gathers: past the
// size limit and past what the call was given (the array walked, counted
// whole and cell by cell, and the other arguments), the walk stops, and the
// array is never built. Only the counting runs on every cell; the limit is
// read once, the first time the results outgrow what was given.
class GatheredSize {
public:
    GatheredSize(const pybind11::object& walked, const pybind11::tuple& args, const pybind11::dict& kwargs);

    // Counts one more cell and its result, refusing as soon as the results
    // together pass the limit.
    void add(PyObject* element, PyObject* result);
    // add() for a walk that makes its results only once the walk is done: a
    // cell weighed `given` by given_size and `held` by held_size, and its
    // result, a text of `length` characters or else none.
    void add_text(Size given, Size held, Size length);
    void add_none(Size given, Size held);

    // numpy makes texts alone one text array, every cell as wide as the
    // widest; with anything else among them, an object array of the results.
    // Whether the results are texts alone is known only once all are in.
    // Texts too uneven for one fixed-width array (uneven()) are gathered as
    // host texts instead, and their widest cell is no size of theirs.
    void finish() {
        if (all_texts_ && !uneven()) check(saturating_mul(cells_, widest_));
    }

    // Whether the results are texts alone too uneven for one fixed-width
    // array (settings::fits_fixed_width): the walk then gathers them as host
    // texts in an object array, so that one long text among many short ones
    // never costs the longest times the cells, nor is refused for that.
    bool uneven() const;

private:
    void check(Size size);
    // Counts a cell walked, as given and as held.
    void read_cell(Size given, Size held);
    // Counts a cell whose result is no text, weighed `size`.
    void count_cell(Size given, Size held, Size size);
    // held_size of a result that is no text. A function gives results of one
    // type, most often neither bytes nor an array: that verdict is kept for
    // the type, sparing the subclass test of an array on every cell.
    Size other_size(PyObject* result);

    // Whether the array walked is data given (an input of the evaluation, or
    // any argument outside one), asked once, past the limit: only then do
    // its numbers count kValueText characters each.
    bool walked_given();

    pybind11::object walked_;
    Size held_ = 0;   // the array walked, as held_size measures it
    Size whole_ = 0;  // the array walked, counted whole as given
    bool objects_ = false;
    Size others_ = 0;     // the other arguments
    Size read_held_ = 0;  // the cells walked so far, as held_size measures them
    Size read_ = 0;       // the cells walked so far, counted one by one as given
    int given_ = -1;      // walked_given's verdict, once asked
    Size made_ = 0;       // the results so far, counted one by one
    Size cells_ = 0;
    Size widest_ = 0;
    bool all_texts_ = true;
    bool cap_read_ = false;
    bool allowance_read_ = false;
    Size cap_ = 0;             // the bare limit, as a refusal names it
    Size bound_ = 0;           // until read, no result past what was given passes
    pybind11::object single_;  // keeps single_type_ alive
    PyTypeObject* single_type_ = nullptr;
};

}  // namespace zentrim::functions_native
