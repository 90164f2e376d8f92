// What the array mode reads from Python, handed over by its binding.
#pragma once

#include <pybind11/pybind11.h>

#include "common/bound.hpp"

namespace zentrim::expression_native {

struct FusedObjects {
    pybind11::object geterr;     // numpy.geterr
    pybind11::object settings;   // the settings object
    pybind11::object n_threads;  // the settings attribute of the thread count
};

extern zentrim::Bound<FusedObjects> bound_fused;

// The thread count in the settings, read on every use; a value that is not
// a positive integer raises.
int configured_threads(const FusedObjects& objects);

}  // namespace zentrim::expression_native
