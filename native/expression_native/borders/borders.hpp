// Checks and conversions of values at the engine's two borders: inputs on
// the way in, results on the way out, and the choice of the inputs that a
// formula names.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace zentrim::expression_native::borders {

namespace py = pybind11;

// The types the conversions tell apart and the notes of the input checks'
// refusals (`bind_refusal_notes`), handed over once by the validator module
// when it is imported.
void bind_value_kinds(py::handle ndarray, py::handle generic, py::handle np_array, py::handle decimal, py::handle date,
                      py::handle date_time, py::handle time_of_day, py::handle time_format, py::handle notes);

// The validator's module globals and the names of the functions that the
// native shortcuts stand in for, as defined at import.
void bind_validator_functions(py::handle globals, py::handle names);
// Whether those functions are all still the ones defined: a replaced one (a
// patch, a spy) must then be reached through Python.
bool validator_functions_intact();

// Raises the validator's ValueError when `value` is refused. An input (a
// `key` other than None) whose cells are texts, none and NaN only, some of
// them NaN, passes with a UserWarning naming it (`warn_missing_texts`).
void validate_value(py::handle value, py::handle scalar_types, py::handle vectorial_types, py::handle key);
void validate_mapping(py::handle mapping, py::handle scalar_types, py::handle vectorial_types);

// The numbers of an object column read as its cells are copied: what the
// number reader of the lifting makes of the copy (none as numpy's
// not-a-number) while every cell of the copy still reads as those numbers.
struct NumbersRead {
    py::object numbers;  // float64, none as numpy's not-a-number
    explicit operator bool() const { return static_cast<bool>(numbers); }
};

// The numbers of an object column read as its cells are copied, while every
// cell is a host float or none.
class NumberCells {
public:
    // `first` is the column's first cell; nothing is read for a column that
    // opens with another kind of cell, or for a null `first`.
    NumberCells(PyObject* first, Py_ssize_t count);
    void add(Py_ssize_t i, PyObject* cell) {
        if (numbers_ == nullptr) return;
        if (i >= count_) {
            drop_reading();
        } else if (PyFloat_CheckExact(cell)) {
            numbers_[i] = PyFloat_AS_DOUBLE(cell);
        } else if (cell == Py_None) {
            numbers_[i] = std::numeric_limits<double>::quiet_NaN();
        } else {
            drop_reading();
        }
    }
    // The reading of the whole column of `cells` cells, or an empty one.
    NumbersRead take(Py_ssize_t cells) {
        if (numbers_ == nullptr || cells != count_) return {};
        numbers_ = nullptr;
        return std::move(read_);
    }

private:
    void drop_reading();
    NumbersRead read_;
    double* numbers_ = nullptr;
    Py_ssize_t count_ = 0;
};

// Notes, until forget_number_readings, that the input check's copy `copy`
// of an object column, list or tuple reads as `read`.
void note_number_reading(PyObject* copy, NumbersRead read);
void forget_number_readings();
// The numbers noted for `value`, taken once, while every cell of the copy
// still reads as its number (a host float of the same bits, or none where
// the reading holds numpy's not-a-number); None otherwise.
py::object take_number_reading(py::handle value);

// Whether the engine may read the caller's object column `value` where it
// lies, once the formula's calls are known to read an object column only and
// answer a new value: a plain, writeable one-dimensional object array in one
// block, large enough for its copy to matter.
bool lendable_objects(PyObject* value);
bool any_lendable_objects(const py::dict& inputs);

