// The lengths of the replacements of the one pass over a caller's cells
// (cell_ops.hpp), counted over a cell's units without making them (the
// occurrences of the text sought counted in cell_sought.cpp).
#include <algorithm>
#include <cstddef>

#include "common/capi_checked.hpp"
#include "functions_native/text_cells/cell_ops.hpp"

namespace zentrim::functions_native::cells {
namespace {

template <class Unit>
Py_ssize_t length_replaced(const Call& call, const Unit* text, std::size_t length) {
    const auto growth = static_cast<Py_ssize_t>(call.put.size()) - static_cast<Py_ssize_t>(call.sought.size());
    return static_cast<Py_ssize_t>(length) + occurrences(call, text, length) * growth;
}

}  // namespace

Py_ssize_t replaced_length(const Call& call, PyObject* item) {
    const auto length = static_cast<std::size_t>(kept_length(item));
    const void* data = PyUnicode_DATA(item);
    switch (PyUnicode_KIND(item)) {
        case PyUnicode_1BYTE_KIND: return length_replaced(call, static_cast<const Py_UCS1*>(data), length);
        case PyUnicode_2BYTE_KIND: return length_replaced(call, static_cast<const Py_UCS2*>(data), length);
        default: return length_replaced(call, static_cast<const Py_UCS4*>(data), length);
    }
}

Py_ssize_t replaced_units_length(const Call& call, const Py_UCS4* units, std::size_t length) {
    return length_replaced(call, units, length);
}

}  // namespace zentrim::functions_native::cells
