// The default texts of the kit's dates written at the result border without
// a Python call per cell, while the kit's own text conversion stands.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace zentrim::expression_native::borders {

namespace py = pybind11;

// The kit's day and day-and-time classes (a tuple of the two), the globals of
// their module and the names there that their text conversion reads; each
// class's `strftime` and its defaults are remembered as they stand.
void bind_date_texts(py::handle classes, py::handle globals, py::handle names);

// The texts of one conversion's cells: whether the kit's conversion stands is
// asked at the first date and again after any cell that ran Python code
// (`ran_python`), since that code may have replaced it.
class DateTexts {
public:
    // The text of `cell` (a new reference) when it is a Date or DateTime of
    // the kit's own classes (no subclass) and the conversion stands; null
    // otherwise.
    PyObject* text_of(PyObject* cell);
    void ran_python() { known_ = false; }

private:
    // The texts made so far, one per slot of a small table keyed by the
    // fields they were written from: a column of dates holds few distinct
    // days, and each gets one text, shared by its cells as equal texts may
    // be.
    static constexpr std::size_t kSlots = 4096;
    struct Fields {
        int year, month, day, hour, minute, second;
    };
    // The text of `fields` (with its time when `with_time`) under `key`,
    // written on a miss; null for fields out of range.
    PyObject* remembered(std::uint64_t key, const Fields& fields, bool with_time);
    std::vector<std::uint64_t> keys_;
    std::vector<py::object> texts_;
    bool known_ = false;
    bool standing_ = false;
};

}  // namespace zentrim::expression_native::borders
