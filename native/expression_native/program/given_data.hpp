// The data an evaluation was given, recorded while it runs, so that the size
// limit can allow a result in proportion to what the caller handed over
// (settings::allowed_size) while a size the formula chooses stays bounded.
// Recorded here, in the one extension where evaluations run, for the
// program and Python's walk alike; the other extensions reach it through the
// functions extension's size limit, on the path where a size has already
// passed the bare limit.
#pragma once

#include <Python.h>

#include "expression_native/program/held_bound.hpp"

namespace zentrim::expression_native {

class ChosenInputs;

// The record of one evaluation on this thread, from its start to its end;
// the enclosing one (a nested evaluation's caller) is restored after it.
class GivenData {
public:
    GivenData(PyObject* variables, ChosenInputs* chosen) noexcept;
    GivenData(const GivenData&) = delete;
    GivenData& operator=(const GivenData&) = delete;
    ~GivenData();

    // Characters of texts and cells of the values the evaluation was given,
    // measured on the first call and remembered.
    unsigned long long size();

    // Cells of the values the evaluation was given (a text one cell, an
    // array its cells, a list its items), measured on the first call and
    // remembered: the allowance of the records it may log
    // (logged_records.hpp).
    unsigned long long cells();

    // Whether `value` is one of the evaluation's inputs, or a view of one.
    bool holds(PyObject* value);

    // The mapping of the evaluation's inputs; borrowed.
    PyObject* mapping() const;
    // The `Eval` instance walking this evaluation on this thread, or null:
    // its nested visits belong to this record, another instance's start a
    // record of their own.
    PyObject* walker = nullptr;
    // The count of what the evaluation holds at once (held_bound.hpp).
    HeldCount holding;
    // Records logged while the evaluation runs, its nested ones' included
    // (counted by logged_records.cpp).
    unsigned long long logged = 0;
    // The evaluation this one is nested in, or null.
    GivenData* outer() const { return outer_; }

private:
    PyObject* variables_;  // held while the evaluation runs
    ChosenInputs* chosen_;
    GivenData* outer_;
    unsigned long long size_ = 0;
    bool measured_ = false;
    unsigned long long cells_ = 0;
    bool counted_ = false;
};

// The record of the evaluation running on this thread, or null.
GivenData* current_given_data();

// Whether `value` is (a view of) an input of the evaluation running on this
// thread: 1 or 0, or -1 outside any evaluation.
int given_part(PyObject* value);

// The size of the data the evaluation running on this thread was given, or
// -1 outside any evaluation.
long long given_data_size();

// What a value holds, as the limit counts it: a text's characters, a text
// array's cells times their width, the characters of the texts in an object
// array (any other cell one), a list's or tuple's items so, else one.
unsigned long long held_data(PyObject* value);

// Records that the object array `array`, just made by the input border,
// holds `size` by held_data's measure (taken as its cells were copied), so
// that the evaluation reading it walks its cells no more for it. Kept, and
// the array held, until forget_noted_held_data.
void note_held_data(PyObject* array, unsigned long long size);
void forget_noted_held_data();

}  // namespace zentrim::expression_native
