// What the array mode reads from Python, handed over by its binding.
#pragma once

#include <Python.h>

namespace zentrim::evaluator {

struct FusedState {
    PyObject* geterr = nullptr;     // numpy.geterr
    PyObject* settings = nullptr;   // the settings object
    PyObject* n_threads = nullptr;  // the settings attribute of the thread count
};

extern FusedState F;

// The thread count in the settings, read on every use; a value that is not
// a positive integer raises.
int configured_threads();

}  // namespace zentrim::evaluator
