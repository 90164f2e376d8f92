// The cells of a caller's fixed-width text array (numpy's "<U" of any
// width), read where they lie, in C order, whatever the layout: strided and
// reversed views, any number of dimensions, either byte order, any
// alignment. A cell reads as numpy's own text scalar holds it: its code
// points up to its trailing NULs (inner NULs kept). Every pass that answers
// such cells reads them here; a cell a pass does not answer goes to the
// per-cell function as the element-wise walk hands it, numpy's text scalar.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "kernels/cell_measure.hpp"

namespace zentrim::functions_native::cells {

// The last code point the host reads: numpy's scalar of a cell holding a
// unit past it refuses it.
constexpr Py_UCS4 kLastCodePoint = 0x10FFFF;

class FixedWidthCells {
public:
    // One cell: `length` code points from `data`, valid until the next read
    // or until Python code runs.
    struct Cell {
        Cell() = default;
        Cell(const Py_UCS4* units, Py_ssize_t count) : data(units), length(count) {}

        const Py_UCS4* data = nullptr;
        Py_ssize_t length = 0;
        // The highest code point, 0 for an empty text (read only where asked, once).
        Py_UCS4 highest() const {
            if (!measured_) {
                for (Py_ssize_t k = 0; k < length; ++k) highest_ = std::max(highest_, data[k]);
                measured_ = true;
            }
            return highest_;
        }
        // Whether every code point lies within the host's range.
        bool valid() const { return highest() <= kLastCodePoint; }

    private:
        mutable Py_UCS4 highest_ = 0;
        mutable bool measured_ = false;
    };

    FixedWidthCells() = default;
    // `array` is a numpy unicode array of at least one dimension.
    explicit FixedWidthCells(PyArrayObject* array) { take(array); }

    // Whether `value` is numpy's own one-dimensional "<U" array with at least
    // one cell (a subclass, whose item reading may differ, is not); if so it
    // is taken.
    bool open(PyObject* value) {
        if (!PyArray_CheckExact(value)) return false;
        auto* array = reinterpret_cast<PyArrayObject*>(value);
        if (PyArray_TYPE(array) != NPY_UNICODE || PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) == 0) {
            return false;
        }
        take(array);
        return true;
    }

    npy_intp count() const { return count_; }
    PyArrayObject* array() const { return array_; }
    // The code points a cell holds, trailing NULs included.
    std::size_t width() const { return width_; }

    // Whether the array still lies where and as it was taken: code that ran
    // meanwhile (a per-cell call, a finaliser, reading the limit) may have
    // resized it, moved its data or changed its type.
    bool unchanged() const {
        if (PyArray_BYTES(array_) != data_ || PyArray_DESCR(array_) != descr_ || PyArray_NDIM(array_) != ndim_ ||
            PyArray_TYPE(array_) != NPY_UNICODE || static_cast<std::size_t>(PyArray_ITEMSIZE(array_)) != width_ * 4 ||
            PyArray_ISNOTSWAPPED(array_) == swapped_) {
            return false;
        }
        return std::equal(dims_.begin(), dims_.end(), PyArray_DIMS(array_)) &&
               std::equal(strides_.begin(), strides_.end(), PyArray_STRIDES(array_));
    }

    // The cell at C-order position `at` (0 <= at < count(), the array
    // unchanged): in place where its units lie native and aligned, else
    // copied into the reader's own room.
    [[gnu::always_inline]] Cell read(npy_intp at) {
        if (in_place_) {
            // The common layout, one step apart and aligned: no offset reckoned, no test per cell.
            const auto* units = reinterpret_cast<const Py_UCS4*>(data_ + at * step_);
            return Cell{units, static_cast<Py_ssize_t>(kept_length(units, width_))};
        }
        const char* cell = data_ + offset_of(at);
        const Py_UCS4* units = nullptr;
        if (!swapped_ && reinterpret_cast<std::uintptr_t>(cell) % alignof(Py_UCS4) == 0) {
            units = reinterpret_cast<const Py_UCS4*>(cell);
        } else {
            buffer_.resize(std::max<std::size_t>(width_, 1));
            if (width_ != 0) std::memcpy(buffer_.data(), cell, width_ * sizeof(Py_UCS4));
            if (swapped_) {
                for (std::size_t i = 0; i < width_; ++i) buffer_[i] = __builtin_bswap32(buffer_[i]);
            }
            units = buffer_.data();
        }
        return Cell{units, static_cast<Py_ssize_t>(kept_length(units, width_))};
    }

