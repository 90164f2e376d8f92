// Characters or cells of one value as apply's walk and its one call weigh
// them against the size limit, shared by the two binding files of apply.
#pragma once

#include <pybind11/numpy.h>

#include <algorithm>

#include "common/capi_checked.hpp"

namespace zentrim::functions_kernels {

// Characters or cells of one result, as the size limit counts them.
inline unsigned long long result_size(const pybind11::handle& value) {
    if (PyUnicode_Check(value.ptr())) return static_cast<unsigned long long>(PyUnicode_GET_LENGTH(value.ptr()));
    if (PyBytes_Check(value.ptr())) return static_cast<unsigned long long>(PyBytes_GET_SIZE(value.ptr()));
    if (pybind11::isinstance<pybind11::array>(value)) {
        auto array = zentrim::python::borrow<pybind11::array>(value);
        const char kind = array.dtype().kind();
        pybind11::ssize_t width = 1;
        if (kind == 'U') width = std::max<pybind11::ssize_t>(array.itemsize() / 4, 1);
        if (kind == 'S') width = std::max<pybind11::ssize_t>(array.itemsize(), 1);
        return static_cast<unsigned long long>(array.size()) * static_cast<unsigned long long>(width);
    }
    return 1;
}

}  // namespace zentrim::functions_kernels
