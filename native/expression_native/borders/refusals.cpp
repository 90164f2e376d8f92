// The border's refusals of inputs and results, the notes that name the
// formula idiom a refused input calls for, and the warning of an input whose
// missing texts are NaN cells, which the text functions read as "nan".

#include <pybind11/pybind11.h>
// After Python.h, which pybind11 includes first.
#include <datetime.h>

#include <cmath>
#include <utility>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/error_notes.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/border_tools.hpp"

namespace zentrim::expression_native::borders {

namespace {

// The notes a refused input carries, in the words of `_notes.py`.
struct RefusalNotes {
    py::object numpy_dates;    // numpy's dates, and the host's and pandas' date and duration objects
    py::object pandas;         // a Series or DataFrame
    py::object pandas_array;   // one of pandas' own arrays (a column's `.values` or `.array`)
    py::object missing;        // a pandas missing cell (pd.NA)
    py::object missing_texts;  // the warning's template, fields {name} and {count}
};

zentrim::Bound<RefusalNotes> bound_notes("the validator module has not bound the notes of its refusals");

// pandas, when it is loaded; null when it is not. A refusal imports nothing:
// a pandas object means pandas is loaded.
py::object loaded_pandas() {
    py::object pandas = python::steal(PyImport_GetModule(python::interned<"pandas">().ptr()));
    if (!pandas) throw_if_error();
    return pandas;
}

// Whether `value` is a pandas Series or DataFrame.
bool is_pandas_table(py::handle value) {
    py::object pandas = loaded_pandas();
    if (!pandas) return false;
    PyObject* const tables[] = {python::interned<"Series">().ptr(), python::interned<"DataFrame">().ptr()};
    for (PyObject* table : tables) {
        py::object type = python::attribute_or_none(pandas.ptr(), table);
        if (type && PyType_Check(type.ptr()) && python::is_instance(value, type, reports_own_class)) return true;
    }
    return false;
}

// Whether `cell` is pandas' missing value (`pd.NA`), read from pandas as
// `is_pandas_table` reads it.
bool is_pandas_missing(py::handle cell) {
    if (!cell) return false;
    py::object pandas = loaded_pandas();
    if (!pandas) return false;
    py::object missing = python::attribute_or_none(pandas.ptr(), python::interned<"NA">().ptr());
    return missing && missing.ptr() == cell.ptr();
}

// Whether `value` is one of pandas' own arrays (`ExtensionArray`: a string,
// masked number or boolean, date, categorical or arrow-backed column, and
// the wrapper of a numpy array a column's `.array` gives).
bool is_pandas_array(py::handle value) {
    py::object pandas = loaded_pandas();
    if (!pandas) return false;
    py::object owner = pandas;
    for (const char* name : {"api", "extensions", "ExtensionArray"}) {
        owner = python::attribute_or_none(owner.ptr(), name);
        if (!owner) return false;
    }
    return PyType_Check(owner.ptr()) && python::is_instance(value, owner, reports_own_class);
}

// Whether the pandas array `value` holds dates or durations: the kind of its
// element type is numpy's 'M' or 'm' (zoned dates and arrow-backed ones too).
bool holds_pandas_dates(py::handle value) {
    py::object dtype = python::attribute_or_none(value.ptr(), "dtype");
    py::object kind = dtype ? python::attribute_or_none(dtype.ptr(), "kind") : py::object();
    if (!kind || !PyUnicode_Check(kind.ptr())) return false;
    return PyUnicode_CompareWithASCIIString(kind.ptr(), "M") == 0 ||
           PyUnicode_CompareWithASCIIString(kind.ptr(), "m") == 0;
}

// Whether `cell` is a date, date and time or duration object of the host's:
// pandas' `Timestamp` (zoned or not), `NaT` and `Timedelta` derive from them.
bool is_date_object(py::handle cell) { return PyDate_Check(cell.ptr()) || PyDelta_Check(cell.ptr()); }

// The note of an input refused for `value` itself, or for its `cell` when a
// vector was refused for one; a null handle for none.
py::handle input_note(py::handle value, py::handle cell) {
    const RefusalNotes& notes = bound_notes.get();
    if (is_pandas_table(value)) return notes.pandas;
    if (is_pandas_array(value)) return holds_pandas_dates(value) ? notes.numpy_dates : notes.pandas_array;
    const py::handle refused = cell ? cell : value;
    if (is_pandas_missing(refused)) return notes.missing;
    if (is_date_object(refused)) return notes.numpy_dates;
    return py::handle();
}

// Whether the module named `name` is this package's own (`zentrim` or one
// of its submodules).
bool in_package(PyObject* name) {
    if (!name || !PyUnicode_Check(name)) return false;
    if (PyUnicode_CompareWithASCIIString(name, "zentrim") == 0) return true;
    const Py_ssize_t prefixed = PyUnicode_Tailmatch(name, python::interned<"zentrim.">().ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (prefixed < 0) throw py::error_already_set();
    return prefixed == 1;
}

// The stack level, as `warnings.warn` counts it, of the nearest Python frame
// outside this package: a warning names the caller's own line, whichever
// route reached the border (`solve`'s native route from its one frame, its
// step-by-step route through several of the engine's and the validator's).
int caller_stack_level() {
    int level = 1;
    py::object frame = python::borrow(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
    while (frame) {
        auto* raw = reinterpret_cast<PyFrameObject*>(frame.ptr());
        py::object globals = python::steal(PyFrame_GetGlobals(raw));
        PyObject* name = PyDict_Check(globals.ptr())
                             ? PyDict_GetItemWithError(globals.ptr(), python::interned<"__name__">().ptr())
                             : nullptr;
        throw_if_error();
        if (!in_package(name)) break;
        ++level;
        frame = python::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(raw)));
    }
    return level;
}

}  // namespace

void bind_refusal_notes(py::handle notes) {
    static const char* const wanted = "the notes of the refusals: a dict of str by role";
    if (!PyDict_Check(notes.ptr())) raise_error(PyExc_TypeError, wanted);
    py::object numpy_dates = python::bound_item(notes.ptr(), "numpy_dates");
    py::object pandas = python::bound_item(notes.ptr(), "pandas");
    py::object pandas_array = python::bound_item(notes.ptr(), "pandas_array");
    py::object missing = python::bound_item(notes.ptr(), "missing");
    py::object missing_texts = python::bound_item(notes.ptr(), "missing_texts");
    for (const py::object* note : {&numpy_dates, &pandas, &pandas_array, &missing, &missing_texts}) {
        if (!PyUnicode_Check(note->ptr())) raise_error(PyExc_TypeError, wanted);
    }
    // The date and duration tests of the refusals' notes.
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    // A second binding (a reloaded validator) replaces the first, left alive.
    bound_notes.publish(new RefusalNotes{std::move(numpy_dates), std::move(pandas), std::move(pandas_array),
                                         std::move(missing), std::move(missing_texts)});
}

bool is_numpy_date(PyObject* value) { return PyArray_IsScalar(value, Datetime) || PyArray_IsScalar(value, Timedelta); }

[[noreturn]] void refuse(const char* pattern, py::handle value, py::handle key, bool numpy_date, py::handle cell) {
    // The message and the note's tests run Python code (a value's text, an
    // array's element type), which may drop what the caller only borrowed.
    const py::object held_value = python::borrow(value);
    const py::object held_key = python::borrow(key);
    const py::object held_cell = python::borrow(cell);
    py::object text = py::str(pattern).format(key, value, py::type::handle_of(value));
    // An input (a result is refused under no key) that is a pandas table or
    // array, pandas' missing value or a date object, or a vector refused for
    // one of those, carries a note too.
    py::handle note;
    if (numpy_date) {
        note = bound_notes.get().numpy_dates;
    } else if (!key.is_none()) {
        note = input_note(value, cell);
    }
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    if (note) python::add_note_to_pending(note);
    throw py::error_already_set();
}

bool is_numpy_nan(PyObject* cell) {
    if (!PyArray_IsScalar(cell, Floating)) return false;
    // A subclass's own conversion may run Python code: the cell is held.
    py::object held = python::borrow(cell);
    const double number = PyFloat_AsDouble(held.ptr());
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return std::isnan(number);
}

void warn_missing_texts(py::handle key, Py_ssize_t count) {
    py::object message =
        py::str(bound_notes.get().missing_texts).format(py::arg("name") = key, py::arg("count") = count);
    status_or_throw(PyErr_WarnFormat(PyExc_UserWarning, caller_stack_level(), "%U", message.ptr()));
}

}  // namespace zentrim::expression_native::borders
