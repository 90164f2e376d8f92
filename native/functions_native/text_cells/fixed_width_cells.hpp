// The cells of a caller's fixed-width text array (numpy's "<U" of any width)
// read in place, in C order, whatever its layout: strided and reversed
// views, any number of dimensions, either byte order, any alignment. A cell
// gives its characters as numpy reads it back: without its trailing NULs.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/numpy_api_table.hpp"

namespace zentrim::functions_native::fixed_width {

class Cells {
public:
    // `array` is a numpy unicode array of at least one dimension.
    explicit Cells(PyArrayObject* array)
        : array_(array), data_(PyArray_BYTES(array)), descr_(PyArray_DESCR(array)), ndim_(PyArray_NDIM(array)),
          width_(static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / 4), count_(PyArray_SIZE(array)),
          swapped_(!PyArray_ISNOTSWAPPED(array)), in_place_(PyArray_ISNOTSWAPPED(array) && PyArray_ISALIGNED(array)),
          dims_(PyArray_DIMS(array), PyArray_DIMS(array) + ndim_),
          strides_(PyArray_STRIDES(array), PyArray_STRIDES(array) + ndim_) {}

    npy_intp count() const { return count_; }
    // The units a cell holds, trailing NULs included.
    std::size_t width() const { return width_; }

    // Whether the array still lies where and as it was read: code that ran
    // meanwhile (a finaliser) may have resized it or changed its type.
    bool unchanged() const {
        if (PyArray_BYTES(array_) != data_ || PyArray_DESCR(array_) != descr_ || PyArray_NDIM(array_) != ndim_ ||
            PyArray_TYPE(array_) != NPY_UNICODE || static_cast<std::size_t>(PyArray_ITEMSIZE(array_)) != width_ * 4 ||
            PyArray_ISNOTSWAPPED(array_) == swapped_) {
            return false;
        }
        return std::equal(dims_.begin(), dims_.end(), PyArray_DIMS(array_)) &&
               std::equal(strides_.begin(), strides_.end(), PyArray_STRIDES(array_));
    }

    // The units of the cell at C-order position `at`: in place where the
    // array's are native and aligned, else copied into `scratch` (room for
    // width() units); `length` is set to its length without trailing NULs.
    const Py_UCS4* read(npy_intp at, Py_UCS4* scratch, std::size_t& length) const {
        const char* cell = data_ + offset_of(at);
        const Py_UCS4* units = scratch;
        if (in_place_) {
            units = reinterpret_cast<const Py_UCS4*>(cell);
        } else {
            std::memcpy(scratch, cell, width_ * sizeof(Py_UCS4));
            if (swapped_) {
                for (std::size_t i = 0; i < width_; ++i) scratch[i] = __builtin_bswap32(scratch[i]);
            }
        }
        length = kept_length(units, width_);
        return units;
    }

    // The length of the `width` units at `units` without their trailing
    // NULs: a cell narrower than its array ends in many, passed four at a time.
    static std::size_t kept_length(const Py_UCS4* units, std::size_t width) {
        std::size_t length = width;
        while (length >= 4 && (units[length - 1] | units[length - 2] | units[length - 3] | units[length - 4]) == 0) {
            length -= 4;
        }
        while (length > 0 && units[length - 1] == 0) --length;
        return length;
    }

private:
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

    PyArrayObject* array_;
    const char* data_;
    PyArray_Descr* descr_;
    int ndim_;
    std::size_t width_;
    npy_intp count_;
    bool swapped_;
    bool in_place_;
    std::vector<npy_intp> dims_;
    std::vector<npy_intp> strides_;
};

}  // namespace zentrim::functions_native::fixed_width
