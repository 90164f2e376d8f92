// A note on the pending error, as `error.add_note(note)` in an except clause
// adds it: for errors whose message names no formula idiom (numpy's refusal
// of an array's truth, the border's refusal of a pandas table).
#pragma once

#include <pybind11/pybind11.h>

#include "common/capi_checked.hpp"
#include "common/python_ref.hpp"

namespace zentrim::python {

// Adds `note` to the pending exception unless it carries the note already
// (an error that passes two places that teach is noted once), and leaves it
// pending. A failure of the note itself is thrown, the error it interrupted
// as its context, as Python chains an error raised in an except clause.
inline void add_note_to_pending(const char* note) {
    pybind11::object error = python::steal(python::take_error());
    if (!error) return;
    try {
        pybind11::object text = steal_or_throw(PyUnicode_FromString(note));
        pybind11::object notes = python::attribute_or_none(error.ptr(), "__notes__");
        if (!notes || status_or_throw(PySequence_Contains(notes.ptr(), text.ptr())) == 0) {
            steal_or_throw(PyObject_CallMethod(error.ptr(), "add_note", "O", text.ptr()));
        }
    } catch (pybind11::error_already_set& failure) {
        PyException_SetContext(failure.value().ptr(), error.release().ptr());
        throw;
    }
    python::restore_error(error.release().ptr());
}

}  // namespace zentrim::python
