// The one way the extensions hold Python objects across calls: a struct of
// pybind11::object members, filled from what the Python side hands over in a
// bind_* call at import (native code names no Python variable), and
// published here. A published struct is never freed: no reference is
// released after the interpreter has finalised, and calls still running on
// the objects of a reloaded module finish on them while the module binds
// anew.
#pragma once

#include "common/capi_checked.hpp"

namespace zentrim {

template <class Objects>
class Bound {
public:
    // `missing` is the text of the RuntimeError of a use before any binding.
    constexpr explicit Bound(const char* missing) : missing_(missing) {}

    // Publishes objects the caller filled.
    void publish(Objects* fresh) { current_ = fresh; }

    // The objects, or null before any binding.
    Objects* find() const { return current_; }

    // The objects.
    Objects& get() const {
        if (current_ == nullptr) raise_error(PyExc_RuntimeError, missing_);
        return *current_;
    }

private:
    Objects* current_ = nullptr;
    const char* missing_;
};

}  // namespace zentrim
