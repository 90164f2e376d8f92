// The refusal of a list or tuple of texts that one long text would widen,
// as a fixed-width text array, past 64 times its characters and past the
// size limit with its allowance (settings::widened_past_held): an input list
// at the border, a list written in a formula when the program or the walk
// builds it.

#include <algorithm>
#include <climits>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native::borders {

namespace {

// Whether numpy writes `item` into a text array beside texts, as a short
// text of its own (a number or a bool, a host or a numpy one); anything
// else (none, a date, numpy's datetime64) makes an object array, whose
// cells are not widened.
bool written_beside_texts(PyObject* item) {
    return PyLong_Check(item) || PyFloat_Check(item) || PyArray_IsScalar(item, Number) || PyArray_IsScalar(item, Bool);
}

}  // namespace

namespace {

// The cells of the list or tuple `sequence`, the length of its longest text
// and the characters of its texts; false when it holds a value that numpy
// would not write beside texts (then no text array is made of it).
bool measure_texts(PyObject* sequence, Py_ssize_t& cells, unsigned long long& longest, unsigned long long& given) {
    cells = PySequence_Fast_GET_SIZE(sequence);
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    longest = 0;
    given = 0;
    for (Py_ssize_t i = 0; i < cells; ++i) {
        PyObject* item = items[i];
        // numpy's bytes are as wide as texts, a character a byte.
        if (PyUnicode_Check(item) || PyBytes_Check(item)) {
            const auto length = static_cast<unsigned long long>(PyUnicode_Check(item) ? PyUnicode_GET_LENGTH(item)
                                                                                      : PyBytes_GET_SIZE(item));
            longest = std::max(longest, length);
            given += length;
        } else if (!written_beside_texts(item)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void check_text_widening(py::handle value, py::handle key) {
    PyObject* sequence = value.ptr();
    if (!PyList_Check(sequence) && !PyTuple_Check(sequence)) return;
    Py_ssize_t cells = 0;
    unsigned long long longest = 0;
    unsigned long long given = 0;
    unsigned long long size = 0;
    auto widens = [&] {
        if (!measure_texts(sequence, cells, longest, given)) return false;
        if (__builtin_mul_overflow(static_cast<unsigned long long>(cells), longest, &size)) size = ULLONG_MAX;
        return settings::widened_past_held(size, given);
    };
    if (!widens()) return;
    // Before the evaluator is bound there are no settings to read.
    State* bound = bound_state.find();
    if (bound == nullptr) return;
    State& S = *bound;
    const long long cap = settings::read_integer_setting(S.settings.ptr(), S.n_limit.ptr(), settings::kSizeLimit);
    // The setting's own Python code may have changed the list: measured again.
    if (cap == settings::kUnbounded || !widens() || size <= static_cast<unsigned long long>(cap)) return;
    // The allowance: the data the running evaluation was given (a list
    // written in a formula), or outside one the list's own texts (an input).
    const long long data = given_data_size();
    const unsigned long long allowed = settings::allowed_size(static_cast<unsigned long long>(cap),
                                                              data < 0 ? given : static_cast<unsigned long long>(data));
    if (size <= allowed) return;
    // A conversion called on its own, or a list written in a formula, knows no input name (None).
    S.refuse_widened(cells, longest, given, cap, key);
    raise_error(PyExc_SystemError, "the widening refusal returned");
}

}  // namespace zentrim::expression_native::borders
