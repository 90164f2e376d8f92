// The cells of a caller's fixed-width text array ("<U" of any width), read
// where they lie: any stride (a reversed or strided view), either byte order,
// any alignment. Each cell reads as numpy's own text scalar holds it: its
// code points up to its trailing NULs (inner NULs kept). The passes that
// answer text cells read them here; a cell they do not answer goes to the
// per-cell function as the element-wise walk hands it, numpy's text scalar.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"

namespace zentrim::functions_native::cells {

class FixedWidthReader {
public:
    // One cell: `length` code points from `data`, valid until the next read
    // or until Python code runs. `valid` is false where a code point lies past
    // the host's range: numpy's scalar of such a cell refuses it.
    struct Cell {
        const Py_UCS4* data = nullptr;
        Py_ssize_t length = 0;
        Py_UCS4 highest = 0;  // the highest code point, 0 for an empty text
        bool valid = true;
    };

    // Whether `value` is numpy's own one-dimensional "<U" array with at least
    // one cell (a subclass, whose item reading may differ, is not).
    bool open(PyObject* value) {
        if (!PyArray_CheckExact(value)) return false;
        auto* array = reinterpret_cast<PyArrayObject*>(value);
        if (PyArray_TYPE(array) != NPY_UNICODE || PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) == 0) {
            return false;
        }
        array_ = array;
        count_ = PyArray_DIM(array, 0);
        item_size_ = PyArray_ITEMSIZE(array);
        swapped_ = !PyArray_ISNOTSWAPPED(array);
        return true;
    }

    npy_intp count() const { return count_; }
    PyArrayObject* array() const { return array_; }
    // Code points a cell may hold.
    std::size_t width() const { return static_cast<std::size_t>(item_size_) / sizeof(Py_UCS4); }

    // Whether the array still has the cells it was opened with: a call made
    // between two cells may run code that reshapes it or changes its type.
    bool unchanged() const {
        return PyArray_TYPE(array_) == NPY_UNICODE && PyArray_NDIM(array_) == 1 && PyArray_DIM(array_, 0) == count_ &&
               PyArray_ITEMSIZE(array_) == item_size_ && !PyArray_ISNOTSWAPPED(array_) == swapped_;
    }

    // Cell `i` (0 <= i < count(), the array unchanged since it was opened or checked).
    Cell read(npy_intp i) {
        const auto* at = static_cast<const char*>(PyArray_DATA(array_)) + i * PyArray_STRIDE(array_, 0);
        const std::size_t cells = width();
        const Py_UCS4* data = nullptr;
        if (!swapped_ && reinterpret_cast<std::uintptr_t>(at) % alignof(Py_UCS4) == 0) {
            data = reinterpret_cast<const Py_UCS4*>(at);
        } else {
            buffer_.resize(cells);
            if (cells != 0) std::memcpy(buffer_.data(), at, cells * sizeof(Py_UCS4));
            if (swapped_) {
                for (Py_UCS4& c : buffer_) c = __builtin_bswap32(c);
            }
            data = buffer_.data();
        }
        std::size_t length = cells;
        // Four code points at a time first: a short text in a wide cell ends in a long run of NULs.
        while (length >= 4 && (data[length - 1] | data[length - 2] | data[length - 3] | data[length - 4]) == 0) {
            length -= 4;
        }
        while (length > 0 && data[length - 1] == 0) --length;
        Py_UCS4 highest = 0;
        for (std::size_t k = 0; k < length; ++k) highest = data[k] > highest ? data[k] : highest;
        return Cell{data, static_cast<Py_ssize_t>(length), highest, highest <= 0x10FFFF};
    }

    // A host text of a valid cell read by read().
    // Made at the narrowest kind straight away: the read already knows the highest code point.
    static pybind11::object text(const Cell& cell) {
        pybind11::object made = steal_or_throw(PyUnicode_New(cell.length, cell.highest));
        void* to = PyUnicode_DATA(made.ptr());
        switch (PyUnicode_KIND(made.ptr())) {
            case PyUnicode_1BYTE_KIND:
                for (Py_ssize_t k = 0; k < cell.length; ++k)
                    static_cast<Py_UCS1*>(to)[k] = static_cast<Py_UCS1>(cell.data[k]);
                break;
            case PyUnicode_2BYTE_KIND:
                for (Py_ssize_t k = 0; k < cell.length; ++k)
                    static_cast<Py_UCS2*>(to)[k] = static_cast<Py_UCS2>(cell.data[k]);
                break;
            default:
                if (cell.length > 0)
                    std::memcpy(to, cell.data, static_cast<std::size_t>(cell.length) * sizeof(Py_UCS4));
        }
        return made;
    }

    // Cell `i` as the element-wise walk hands it: numpy's text scalar (or
    // numpy's error for a cell it cannot read).
    pybind11::object scalar(npy_intp i) const {
        void* at = static_cast<char*>(PyArray_DATA(array_)) + i * PyArray_STRIDE(array_, 0);
        return steal_or_throw(PyArray_Scalar(at, PyArray_DESCR(array_), reinterpret_cast<PyObject*>(array_)));
    }

private:
    PyArrayObject* array_ = nullptr;
    npy_intp count_ = 0;
    npy_intp item_size_ = 0;
    bool swapped_ = false;
    std::vector<Py_UCS4> buffer_;
};

// A one-dimensional text array of `count` cells of `width` code points, every one NUL.
inline pybind11::object zeroed_texts(npy_intp count, std::size_t width) {
    PyArray_Descr* descr = nullptr;
    pybind11::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw pybind11::error_already_set();
    // PyArray_Zeros takes over the reference to descr, also when it fails.
    return steal_or_throw(PyArray_Zeros(1, &count, descr, 0));
}

}  // namespace zentrim::functions_native::cells
