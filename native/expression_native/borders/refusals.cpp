// The border's refusals of inputs and results, and the notes that name the
// formula idiom a refused input calls for.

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

}  // namespace

void bind_refusal_notes(py::handle notes) {
    static const char* const wanted = "the notes of the refusals: a dict of str by role";
    if (!PyDict_Check(notes.ptr())) raise_error(PyExc_TypeError, wanted);
    py::object numpy_dates = python::bound_item(notes.ptr(), "numpy_dates");
    py::object pandas = python::bound_item(notes.ptr(), "pandas");
    if (!PyUnicode_Check(numpy_dates.ptr()) || !PyUnicode_Check(pandas.ptr())) raise_error(PyExc_TypeError, wanted);
    // A second binding (a reloaded validator) replaces the first, left alive.
    bound_notes.publish(new RefusalNotes{std::move(numpy_dates), std::move(pandas)});
}

bool is_numpy_date(PyObject* value) { return PyArray_IsScalar(value, Datetime) || PyArray_IsScalar(value, Timedelta); }

[[noreturn]] void refuse(const char* pattern, py::handle value, py::handle key, bool numpy_date) {
    py::object text = py::str(pattern).format(key, value, py::type::handle_of(value));
    // An input (a result is refused under no key) that is a pandas table
    // carries a note too.
    py::handle note;
    if (numpy_date) {
        note = bound_notes.get().numpy_dates;
    } else if (!key.is_none() && is_pandas_table(value)) {
        note = bound_notes.get().pandas;
    }
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    if (note) python::add_note_to_pending(note);
    throw py::error_already_set();
}

}  // namespace zentrim::expression_native::borders
