// A stack of strong references laid out as a plain array of PyObject* (so
// that its top cells can be handed to a vectorcall as they are), each
// released on every way out, an exception unwinding included.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace zentrim::python {

class OwnedStack {
public:
    explicit OwnedStack(std::size_t reserve) { items_.reserve(reserve); }
    OwnedStack(const OwnedStack&) = delete;
    OwnedStack& operator=(const OwnedStack&) = delete;
    ~OwnedStack() {
        for (PyObject* item : items_) Py_DECREF(item);
    }

    // Takes over the reference of `item` (released by `item` itself should
    // the stack fail to grow).
    void push(pybind11::object item) {
        items_.push_back(item.ptr());
        item.release();
    }

    // Hands the caller the reference the stack held.
    pybind11::object pop() {
        PyObject* item = items_.back();
        items_.pop_back();
        return pybind11::reinterpret_steal<pybind11::object>(item);
    }

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

    // The `count` cells on top, bottom first.
    PyObject* const* top(std::size_t count) const { return items_.data() + items_.size() - count; }

    // Releases the `count` cells on top.
    void drop(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Py_DECREF(items_.back());
            items_.pop_back();
        }
    }

private:
    std::vector<PyObject*> items_;
};

}  // namespace zentrim::python
