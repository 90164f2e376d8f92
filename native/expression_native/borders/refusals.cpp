// The border's refusals of inputs and results, the notes that name the
// formula idiom a refused input calls for, and the warning of an input whose
// missing texts are NaN cells, which the text functions read as "nan".

#include <cmath>
#include <cstring>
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
    py::object numpy_dates;
    py::object pandas;
    py::object missing;        // a pandas missing cell (pd.NA)
    py::object missing_texts;  // the warning's template, fields {name} and {count}
};

zentrim::Bound<RefusalNotes> bound_notes("the validator module has not bound the notes of its refusals");

// Whether `value` is a pandas Series or DataFrame. Read from the modules
// already imported: a pandas object means pandas is loaded, and a refusal
// imports nothing.
bool is_pandas_table(py::handle value) {
    PyObject* const name = python::interned<"pandas">().ptr();
    py::object pandas = python::steal(PyImport_GetModule(name));
    if (!pandas) {
        throw_if_error();
        return false;
    }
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
    py::object pandas = python::steal(PyImport_GetModule(python::interned<"pandas">().ptr()));
    if (!pandas) {
        throw_if_error();
        return false;
    }
    py::object missing = python::attribute_or_none(pandas.ptr(), python::interned<"NA">().ptr());
    return missing && missing.ptr() == cell.ptr();
}

}  // namespace

void bind_refusal_notes(py::handle notes) {
    static const char* const wanted = "the notes of the refusals: a dict of str by role";
    if (!PyDict_Check(notes.ptr())) raise_error(PyExc_TypeError, wanted);
    py::object numpy_dates = python::bound_item(notes.ptr(), "numpy_dates");
    py::object pandas = python::bound_item(notes.ptr(), "pandas");
    py::object missing = python::bound_item(notes.ptr(), "missing");
    py::object missing_texts = python::bound_item(notes.ptr(), "missing_texts");
    for (const py::object* note : {&numpy_dates, &pandas, &missing, &missing_texts}) {
        if (!PyUnicode_Check(note->ptr())) raise_error(PyExc_TypeError, wanted);
    }
    // A second binding (a reloaded validator) replaces the first, left alive.
    bound_notes.publish(
        new RefusalNotes{std::move(numpy_dates), std::move(pandas), std::move(missing), std::move(missing_texts)});
}

bool is_numpy_date(PyObject* value) { return PyArray_IsScalar(value, Datetime) || PyArray_IsScalar(value, Timedelta); }

[[noreturn]] void refuse(const char* pattern, py::handle value, py::handle key, bool numpy_date, py::handle cell) {
    py::object text = py::str(pattern).format(key, value, py::type::handle_of(value));
    // An input (a result is refused under no key) that is a pandas table,
    // or pandas' missing value or a vector refused for one, carries a note too.
    py::handle note;
    if (numpy_date) {
        note = bound_notes.get().numpy_dates;
    } else if (!key.is_none() && is_pandas_table(value)) {
        note = bound_notes.get().pandas;
    } else if (!key.is_none() && is_pandas_missing(cell ? cell : value)) {
        note = bound_notes.get().missing;
    }
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    if (note) python::add_note_to_pending(note);
    throw py::error_already_set();
}

namespace {

// Whether `cell` is a float not-a-number: a host float (numpy's float64
// among them) or another of numpy's floats.
bool is_nan_cell(PyObject* cell) {
    if (PyFloat_Check(cell)) return std::isnan(PyFloat_AS_DOUBLE(cell));
    if (!PyArray_IsScalar(cell, Floating)) return false;
    // A subclass's own conversion may run Python code: the cell is held.
    py::object held = python::borrow(cell);
    const double number = PyFloat_AsDouble(held.ptr());
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return std::isnan(number);
}

// What the cells of a column read so far are: a column of texts holds
// texts, none and NaN cells only; any other cell ends the reading.
struct NanCells {
    Py_ssize_t nans = 0;
    bool texts = false;
    bool others = false;

    // Reads one cell; false once the column is no column of texts.
    bool read(PyObject* cell) {
        if (cell == nullptr || cell == Py_None) return true;
        if (PyUnicode_Check(cell)) {
            texts = true;
        } else if (is_nan_cell(cell)) {
            ++nans;
        } else {
            others = true;
        }
        return !others;
    }
};

// The NaN cells of a list, a tuple or an object array of one axis that
// holds texts, none and NaN cells only; false for any other value.
// Sizes and addresses are read again at every step: a cell's conversion may
// run Python code.
bool read_cells(PyObject* value, NanCells& found) {
    if (PyList_Check(value)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
            if (!found.read(PyList_GET_ITEM(value, i))) return false;
        }
        return true;
    }
    if (PyTuple_Check(value)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value); ++i) {
            if (!found.read(PyTuple_GET_ITEM(value, i))) return false;
        }
        return true;
    }
    if (!PyArray_Check(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    if (PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1) return false;
    for (npy_intp i = 0; PyArray_NDIM(array) == 1 && i < PyArray_DIM(array, 0); ++i) {
        PyObject* cell = nullptr;
        std::memcpy(&cell, PyArray_BYTES(array) + i * PyArray_STRIDE(array, 0), sizeof cell);
        if (!found.read(cell)) return false;
    }
    return true;
}

}  // namespace

void warn_missing_texts(py::handle value, py::handle key) {
    NanCells found;
    if (!read_cells(value.ptr(), found) || found.nans == 0 || !found.texts) return;
    py::object message =
        py::str(bound_notes.get().missing_texts).format(py::arg("name") = key, py::arg("count") = found.nans);
    // Attributed to the caller of the Python function that reached the border (`solve` on its native route).
    status_or_throw(PyErr_WarnFormat(PyExc_UserWarning, 2, "%U", message.ptr()));
}

}  // namespace zentrim::expression_native::borders