// The copies of object columns made by the walk that checks their cells, so
// that a column's cells are walked once rather than checked, then copied,
// then measured. A copy stands for numpy's own array of the input
// (`new_array`) only while no Python code can have run since it was made:
// the first cell, value or warning that may run some drops every copy, and
// the inputs are then converted as usual.
class ObjectCopies {
public:
    explicit ObjectCopies(bool open) : open_(open) {}
    bool open() const { return open_; }
    // Lets a large object column (lendable_objects) stand as its own copy:
    // its cells checked, measured and read as numbers, but not copied.
    void lend_columns() { lend_ = true; }
    bool lends(PyObject* column) const { return lend_ && lendable_objects(column); }
    // Drops every copy and makes no more.
    void python_may_run() {
        open_ = false;
        made_.clear();
    }
    // Marks the input `input` as one to read as numbers while it is copied.
    void read_numbers_of(PyObject* input) { numbered_.push_back(input); }
    bool reads_numbers_of(PyObject* input) const {
        for (PyObject* numbered : numbered_) {
            if (numbered == input) return true;
        }
        return false;
    }
    // `numbers`, when not empty, is the copy's reading as numbers.
    void keep(PyObject* input, py::object copy, NumbersRead numbers) {
        made_.push_back({input, std::move(copy), std::move(numbers)});
    }
    // The copy made of `input`, its numbers noted, or an empty object.
    py::object take(PyObject* input) {
        for (Made& made : made_) {
            if (made.input != input) continue;
            if (made.numbers) note_number_reading(made.copy.ptr(), std::move(made.numbers));
            return std::move(made.copy);
        }
        return py::object();
    }

private:
    struct Made {
        PyObject* input;  // held by the caller's mapping
        py::object copy;
        NumbersRead numbers;
    };
    bool open_;
    bool lend_ = false;
    std::vector<Made> made_;
    std::vector<PyObject*> numbered_;  // held by the caller's mapping
};

// validate_value, copying an input that is a one-dimensional object array
// of numpy's own type as its cells are checked.
void validate_copying(py::handle value, py::handle scalar_types, py::handle vectorial_types, py::handle key,
                      ObjectCopies& copies);

py::object sanitize(py::handle value);
// The engine's value of the input `key`: a list, tuple or array becomes a new
// array, an object array of host texts where uneven_text_list makes one.
py::object to_internal(py::handle value, py::handle vectorial_types, py::handle key);
// The object array of host texts of a list or tuple of texts (and numbers,
// written as their texts) too uneven for one fixed-width text array
// (settings::fits_fixed_width); an empty object for any other value.
py::object uneven_text_list(py::handle value);
// The same, none for any other value: the walk's and the Python route's binding.
py::object uneven_text_list_or_none(py::handle value);
// The fixed-width text array of `count` host texts, every cell `longest`
// (at least one) characters wide, as numpy's constructor makes it.
py::object text_array(PyObject* const* texts, std::size_t count, unsigned long long longest);
// numpy's array of a list or tuple (of exactly those types) of plain host
// values (texts even enough for one text array, floats, ints within 64
// bits, bools, and none among any of them), made directly; an empty object
// for any other value, which numpy's constructor is left to make. With
// `numbers`, the object array of a list of host floats and none gets there
// its reading as numbers, made in the same walk.
py::object plain_list_array(py::handle value, NumbersRead* numbers = nullptr);
// The plain list that the result check makes of plain_list_array's array of
// `value` (the answer of a formula that is that input alone), made without
// the array; an empty object where plain_list_array would decline.
py::object plain_list_answer(py::handle value);
// The engine's array of a caller's vector: plain_list_array, else
// uneven_text_list, else numpy's constructor (a new array, a copy of a
// caller's array).
// `numbers` as plain_list_array's.
py::object internal_array(py::handle value, NumbersRead* numbers = nullptr);
py::object to_external(py::handle value, py::handle vectorial_types);

py::dict check_inputs(py::handle mapping, py::handle scalar_types, py::handle vectorial_types);
py::object check_result(py::handle value, py::handle scalar_types, py::handle vectorial_types);
// check_result of a value handed over whole: an object array no one else
// holds gives its cells up to the result list rather than lend them.
py::object check_own_result(py::object value, py::handle scalar_types, py::handle vectorial_types);

// Names of the listed nodes whose kind is in `data_types`; quotes are cut
// from the names of nodes whose kind is in `quote_types`.
py::frozenset input_names(py::handle nodes, py::handle data_types, py::handle quote_types);
// The entries of the mapping `args` whose text keys are among those names,
// in the dict's order.
py::dict select_inputs(py::handle nodes, py::handle data_types, py::handle quote_types, py::handle args);

// The names of the inputs of the formula whose cached parse tree is `root`:
// its nodes are listed by `list_nodes(expression)` the first time, and the
// names read from them are remembered for the next solve of the same tree.
struct FormulaNames {
    py::object names;          // a frozenset
    bool plain_texts = false;  // every name is a plain text
    // The functions called, as calls_alone lists them; empty for any
    // other formula.
    py::object calls;
    bool bare = false;  // the formula is one input's name alone
};
FormulaNames formula_names(py::handle root, py::handle expression, py::handle list_nodes, py::handle data_types,
                           py::handle quote_types);
