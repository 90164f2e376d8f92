// A note on the pending error, as `error.add_note(note)` in an except clause
// adds it: for errors whose message names no formula idiom (numpy's refusal
// of an array's truth, the border's refusal of a pandas table). The words are
// Python's (`expression/_notes.py`): each part holds the notes it adds, as
// handed over by its `bind_*` call, and passes them here; no note is spelled
// in native code.
#pragma once

#include <pybind11/pybind11.h>

#include "common/capi_checked.hpp"
#include "common/python_ref.hpp"

namespace zentrim::python {

// Adds the text `note` to the pending exception unless it carries the note
// already (an error that passes two places that teach is noted once), and
// leaves it pending. A failure of the note itself is thrown, the error it
// interrupted as its context, as Python chains an error raised in an except
// clause.
inline void add_note_to_pending(pybind11::handle note) {
    pybind11::object error = python::steal(python::take_error());
    if (!error) return;
    try {
        pybind11::object notes = python::attribute_or_none(error.ptr(), "__notes__");
        if (!notes || status_or_throw(PySequence_Contains(notes.ptr(), note.ptr())) == 0) {
            steal_or_throw(PyObject_CallMethod(error.ptr(), "add_note", "O", note.ptr()));
        }
    } catch (pybind11::error_already_set& failure) {
        PyException_SetContext(failure.value().ptr(), error.release().ptr());
        throw;
    }
    python::restore_error(error.release().ptr());
}

}  // namespace zentrim::python