    // Whether every cell lies where it is read, one step apart, native and aligned.
    bool in_place() const { return in_place_; }
    // The `width()` units of the cell at `at` (in_place(), 0 <= at < count()), trailing NULs included.
    const Py_UCS4* units(npy_intp at) const { return reinterpret_cast<const Py_UCS4*>(data_ + at * step_); }

    // The length of the `width` units at `units` without their trailing
    // NULs: a cell narrower than its array ends in many, passed four at a time.
    static std::size_t kept_length(const Py_UCS4* units, std::size_t width) {
        // A narrow cell, most columns': one mask of its units that are not
        // NUL, four at a time and without a branch per cell.
        std::uint32_t unused = 0;
        if (width <= zentrim::text::kMaskedWidth) return zentrim::text::masked_extent<false>(units, width, unused);
        std::size_t length = width;
        while (length >= 16) {
            Py_UCS4 any = 0;
            for (std::size_t k = length - 16; k < length; ++k) any |= units[k];
            if (any != 0) break;
            length -= 16;
        }
        while (length >= 4 && (units[length - 1] | units[length - 2] | units[length - 3] | units[length - 4]) == 0) {
            length -= 4;
        }
        while (length > 0 && units[length - 1] == 0) --length;
        return length;
    }

    // A host text of a valid cell read by read(at), made at the narrowest kind straight away.
    static pybind11::object text(const Cell& cell) {
        pybind11::object made = steal_or_throw(PyUnicode_New(cell.length, cell.highest()));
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

    // The cell at C-order position `at` as the element-wise walk hands it:
    // numpy's text scalar (or numpy's error for a cell it cannot read).
    pybind11::object scalar(npy_intp at) const {
        void* cell = const_cast<char*>(data_ + offset_of(at));
        return steal_or_throw(PyArray_Scalar(cell, PyArray_DESCR(array_), reinterpret_cast<PyObject*>(array_)));
    }

private:
    void take(PyArrayObject* array) {
        array_ = array;
        data_ = PyArray_BYTES(array);
        descr_ = PyArray_DESCR(array);
        ndim_ = PyArray_NDIM(array);
        width_ = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / sizeof(Py_UCS4);
        count_ = PyArray_SIZE(array);
        swapped_ = !PyArray_ISNOTSWAPPED(array);
        step_ = ndim_ == 1 ? PyArray_STRIDE(array, 0) : 0;
        in_place_ = ndim_ == 1 && !swapped_ && reinterpret_cast<std::uintptr_t>(data_) % alignof(Py_UCS4) == 0 &&
                    step_ % static_cast<npy_intp>(alignof(Py_UCS4)) == 0;
        dims_.assign(PyArray_DIMS(array), PyArray_DIMS(array) + ndim_);
        strides_.assign(PyArray_STRIDES(array), PyArray_STRIDES(array) + ndim_);
    }

    npy_intp offset_of(npy_intp at) const {
        if (ndim_ == 1) return at * strides_[0];
        npy_intp offset = 0;
        for (int axis = ndim_ - 1; axis >= 0; --axis) {
            const auto size = static_cast<std::size_t>(axis);
            offset += (at % dims_[size]) * strides_[size];
            at /= dims_[size];
        }
        return offset;
    }

    PyArrayObject* array_ = nullptr;
    const char* data_ = nullptr;
    PyArray_Descr* descr_ = nullptr;
    int ndim_ = 0;
    std::size_t width_ = 0;
    npy_intp count_ = 0;
    bool swapped_ = false;
    npy_intp step_ = 0;      // the one stride of a one-dimensional array
    bool in_place_ = false;  // one-dimensional, native and aligned: every cell read where it lies
    std::vector<npy_intp> dims_;
    std::vector<npy_intp> strides_;
    std::vector<Py_UCS4> buffer_;
};

// A text array of the shape `dims` (`ndim` axes) of `width` code points a cell, every one NUL.
inline pybind11::object zeroed_unicode(int ndim, const npy_intp* dims, std::size_t width) {
    PyArray_Descr* descr = nullptr;
    pybind11::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw pybind11::error_already_set();
    // PyArray_Zeros takes over the reference to descr, also when it fails.
    return steal_or_throw(PyArray_Zeros(ndim, const_cast<npy_intp*>(dims), descr, 0));
}

// A one-dimensional text array of `count` cells of `width` code points, every one NUL.
inline pybind11::object zeroed_texts(npy_intp count, std::size_t width) { return zeroed_unicode(1, &count, width); }

// A text array of `width` characters of the shape of `model`, every cell NUL.
inline pybind11::object zeroed_unicode_like(PyArrayObject* model, std::size_t width) {
    return zeroed_unicode(PyArray_NDIM(model), PyArray_DIMS(model), width);
}

}  // namespace zentrim::functions_native::cells
