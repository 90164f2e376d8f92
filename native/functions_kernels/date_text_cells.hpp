// What the two halves of the date-text bindings share: the kinds of a
// result's cells, the arrays that carry them, and a format read as a layout.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

#include "kernels/date_text.hpp"

namespace zentrim::functions_kernels {

// What a cell of a result is made of.
enum class Kind : uint8_t {
    Empty = 0,   // None, or a cell the caller fills
    Day = 1,     // the day alone
    Moment = 2,  // the day and the second of the day
};

using TextDays = pybind11::array_t<int64_t, pybind11::array::c_style>;
using TextSeconds = pybind11::array_t<int32_t, pybind11::array::c_style>;
using TextKinds = pybind11::array_t<uint8_t, pybind11::array::c_style>;

// `format` read as a layout of the date-text kernels: false for anything
// but a text of their pieces.
bool text_layout_of(const pybind11::handle& format, zentrim::date_text::Layout& out);

// write_texts and make_values, in the same submodule as the readers.
void register_date_values(pybind11::module_& m);

}  // namespace zentrim::functions_kernels