// Starts the names remembered by `formula_names` afresh (the base route is
// bound anew).
void forget_formula_names();
// The functions a formula calls, a tuple of pairs (the name, and the text
// literal handed second or none), when the formula (its nodes listed root
// first) is one call whose arguments are inputs, literals and such calls
// alone; empty for any other formula.
py::object calls_alone(py::handle nodes);
// Whether any input's value qualifies.
bool any_of(const py::dict& inputs, bool (*qualifies)(PyObject*));
// Whether the engine may read the caller's array `value` where it lies, once
// the formula's calls are known to read their arguments only.
bool lendable(PyObject* value);
bool any_lendable(const py::dict& inputs);
// Whether an input is a list or tuple that opens with a text, large enough
// for numpy's text array of it to be worth sparing.
bool any_text_list(const py::dict& inputs);
// The object array of the caller's own texts of such a list or tuple of
// texts alone, none ending in NUL, its measure noted (note_held_data) as the
// array the list would otherwise become holds; an empty object for any other
// value.
// Handed over only where `texts_alike()` answers that no call of the
// formula tells it from numpy's array.
py::object caller_text_objects(py::handle value);

// The entries of `args` whose text keys are among the names, checked and
// converted as the validator's input check does; a large plain text array
// is left uncopied where `reads_only()` (asked only then) answers that
// nothing the formula calls writes an argument or answers one, or a view of
// one.
// For a formula that is one input alone, `answer` (when given) is set
// instead to its answer where plain_list_answer makes it, the input then
// left unconverted. A list of texts becomes caller_text_objects's array where
// `texts_alike()` (asked only for such a list) answers so.
// A large object column (lendable_objects) is left uncopied, its cells
// checked, measured and read as numbers all the same, where
// `reads_objects()` (asked only then) answers that every call reads such a
// column only and answers a new value.
// `number_inputs(chosen)`, asked before any cell is checked and only where
// an input may be read as numbers, names the inputs to read as numbers as
// they are copied (number_read_inputs), or is empty.
py::dict chosen_inputs(py::handle args, const FormulaNames& names, py::handle scalar_types, py::handle vectorial_types,
                       const std::function<bool()>& reads_only, py::object* answer,
                       const std::function<bool()>& texts_alike,
                       const std::function<py::object(const py::dict&)>& number_inputs,
                       const std::function<bool()>& reads_objects);

// The bound function that tells the inputs of a parsed formula whose first
// reader reads them as numbers (handed over once at import).
void bind_number_readers(py::handle number_read_inputs);
// The names (a frozenset) of the chosen `inputs` of the formula `root` that
// the input check reads as numbers as it copies them; empty where none may
// be read so or the evaluation's functions are not the engine's own.
py::object number_read_inputs(const py::dict& inputs, py::handle root, const FormulaNames& names, py::handle data_types,
                              py::handle quote_types);
// When `args` is a dict of plain texts whose chosen entries are all plain
// scalars of `scalar_types` (the chosen inputs are then the caller's own
// values, with no check to fail and nothing to convert): sets `value` to the
// evaluation of `expression` over them, as the interpreter's
// `evaluate_expression` gives it, without building their mapping, and
// answers true. Otherwise answers false, having run nothing.
bool solve_plain_inputs(py::handle expression, py::handle args, const FormulaNames& names, py::handle scalar_types,
                        py::handle vectorial_types, py::object& value);

// The base engine's class, the globals of its module and of the validator,
// the value `solve_on_base_route` gives when the route has been changed, and
// the names (by role) of the attributes that the route reads.
void bind_engine(py::handle engine_class, py::handle base_globals, py::handle validator_globals, py::handle general,
                 py::handle names);
// Every step of `solve` by an engine on the base route, in one pass: parse,
// input kinds, inputs chosen, checked and converted, evaluation, result
// checked and converted. Any other engine gets the `general` value back.
py::object solve_on_base_route(py::handle engine, py::handle expression, py::handle args);

}  // namespace zentrim::expression_native::borders
