// The border's refusals of inputs and results, and the notes that name the
// formula idiom a refused input calls for.

#include "common/capi_checked.hpp"
#include "common/error_notes.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/border_tools.hpp"

namespace zentrim::expression_native::borders {

namespace {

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

bool is_numpy_date(PyObject* value) { return PyArray_IsScalar(value, Datetime) || PyArray_IsScalar(value, Timedelta); }

[[noreturn]] void refuse(const char* pattern, py::handle value, py::handle key, const char* note) {
    py::object text = py::str(pattern).format(key, value, py::type::handle_of(value));
    // An input (a result is refused under no key) that is a pandas table:
    // the note in the words of the Python route (`_notes.py`).
    if (note == nullptr && !key.is_none() && is_pandas_table(value)) {
        note = "Pass a pandas Series or DataFrame as an array: x.to_numpy().";
    }
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    if (note != nullptr) python::add_note_to_pending(note);
    throw py::error_already_set();
}

}  // namespace zentrim::expression_native::borders
