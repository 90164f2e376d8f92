// Helpers shared by the border checks and the choice of inputs.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>

#include "common/capi_checked.hpp"
#include "expression_native/program/unpacking.hpp"

namespace zentrim::expression_native::borders {

namespace py = pybind11;

constexpr const char* kVectorRefusal = "Invalid type for vectorial argument {}, {}, {}";
constexpr const char* kScalarRefusal = "Invalid type for scalar argument {}, {}, {}";

// Raises the validator's ValueError for `value` under `key`; an input refused
// as one of numpy's dates or durations (`numpy_date`) carries the note that
// names date texts, an input that is a pandas table the note that names
// `to_numpy`, one of pandas' own arrays the note that names
// `to_numpy(dtype=object, na_value=None)` (date and duration arrays the note
// of date texts), an input that is pandas' missing value, or a vector whose
// refused `cell` is, the note that names a column's missing cells as none,
// and a date, date-and-time or duration object, or a vector refused for one,
// the note of date texts, each in the words bound by `bind_refusal_notes`.
[[noreturn]] void refuse(const char* pattern, py::handle value, py::handle key, bool numpy_date = false,
                         py::handle cell = py::handle());
// The notes of `refuse`, from the validator's binding: a dict of str by role
// (`numpy_dates`, `pandas`, `pandas_array`, `missing`, and `missing_texts`, the template of
// `warn_missing_texts`), the words of `_notes.py`.
void bind_refusal_notes(py::handle notes);

// Whether `cell` is one of numpy's floats other than float64 holding a
// not-a-number.
bool is_numpy_nan(PyObject* cell);

// The cells of an input's vector read as a column of texts: texts, none and
// NaN cells only, the NaN cells counted (pandas writes a missing text as
// NaN, which the text functions read as the text "nan"). Any other cell
// ends the reading. Read by the input check's own walk over the cells, so
// that no second walk touches every cell again.
class TextColumn {
public:
    void read(PyObject* cell) {
        if (others_ || cell == Py_None) return;
        if (PyUnicode_Check(cell)) {
            texts_ = true;
        } else if (PyFloat_Check(cell) ? std::isnan(PyFloat_AS_DOUBLE(cell)) : is_numpy_nan(cell)) {
            ++nans_;
        } else {
            others_ = true;
        }
    }
    // The NaN cells of a column of texts; 0 for any other column.
    Py_ssize_t missing_texts() const { return texts_ && !others_ ? nans_ : 0; }

private:
    Py_ssize_t nans_ = 0;
    bool texts_ = false;
    bool others_ = false;
};

// Warns (a UserWarning, in the words bound for the refusals) that the input
// `key` is a column of texts holding `count` NaN cells.
void warn_missing_texts(py::handle key, Py_ssize_t count);

// Whether `value` is one of numpy's dates or durations (`datetime64`,
// `timedelta64`): numpy scalars that no formula function reads, each of
// which would become none without a word, so that an input refuses them.
bool is_numpy_date(PyObject* value);
// Whether `value` is one of numpy's own arrays, of no derived type.
bool is_exact_ndarray(py::handle value);
// numpy's scalar base type (`numpy.generic`), as the validator bound it.
py::handle numpy_generic();
// numpy's own array constructor applied to `value`: always a new array.
py::object new_array(py::handle value);

// The types whose instances report their real type as `__class__`:
// Python's plain types and numpy's own arrays and scalars. The border checks
// hand it to `python::is_instance`, whose fast path it widens.
bool reports_own_class(PyTypeObject* type);

// Calls `visit(key, value)` for every entry of a mapping, as iterating `items()` would.
template <typename Visit>
void for_each_entry(py::handle mapping, Visit visit) {
    if (PyDict_CheckExact(mapping.ptr())) {
        const Py_ssize_t size = PyDict_GET_SIZE(mapping.ptr());
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(mapping.ptr(), &position, &key, &value)) {
            // Held while `visit` may run Python code that changes the dict.
            py::object held_key = python::borrow(key);
            py::object held_value = python::borrow(value);
            visit(held_key, held_value);
            if (PyDict_GET_SIZE(mapping.ptr()) != size) {
                raise_error(PyExc_RuntimeError, "dictionary changed size during iteration");
            }
        }
        return;
    }
    const py::handle items = python::interned<"items">();
    for (py::handle entry : mapping.attr(items)()) {
        // Unpacked as `for key, value in mapping.items()` would.
        pybind11::object pair[2];
        unpacking::unpack_exactly(entry.ptr(), pair, 2);
        visit(pair[0], pair[1]);
    }
}

}  // namespace zentrim::expression_native::borders
