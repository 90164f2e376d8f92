// A stack of strong references laid out as a plain array of PyObject* (so
// that its top cells can be handed to a vectorcall as they are), each
// released on every way out, an exception unwinding included.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zentrim::python {

class OwnedStack {
public:
    // Up to `kInline` cells live in the stack itself, so that a small one
    // allocates nothing; `reserve` sizes the first allocation past them.
    explicit OwnedStack(std::size_t reserve) : reserve_(reserve) {}
    OwnedStack(const OwnedStack&) = delete;
    OwnedStack& operator=(const OwnedStack&) = delete;
    ~OwnedStack() {
        for (std::size_t i = 0; i < size_; ++i) Py_DECREF(items_[i]);
    }

    // Takes over the reference of `item` (released by `item` itself should
    // the stack fail to grow).
    void push(pybind11::object item) {
        if (size_ == capacity_) grow();
        items_[size_++] = item.release().ptr();
    }

    // Hands the caller the reference the stack held.
    pybind11::object pop() { return pybind11::reinterpret_steal<pybind11::object>(items_[--size_]); }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    // The `count` cells on top, bottom first.
    PyObject* const* top(std::size_t count) const { return items_ + size_ - count; }

    // Releases the `count` cells on top.
    void drop(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Py_DECREF(items_[--size_]);
    }

private:
    void grow() {
        std::vector<PyObject*> larger(capacity_ > reserve_ / 2 ? capacity_ * 2 : reserve_);
        std::copy(items_, items_ + size_, larger.begin());
        spilled_.swap(larger);
        items_ = spilled_.data();
        capacity_ = spilled_.size();
    }

    static constexpr std::size_t kInline = 16;
    PyObject* inline_[kInline];
    std::vector<PyObject*> spilled_;
    PyObject** items_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInline;
    std::size_t reserve_;
};

}  // namespace zentrim::python
